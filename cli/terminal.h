// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

// The CLI's console: the operating-system calls about the terminal behind stdout.
namespace terminal {
constexpr int kFallbackColumns = 80;  // when the terminal does not say

// Whether stdout is a terminal (live progress lines) rather than a pipe or a file.
bool stdoutIsTerminal();
// The width of the terminal behind stdout in columns; kFallbackColumns when unknown.
int columns();
// The same, 0 when the terminal does not say (a pseudo-terminal nobody sized).
int reportedColumns();
// Calls `onResize` with the new width in the event loop whenever the terminal is resized.
void watchColumns(std::function<void(int)> onResize);
// Writes to a closed pipe fail with EPIPE instead of ending the process.
void ignoreBrokenPipes();
}  // namespace terminal
