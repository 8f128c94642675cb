// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QCoreApplication>
#include <QMessageBox>
#include <QSerialPort>
#include <cstring>

#include "app/mainwindow.h"
#include "link/chips.h"
#include "link/frames.h"
#include "platform/platform.h"
#include "ui_mainwindow.h"

namespace {
constexpr qint32 kBaudRate = 115200;
}

void MainWindow::Open_SerialPort() {
    if (serial->isOpen()) {
        serial->clear(QSerialPort::AllDirections);
        serial->close();
    }
    portName = ui->comboBox_Comm->currentText();
    serial->setBaudRate(kBaudRate, QSerialPort::AllDirections);
    serial->setDataBits(QSerialPort::Data8);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
    serial->setPortName(portName);
    if (!serial->open(QIODevice::ReadWrite)) {
        QMessageBox::information(nullptr, QStringLiteral("Title"), QStringLiteral("Open fail"),
                                 QMessageBox::Ok);
        return;
    }
    if (!readyReadConnected) {
        connect(serial, &QSerialPort::readyRead, this, &MainWindow::serial_receiveData,
                Qt::DirectConnection);
        readyReadConnected = true;
    }
    ui->pushButton_OpenCom->setText(QStringLiteral("Close Comm"));
    identifyDevice();
    applyControlState(true);
    if (chipId == kChipKV5120) {
        logLine(QStringLiteral("If KV5120 update the nand flash, need to select first!"));
    }
}

void MainWindow::Close_SerialPort() {
    if (serial->isOpen()) {
        serial->clear(QSerialPort::AllDirections);
        serial->close();
        ui->pushButton_OpenCom->setText(QStringLiteral("Open Comm"));
    }
}

void MainWindow::on_pushButton_OpenCom_clicked() {
    busy = 1;
    if (serial->isOpen()) {
        serial->clear(QSerialPort::AllDirections);
        serial->close();
        applyControlState(false);
        ui->pushButton_OpenCom->setText(QStringLiteral("Open Comm"));
        ui->pushButton_OpenCom->setEnabled(true);
    } else {
        Open_SerialPort();
    }
    busy = 0;
}

void MainWindow::serial_receiveData() {
    const QByteArray chunk = serial->readAll();
    QCoreApplication::processEvents();
    const int count = qMin(chunk.size(), kRxBufferSize);
    std::memcpy(rxData, chunk.constData(), size_t(count));
    rxLength = count;
    QCoreApplication::processEvents();
    rxReady = 1;
}

void MainWindow::Delay_us(int64_t us) {
    const int64_t frequency = platform->counterFrequency();
    const int64_t target = platform->counterNow() + (us * frequency) / 1000000;
    while (platform->counterNow() < target) {
    }
}

int32_t MainWindow::Get_Seconds() {
    return secondsChallenge(platform->localTime());
}

void MainWindow::writeFrame(const QByteArray& frame) {
    serial->write(frame);
}

void MainWindow::waitFrameWritten() {
    constexpr int kWriteWaitMs = 2000;
    serial->waitForBytesWritten(kWriteWaitMs);
}

// The one wait of every command: test the flag, else sleep and run the
// event loop once; "Time over!" when the polls are spent.
MainWindow::WaitResult MainWindow::Wait_Reply(int polls, int sleepMs, bool stopOnExit,
                                              const std::function<bool()>& takeReport) {
    for (int left = polls; left > 0; --left) {
        if (rxReady == 1) {
            if (!takeReport || !takeReport()) {
                return WaitResult::Reply;
            }
        } else {
            platform->sleepMs(sleepMs);
            QCoreApplication::processEvents();
        }
        if (stopOnExit && exitRequested == 1) {
            return WaitResult::Exit;
        }
    }
    criticalMessage(QStringLiteral("Time over!"));
    return WaitResult::Timeout;
}
