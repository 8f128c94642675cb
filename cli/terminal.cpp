// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/terminal.h"

#include <QtGlobal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "platform/signalpipe.h"

namespace terminal {
bool stdoutIsTerminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

int columns() {
    const int width = reportedColumns();
    return width > 0 ? width : kFallbackColumns;
}

int reportedColumns() {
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
    return 0;
}

void watchColumns(std::function<void(int)> onResize) {
#ifndef Q_OS_WIN
    // A console window on Windows has no resize signal: the width is read again at start only.
    signalpipe::watch({SIGWINCH}, [onResize](int) { onResize(columns()); });
#else
    Q_UNUSED(onResize);
#endif
}

void ignoreBrokenPipes() {
#ifndef Q_OS_WIN
    signalpipe::ignore(SIGPIPE);
#endif
}
}  // namespace terminal
