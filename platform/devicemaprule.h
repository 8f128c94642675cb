// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The registry value name of the boot device's port, one byte per character.
inline constexpr char kDevicePortValueName[] = "\\Device\\USBSER000";

// True when the low bytes of the name units spell "\Device\USBSER000" exactly (whole, case kept).
bool isDevicePortName(const uint16_t* units, size_t count);

// The port name from the value data: every non-zero byte is one character, zero bytes skipped.
std::string portNameFromData(const uint8_t* bytes, size_t count);
