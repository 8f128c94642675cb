// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// A WM_DEVICECHANGE message reduced to what the hot-plug handling reads.
struct Win32DeviceChange {
    enum Kind { Arrival, Removal, NodesChanged, Other };
    Kind kind = Other;
    bool isPort = false;      // the broadcast header is of type DBT_DEVTYP_PORT
    std::u16string portName;  // the port's name from DEV_BROADCAST_PORT_W, for a port
};

// Decodes the fields of a window message; false when it is not WM_DEVICECHANGE.
bool win32DecodeDeviceChange(uint32_t message, uintptr_t wParam, intptr_t lParam,
                             Win32DeviceChange* change);

// The same for a pointer to a Windows MSG, as Qt hands it to nativeEvent.
bool win32DecodeDeviceChangeMsg(const void* msg, Win32DeviceChange* change);

struct DeviceEvent;

// Qt glue (platform_win.cpp): decodes the MSG that nativeEvent received into `event`;
// false when the message is not WM_DEVICECHANGE.
bool decodeDeviceChangeMessage(void* message, DeviceEvent* event);
