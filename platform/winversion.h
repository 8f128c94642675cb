// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

// The QSysInfo::WinVersion value that Qt 5's QSysInfo::windowsVersion() gives for a
// Windows major.minor version (0xC0 for 10 and 11). Qt 6 dropped the call; the
// hot-plug handling still keys on its value.
int winVersionCode(int major, int minor);
