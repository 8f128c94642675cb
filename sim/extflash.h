// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kvsim {

// The external SPI/NAND flash behind the boot, kept sparse: only pages that
// were written are held, every other byte reads as erased (0xFF).
class ExtFlash {
public:
    static constexpr uint8_t kErased = 0xFF;
    static constexpr uint64_t kPageBytes = 65536;  // storage granule

    explicit ExtFlash(uint64_t size) : size_(size) {}

    uint64_t size() const { return size_; }
    // One past the highest byte ever written.
    uint64_t usedExtent() const { return used_; }

    void eraseAll() { pages_.clear(); }
    // Writes `length` bytes at `address`; bytes past the end of the part are
    // dropped. Returns how many were stored.
    size_t write(uint64_t address, const uint8_t* data, size_t length);
    // Reads `length` bytes at `address`; bytes past the end read as erased.
    void read(uint64_t address, uint8_t* out, size_t length) const;
    // CRC-32 of [start, start + length); bytes past the end count as erased.
    uint32_t crc(uint64_t start, uint64_t length) const;

private:
    std::map<uint64_t, std::vector<uint8_t>> pages_;  // page index -> bytes
    uint64_t size_ = 0;
    uint64_t used_ = 0;
};

}  // namespace kvsim
