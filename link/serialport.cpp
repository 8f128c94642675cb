// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>
#include <cstring>

#include "app/mainwindow.h"
#include "link/chips.h"
#include "link/frames.h"
#include "platform/platform.h"
#include "ui_mainwindow.h"

namespace {
constexpr qint32 kBaudRate = 115200;
constexpr int kRescanAfterLossMs = 500;  // as after a removal message
constexpr int kRxRoundsPerSignal = 8;    // chunks taken per readyRead; a flood waits for the next

// Whether the device behind a port has gone from the system.
bool portDeviceGone(const QString& name) {
#ifdef Q_OS_UNIX
    return !QFileInfo::exists(name.startsWith(QLatin1Char('/')) ? name
                                                                : QStringLiteral("/dev/") + name);
#else
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (info.portName() == name) {
            return false;
        }
    }
    return true;
#endif
}

// A resource error, or a read error on a port that hung up (a USB tty the moment its
// device is pulled, while udev may not have removed the node yet) or whose device has
// gone, means the board left.
bool deviceLost(QSerialPort* port, const QString& name, Platform* platform) {
    const QSerialPort::SerialPortError error = port->error();
    return port->isOpen() &&
           (error == QSerialPort::ResourceError ||
            (error == QSerialPort::ReadError &&
             (platform->portHungUp(intptr_t(port->handle())) || portDeviceGone(name))));
}
}  // namespace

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
        messageBox(Feedback::Box::Information, QStringLiteral("Title"),
                   QStringLiteral("Open fail"));
        return;
    }
    if (!readyReadConnected) {
        connect(serial, &QSerialPort::readyRead, this, &MainWindow::serial_receiveData,
                Qt::DirectConnection);
        connect(serial, &QSerialPort::errorOccurred, this, &MainWindow::serialErrorOccurred,
                Qt::DirectConnection);
        readyReadConnected = true;
    }
    lostPortLogged.clear();
    ui->pushButton_OpenCom->setText(QStringLiteral("Close Comm"));
    identify();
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
    // Bytes read by the port during the event-loop runs below get no readyRead of
    // their own (the port does not signal while this slot handles its signal); they
    // are taken here as the next chunk, or they would lie in the port until the next
    // arrival and be read as part of a later command's reply.
    for (int round = 0; round < kRxRoundsPerSignal; ++round) {
        const QByteArray chunk = serial->readAll();
        QCoreApplication::processEvents();
        const int count = qMin(chunk.size(), kRxBufferSize);
        std::memcpy(rxData, chunk.constData(), size_t(count));
        rxLength = count;
        QCoreApplication::processEvents();
        rxReady = 1;
        if (!serial->isOpen() || serial->bytesAvailable() == 0) {
            break;
        }
    }
}

// An unplugged board leaves the port open and failing: every read gives an
// error. The link is then closed as a removal message would close it, from the
// event loop rather than inside the port's own signal, and a rescan follows.
void MainWindow::serialErrorOccurred() {
    if (!deviceLost(serial, portName, platform)) {
        return;
    }
    QTimer::singleShot(0, this, [this] {
        if (!deviceLost(serial, portName, platform)) {
            return;  // already closed, or reopened since
        }
        logLine(QStringLiteral("Remove ") + portName);
#ifndef Q_OS_WIN
        // udev reports the removal after the hang-up: that line is already logged.
        lostPortLogged = portName;
#endif
        serial->close();
        ui->pushButton_OpenCom->setText(QStringLiteral("Open Comm"));
        applyControlState(false);
        timer1->start(kRescanAfterLossMs);
    });
}

void MainWindow::Delay_us(int64_t us) {
    platform->pauseUs(us);
}

int32_t MainWindow::Get_Seconds() {
    return secondsChallenge(platform->localTime());
}

void MainWindow::writeFrame(const QByteArray& frame) {
    serial->write(frame);
}

void MainWindow::waitFrameWritten() {
    constexpr int kWriteWaitMs = 2000;
    // A link closed under a running operation keeps its unwritten bytes; waiting
    // for them would cost the whole 2 s for every frame that follows.
    if (serial->isOpen()) {
        serial->waitForBytesWritten(kWriteWaitMs);
    }
}

// The one wait of every command: test the flag, else sleep and run the
// event loop once; "Time over!" when the polls are spent.
MainWindow::WaitResult MainWindow::Wait_Reply(int polls, int sleepMs, bool stopOnExit,
                                              const std::function<bool()>& takeReport) {
    // The port sends what it is given only from the event loop, that is after the
    // first sleep below: every reply would cost one sleep more. Hand the frame to
    // the driver now; flush() does not block.
    if (serial->isOpen()) {
        serial->flush();
    }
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
