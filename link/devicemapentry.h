// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include "platform/devicemaprule.h"
#include "platform/platform.h"

// A device map value as a list entry: the port name, and whether it is the device port.
struct DeviceMapEntry {
    QString portName;
    bool isDevicePort = false;
};

// Name from the low byte of each unit; port name from the data bytes, zero bytes skipped;
// a value that could not be read is a single space.
DeviceMapEntry decodeDeviceMapValue(const DeviceMapValue& value);

// A readable value as the registry stores it: the name in UTF-16 units, the port name as
// UTF-16LE data with its terminator.
DeviceMapValue encodeDeviceMapValue(const QString& valueName, const QString& portName);

// The value name a Linux port takes in the map: ttyACM<n> is "\Device\USBSER<nnn>" (the
// first CDC-ACM port is the boot device's), ttyS<n> is "\Device\Serial<n>", any other
// port "\Device\<name>".
QString linuxPortValueName(const QString& portName);

// Port names in a stable order: by the name without its trailing number, then by the number.
QStringList sortedPortNames(QStringList names);
