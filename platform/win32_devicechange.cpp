// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/win32_devicechange.h"

#include <windows.h>
// windows.h first: dbt.h uses its types.
#include <dbt.h>

#include <cstddef>

namespace {
constexpr size_t kPortNameOffset = offsetof(DEV_BROADCAST_PORT_W, dbcp_name);  // bytes

// The port name after the header's size, type and reserved fields, up to its NUL and never
// past the size the header gives.
std::u16string portNameOf(const DEV_BROADCAST_HDR* header) {
    std::u16string name;
    if (header->dbch_size <= kPortNameOffset) {
        return name;
    }
    const size_t units = (header->dbch_size - kPortNameOffset) / sizeof(wchar_t);
    const auto* port = reinterpret_cast<const DEV_BROADCAST_PORT_W*>(header);
    for (size_t i = 0; i < units && port->dbcp_name[i] != L'\0'; ++i) {
        name.push_back(char16_t(port->dbcp_name[i]));
    }
    return name;
}
}  // namespace

bool win32DecodeDeviceChange(uint32_t message, uintptr_t wParam, intptr_t lParam,
                             Win32DeviceChange* change) {
    if (message != WM_DEVICECHANGE) {
        return false;
    }
    *change = Win32DeviceChange();
    switch (wParam) {
        case DBT_DEVICEARRIVAL:
            change->kind = Win32DeviceChange::Arrival;
            break;
        case DBT_DEVICEREMOVECOMPLETE:
            change->kind = Win32DeviceChange::Removal;
            break;
        case DBT_DEVNODES_CHANGED:
            change->kind = Win32DeviceChange::NodesChanged;
            return true;
        default:
            return true;
    }
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_PORT) {
        change->isPort = true;
        change->portName = portNameOf(header);
    }
    return true;
}

bool win32DecodeDeviceChangeMsg(const void* msg, Win32DeviceChange* change) {
    const auto* windowsMessage = static_cast<const MSG*>(msg);
    return win32DecodeDeviceChange(windowsMessage->message, windowsMessage->wParam,
                                   windowsMessage->lParam, change);
}
