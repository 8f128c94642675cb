// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/win32_timing.h"

#include <windows.h>

void win32SleepMs(int ms) {
    // Sleep takes an unsigned DWORD, so a negative count is clamped to 0 rather than wrapping to a
    // very long sleep.
    Sleep(ms > 0 ? DWORD(ms) : 0);
}

int64_t win32CounterFrequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // Elapsed time is a counter difference divided by this value.
    return frequency.QuadPart;
}

int64_t win32CounterNow() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

LocalTime win32LocalTime() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    // GetLocalTime fills milliseconds directly, so no separate sub-second read is needed.
    t.milliseconds = now.wMilliseconds;
    return t;
}
