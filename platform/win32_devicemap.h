// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

// One value of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM as RegEnumValueW returns it.
struct Win32MapValue {
    bool ok = false;             // false: the key or the value could not be read
    std::vector<uint16_t> name;  // value name, UTF-16 units without the terminator
    std::vector<uint8_t> data;   // value data, the bytes returned (UTF-16 port name)
};

// True when RegOpenKeyExW opens the serial device map for reading.
bool win32DeviceMapOpens();

// Number of values in the serial device map (RegQueryInfoKeyW); 0 when the key does not open.
int win32DeviceMapCount();

// Value number `index`, read with a 256-unit name buffer and a 256-byte data buffer.
Win32MapValue win32DeviceMapValue(int index);
