// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/devicemaprule.h"

// Matches a registry value name against kDevicePortValueName and pulls a port name out of value
// data. Both keep only low bytes, so UTF-16 text made of ASCII characters comes out as plain
// ASCII.
bool isDevicePortName(const uint16_t* units, size_t count) {
    constexpr size_t kNameLength = sizeof(kDevicePortValueName) - 1;
    if (count != kNameLength) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (char(units[i] & 0xFF) != kDevicePortValueName[i]) {
            return false;
        }
    }
    return true;
}

std::string portNameFromData(const uint8_t* bytes, size_t count) {
    std::string port;
    port.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) {
            port.push_back(char(bytes[i]));
        }
    }
    return port;
}
