// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "crc32.h"

#include <array>

namespace kvsim {

namespace {

// Standard reflected CRC-32 polynomial; the shifts below move right because the bit order is
// reflected.
constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected form

// Builds the byte-at-a-time table: entry i is i pushed through eight right shifts, xoring in the
// polynomial whenever the bit shifted out is 1, so entry 0 stays 0.
std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

// Built on the first call and reused by every later one.
const std::array<uint32_t, 256>& table() {
    static const std::array<uint32_t, 256> t = makeTable();
    return t;
}

}  // namespace

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length) {
    const auto& t = table();
    for (size_t i = 0; i < length; ++i) {
        // The low byte of crc xor the input byte picks a table entry; the rest of crc moves down
        // eight bits and is folded in.
        crc = t[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

// Same step as crc32Update with one repeated byte, so a long erased run needs no buffer.
uint32_t crc32UpdateFill(uint32_t crc, uint8_t value, size_t count) {
    const auto& t = table();
    for (size_t i = 0; i < count; ++i) {
        crc = t[(crc ^ value) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

}  // namespace kvsim
