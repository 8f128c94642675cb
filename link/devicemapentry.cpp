// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "link/devicemapentry.h"

#include <algorithm>

namespace {
const QString kAcmStem = QStringLiteral("ttyACM");
const QString kSerialStem = QStringLiteral("ttyS");
constexpr int kUsbSerDigits = 3;  // USBSER000

// Splits "ttyACM12" into "ttyACM" and 12; a name without trailing digits has number -1.
std::pair<QString, qint64> splitTrailingNumber(const QString& name) {
    // A name with no trailing digits, or whose digits toLongLong rejects (such as a run too long
    // for qint64), gives -1 with the whole name.
    int start = name.size();
    while (start > 0 && name.at(start - 1).isDigit()) {
        --start;
    }
    bool ok = false;
    const qint64 number = name.mid(start).toLongLong(&ok);
    if (start == name.size() || !ok) {
        return {name, -1};
    }
    return {name.left(start), number};
}
}  // namespace

DeviceMapEntry decodeDeviceMapValue(const DeviceMapValue& value) {
    DeviceMapEntry entry;
    // A value that could not be read becomes a single-space name and is never the device port.
    if (!value.ok) {
        entry.portName = QStringLiteral(" ");
        return entry;
    }
    entry.isDevicePort = isDevicePortName(value.name.constData(), size_t(value.name.size()));
    // One character per byte, as the registry reader takes them.
    const std::string port = portNameFromData(
        reinterpret_cast<const uint8_t*>(value.data.constData()), size_t(value.data.size()));
    // fromLatin1 maps each byte of the port string to one character.
    entry.portName = QString::fromLatin1(port.data(), int(port.size()));
    return entry;
}

// The data is each character as its low byte then its high byte, followed by two zero bytes.
// Example: "COM3" gives 8 data bytes plus the 2-byte terminator, 10 in all.
DeviceMapValue encodeDeviceMapValue(const QString& valueName, const QString& portName) {
    DeviceMapValue value;
    value.ok = true;
    for (QChar c : valueName) {
        value.name.append(c.unicode());
    }
    for (QChar c : portName) {
        value.data.append(char(c.unicode() & 0xFF));
        value.data.append(char(c.unicode() >> 8));
    }
    value.data.append(2, '\0');
    return value;
}

QString linuxPortValueName(const QString& portName) {
    const auto [stem, number] = splitTrailingNumber(portName);
    if (number >= 0 && stem == kAcmStem) {
        return QStringLiteral("\\Device\\USBSER%1")
            .arg(number, kUsbSerDigits, 10, QLatin1Char('0'));
    }
    if (number >= 0 && stem == kSerialStem) {
        return QStringLiteral("\\Device\\Serial%1").arg(number);
    }
    return QStringLiteral("\\Device\\") + portName;
}

QStringList sortedPortNames(QStringList names) {
    // Numbers compare as integers, so ttyS2 sorts before ttyS10. A name with no number (-1) sorts
    // before the numbered names of the same stem, and the last comparison keeps the order strict
    // when the numbers tie.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const auto left = splitTrailingNumber(a);
        const auto right = splitTrailingNumber(b);
        if (left.first != right.first) {
            return left.first < right.first;
        }
        if (left.second != right.second) {
            return left.second < right.second;
        }
        return a < b;  // "ttyS01" and "ttyS1"
    });
    return names;
}
