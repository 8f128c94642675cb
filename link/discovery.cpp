// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QCoreApplication>
#include <QSerialPort>
#include <QTimer>

#include "app/mainwindow.h"
#include "link/chips.h"
#include "link/devicemapentry.h"
#include "platform/platform.h"
#include "ui_mainwindow.h"

#ifdef Q_OS_WIN
#include "platform/win32_devicechange.h"
#endif

namespace {
constexpr int kRescanAfterChangeMs = 500;  // Windows 10 path
constexpr int kRescanAfterNodesMs = 2000;  // other versions
constexpr int kSettlePolls = 100;          // 10 ms each, about one second
constexpr int kSettleSleepMs = 10;
}  // namespace

// Returns the name to list for map entry `index`, and stores `index` in portIndex when the entry
// is the device port; keyValue is not used.
QString MainWindow::GetComm(int index, QString keyValue) {
    Q_UNUSED(keyValue);
    if (!platform->deviceMapOpen()) {
        // This text becomes a combo entry like any port name.
        return QStringLiteral("Cannot open regedit!");
    }
    const DeviceMapEntry entry = decodeDeviceMapValue(platform->deviceMapValue(index));
    if (entry.isDevicePort) {
        portIndex = index;
    }
    return entry.portName;
}

void MainWindow::Chenck_KV_Zazo_device() {
    const int count = platform->deviceMapCount();
    ui->comboBox_Comm->clear();
    // Cleared before the scan so an index from an earlier scan cannot survive; when several
    // entries are device ports, the last one seen is kept.
    portIndex = -1;
    QStringList ports;
    for (int i = 0; i < count; ++i) {
        // Each index adds exactly one entry, so portIndex is also the combo row of the device
        // port.
        ports << GetComm(i, QStringLiteral("value"));
    }
    ui->comboBox_Comm->addItems(ports);
}

void MainWindow::Timer1_Out_Event() {
    // Stopping here makes each start of the timer fire once.
    timer1->stop();
    // While busy is set, the node-change path ignores events, so they cannot interrupt the rebuild
    // of the list.
    busy = 1;
    Chenck_KV_Zazo_device();
    if (portIndex >= 0) {
        ui->comboBox_Comm->setCurrentIndex(portIndex);
        if (!serial->isOpen()) {
            Open_SerialPort();
        }
    }
    // Remembered so the next node change can tell a removal from a scan that never found a device.
    lastPortIndex = portIndex;
    busy = 0;
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message,
                             NativeEventResult* result) {
#ifdef Q_OS_WIN
    DeviceEvent event;
    if (decodeDeviceChangeMessage(message, &event)) {
        handleDeviceEvent(event);
    }
#endif
    // The message always goes on to the base class after any device handling.
    return QWidget::nativeEvent(eventType, message, result);
}

void MainWindow::handleDeviceEvent(const DeviceEvent& event) {
    // On Windows 10, events name a port and are handled one at a time; on other versions they only
    // report that device nodes changed, and the whole map is rescanned.
    if (winVersion == kWinVersion10) {
        if (!event.isPort) {
            return;
        }
        // A port the lost-port path closed has had its "Remove" line; once is enough.
        const bool logged = !lostPortLogged.isEmpty() && event.portName == lostPortLogged;
        if (logged) {
            // Cleared on the match, so a later removal of the same port is logged again.
            lostPortLogged.clear();
        }
        if (event.kind == DeviceEvent::Arrival) {
            if (!serial->isOpen()) {
                timer1->start(kRescanAfterChangeMs);
            }
            logLine(QStringLiteral("Insert ") + event.portName);
        } else if (event.kind == DeviceEvent::Removal) {
            if (!logged) {
                logLine(QStringLiteral("Remove ") + event.portName);
            }
            // Only the removal of the port that is open and selected closes it and schedules a
            // rescan.
            if (serial->isOpen() && ui->comboBox_Comm->currentText() == event.portName) {
                serial->close();
                ui->pushButton_OpenCom->setText(QStringLiteral("Open Comm"));
                applyControlState(false);
                timer1->start(kRescanAfterChangeMs);
            }
        }
        return;
    }
    // Node changes are ignored while another operation holds busy.
    if (event.kind != DeviceEvent::NodesChanged || busy != 0) {
        return;
    }
    const QString oldName = ui->comboBox_Comm->currentText();
    serial->close();
    // About one second of 10 ms sleeps, with events processed, lets the device map settle before
    // the rescan.
    for (int i = 0; i < kSettlePolls; ++i) {
        platform->sleepMs(kSettleSleepMs);
        QCoreApplication::processEvents();
    }
    ui->pushButton_OpenCom->setText(QStringLiteral("Open Comm"));
    applyControlState(false);
    Chenck_KV_Zazo_device();
    if (portIndex >= 0) {
        if (!serial->isOpen()) {
            timer1->start(kRescanAfterNodesMs);
        }
        logLine(QStringLiteral("Insert ") + ui->comboBox_Comm->currentText());
    }
    // "Remove" is logged only when a device port was present at the last scan and is gone now.
    if (portIndex < 0 && lastPortIndex >= 0) {
        logLine(QStringLiteral("Remove ") + oldName);
    }
    lastPortIndex = portIndex;
}
