// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

typedef struct _UMockdevTestbed UMockdevTestbed;

// A USB serial device as udev shows it: the USB device, its serial interface and the tty.
struct UsbSerialDevice {
    QString tty;        // kernel name of the port, such as ttyACM0
    QString driver;     // driver of the interface: cdc_acm, ftdi_sio
    QString vendorId;   // four hex digits
    QString productId;  // four hex digits
    QString serial;     // USB serial number
    int hubPort = 1;    // the USB device is 1-<hubPort>

    QString usbPath() const;        // sysfs path of the USB device
    QString interfacePath() const;  // ... of its interface
    QString ttyPath() const;        // ... of the tty
    QString description() const;    // the three as umockdev device records
};

// The KV340 boot board: a CDC-ACM port.
UsbSerialDevice boardDevice();

// A umockdev testbed (the process must run under umockdev-wrapper): libudev and
// QSerialPortInfo see the devices plugged here, and libudev monitors get their
// uevents. A device's node /dev/<tty> points at a pseudo-terminal the test names,
// kvsim's or one it holds itself.
class UdevTestbed {
public:
    UdevTestbed();
    ~UdevTestbed();
    UdevTestbed(const UdevTestbed&) = delete;
    UdevTestbed& operator=(const UdevTestbed&) = delete;

    // True when the preload library redirects /sys and /dev into the testbed.
    bool isMocked() const;
    // Node first, then the devices with their "add" uevents, as udev announces a plug.
    bool plug(const UsbSerialDevice& device, const QString& terminal);
    // The node goes, "remove" uevents bottom up (tty, interface, USB device), then sysfs.
    void unplug(const UsbSerialDevice& device);
    QString errorString() const { return error_; }

private:
    QString nodePath(const QString& tty) const;

    UMockdevTestbed* testbed_ = nullptr;
    QString root_;
    QString error_;
};
