// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "app/mainwindow.h"

#include <QSerialPort>
#include <QTimer>

#include "platform/platform.h"
#include "ui_mainwindow.h"

namespace {
// Builds and tears down the window. The constructor sets the widgets and counters to their start
// values, disables the buttons, starts the port-scan timer, then loads config.ini and subscribes
// to device events. The destructor saves config.ini when savesSettings allows it, closes the port
// and ends the subscription before freeing what it owns.
constexpr Qt::WindowFlags kWindowFlags =
    Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;  // 0x08004003
constexpr int kScanIntervalMs = 1000;  // first port scan after start
constexpr int kExitPauseMs = 500;
}  // namespace

MainWindow::MainWindow(QWidget* parent, Platform* platformServices)
    : QMainWindow(parent), platform(platformServices ? platformServices : &systemPlatform()) {
    ui = new Ui::MainWindow;
    ui->setupUi(this);
    setWindowFlags(kWindowFlags);

    mcuImageCrc = 0;
    mcuImageLength = 0;
    flashImageCrc = 0;
    flashImageLength = 0;
    portIndex = -1;
    lastPortIndex = -1;
    busy = 0;
    exitRequested = 0;

    ui->label_MCUCRC->setText(QString::asprintf("Mcu code,CRC = 0x%x  Len: %d", 0u, 0));
    ui->label_FlashCRC->setText(
        QString::asprintf("Flash code,CRC = 0x%x  Len: %d", flashImageCrc, flashImageLength));
    winVersion = platform->windowsVersion();
    ui->progressBar->setValue(0);
    chipId = 0;
    bootMode = 0;
    writeDelayUs = 125;
    mcuFilePath = QStringLiteral("./");
    flashFilePath = QStringLiteral("./");
    // With enable false, all eight buttons start disabled whatever the chip.
    applyControlState(false);

    serial = new QSerialPort;
    timer1 = new QTimer(this);
    connect(timer1, &QTimer::timeout, this, &MainWindow::Timer1_Out_Event);
    timer1->start(kScanIntervalMs);

    // Read only after setupUi, because it sets the check boxes and path edits; a config.ini that
    // cannot be opened only logs a line.
    readSettings();
    platform->watchDevices([this](const DeviceEvent& event) { handleDeviceEvent(event); });
}

MainWindow::~MainWindow() {
    if (savesSettings) {
        writeSettings();
    }
    Close_SerialPort();
    platform->watchDevices(nullptr);
    delete ui;
    ui = nullptr;
    delete serial;
    serial = nullptr;
    delete codeData;
    codeData = nullptr;
}

void MainWindow::on_pushButton_Exit_clicked() {
    exitRequested = 1;
    platform->sleepMs(kExitPauseMs);
    close();
}
