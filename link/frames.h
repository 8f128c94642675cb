// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <cstdint>

#include "platform/platform.h"

constexpr int kFrameSize = 64;  // bytes of a command frame

// Little-endian helpers on byte buffers.
void putLe32(uint8_t* at, uint32_t value);
void putLe16(uint8_t* at, uint16_t value);
uint32_t getLe32(const uint8_t* at);

// The time-derived challenge; wraps silently in 32 bits.
int32_t secondsChallenge(const LocalTime& t);

// The 'K' request: opcode, mode, "KV", challenge, request check over bytes 0..7 + word.
QByteArray buildHandshakeRequest(char mode, uint32_t challenge, uint32_t word);

// The reply check a genuine device of `word` answers to `request`.
uint32_t expectedHandshakeCheck(const QByteArray& request, uint32_t word);

// The fields of a 'K' reply that the host reads (the first 17 bytes of the chunk).
struct HandshakeReply {
    uint8_t opcode = 0;        // 'K' when the device answered the handshake
    uint32_t check = 0;        // bytes 1..4
    uint8_t bootMode = 0;      // byte 9, KV5120 only: 1 is the MCU-update boot
    uint32_t bootVersion = 0;  // bytes 9..12, other devices
    uint32_t bootKind = 0;     // bytes 13..16, other devices
};
constexpr int kHandshakeReplyBytes = 17;
HandshakeReply decodeHandshakeReply(const uint8_t* rx);

// The 'O' frame; the KV5120 takes the address at offset 4, the others at offset 1.
QByteArray buildGoFrame(uint32_t chipId, uint32_t address);

// An 'I' frame of 1..15 words for a 16-bit device memory address.
QByteArray buildWordFrame(uint16_t address, const uint32_t* words, int count);
