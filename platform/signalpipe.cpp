// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/signalpipe.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QVector>
#include <cerrno>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {
// Slots are indexed by the signal number itself, so slot 0 is never used and signals 1 through 64
// get one slot each.
constexpr int kSignalSlots = 65;  // signal numbers up to 64

// Built on first use, so it exists whatever order static objects start in; it always holds 65
// entries, empty until watch() fills them.
QVector<std::function<void(int)>>& handlers() {
    static QVector<std::function<void(int)>> list(kSignalSlots);
    return list;
}
// Plain function pointers, so the signal handler can call them without touching the std::function
// list.
volatile signalpipe::Immediate immediates[kSignalSlots] = {};

bool known(int signal) {
    return signal > 0 && signal < kSignalSlots;
}

void dispatch(int signal) {
    if (known(signal) && handlers().at(signal)) {
        // The copy keeps the callable alive even when it calls watch() for its own signal and so
        // overwrites the entry it runs from.
        const std::function<void(int)> handler = handlers().at(signal);  // may replace itself
        handler(signal);
    }
}

#ifdef _WIN32
BOOL WINAPI consoleHandler(DWORD type) {
    const int signal = (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ? SIGINT : SIGTERM;
    // With neither handler set for the signal, FALSE passes the event on, so the default handling
    // ends the process.
    if (!handlers().at(signal) && !immediates[signal]) {
        return FALSE;  // the default: the process ends
    }
    if (immediates[signal]) {
        immediates[signal](signal);
    }
    // The console handler runs on a thread of its own.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [signal] { dispatch(signal); }, Qt::QueuedConnection);
    return TRUE;
}
#else
constexpr int kReadChunk = 64;  // signal numbers taken from the pipe at a time
int pipeFds[2] = {-1, -1};

// Only async-signal-safe calls here.
void onSignalCaught(int signal) {
    // write() may change errno, and the interrupted code may be about to read it, so the value is
    // put back on the way out.
    const int saved = errno;
    if (known(signal) && immediates[signal]) {
        immediates[signal](signal);
    }
    const char byte = char(signal);
    // The byte is the signal number, below 65, so it fits a char. The write end is non-blocking,
    // so when the pipe is full the byte is lost rather than the handler waiting.
    const ssize_t ignored = write(pipeFds[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

bool openPipe() {
    // Later watch() calls reuse the first pipe and its notifier, so one notifier serves every
    // watched signal.
    if (pipeFds[0] >= 0) {
        return true;
    }
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return false;
    }
    auto* notifier =
        new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[kReadChunk];
        ssize_t count;
        // Reads until the non-blocking pipe is empty and read() fails, so a burst of signals is
        // all dispatched from one notification.
        while ((count = read(pipeFds[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                dispatch(bytes[i]);
            }
        }
    });
    return true;
}

sigset_t setOf(std::initializer_list<int> numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : numbers) {
        sigaddset(&set, signal);
    }
    return set;
}
#endif
}  // namespace

namespace signalpipe {
bool watch(std::initializer_list<int> numbers, std::function<void(int)> onSignal,
           Immediate immediate) {
    for (const int signal : numbers) {
        if (known(signal)) {
            handlers()[signal] = onSignal;
            immediates[signal] = immediate;
        }
    }
#ifdef _WIN32
    // Registration is retried on each watch() until it succeeds once; after that, calls only
    // update the handler tables.
    static bool installed = false;
    if (!installed) {
        installed = SetConsoleCtrlHandler(consoleHandler, TRUE) != 0;
    }
    return installed;
#else
    if (!openPipe()) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onSignalCaught;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes most system calls interrupted by these signals resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : numbers) {
        sigaction(signal, &action, nullptr);
    }
    // One held until now comes at once, to the handler just set.
    const sigset_t set = setOf(numbers);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    return true;
#endif
}

void hold(std::initializer_list<int> numbers) {
#ifdef _WIN32
    Q_UNUSED(numbers);
#else
    const sigset_t set = setOf(numbers);
    // Blocked signals stay pending. A standard signal that comes several times while held is
    // delivered once on unblocking.
    sigprocmask(SIG_BLOCK, &set, nullptr);
#endif
}

void release(std::initializer_list<int> numbers) {
#ifdef _WIN32
    Q_UNUSED(numbers);
#else
    const sigset_t set = setOf(numbers);
    // Any of them pending since hold() is delivered as soon as the mask drops it.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
#endif
}

void ignore(int signal) {
#ifdef _WIN32
    Q_UNUSED(signal);
#else
    ::signal(signal, SIG_IGN);
#endif
}
}  // namespace signalpipe
