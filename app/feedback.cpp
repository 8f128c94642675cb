// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QMessageBox>

#include "app/controls.h"
#include "app/mainwindow.h"
#include "platform/platform.h"
#include "ui_mainwindow.h"

void MainWindow::logLine(const QString& text) {
    ui->textEdit->append(text);
}

void MainWindow::logTimeStamp() {
    logLine(timeStampText(platform->localTime()));
}

void MainWindow::criticalMessage(const QString& text) {
    QMessageBox::critical(this, tr("Message"), text, QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::applyControlState(bool enable) {
    const ControlStates s = controlStates(enable, chipId, bootMode);
    ui->pushButton_OpenCom->setEnabled(s.openCom);
    ui->pushButton_UpdateMCU->setEnabled(s.updateMcu);
    ui->pushButton_CheckMCU->setEnabled(s.checkMcu);
    ui->pushButton_flashMode->setEnabled(s.flashMode);
    ui->pushButton_UpdateFlash->setEnabled(s.updateFlash);
    ui->pushButton_FlashInfo->setEnabled(s.flashInfo);
    ui->pushButton_CheckFlash->setEnabled(s.checkFlash);
    ui->pushButton_RunApp->setEnabled(s.runApp);
}
