// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// Device words of the boot devices.
constexpr uint32_t kChipKV340A = 0x1971340A;
constexpr uint32_t kChipKV340B = 0x1971340B;
constexpr uint32_t kChipKV5120 = 0x51202018;
constexpr uint32_t kChipKV5121 = 0x19715121;
constexpr uint32_t kChipUnknown = 0x19710000;  // no candidate answered

// Boot kind words of the handshake reply.
constexpr uint32_t kBootKindApp = 0xEEBA0080;
constexpr uint32_t kBootKindFast = 0xEEBA0081;  // may write with the short delay
constexpr uint32_t kBootKindUpdate = 0xEEBA0020;

constexpr int kWinVersion10 = 0xC0;  // QSysInfo::WV_WINDOWS10

// 64-byte frames for data blocks on these chips, 512-byte frames on the others.
constexpr bool usesSmallFrames(uint32_t chipId) {
    return chipId == kChipKV340A || chipId == kChipKV5120;
}
