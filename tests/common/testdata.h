// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>

#include "mcu/crc32.h"

// Bytes and files for the tests: patterned images, their CRC, little-endian fields.

// A deterministic image of `length` bytes whose bytes differ from block to block.
inline QByteArray patternImage(int length, int salt = 0) {
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[i] = char((i * 7 + (i >> 8) * 13 + salt) & 0xFF);
    }
    return bytes;
}

inline uint32_t crcOf(const QByteArray& bytes) {
    return imageCrc32(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

inline uint32_t le32At(const QByteArray& f, int at) {
    return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 |
           uint32_t(uint8_t(f[at + 2])) << 16 | uint32_t(uint8_t(f[at + 3])) << 24;
}

inline int le16At(const QByteArray& f, int at) {
    return int(uint8_t(f[at])) | int(uint8_t(f[at + 1])) << 8;
}

// A 64-byte flash CRC answer: kind '0' a progress report (bytes done), '1' the final CRC.
inline QByteArray flashCrcReply(char kind, uint32_t value) {
    QByteArray r(64, '\0');
    r[0] = '~';
    r[1] = kind;
    for (int i = 0; i < 4; ++i) {
        r[2 + i] = char(value >> (8 * i));
    }
    return r;
}

// Writes `bytes` to `path`, replacing the file; false when not all of it was written.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}
