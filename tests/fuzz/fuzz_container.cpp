// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// KV340 container decoding: stays inside the file's bytes, restores the logical order
// (moving the block back gives the file again), checks the trailer; raw images untouched.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzzcheck.h"
#include "mcu/crc32.h"
#include "mcu/image.h"

namespace {
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kExpandedMax = 70000;    // bytes of a file grown from a short input
constexpr uint32_t kBoundaryWindow = 1400;  // sizes around the reorder threshold
constexpr size_t kLogicalBlock = 800;       // where the moved block belongs
constexpr size_t kBlock = 512;
constexpr size_t kReorderAbove = 23552;

// A copy on the heap of exactly the file's size, so any access past it is caught.
struct ExactBuffer {
    explicit ExactBuffer(const Bytes& from) : size(from.size()), data(new uint8_t[from.size()]) {
        if (size > 0) {
            std::memcpy(data.get(), from.data(), size);
        }
    }
    bool equals(const Bytes& other) const {
        return other.size() == size &&
               (size == 0 || std::memcmp(data.get(), other.data(), size) == 0);
    }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// The file a logical content is stored as: block [800, 1312) moved to the end.
Bytes fileFromLogical(const Bytes& l) {
    if (l.size() <= kReorderAbove) {
        return l;
    }
    Bytes f(l.begin(), l.begin() + kLogicalBlock);
    f.insert(f.end(), l.begin() + kLogicalBlock + kBlock, l.end());
    f.insert(f.end(), l.begin() + kLogicalBlock, l.begin() + kLogicalBlock + kBlock);
    return f;
}

Bytes logicalFromFile(const Bytes& f) {
    if (f.size() <= kReorderAbove) {
        return f;
    }
    Bytes l(f.begin(), f.begin() + kLogicalBlock);
    l.insert(l.end(), f.end() - kBlock, f.end());
    l.insert(l.end(), f.begin() + kLogicalBlock, f.end() - kBlock);
    return l;
}

// Short inputs grow into files of any size up to kExpandedMax, each position distinct.
Bytes makeFile(fuzz::Reader& in) {
    const uint8_t mode = in.byte();
    if ((mode & 1) == 0) {
        return Bytes(in.rest(), in.rest() + in.left());
    }
    const uint32_t pick = in.word();
    const uint32_t size =
        (mode & 2) ? uint32_t(kReorderAbove) - kBoundaryWindow / 2 + pick % kBoundaryWindow
                   : pick % kExpandedMax;
    Bytes f(size);
    const uint8_t* pattern = in.rest();
    const size_t period = in.left();
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t p = period ? pattern[i % period] : 0;
        f[i] = uint8_t(p + i + (i >> 8) * 3);
    }
    return f;
}

void checkRaw(const Bytes& f) {
    ExactBuffer b(f);
    const DecodedMcuImage d = decodeMcuImage(b.data.get(), int32_t(b.size), true);
    KV_FUZZ_CHECK(d.valid && d.measured);
    KV_FUZZ_CHECK(d.length == int32_t(f.size()));
    KV_FUZZ_CHECK(d.crc == fuzz::referenceCrc32(f.data(), f.size()));
    KV_FUZZ_CHECK(b.equals(f));
}

void checkContainer(const Bytes& f) {
    const size_t n = f.size();
    ExactBuffer b(f);
    const DecodedMcuImage d = decodeMcuImage(b.data.get(), int32_t(n), false);
    if (n < 4) {
        KV_FUZZ_CHECK(!d.valid && !d.measured);
        KV_FUZZ_CHECK(b.equals(f));
        return;
    }
    const Bytes l = logicalFromFile(f);
    KV_FUZZ_CHECK(b.equals(l));
    KV_FUZZ_CHECK(d.measured);
    KV_FUZZ_CHECK(d.length == int32_t(n - 4));
    KV_FUZZ_CHECK(d.crc == fuzz::referenceCrc32(l.data(), n - 4));
    KV_FUZZ_CHECK(d.valid == (d.crc == fuzz::le32(l.data() + n - 4)));
    // Moving the block back to the end gives the file as it was.
    const Bytes restored(b.data.get(), b.data.get() + n);
    KV_FUZZ_CHECK(fileFromLogical(restored) == f);

    ExactBuffer r(f);
    restoreContainerOrder(r.data.get(), int32_t(n));
    KV_FUZZ_CHECK(r.equals(l));
}

// The file treated as an image: packed into a container, it decodes back to itself.
void checkRoundTrip(const Bytes& image) {
    const uint32_t crc = fuzz::referenceCrc32(image.data(), image.size());
    Bytes l = image;
    l.resize(image.size() + 4);
    fuzz::putLe32At(l.data() + image.size(), crc);
    ExactBuffer b(fileFromLogical(l));
    const DecodedMcuImage d = decodeMcuImage(b.data.get(), int32_t(b.size), false);
    KV_FUZZ_CHECK(d.valid && d.measured);
    KV_FUZZ_CHECK(d.length == int32_t(image.size()));
    KV_FUZZ_CHECK(d.crc == crc);
    KV_FUZZ_CHECK(b.equals(l));

    // The running form gives the same CRC wherever the bytes are split.
    const size_t cut = image.empty() ? 0 : crc % image.size();
    const uint32_t head = imageCrc32(image.data(), cut);
    KV_FUZZ_CHECK(imageCrc32Update(head, image.data() + cut, image.size() - cut) == crc);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const Bytes f = makeFile(in);
    checkRaw(f);
    checkContainer(f);
    checkRoundTrip(f);
    return 0;
}
