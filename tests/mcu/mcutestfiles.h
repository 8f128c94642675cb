// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include "testdata.h"

// Image files for the MCU tests, built independently of the decoder under test.
namespace mcutest {

// The image followed by its CRC-32 trailer, least significant byte first.
inline QByteArray withTrailer(const QByteArray& image, bool spoilTrailer = false) {
    QByteArray logical = image;
    const uint32_t crc = crcOf(image) ^ (spoilTrailer ? 1u : 0u);
    for (int i = 0; i < 4; ++i) {
        logical.append(char(crc >> (8 * i)));
    }
    return logical;
}

// The stored form of a KV340 container for `image`: trailer CRC appended and,
// above 23552 bytes, the 512 bytes at offset 800 moved to the end.
inline QByteArray container(const QByteArray& image, bool spoilTrailer = false) {
    const QByteArray logical = withTrailer(image, spoilTrailer);
    if (logical.size() <= 23552) {
        return logical;
    }
    return logical.left(800) + logical.mid(1312) + logical.mid(800, 512);
}

}  // namespace mcutest
