// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QVector>
#include <functional>

// Ctrl-C: the first runs `onFirst` in the event loop, a second quits at once with 130.
// Worker processes listed with forwardTo() get every Ctrl-C too.
namespace interrupt {
// A Ctrl-C from now on waits for install() instead of ending the process (a worker's start).
void hold();
void install(std::function<void()> onFirst);
void forwardTo(const QVector<qint64>& pids);
bool requested();
}  // namespace interrupt
