// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

constexpr int kSmallFrameSize = 64;   // bytes of a program frame for the KV340A and KV5120
constexpr int kLargeFrameSize = 512;  // bytes of a program frame for the others
constexpr int kKv5120PreloadWordCount = 22;

// The fixed 88-byte block a KV5120 takes before its flash is updated.
extern const uint32_t kv5120PreloadWords[kKv5120PreloadWordCount];

// The 'L' frame: erase `length` bytes from `address`.
QByteArray buildMcuEraseFrame(int32_t address, int32_t length);

// The 'N' frame: the device compares its flash CRC over `length` bytes with `crc`.
QByteArray buildMcuCrcFrame(int32_t length, uint32_t crc);

// The 'J' frames of one block, start frame first and end frame last. Small frames
// carry 56/62/61 data bytes and the whole length in the start frame; large frames
// 504/508/507 and each frame its own count.
QList<QByteArray> buildMcuProgramFrames(bool smallFrames, int32_t address, const uint8_t* data,
                                        int32_t length);

// The two 'I' frames that load kv5120PreloadWords at 0x1F00.
QList<QByteArray> buildKv5120PreloadFrames();
