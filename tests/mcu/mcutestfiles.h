// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>

#include "mcu/crc32.h"

// Image files for the MCU tests, built independently of the decoder under test.
namespace mcutest {

inline uint32_t crcOf(const QByteArray& bytes) {
    return imageCrc32(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// A patterned image whose bytes differ from block to block.
inline QByteArray pattern(int size, int salt = 0) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((i * 7 + (i >> 8) * 13 + salt) & 0xFF);
    }
    return bytes;
}

// The stored form of a KV340 container for `image`: trailer CRC appended and,
// above 23552 bytes, the 512 bytes at offset 800 moved to the end.
// The image followed by its CRC-32 trailer, least significant byte first.
inline QByteArray withTrailer(const QByteArray& image, bool spoilTrailer = false) {
    QByteArray logical = image;
    const uint32_t crc = crcOf(image) ^ (spoilTrailer ? 1u : 0u);
    for (int i = 0; i < 4; ++i) {
        logical.append(char(crc >> (8 * i)));
    }
    return logical;
}

inline QByteArray container(const QByteArray& image, bool spoilTrailer = false) {
    const QByteArray logical = withTrailer(image, spoilTrailer);
    if (logical.size() <= 23552) {
        return logical;
    }
    return logical.left(800) + logical.mid(1312) + logical.mid(800, 512);
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace mcutest
