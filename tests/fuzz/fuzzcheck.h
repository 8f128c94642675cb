// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken invariant ends the run as a crash, so the fuzzer keeps the input.
#define KV_FUZZ_CHECK(cond)                                                                   \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// CRC-32 bit by bit (reflected 0xEDB88320, initial 0, no final inversion): an
// independent check of the routine under test.
inline uint32_t bitwiseCrc32(const uint8_t* bytes, size_t count, uint32_t crc = 0) {
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

// The same CRC through a table built from the bitwise form, for long buffers.
inline uint32_t referenceCrc32(const uint8_t* bytes, size_t count) {
    static const struct Table {
        Table() {
            for (uint32_t i = 0; i < 256; ++i) {
                const uint8_t b = uint8_t(i);
                entry[i] = bitwiseCrc32(&b, 1);
            }
        }
        uint32_t entry[256];
    } table;
    uint32_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc = (crc >> 8) ^ table.entry[(crc ^ bytes[i]) & 0xFFu];
    }
    return crc;
}

inline uint32_t le32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

inline void putLe32At(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = uint8_t(value >> (8 * i));
    }
}

// Reads the input front to back; past the end every read gives zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= uint32_t(byte()) << (8 * i);
        }
        return value;
    }
    const uint8_t* rest() const { return data_ + pos_; }
    size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzz
