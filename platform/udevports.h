// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QVector>
#include <functional>
#include <memory>

// A USB serial port as udev describes it.
struct UsbPort {
    QString node;       // /dev/ttyACM0
    QString sysPath;    // the tty's sysfs path
    QString vendorId;   // four hex digits; empty when unknown
    QString productId;  // four hex digits; empty when unknown
    QString serial;     // the USB serial number; empty when unknown
    QString driver;     // the interface's driver, such as cdc_acm
};

// The USB serial ports udev knows, and their arrivals and removals (libudev).
class UdevPorts {
public:
    UdevPorts();
    ~UdevPorts();
    UdevPorts(const UdevPorts&) = delete;
    UdevPorts& operator=(const UdevPorts&) = delete;

    // Follows tty devices; the handler runs in the event loop for each USB port added or
    // removed (a removal carries the node and path of the arrival).
    bool watch(std::function<void(bool added, const UsbPort& port)> handler, QString* error);
    // The USB ports present now.
    QVector<UsbPort> list();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
