// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/serialformat.h"

#include <QRegularExpression>
#include <QStringList>
#include <limits>

namespace {
constexpr int kMacBytes = 6;
constexpr int kBitsPerByte = 8;

struct UintName {
    const char* name;
    int width;
    bool bigEndian;
};
constexpr UintName kUintFormats[] = {
    {"u16le", 2, false}, {"u16be", 2, true},  {"u32le", 4, false},
    {"u32be", 4, true},  {"u64le", 8, false}, {"u64be", 8, true},
};

// Multiplies ten by itself `digits` times; for the at most 19 digits parseSerialFormat allows,
// 10^19 stays below 2^64, which is about 1.8 × 10^19.
quint64 powerOfTen(int digits) {
    quint64 p = 1;
    for (int i = 0; i < digits; ++i) {
        p *= 10;
    }
    return p;
}
}  // namespace

quint64 SerialFormat::maximum() const {
    switch (kind) {
        case Kind::Uint:
        case Kind::Mac48:
            // Shifting a 64-bit value by 64 is undefined in C++, so the 8-byte formats take the
            // type's maximum directly; u16 gives (1 << 16) - 1 = 65535 and mac48 gives 2^48 - 1.
            return width >= 8 ? std::numeric_limits<quint64>::max()
                              : (quint64(1) << (width * kBitsPerByte)) - 1;
        case Kind::Ascii:
            // ascii:N holds N decimal digits, so ascii:3 tops out at 999.
            return powerOfTen(width) - 1;
        case Kind::Invalid:
            break;
    }
    // An Invalid format reports 0.
    return 0;
}

SerialFormat parseSerialFormat(const QString& name, QString* error) {
    SerialFormat f;
    // An empty name means u32le, and the name stored is the one actually used, so callers see
    // "u32le".
    const QString n = name.isEmpty() ? QStringLiteral("u32le") : name;
    f.name = n;
    for (const UintName& u : kUintFormats) {
        if (n == QLatin1String(u.name)) {
            f.kind = SerialFormat::Kind::Uint;
            f.width = u.width;
            f.bigEndian = u.bigEndian;
            return f;
        }
    }
    if (n == QLatin1String("mac48")) {
        f.kind = SerialFormat::Kind::Mac48;
        f.width = kMacBytes;
        f.bigEndian = true;
        return f;
    }
    // The pattern caps the number at three digits so toInt cannot overflow; the range check below
    // then sends ascii:0 or ascii:20 to the error.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^ascii:([0-9]{1,3})$")).match(n);
    if (m.hasMatch()) {
        const int digits = m.captured(1).toInt();
        if (digits >= 1 && digits <= kSerialAsciiMaxDigits) {
            f.kind = SerialFormat::Kind::Ascii;
            f.width = digits;
            return f;
        }
    }
    *error = QStringLiteral(
                 "unknown serial format %1 (u32le, u32be, u16le, u16be, u64le, u64be, mac48, "
                 "ascii:N with N from 1 to %2)")
                 .arg(n)
                 .arg(kSerialAsciiMaxDigits);
    // Every unknown name reaches this line after writing through `error`, so `error` must not be
    // null then; the format returned is Invalid.
    return SerialFormat();
}

bool parseSerialValue(const SerialFormat& format, const QString& text, quint64* value,
                      QString* error) {
    bool ok = false;
    quint64 v = 0;
    const QString t = text.trimmed();
    switch (format.kind) {
        case SerialFormat::Kind::Uint:
            // The prefix is matched without regard to case, so 0X1f gives 31. Any other text must
            // begin with a digit, which refuses a sign. A bare 0x leaves an empty string, and `ok`
            // stays false.
            if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
                v = t.mid(2).toULongLong(&ok, 16);
            } else if (!t.isEmpty() && t.at(0).isDigit()) {
                v = t.toULongLong(&ok, 10);
            }
            // toULongLong refuses what does not fit 64 bits, so nothing is cut there either.
            break;
        case SerialFormat::Kind::Mac48:
            if (QRegularExpression(QStringLiteral("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$"))
                    .match(t)
                    .hasMatch()) {
                // Once the pattern has matched, dropping the colons leaves twelve hex digits, so
                // the value is at most 2^48 - 1.
                v = QString(t).remove(QLatin1Char(':')).toULongLong(&ok, 16);
            }
            break;
        case SerialFormat::Kind::Ascii:
            // ascii:4 takes 0042 as 42. A digit run of another length, such as 42, gets its own
            // message. Text with non-digits falls through with `ok` still false.
            if (t.size() == format.width &&
                QRegularExpression(QStringLiteral("^[0-9]+$")).match(t).hasMatch()) {
                v = t.toULongLong(&ok, 10);
            } else if (QRegularExpression(QStringLiteral("^[0-9]+$")).match(t).hasMatch()) {
                *error = QStringLiteral("serial number %1 does not have the %2 digits of %3")
                             .arg(t)
                             .arg(format.width)
                             .arg(format.name);
                return false;
            }
            break;
        case SerialFormat::Kind::Invalid:
            break;
    }
    if (!ok) {
        QString wanted = QStringLiteral("a decimal or 0x hex number");
        if (format.kind == SerialFormat::Kind::Mac48) {
            wanted = QStringLiteral("AA:BB:CC:DD:EE:FF");
        } else if (format.kind == SerialFormat::Kind::Ascii) {
            wanted = QStringLiteral("%1 decimal digits").arg(format.width);
        }
        // A run of digits that 64 bits cannot hold is too wide, not malformed.
        if (format.kind == SerialFormat::Kind::Uint &&
            QRegularExpression(QStringLiteral("^(0[xX][0-9A-Fa-f]+|[0-9]+)$"))
                .match(t)
                .hasMatch()) {
            *error = QStringLiteral("serial number %1 is too wide for %2").arg(t, format.name);
        } else {
            *error = QStringLiteral("serial number %1 is not %2 (%3)").arg(t, wanted, format.name);
        }
        return false;
    }
    // The parse accepts any 64-bit value, so the field's own limit is checked here: u16le with
    // 70000 exceeds 65535 and is refused rather than cut.
    if (v > format.maximum()) {
        *error = QStringLiteral("serial number %1 is too wide for %2").arg(t, format.name);
        return false;
    }
    *value = v;
    return true;
}

