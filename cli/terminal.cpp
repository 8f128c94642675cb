// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/terminal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtGlobal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {
std::function<void(int)> resizeHandler;

#ifndef Q_OS_WIN
int resizePipe[2] = {-1, -1};

// Only async-signal-safe calls here.
void onSigwinch(int) {
    const char byte = 1;
    const ssize_t ignored = write(resizePipe[1], &byte, 1);
    (void)ignored;
}
#endif
}  // namespace

namespace terminal {
bool stdoutIsTerminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

int columns() {
#ifdef Q_OS_WIN
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) {
            return width;
        }
    }
#else
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return kFallbackColumns;
}

void watchColumns(std::function<void(int)> onResize) {
    resizeHandler = std::move(onResize);
#ifndef Q_OS_WIN
    // A console window on Windows has no resize signal: the width is read again at start only.
    if (resizePipe[0] >= 0 || pipe(resizePipe) != 0) {
        return;
    }
    // Several resizes before the loop runs leave several bytes: one read takes them all.
    fcntl(resizePipe[0], F_SETFL, fcntl(resizePipe[0], F_GETFL) | O_NONBLOCK);
    fcntl(resizePipe[1], F_SETFL, fcntl(resizePipe[1], F_GETFL) | O_NONBLOCK);
    auto* notifier =
        new QSocketNotifier(resizePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (read(resizePipe[0], bytes, sizeof bytes) > 0) {
        }
        if (resizeHandler) {
            resizeHandler(columns());
        }
    });
    struct sigaction action {};
    action.sa_handler = onSigwinch;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
#endif
}

void ignoreBrokenPipes() {
#ifndef Q_OS_WIN
    signal(SIGPIPE, SIG_IGN);
#endif
}
}  // namespace terminal
