// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <initializer_list>

// Process signals handled in the event loop. One pipe for the whole process (close-on-exec:
// child processes do not hold it; non-blocking: a signal handler never waits on it) carries
// each signal's number from its handler to a socket notifier, which calls the handler given
// for that signal. Windows: console events, Ctrl-C and Ctrl-Break as SIGINT, a closed
// console, log-off or shutdown as SIGTERM.
namespace signalpipe {
// Runs inside the signal handler itself, before the event loop hears of the signal: only
// async-signal-safe calls (kill, write, _exit).
using Immediate = void (*)(int signal);

// Calls `onSignal` in the event loop for each of `numbers` that comes (a QCoreApplication
// must exist). `immediate`, when given, runs first in the handler. A later call for the same
// signal replaces its handlers.
bool watch(std::initializer_list<int> numbers, std::function<void(int signal)> onSignal,
           Immediate immediate = nullptr);
// Keeps `numbers` waiting from now until watch() takes them (for the time before the
// application exists): one that comes meanwhile is handled once watched, not by its default
// action.
void hold(std::initializer_list<int> numbers);
// Lets `numbers` held by hold() come again (a child process started meanwhile keeps them
// held until it watches them itself).
void release(std::initializer_list<int> numbers);
// The signal is ignored from now on (SIGPIPE: a closed reader is no reason to die).
void ignore(int signal);
}  // namespace signalpipe
