// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/interrupt.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtGlobal>
#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "cli/options.h"

namespace {
constexpr int kMaxForwarded = 64;

std::function<void()> firstHandler;
volatile sig_atomic_t count = 0;

#ifdef Q_OS_WIN
BOOL WINAPI consoleHandler(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (++count >= 2) {
        ExitProcess(kExitStopped);
    }
    // Worker consoles get their own Ctrl-C; the handler runs on a thread of its own.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (firstHandler) {
                firstHandler();
            }
        },
        Qt::QueuedConnection);
    return TRUE;
}
#else
int pipeFds[2] = {-1, -1};
volatile pid_t forwarded[kMaxForwarded] = {};
volatile sig_atomic_t forwardedCount = 0;

// Only async-signal-safe calls here: kill, write, _exit.
void onSigint(int) {
    for (int i = 0; i < forwardedCount; ++i) {
        if (forwarded[i] > 0) {
            kill(forwarded[i], SIGINT);
        }
    }
    if (++count >= 2) {
        _exit(kExitStopped);
    }
    const char byte = 1;
    const ssize_t ignored = write(pipeFds[1], &byte, 1);
    (void)ignored;
}
#endif
}  // namespace

namespace interrupt {
void install(std::function<void()> onFirst) {
    firstHandler = std::move(onFirst);
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(consoleHandler, TRUE);
#else
    if (pipe(pipeFds) != 0) {
        return;
    }
    auto* notifier =
        new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        const ssize_t ignored = read(pipeFds[0], &byte, 1);
        (void)ignored;
        if (firstHandler) {
            firstHandler();
        }
    });
    struct sigaction action {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
#endif
}

void forwardTo(const QVector<qint64>& pids) {
#ifndef Q_OS_WIN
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
