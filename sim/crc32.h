// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvsim {

// CRC-32 as the boot code computes it: reflected polynomial 0xEDB88320,
// initial value 0, no final inversion. "123456789" gives 0x2DFD2D88.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length);

// Feeds `count` bytes of the same value; used for erased (0xFF) flash runs.
uint32_t crc32UpdateFill(uint32_t crc, uint8_t value, size_t count);

inline uint32_t crc32(const uint8_t* data, size_t length) {
    return crc32Update(0, data, length);
}

}  // namespace kvsim
