// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/winversion.h"

namespace {
constexpr int kWinVersionNtBased = 0xF0;  // QSysInfo::WV_NT_based: any other version

struct KnownVersion {
    int major;
    int minor;
    int code;
};
constexpr KnownVersion kKnownVersions[] = {
    {4, 0, 0x10},   // NT 4.0
    {5, 0, 0x20},   // 2000
    {5, 1, 0x30},   // XP
    {5, 2, 0x40},   // Server 2003
    {6, 0, 0x80},   // Vista
    {6, 1, 0x90},   // 7
    {6, 2, 0xA0},   // 8
    {6, 3, 0xB0},   // 8.1
    {10, 0, 0xC0},  // 10 and 11
};
}  // namespace

int winVersionCode(int major, int minor) {
    for (const KnownVersion& known : kKnownVersions) {
        if (known.major == major && known.minor == minor) {
            return known.code;
        }
    }
    return kWinVersionNtBased;
}
