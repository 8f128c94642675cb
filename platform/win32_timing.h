// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "platform/localtime.h"

// Sleep(ms); a negative count sleeps 0 ms.
void win32SleepMs(int ms);

// QueryPerformanceFrequency: counter ticks per second.
int64_t win32CounterFrequency();

// QueryPerformanceCounter: the current count.
int64_t win32CounterNow();

// GetLocalTime.
LocalTime win32LocalTime();
