// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/interrupt.h"

#include <QtGlobal>
#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "cli/options.h"
#include "platform/signalpipe.h"

namespace {
// The most worker PIDs the handler forwards to; forwardTo keeps only the first this many.
constexpr int kMaxForwarded = 64;

std::function<void()> firstHandler;
// Ctrl-C presses counted in the handler; requested() and the second-press exit read it.
volatile sig_atomic_t count = 0;

#ifndef Q_OS_WIN
volatile pid_t forwarded[kMaxForwarded] = {};
volatile sig_atomic_t forwardedCount = 0;
#endif

// In the signal handler: only async-signal-safe calls (kill, _exit).
void onSigint(int) {
#ifdef Q_OS_WIN
    // Worker consoles get their own Ctrl-C.
    if (++count >= 2) {
        ExitProcess(kExitStopped);
    }
#else
    // Reads only the fixed array and its count, both written by forwardTo, so the handler
    // allocates nothing.
    for (int i = 0; i < forwardedCount; ++i) {
        if (forwarded[i] > 0) {
            kill(forwarded[i], SIGINT);
        }
    }
    if (++count >= 2) {
        _exit(kExitStopped);
    }
#endif
}
}  // namespace

namespace interrupt {
void hold() {
    signalpipe::hold({SIGINT});
}

void install(std::function<void()> onFirst) {
    firstHandler = std::move(onFirst);
    signalpipe::watch(
        {SIGINT},
        [](int) {
            if (firstHandler) {
                firstHandler();
            }
        },
        onSigint);
}

void forwardTo(const QVector<qint64>& pids) {
#ifndef Q_OS_WIN
    // The count drops to zero before the entries change, so a handler running meanwhile forwards
    // to none instead of to a half-written list.
    forwardedCount = 0;
    for (int i = 0; i < pids.size() && i < kMaxForwarded; ++i) {
        forwarded[i] = pid_t(pids.at(i));
    }
    forwardedCount = qMin(pids.size(), kMaxForwarded);
#else
    Q_UNUSED(pids);
#endif
}

bool requested() {
    return count > 0;
}
}  // namespace interrupt
