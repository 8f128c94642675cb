// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "flash/flashtable.h"

namespace {
constexpr int kNumericFields = 3;  // id and the two size factors
constexpr int kFieldCount = 4;
constexpr int kHexMinChars = 3;   // "0x" and one digit
constexpr int kHexMaxChars = 10;  // "0x" and eight digits

// Characters outside this set are dropped, not refused: " 0x1F 20" keeps "0x1F20".
bool keptInNumber(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == 'x' ||
           c == 'X';
}

// Printable ASCII from '!' through 0x7F is kept and spaces are dropped, so "AB 12" becomes "AB12".
bool keptInName(unsigned char c) {
    return c >= 0x21 && c <= 0x7F;
}

uint32_t hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return uint32_t(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return uint32_t(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return uint32_t(c - 'a' + 10);
    }
    return 0;  // an 'x' in a digit position
}
}  // namespace

bool flashImageFits(int64_t length, int64_t partSize) {
    return length <= partSize;
}

// Only 3 to 10 kept characters count, so there are at most eight digits and no overflow; the first
// two characters are skipped unchecked. "0x20" gives 0x20, and "0x" alone gives 0.
uint32_t parseHexField(const char* chars, int count) {
    if (count < kHexMinChars || count > kHexMaxChars) {
        return 0;
    }
    uint32_t value = 0;
    for (int i = 2; i < count; ++i) {
        value = (value << 4) | hexDigit(chars[i]);
    }
    return value;
}

uint32_t parseNumberField(const QByteArray& kept) {
    // Hex is chosen by the second character alone, so "1x5" reads as 5. A decimal outside the
    // signed 32-bit range, such as 4294967296, or an empty field gives 0.
    if (kept.size() >= 2 && (kept[1] == 'x' || kept[1] == 'X')) {
        return parseHexField(kept.constData(), kept.size());
    }
    bool ok = false;
    const int value = kept.toInt(&ok, 10);
    return ok ? uint32_t(value) : 0;
}

bool isFlashIniSectionLine(const QString& line) {
    return line.startsWith(QLatin1String(kFlashIniSection));
}

// The first three comma-ended fields are numbers and the fourth is the name, kept only when a
// comma ends it. Later text is ignored, and each field keeps at most 255 characters. With id
// 0x1234, "0x1234,65536,512,PART," gives 33554432 bytes named PART.
std::optional<FlashPart> parseFlashIniLine(const QString& line, uint32_t id) {
    const QByteArray text = line.toLatin1();  // characters outside Latin-1 become '?'
    uint32_t numbers[kNumericFields] = {};
    QByteArray name;
    QByteArray field;
    int fieldNumber = 1;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ',') {
            if (fieldNumber <= kNumericFields) {
                numbers[fieldNumber - 1] = parseNumberField(field);
            } else {
                name = field;
            }
            field.clear();
            if (++fieldNumber > kFieldCount) {
                break;
            }
            continue;
        }
        const bool kept = fieldNumber <= kNumericFields ? keptInNumber(c) : keptInName(c);
        if (kept && field.size() < kFlashIniFieldMax) {
            field.append(ch);
        }
    }
    // Field 1 counts only when a comma ended it.
    if (fieldNumber == 1 || numbers[0] != id) {
        return std::nullopt;
    }
    FlashPart part;
    part.size = int32_t(numbers[1] * numbers[2]);  // 32-bit product; wraps at 4 GiB
    part.name = QString::fromLatin1(name);
    return part;
}

// Only one final LF is removed, then a CR just before it; a lone final CR stays. Each byte becomes
// one Latin-1 character.
QString flashIniLineText(QByteArray raw) {
    if (raw.endsWith('\n')) {
        raw.chop(1);
        if (raw.endsWith('\r')) {
            raw.chop(1);
        }
    }
    return QString::fromLatin1(raw);
}
