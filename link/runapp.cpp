// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QSerialPort>

#include "app/mainwindow.h"
#include "link/chips.h"

namespace {
// Entry addresses for Go_Address: the KV5120 chip word takes 0x00000400, every other word
// 0x08008000.
constexpr uint32_t kAppAddressMcu = 0x08008000;
constexpr uint32_t kAppAddressKv5120 = 0x00000400;
}  // namespace

OpResult MainWindow::runApplication() {
    // Cleared first so that a boot type left from an earlier connection cannot pass the check
    // below; only a 1 set since this reset starts the application.
    bootType = -1;
    busy = 1;
    if (!serial->isOpen()) {
        busy = 0;
        criticalMessage(QStringLiteral("Please open the port!"));
        return OpResult::NoBoard;
    }
    if (Connect_Device('1', chipId) != 0) {
        busy = 0;
        criticalMessage(QStringLiteral("Connect to device is fail!"));
        return OpResult::DeviceFailed;
    }
    // result turns to DeviceFailed only on the branch that refuses to jump.
    OpResult result = OpResult::Ok;
    if (bootType == 1) {
        Go_Address(chipId == kChipKV5120 ? kAppAddressKv5120 : kAppAddressMcu);
    } else {
        criticalMessage(QStringLiteral("Connect to a boot update device,error to run"));
        result = OpResult::DeviceFailed;
    }
    busy = 0;
    return result;
}

void MainWindow::on_pushButton_RunApp_clicked() {
    runApplication();
}
