// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/win32_devicemap.h"

#include <windows.h>

namespace {
constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD kNameUnits = 256;  // name buffer, UTF-16 units
constexpr DWORD kDataBytes = 256;  // data buffer, bytes

// The serial device map, opened for reading; closed when it goes out of scope.
class SerialCommKey {
public:
    SerialCommKey() {
        opened =
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    }
    ~SerialCommKey() {
        if (opened) {
            RegCloseKey(key);
        }
    }
    SerialCommKey(const SerialCommKey&) = delete;
    SerialCommKey& operator=(const SerialCommKey&) = delete;

    bool opened = false;
    HKEY key = nullptr;
};
}  // namespace

bool win32DeviceMapOpens() {
    return SerialCommKey().opened;
}

int win32DeviceMapCount() {
    SerialCommKey map;
    if (!map.opened) {
        return 0;
    }
    DWORD values = 0;
    if (RegQueryInfoKeyW(map.key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return 0;
    }
    return int(values);
}

Win32MapValue win32DeviceMapValue(int index) {
    Win32MapValue value;
    SerialCommKey map;
    if (!map.opened || index < 0) {
        return value;
    }
    wchar_t name[kNameUnits] = {};
    BYTE data[kDataBytes] = {};
    DWORD nameUnits = kNameUnits;
    DWORD dataBytes = kDataBytes;
    DWORD type = 0;  // read and not used
    if (RegEnumValueW(map.key, DWORD(index), name, &nameUnits, nullptr, &type, data, &dataBytes) !=
        ERROR_SUCCESS) {
        return value;
    }
    // On success the counts are what was written: units without the terminator, bytes.
    nameUnits = nameUnits < kNameUnits ? nameUnits : kNameUnits;
    dataBytes = dataBytes < kDataBytes ? dataBytes : kDataBytes;
    value.ok = true;
    value.name.assign(name, name + nameUnits);
    value.data.assign(data, data + dataBytes);
    return value;
}
