// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// Local wall-clock fields as GetLocalTime gives them.
struct Win32LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

// Sleep(ms); a negative count sleeps 0 ms.
void win32SleepMs(int ms);

// QueryPerformanceFrequency: counter ticks per second.
int64_t win32CounterFrequency();

// QueryPerformanceCounter: the current count.
int64_t win32CounterNow();

// GetLocalTime.
Win32LocalTime win32LocalTime();
