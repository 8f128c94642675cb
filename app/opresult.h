// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

// How one of the window's operations ended.
enum class OpResult {
    Ok,
    InputRefused,  // refused before anything was written: file, size, or not for this chip
    NoBoard,       // the port is not open, or no chip answered
    DeviceFailed,  // the device refused, timed out or gave a wrong CRC
    Stopped,       // ended early by Exit
};
