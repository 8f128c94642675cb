// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include "app/mainwindow.h"
#include "app/settingsformat.h"
#include "ui_mainwindow.h"

namespace {
// Loads and saves config.ini in the current working directory, using the line format from
// settingsformat. Reading resets the flash part's size and name, then applies only the lines
// present. Writing saves both check boxes and both stored paths.
constexpr int kSettingsLines = 4;

QString settingsPath() {
    return QDir::currentPath() + QStringLiteral("/config.ini");
}
}  // namespace

void MainWindow::readSettings() {
    // Cleared even when config.ini cannot be opened.
    flashSize = 0;
    flashName.clear();
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        logLine(QStringLiteral("Open config.ini fail"));
        return;
    }
    QTextStream in(&file);
    useSettingsEncoding(in);
    QStringList lines;
    // Stops at four lines or at end of file, so a shorter file leaves the later boxes and paths as
    // they were.
    while (lines.size() < kSettingsLines && !in.atEnd()) {
        lines << in.readLine();
    }
    const SettingsLines s = parseSettingsLines(lines);
    if (s.eraseWhole) {
        ui->checkBox_EraseWhole->setChecked(*s.eraseWhole);
    }
    if (s.nandFlash) {
        ui->checkBox_NandFlash->setChecked(*s.nandFlash);
    }
    if (s.mcuLine) {
        // The stored path is trimmed while the edit shows the line as read, and writeSettings
        // saves the trimmed path.
        mcuFilePath = s.mcuLine->trimmed();
        ui->lineEdit_MCU->setText(*s.mcuLine);
    }
    if (s.flashLine) {
        flashFilePath = s.flashLine->trimmed();
        ui->lineEdit_Flash->setText(*s.flashLine);
    }
}

// Written through a temporary file and renamed, so a crash or a full disk
// leaves the previous config.ini whole.
void MainWindow::writeSettings() {
    QSaveFile file(settingsPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        criticalMessage(QStringLiteral("打开文件失败"));
        return;
    }
    QTextStream out(&file);
    useSettingsEncoding(out);
    out << formatSettings(ui->checkBox_EraseWhole->isChecked(), ui->checkBox_NandFlash->isChecked(),
                          mcuFilePath, flashFilePath);
    out.flush();
    // Checked after the flush so that a stream error also counts as a failure; commit replaces
    // config.ini only when everything was written.
    if (out.status() != QTextStream::Ok || !file.commit()) {
        criticalMessage(QStringLiteral("打开文件失败"));
    }
}
