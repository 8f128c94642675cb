// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

// The station's signals, handled in the event loop: each Ctrl-C (SIGINT) calls `onInterrupt`
// with how many came so far; SIGTERM and SIGHUP call `onTerminate`. A closed stdout is no
// reason to die (SIGPIPE ignored).
namespace stationsignals {
void install(std::function<void(int count)> onInterrupt, std::function<void()> onTerminate);
}  // namespace stationsignals
