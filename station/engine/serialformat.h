// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How a board's serial number is laid into its image.
struct SerialFormat {
    enum class Kind { Invalid, Uint, Mac48, Ascii };
    Kind kind = Kind::Invalid;
    int width = 0;           // bytes in the image
    bool bigEndian = false;  // Uint: most significant byte first
    QString name;            // as given: "u32le", "mac48", "ascii:8"

    bool isValid() const { return kind != Kind::Invalid; }
    // The largest value the field holds.
    quint64 maximum() const;
};

constexpr int kSerialAsciiMaxDigits = 19;  // every 19-digit number fits 64 bits

// "u32le" (the default when empty), "u16be", "mac48", "ascii:N"...; invalid with `error`.
SerialFormat parseSerialFormat(const QString& name, QString* error);
// A value as the format spells it: decimal or 0x hex for the integers, AA:BB:CC:DD:EE:FF for
// mac48, N digits for ascii:N. A value too wide for the field is refused, never cut.
bool parseSerialValue(const SerialFormat& format, const QString& text, quint64* value,
                      QString* error);
// The value as the format spells it.
QString spellSerialValue(const SerialFormat& format, quint64 value);
// The field's bytes for `value`.
QByteArray serialBytes(const SerialFormat& format, quint64 value);
// Writes the field at `offset` of `image` (length bytes); false when it would not fit.
bool patchSerial(char* image, qint64 length, qint64 offset, const SerialFormat& format,
                 quint64 value);
// An offset as typed: decimal or 0x hex, not negative; -1 when it is neither.
qint64 parseSerialOffset(const QString& text);
// Why a field at `offset` does not fit an image of `length` bytes; empty when it fits.
QString serialFitProblem(qint64 offset, const SerialFormat& format, qint64 length);
