// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "link/devicemapentry.h"

DeviceMapEntry decodeDeviceMapValue(const DeviceMapValue& value) {
    DeviceMapEntry entry;
    if (!value.ok) {
        entry.portName = QStringLiteral(" ");
        return entry;
    }
    QByteArray name;
    name.reserve(value.name.size());
    for (uint16_t unit : value.name) {
        name.append(char(unit & 0xFF));
    }
    entry.isDevicePort = name == QByteArray(kDevicePortValueName);
    QString port;
    for (char byte : value.data) {
        if (byte != '\0') {
            port.append(QChar::fromLatin1(byte));
        }
    }
    entry.portName = port;
    return entry;
}
