// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "link/frames.h"

#include "link/chips.h"
#include "mcu/crc32.h"

namespace {
constexpr uint8_t kOpConnect = 'K';
constexpr uint8_t kOpGo = 'O';
constexpr uint8_t kOpWords = 'I';
constexpr uint32_t kMonthSeconds = 1036800;  // twelve days of seconds
constexpr int kMaxWordsPerFrame = 15;
}  // namespace

void putLe32(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}

void putLe16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

uint32_t getLe32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Example: month 1, day 1, 00:00:00, year 2026 and 500 ms give 1036800 + 86400 + 26 × 500 =
// 1136200.
int32_t secondsChallenge(const LocalTime& t) {
    const uint32_t value = uint32_t(t.month) * kMonthSeconds + uint32_t(t.day) * 86400u +
                           uint32_t(t.hour) * 3600u + uint32_t(t.minute) * 60u +
                           uint32_t(t.second) + uint32_t(t.year - 2000) * uint32_t(t.milliseconds);
    return int32_t(value);
}

QByteArray buildHandshakeRequest(char mode, uint32_t challenge, uint32_t word) {
    QByteArray frame(kFrameSize, '\0');
    auto* f = reinterpret_cast<uint8_t*>(frame.data());
    f[0] = kOpConnect;
    f[1] = uint8_t(mode);
    f[2] = 'K';
    f[3] = 'V';
    putLe32(f + 4, challenge);
    // The word sits at bytes 8..11 only so that the CRC over bytes 0..11 covers it. The next line
    // overwrites it with that CRC, so the word itself is never sent, and bytes 12..63 stay zero.
    putLe32(f + 8, word);
    putLe32(f + 8, imageCrc32(f, 12));
    return frame;
}

// The expected check is a CRC over 16 bytes: the request's first 8, the word, then four key bytes
// chosen by whether the word is the KV5120's.
uint32_t expectedHandshakeCheck(const QByteArray& request, uint32_t word) {
    uint8_t block[16] = {};
    // A request shorter than 8 bytes leaves the remaining bytes zero.
    for (int i = 0; i < 8 && i < request.size(); ++i) {
        block[i] = uint8_t(request[i]);
    }
    putLe32(block + 8, word);
    const char* key = word == kChipKV5120 ? "WQZJ" : "XHRV";
    for (int i = 0; i < 4; ++i) {
        block[12 + i] = uint8_t(key[i]);
    }
    return imageCrc32(block, sizeof block);
}

// rx must hold at least kHandshakeReplyBytes bytes. bootMode and the low byte of bootVersion are
// the same byte 9; which one applies depends on the chip.
HandshakeReply decodeHandshakeReply(const uint8_t* rx) {
    HandshakeReply reply;
    reply.opcode = rx[0];
    reply.check = getLe32(rx + 1);
    reply.bootMode = rx[9];
    reply.bootVersion = getLe32(rx + 9);
    reply.bootKind = getLe32(rx + 13);
    return reply;
}

QByteArray buildGoFrame(uint32_t chipId, uint32_t address) {
    QByteArray frame(kFrameSize, '\0');
    auto* f = reinterpret_cast<uint8_t*>(frame.data());
    f[0] = kOpGo;
    // For the KV5120, bytes 1..3 stay zero.
    putLe32(f + (chipId == kChipKV5120 ? 4 : 1), address);
    return frame;
}

QByteArray buildWordFrame(uint16_t address, const uint32_t* words, int count) {
    QByteArray frame(kFrameSize, '\0');
    auto* f = reinterpret_cast<uint8_t*>(frame.data());
    // 15 words fill the frame exactly, 4 header bytes plus 15 × 4 = 64; a count of 0 gives a
    // header with no words.
    count = qBound(0, count, kMaxWordsPerFrame);
    f[0] = kOpWords;
    f[1] = uint8_t(count);
    putLe16(f + 2, address);
    for (int i = 0; i < count; ++i) {
        putLe32(f + 4 + 4 * i, words[i]);
    }
    return frame;
}
