// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/stationsignals.h"

#include <csignal>

#include "platform/signalpipe.h"

namespace {
std::function<void(int)> interruptHandler;
std::function<void()> terminateHandler;
// This counts every SIGINT since the program started. install does not reset it.
int interrupts = 0;

// SIGINT goes to the interrupt handler with the running count. Every other watched signal goes to
// the terminate handler. A signal whose handler is unset is dropped.
void dispatch(int signal) {
    if (signal == SIGINT) {
        if (interruptHandler) {
            interruptHandler(++interrupts);
        }
    } else if (terminateHandler) {
        terminateHandler();
    }
}
}  // namespace

namespace stationsignals {
void install(std::function<void(int)> onInterrupt, std::function<void()> onTerminate) {
    interruptHandler = std::move(onInterrupt);
    terminateHandler = std::move(onTerminate);
#ifdef SIGHUP
    // SIGHUP is watched only where the platform defines it.
    signalpipe::watch({SIGINT, SIGTERM, SIGHUP}, dispatch);
#else
    signalpipe::watch({SIGINT, SIGTERM}, dispatch);
#endif
#ifdef SIGPIPE
    signalpipe::ignore(SIGPIPE);
#endif
}
}  // namespace stationsignals
