// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QMessageBox>

#include "app/controls.h"
#include "app/mainwindow.h"
#include "platform/platform.h"
#include "ui_mainwindow.h"

// Routes the window's reports either to an installed Feedback object or, when none is set, to the
// log pane, the progress bar and Qt message boxes. Each method checks feedback first and returns
// after handing over, so the widgets are touched only without it. logTimeStamp formats the
// platform's local time through logLine, and applyControlState pushes the controlStates rule onto
// the eight buttons.
void MainWindow::logLine(const QString& text) {
    if (feedback) {
        feedback->logLine(text);
        return;
    }
    ui->textEdit->append(text);
}

void MainWindow::clearLog() {
    if (feedback) {
        feedback->clearLog();
        return;
    }
    ui->textEdit->clear();
}

void MainWindow::setProgress(int percent) {
    if (feedback) {
        feedback->progress(percent);
        return;
    }
    ui->progressBar->setValue(percent);
}

void MainWindow::logTimeStamp() {
    logLine(timeStampText(platform->localTime()));
}

void MainWindow::criticalMessage(const QString& text) {
    messageBox(Feedback::Box::Critical, tr("Message"), text);
}

void MainWindow::messageBox(Feedback::Box kind, const QString& title, const QString& text) {
    if (feedback) {
        feedback->messageBox(kind, title, text);
        return;
    }
    // The only other kind, Information, opens a box without a parent window.
    if (kind == Feedback::Box::Critical) {
        QMessageBox::critical(this, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    } else {
        QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
    }
}

void MainWindow::applyControlState(bool enable) {
    // It reads the chipId and bootMode the window holds at that moment, so after either changes
    // the buttons follow only on the next call.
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
