// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32, reflected polynomial 0xEDB88320, initial value 0, no final inversion.
uint32_t imageCrc32(const uint8_t* bytes, size_t count);

// Continues a CRC over more bytes.
uint32_t imageCrc32Update(uint32_t crc, const uint8_t* bytes, size_t count);
