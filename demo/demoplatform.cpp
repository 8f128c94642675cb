// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "demo/demoplatform.h"

#include <QRegularExpression>

#include "link/devicemapentry.h"

namespace {
constexpr int kUsbSerDigits = 3;  // USBSER000
}

DemoPlatform::DemoPlatform(Platform& systemServices, const QString& port)
    : system(systemServices), simulatedPort(port) {}

// Index 0 is the simulated port, and the system's entries move up by one. The system's entry 0 is
// returned for index 1, with any USBSER number raised by one.
DeviceMapValue DemoPlatform::deviceMapValue(int index) {
    if (index == 0) {
        return encodeDeviceMapValue(QString::fromLatin1(kDevicePortValueName), simulatedPort);
    }
    // With the system's device map closed, the entries after the simulated port come back empty.
    if (!system.deviceMapOpen()) {
        return {};
    }
    return shiftUsbSerialValue(system.deviceMapValue(index - 1));
}

DeviceMapValue shiftUsbSerialValue(const DeviceMapValue& value) {
    if (!value.ok) {
        return value;
    }
    QString name;
    // The name is held as 16-bit units and turned into a QString unit by unit for the match.
    for (uint16_t unit : value.name) {
        name.append(QChar(unit));
    }
    static const QRegularExpression usbSerial(QStringLiteral("^\\\\Device\\\\USBSER(\\d+)$"));
    const QRegularExpressionMatch match = usbSerial.match(name);
    bool ok = false;
    const qlonglong number = match.hasMatch() ? match.captured(1).toLongLong(&ok) : -1;
    // Names that do not match, or whose digits overflow a long long, come back unchanged.
    if (!ok) {
        return value;
    }
    // The number is padded to three digits, so USBSER007 becomes USBSER008. USBSER999 becomes
    // USBSER1000, wider than the padding.
    const QString shifted =
        QStringLiteral("\\Device\\USBSER%1").arg(number + 1, kUsbSerDigits, 10, QLatin1Char('0'));
    DeviceMapValue result = value;
    result.name.clear();
    for (QChar c : shifted) {
        result.name.append(c.unicode());
    }
    return result;
}
