// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "flash/flashframes.h"

#include <algorithm>
#include <cstring>

#include "link/chips.h"
#include "link/frames.h"

namespace {
constexpr int64_t kCrcBytesPerBudget = 1000000;
constexpr int kCrcPollsPerBudget = 100;
constexpr int kReplyBytes = 64;
constexpr int kFullPercent = 100;

// Every byte but the opcode starts as zero, so unused payload and unset fields go out as zeros.
QByteArray zeroFrame(uint8_t opcode, int size = kFrameSize) {
    QByteArray frame(size, '\0');
    frame[0] = char(opcode);
    return frame;
}

uint8_t* bytes(QByteArray& frame) {
    return reinterpret_cast<uint8_t*>(frame.data());
}

// Puts a load count of one or two bytes.
void putCount(uint8_t* at, int count, bool smallFrames) {
    if (smallFrames) {
        at[0] = uint8_t(count);
    } else {
        putLe16(at, uint16_t(count));
    }
}
}  // namespace

QByteArray buildFlashIdFrame(uint8_t selector) {
    QByteArray frame = zeroFrame(kOpFlashId);
    frame[1] = 0x01;
    frame[2] = char(selector);
    return frame;
}

QByteArray buildAddressModeFrame(uint8_t mode) {
    QByteArray frame = zeroFrame(kOpAddressMode);
    frame[1] = char(mode);
    return frame;
}

QByteArray buildEraseFlashFrame(uint8_t argument) {
    QByteArray frame = zeroFrame(kOpEraseFlash);
    frame[1] = char(argument);
    return frame;
}

// Bytes 1, 5 and 9 hold little-endian 32-bit words: start address 0, the length and the expected
// CRC.
QByteArray buildFlashCrcFrame(int32_t length, uint32_t crc) {
    QByteArray frame = zeroFrame(kOpFlashCrc);
    putLe32(bytes(frame) + 1, 0);
    putLe32(bytes(frame) + 5, uint32_t(length));
    putLe32(bytes(frame) + 9, crc);
    return frame;
}

// The first frame holds the opcode, the address at byte 1, parity at byte 5, the count at byte 6,
// then data. Middle and last frames hold the opcode, the count, then data. A 32768-byte block in
// 512-byte frames gives a first load of 504, 63 middles of 509 and a last of 197, 65 frames in
// all.
QList<QByteArray> buildFlashBlockFrames(const uint8_t* data, int32_t address, int32_t length,
                                        uint8_t parity, bool smallFrames) {
    const int frameSize = smallFrames ? kFrameSize : kWideFrameSize;
    const int firstLoad = smallFrames ? kSmallFirstLoad : kWideFirstLoad;
    const int middleLoad = smallFrames ? kSmallMiddleLoad : kWideMiddleLoad;
    const int lastLoad = smallFrames ? kSmallLastLoad : kWideLastLoad;
    const int countBytes = smallFrames ? 1 : 2;
    // A negative length counts as 0, giving a first frame with count 0 and an empty last frame.
    int left = std::max(length, 0);
    QList<QByteArray> frames;

    QByteArray first = zeroFrame(kOpBlockFirst, frameSize);
    putLe32(bytes(first) + 1, uint32_t(address));
    bytes(first)[5] = parity;
    int load = std::min(left, firstLoad);
    putCount(bytes(first) + 6, load, smallFrames);
    if (load > 0) {
        std::memcpy(bytes(first) + 6 + countBytes, data, size_t(load));
    }
    frames.append(first);
    data += load;
    left -= load;

    // Each middle load is one byte more than the last load, so left > lastLoad means a full middle
    // load remains and the copy stays within the data.
    while (left > lastLoad) {
        QByteArray middle = zeroFrame(kOpBlockMiddle, frameSize);
        putCount(bytes(middle) + 1, middleLoad, smallFrames);
        std::memcpy(bytes(middle) + 1 + countBytes, data, size_t(middleLoad));
        frames.append(middle);
        data += middleLoad;
        left -= middleLoad;
    }

    QByteArray last = zeroFrame(kOpBlockLast, frameSize);
    putCount(bytes(last) + 1, left, smallFrames);
    if (left > 0) {
        std::memcpy(bytes(last) + 1 + countBytes, data, size_t(left));
    }
    frames.append(last);
    return frames;
}

int32_t flashBlockSize(uint32_t chipId) {
    return usesSmallFrames(chipId) ? kSmallBlockBytes : kLargeBlockBytes;
}

// A 32 MiB part gets mode 1 with the command. A 128 MiB part gets mode 2, with the command only on
// a KV340B. Every other size gets mode 0 and no command.
AddressModeChoice addressModeFor(int32_t flashSize, uint32_t chipId) {
    if (flashSize == kFlash32MiB) {
        return {1, true};
    }
    if (flashSize == kFlash128MiB) {
        return {2, chipId == kChipKV340B};
    }
    return {0, false};
}

// Rounds up per million bytes: 0 bytes give 1 poll, 1 to 1,000,000 give 101, and 1,000,001 give
// 201.
int flashCrcPolls(int32_t length) {
    const int64_t started =
        (std::max<int64_t>(length, 0) + kCrcBytesPerBudget - 1) / kCrcBytesPerBudget;
    return int(started * kCrcPollsPerBudget + 1);
}

// Multiplies before dividing, in 64 bits: 3 of 7 gives 42.
int progressPercent(int64_t done, int64_t total) {
    if (total <= 0) {
        return 0;
    }
    return int(std::clamp<int64_t>(done * kFullPercent / total, 0, kFullPercent));
}

FlashCrcReply takeFlashCrcReply(uint8_t* rx, int rxLength) {
    // If byte 62 equals byte 0, the later reply is taken to begin at byte 63, else at byte 64, and
    // that many bytes are moved to the front.
    if (rxLength > kReplyBytes) {
        // Two replies in one read: keep the later one.
        if (rx[62] == rx[0]) {
            std::memmove(rx, rx + 63, 63);
        } else {
            std::memmove(rx, rx + 64, 64);
        }
    }
    FlashCrcReply reply;
    // Any other first byte is a refusal. A byte 1 of '0' marks a progress report and any other
    // value the final reply; bytes 2 to 5 hold the value.
    if (rx[0] != kOpFlashCrc + kReplyOffset) {
        return reply;
    }
    reply.value = getLe32(rx + 2);
    reply.kind = rx[1] == kCrcProgress ? FlashCrcReply::Progress : FlashCrcReply::Final;
    return reply;
}