QString spellSerialValue(const SerialFormat& format, quint64 value) {
    switch (format.kind) {
        case SerialFormat::Kind::Mac48: {
            QStringList parts;
            // Bytes are spelled from the most significant down, so 0x0A1B2C3D4E5F becomes
            // 0A:1B:2C:3D:4E:5F, the form parseSerialValue reads back.
            for (int i = kMacBytes - 1; i >= 0; --i) {
                parts << QStringLiteral("%1")
                             .arg((value >> (i * kBitsPerByte)) & 0xFF, 2, 16, QLatin1Char('0'))
                             .toUpper();
            }
            return parts.join(QLatin1Char(':'));
        }
        case SerialFormat::Kind::Ascii:
            // The value is zero-padded to the width, so ascii:4 spells 42 as 0042.
            return QStringLiteral("%1").arg(value, format.width, 10, QLatin1Char('0'));
        case SerialFormat::Kind::Uint:
        case SerialFormat::Kind::Invalid:
            break;
    }
    return QString::number(value);
}

QByteArray serialBytes(const SerialFormat& format, quint64 value) {
    // An ASCII field is its spelled digits stored as Latin-1 bytes.
    if (format.kind == SerialFormat::Kind::Ascii) {
        return spellSerialValue(format, value).toLatin1();
    }
    QByteArray bytes(format.width, '\0');
    for (int i = 0; i < format.width; ++i) {
        // u32be lays out 0x01020304 as 01 02 03 04, and u32le lays it out as 04 03 02 01. mac48 is
        // marked big-endian, so its bytes follow the spelled order.
        const int shift = (format.bigEndian ? format.width - 1 - i : i) * kBitsPerByte;
        bytes[i] = char((value >> shift) & 0xFF);
    }
    return bytes;
}

bool patchSerial(char* image, qint64 length, qint64 offset, const SerialFormat& format,
                 quint64 value) {
    // The image must hold `length` bytes. Nothing is written unless the whole field lies inside
    // it.
    if (!format.isValid() || !serialFitProblem(offset, format, length).isEmpty()) {
        return false;
    }
    const QByteArray bytes = serialBytes(format, value);
    std::copy(bytes.constBegin(), bytes.constEnd(), image + offset);
    return true;
}

qint64 parseSerialOffset(const QString& text) {
    bool ok = false;
    qint64 v = -1;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        v = text.mid(2).toLongLong(&ok, 16);
    } else if (!text.isEmpty() && text.at(0).isDigit()) {
        v = text.toLongLong(&ok, 10);
    }
    // Signs, bad digits and values beyond qint64 all give -1, which serialFitProblem then reports
    // as lying outside the image.
    return ok && v >= 0 ? v : -1;
}

QString serialFitProblem(qint64 offset, const SerialFormat& format, qint64 length) {
    // Comparing with length - width avoids forming offset + width. A 1024-byte image fits a u32
    // field at offsets 0 through 1020.
    if (offset < 0 || offset > length - format.width) {
        return QStringLiteral(
                   "--serial-at 0x%1: a %2 field (%3 bytes) reaches past the end of the "
                   "%4-byte image")
            .arg(offset, 0, 16)
            .arg(format.name)
            .arg(format.width)
            .arg(length);
    }
    return QString();
}
