// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

// Opcodes of the external-flash commands; an accepted reply is the opcode plus 0x10.
constexpr uint8_t kOpFlashId = 'm';
constexpr uint8_t kOpAddressMode = 'o';
constexpr uint8_t kOpEraseFlash = 'h';
constexpr uint8_t kOpBlockFirst = 'j';
constexpr uint8_t kOpBlockMiddle = 'k';
constexpr uint8_t kOpBlockLast = 'l';
constexpr uint8_t kOpFlashCrc = 'n';
constexpr uint8_t kReplyOffset = 0x10;
constexpr uint8_t kCrcProgress = '0';  // byte 1 of a progress report

constexpr int32_t kSmallBlockBytes = 512;    // update block with 64-byte frames
constexpr int32_t kLargeBlockBytes = 32768;  // update block with 512-byte frames
constexpr int kWideFrameSize = 512;          // bytes of a large data frame

// Loads of the block frames: first, middle, last, in 64-byte and 512-byte frames.
constexpr int kSmallFirstLoad = 57;
constexpr int kSmallMiddleLoad = 62;
constexpr int kSmallLastLoad = 61;
constexpr int kWideFirstLoad = 504;
constexpr int kWideMiddleLoad = 509;
constexpr int kWideLastLoad = 508;

constexpr int32_t kFlash32MiB = 0x2000000;   // needs 32-bit addressing
constexpr int32_t kFlash128MiB = 0x8000000;  // the KV340B's own address mode

// The 'm' frame with its selector (0 first, 1 second).
QByteArray buildFlashIdFrame(uint8_t selector);
// The 'o' frame: 1 for a 32 MiB part, 2 for a 128 MiB part.
QByteArray buildAddressModeFrame(uint8_t mode);
// The 'h' frame.
QByteArray buildEraseFlashFrame(uint8_t argument);
// The 'n' frame: start 0, the length to check and the CRC it should have.
QByteArray buildFlashCrcFrame(int32_t length, uint32_t crc);

// The 'j', 'k'... 'l' frames of one block; 64-byte frames when `smallFrames`, else
// 512-byte frames. A first and a last frame are always there.
QList<QByteArray> buildFlashBlockFrames(const uint8_t* data, int32_t address, int32_t length,
                                        uint8_t parity, bool smallFrames);

// Update block size for a device word.
int32_t flashBlockSize(uint32_t chipId);

// Address mode a part needs on a device: 0 none, 1 32-bit addressing, 2 the 128 MiB mode.
// `sendCommand` tells whether the 'o' command goes out.
struct AddressModeChoice {
    int mode = 0;
    bool sendCommand = false;
};
AddressModeChoice addressModeFor(int32_t flashSize, uint32_t chipId);

// Poll budget of the CRC wait: 100 per started 1,000,000 bytes, plus one.
int flashCrcPolls(int32_t length);

// Percent done, computed in 64 bits and kept within 0..100.
int progressPercent(int64_t done, int64_t total);

// One reply to the 'n' command as the host reads it.
struct FlashCrcReply {
    enum Kind { Refused, Progress, Final };
    Kind kind = Refused;
    uint32_t value = 0;  // bytes done (progress) or the device's CRC (final)
};

// Reads a CRC reply from the receive buffer. When more than 64 bytes came at once, the
// later reply is first moved to the start of `rx` (which holds at least 128 bytes).
FlashCrcReply takeFlashCrcReply(uint8_t* rx, int rxLength);
