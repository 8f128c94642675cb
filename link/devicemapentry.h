// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "platform/platform.h"

// The registry value name of the boot device's port.
inline const char kDevicePortValueName[] = "\\Device\\USBSER000";

// A device map value as a list entry: the port name, and whether it is the device port.
struct DeviceMapEntry {
    QString portName;
    bool isDevicePort = false;
};

// Name from the low byte of each unit; port name from the data bytes, zero bytes skipped;
// a value that could not be read is a single space.
DeviceMapEntry decodeDeviceMapValue(const DeviceMapValue& value);
