// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <limits>
#include <optional>

constexpr int kFlashIniFieldMax = 255;  // kept characters per field
constexpr char kFlashIniSection[] = "[FLASH]";

// Size and name of a part, as one line of Flash.ini gives them.
struct FlashPart {
    int32_t size = 0;  // bytes: first factor times second factor
    QString name;
};

// Part sizes are signed 32-bit: no part holds more bytes.
constexpr int64_t kLargestFlashPart = std::numeric_limits<int32_t>::max();  // bytes

// True when an image of `length` bytes fits a part of `partSize` bytes.
bool flashImageFits(int64_t length, int64_t partSize);

// The value of a field written "0x..." (count kept characters): digits from the third on.
uint32_t parseHexField(const char* chars, int count);

// The value of a numeric field's kept characters: hexadecimal after "0x"/"0X", else decimal
// (0 when it is not a valid signed 32-bit decimal number).
uint32_t parseNumberField(const QByteArray& kept);

// True when the line is a section line that the lookup skips.
bool isFlashIniSectionLine(const QString& line);

// Parses one line "id,factor,factor,name," and returns the part when its id field
// (ended by a comma) equals `id`.
std::optional<FlashPart> parseFlashIniLine(const QString& line, uint32_t id);

// Strips the line end (LF or CR LF) of a line read from the file and decodes it.
QString flashIniLineText(QByteArray raw);
