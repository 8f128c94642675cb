// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "extflash.h"

#include <algorithm>
#include <cstring>

#include "crc32.h"

namespace kvsim {

// An address at or past the part's size stores nothing and returns 0; otherwise the range is cut
// at size_ and copied one page at a time.
size_t ExtFlash::write(uint64_t address, const uint8_t* data, size_t length) {
    if (address >= size_) {
        return 0;
    }
    const uint64_t end = std::min<uint64_t>(address + length, size_);
    uint64_t at = address;
    while (at < end) {
        const uint64_t page = at / kPageBytes;
        const uint64_t offset = at % kPageBytes;
        // Each chunk stops at a page boundary or at the range end: 10 bytes at 65530 put 6 bytes
        // into page 0, then 4 into page 1 at offset 0.
        const uint64_t chunk = std::min<uint64_t>(kPageBytes - offset, end - at);
        std::vector<uint8_t>& bytes = pages_[page];
        // A page touched for the first time is created full of kErased, so its unwritten bytes
        // still read as erased.
        if (bytes.empty()) {
            bytes.assign(kPageBytes, kErased);
        }
        std::memcpy(bytes.data() + offset, data + (at - address), chunk);
        at += chunk;
    }
    // used_ only grows, and end is already clipped to size_, so usedExtent never exceeds size().
    used_ = std::max(used_, end);
    return static_cast<size_t>(end - address);
}

void ExtFlash::read(uint64_t address, uint8_t* out, size_t length) const {
    // The whole output starts as erased, so missing pages and bytes past size_ need no further
    // work.
    std::memset(out, kErased, length);
    uint64_t at = address;
    const uint64_t end = std::min<uint64_t>(address + length, size_);
    while (at < end) {
        const uint64_t page = at / kPageBytes;
        const uint64_t offset = at % kPageBytes;
        const uint64_t chunk = std::min<uint64_t>(kPageBytes - offset, end - at);
        auto it = pages_.find(page);
        if (it != pages_.end()) {
            std::memcpy(out + (at - address), it->second.data() + offset, chunk);
        }
        at += chunk;
    }
}

uint32_t ExtFlash::crc(uint64_t start, uint64_t length) const {
    uint32_t c = 0;
    uint64_t at = start;
    const uint64_t end = start + length;
    while (at < end) {
        const uint64_t page = at / kPageBytes;
        const uint64_t offset = at % kPageBytes;
        const uint64_t chunk = std::min<uint64_t>(kPageBytes - offset, end - at);
        // Bytes at or past size_ are not looked up; they, and pages never written, are fed to the
        // CRC as runs of kErased.
        auto it = at < size_ ? pages_.find(page) : pages_.end();
        if (it != pages_.end()) {
            c = crc32Update(c, it->second.data() + offset, static_cast<size_t>(chunk));
        } else {
            c = crc32UpdateFill(c, kErased, static_cast<size_t>(chunk));
        }
        at += chunk;
    }
    return c;
}

}  // namespace kvsim
