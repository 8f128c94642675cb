// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/stationsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {
std::function<void(int)> interruptHandler;
std::function<void()> terminateHandler;
int interrupts = 0;

void dispatch(int signal) {
    if (signal == SIGINT) {
        if (interruptHandler) {
            interruptHandler(++interrupts);
        }
    } else if (terminateHandler) {
        terminateHandler();
    }
}

#ifdef Q_OS_WIN
BOOL WINAPI consoleHandler(DWORD type) {
    const int signal = (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ? SIGINT : SIGTERM;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [signal] { dispatch(signal); }, Qt::QueuedConnection);
    return TRUE;
}
#else
int pipeFds[2] = {-1, -1};

// Only async-signal-safe calls here: write.
void onSignal(int signal) {
    const char byte = char(signal);
    const ssize_t ignored = write(pipeFds[1], &byte, 1);
    (void)ignored;
}
#endif
}  // namespace

namespace stationsignals {
void install(std::function<void(int)> onInterrupt, std::function<void()> onTerminate) {
    interruptHandler = std::move(onInterrupt);
    terminateHandler = std::move(onTerminate);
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
        if (read(pipeFds[0], &byte, 1) == 1) {
            dispatch(byte);
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
#endif
}
}  // namespace stationsignals
