// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdint>

// A KV340 container above this size keeps its block at offset 800 at the end of the file.
constexpr int32_t kContainerReorderAbove = 23552;  // bytes
constexpr int32_t kMovedBlockOffset = 800;         // logical offset of the moved block
constexpr int32_t kMovedBlockSize = 512;           // bytes
constexpr int32_t kContainerTrailerSize = 4;       // CRC-32 after the image bytes

constexpr int32_t kMcuImageMinimum = 8;  // bytes: smaller images are not written
// Largest image a device word takes; 0 for a device that takes none.
int32_t mcuImageLimit(uint32_t chipId);
// Largest image any device takes: the check of an image before its device is known.
int32_t largestMcuImageLimit();

// How an MCU image's length meets a device's limit.
enum class McuImageFit { Fits, TooSmall, TooLarge };
McuImageFit mcuImageFit(int32_t length, int32_t limit);

// True for a raw image: the path ends in ".bin", compared case-sensitively.
bool isRawImagePath(const QString& path);

// Puts the block stored at the end of a container back to offset 800, in place.
// Only for containers of more than 23552 bytes; smaller buffers are left alone.
void restoreContainerOrder(uint8_t* data, int32_t size);

// The image held in an MCU image file as read for writing.
struct DecodedMcuImage {
    bool valid = false;     // false: not a container, or its trailer does not match
    bool measured = false;  // false: a container too short for its trailer, nothing computed
    int32_t length = 0;     // image bytes, trailer excluded
    uint32_t crc = 0;       // CRC-32 of the image bytes
};

// Decodes the file's bytes in place: restores a container's block order, then
// measures the image and checks a container's trailer.
DecodedMcuImage decodeMcuImage(uint8_t* data, int32_t size, bool raw);

// Label texts under the two choosers.
QString mcuImageLabel(uint32_t crc, int32_t length);
QString flashImageLabel(uint32_t crc, int32_t length);
