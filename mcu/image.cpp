// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "mcu/image.h"

#include <algorithm>
#include <cstring>

#include "link/chips.h"
#include "link/frames.h"
#include "mcu/crc32.h"

namespace {
// Per-chip limits; mcuImageLimit gives 0 for any other chip word, so there every image of 8 bytes
// or more is TooLarge.
constexpr int32_t kKv340aImageMaximum = 59392;   // 0xE800 bytes
constexpr int32_t kKv340bImageMaximum = 393216;  // 0x60000 bytes
constexpr int32_t kKv5120ImageMaximum = 64512;   // 0xFC00 bytes
}  // namespace

int32_t mcuImageLimit(uint32_t chipId) {
    switch (chipId) {
        case kChipKV340A:
            return kKv340aImageMaximum;
        case kChipKV340B:
            return kKv340bImageMaximum;
        case kChipKV5120:
            return kKv5120ImageMaximum;
        default:
            return 0;
    }
}

// The KV340B limit, 393216, is the one returned.
int32_t largestMcuImageLimit() {
    return std::max({kKv340aImageMaximum, kKv340bImageMaximum, kKv5120ImageMaximum});
}

// TooSmall is tested first, so 7 bytes stays TooSmall even against a 0 limit; a length equal to
// the limit fits.
McuImageFit mcuImageFit(int32_t length, int32_t limit) {
    if (length < kMcuImageMinimum) {
        return McuImageFit::TooSmall;
    }
    return length > limit ? McuImageFit::TooLarge : McuImageFit::Fits;
}

bool isRawImagePath(const QString& path) {
    return path.endsWith(QLatin1String(".bin"), Qt::CaseSensitive);
}

void restoreContainerOrder(uint8_t* data, int32_t size) {
    if (size <= kContainerReorderAbove) {
        return;
    }
    // Example, size 30000: bytes 29488..29999 are saved, bytes 800..29487 move up to 1312..29999,
    // and the saved block fills 800..1311.
    uint8_t saved[kMovedBlockSize];
    std::memcpy(saved, data + size - kMovedBlockSize, kMovedBlockSize);
    // memmove copies as if from the end towards the start for an upward move.
    std::memmove(data + kMovedBlockOffset + kMovedBlockSize, data + kMovedBlockOffset,
                 size_t(size - kMovedBlockSize - kMovedBlockOffset));
    std::memcpy(data + kMovedBlockOffset, saved, kMovedBlockSize);
}

// A raw file is valid as read, its CRC taken over every byte; a container is first put back in
// order, so its trailer is compared with the CRC of the restored bytes.
DecodedMcuImage decodeMcuImage(uint8_t* data, int32_t size, bool raw) {
    DecodedMcuImage image;
    if (raw) {
        image.valid = true;
        image.measured = true;
        image.length = size;
        image.crc = imageCrc32(data, size_t(size));
        return image;
    }
    if (size < kContainerTrailerSize) {
        return image;  // no room for the trailer: not a container
    }
    restoreContainerOrder(data, size);
    // measured is set even if the trailer then fails, so the caller still learns the length and
    // CRC.
    image.measured = true;
    image.length = size - kContainerTrailerSize;
    image.crc = imageCrc32(data, size_t(image.length));
    image.valid = image.crc == getLe32(data + image.length);
    return image;
}

QString mcuImageLabel(uint32_t crc, int32_t length) {
    return QString::asprintf("Mcu code,CRC = 0x%x  Len: %d", crc, length);
}

QString flashImageLabel(uint32_t crc, int32_t length) {
    return QString::asprintf("Flash code,CRC = 0x%x  Len: %d", crc, length);
}
