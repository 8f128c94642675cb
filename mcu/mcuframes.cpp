// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "mcu/mcuframes.h"

#include <QtGlobal>
#include <cstring>

#include "link/frames.h"

namespace {
constexpr uint8_t kOpErase = 'L';
constexpr uint8_t kOpProgram = 'J';
constexpr uint8_t kOpCrc = 'N';
constexpr uint8_t kProgramStart = '0';
constexpr uint8_t kProgramMiddle = '1';
constexpr uint8_t kProgramEnd = '2';

// Start frames of both sizes keep 8 header bytes (opcode, kind, 32-bit address, 16-bit length);
// middle and end frames keep 2 small or 4 large, the extra two a 16-bit count.
constexpr int kSmallStartData = 56;  // bytes after opcode, kind, address and length
constexpr int kSmallMiddleData = 62;
constexpr int kLargeStartData = 504;  // bytes after opcode, kind, address and count
constexpr int kLargeMiddleData = 508;

// The second preload frame starts at 0x1F00 + 4 × 15 = 0x1F3C, right after the first frame's 15
// words.
constexpr uint16_t kPreloadAddress = 0x1F00;  // device memory address of word 0
constexpr int kPreloadFirstWords = 15;
}  // namespace

const uint32_t kv5120PreloadWords[kKv5120PreloadWordCount] = {
    0xF7FF7F01, 0x00801F44, 0x8707770A, 0x8606760A, 0x77099607, 0x01468607, 0xB6077709, 0xA6077709,
    0x16566405, 0xEFFB2A06, 0xB5077706, 0x000000CF, 0x00801F60, 0x00801F64, 0x00801F68, 0x4012001B,
    0x40120019, 0x9F002430, 0x8F007F02, 0x00CF2030, 0x00801F08, 0xBEBEBEBE,
};

QByteArray buildMcuEraseFrame(int32_t address, int32_t length) {
    QByteArray frame(kFrameSize, '\0');
    auto* f = reinterpret_cast<uint8_t*>(frame.data());
    f[0] = kOpErase;
    putLe32(f + 1, uint32_t(address));
    putLe32(f + 5, uint32_t(length));
    return frame;
}

// Unlike the erase frame, bytes 1 to 3 stay zero: the length goes at offset 4 and the CRC at
// offset 8.
QByteArray buildMcuCrcFrame(int32_t length, uint32_t crc) {
    QByteArray frame(kFrameSize, '\0');
    auto* f = reinterpret_cast<uint8_t*>(frame.data());
    f[0] = kOpCrc;
    putLe32(f + 4, uint32_t(length));
    putLe32(f + 8, crc);
    return frame;
}

QList<QByteArray> buildMcuProgramFrames(bool smallFrames, int32_t address, const uint8_t* data,
                                        int32_t length) {
    QList<QByteArray> frames;
    const int frameSize = smallFrames ? kSmallFrameSize : kLargeFrameSize;
    const int startData = smallFrames ? kSmallStartData : kLargeStartData;
    const int middleData = smallFrames ? kSmallMiddleData : kLargeMiddleData;
    const int middleHeader = frameSize - middleData;
    int done = 0;
    auto take = [&](QByteArray& frame, int at, int count) {
        std::memcpy(frame.data() + at, data + done, size_t(count));
        done += count;
    };

    QByteArray start(frameSize, '\0');
    auto* s = reinterpret_cast<uint8_t*>(start.data());
    // A block no longer than the start capacity goes whole into the start frame, and the end frame
    // then carries no data.
    const int first = qMin(length, startData);
    s[0] = kOpProgram;
    s[1] = kProgramStart;
    putLe32(s + 2, uint32_t(address));
    // Small frames announce the whole block length here; large ones only the bytes of this frame.
    putLe16(s + 6, uint16_t(smallFrames ? length : first));
    take(start, frameSize - startData, first);
    frames.append(start);

    // Continuation frames go out while more than fits an end frame remains.
    while (length - done > middleData - 1) {
        // Each pass takes a full 62 or 508 bytes; a small 2048-byte block gives 56 in the start
        // frame, 32 middle frames of 1984, and 8 in the end frame, 34 frames in all.
        QByteArray middle(frameSize, '\0');
        auto* m = reinterpret_cast<uint8_t*>(middle.data());
        m[0] = kOpProgram;
        m[1] = kProgramMiddle;
        if (!smallFrames) {
            putLe16(m + 2, uint16_t(middleData));
        }
        take(middle, middleHeader, middleData);
        frames.append(middle);
    }

    QByteArray end(frameSize, '\0');
    auto* e = reinterpret_cast<uint8_t*>(end.data());
    // rest is at most middleData - 1 here, and 0 when the start or the last middle frame took
    // everything.
    const int rest = length - done;
    e[0] = kOpProgram;
    e[1] = kProgramEnd;
    if (!smallFrames) {
        putLe16(e + 2, uint16_t(rest));
    }
    take(end, middleHeader, rest);
    frames.append(end);
    return frames;
}

// The 22 words are split 15 then 7 over the two word frames.
QList<QByteArray> buildKv5120PreloadFrames() {
    return {
        buildWordFrame(kPreloadAddress, kv5120PreloadWords, kPreloadFirstWords),
        buildWordFrame(uint16_t(kPreloadAddress + 4 * kPreloadFirstWords),
                       kv5120PreloadWords + kPreloadFirstWords,
                       kKv5120PreloadWordCount - kPreloadFirstWords),
    };
}
