// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "board.h"
#include "options.h"
#include "pty.h"

namespace kvsim {

// Runs one board on a pseudo-terminal: a single-threaded poll() loop that
// reassembles frames, hands them to the board, and writes the answers when
// they fall due. Signals arrive through a self-pipe.
class Simulator {
public:
    explicit Simulator(const Options& options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Runs until SIGTERM/SIGINT or an unplug; returns the exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;
    struct OutItem {
        Clock::time_point due;
        std::vector<uint8_t> bytes;  // one write()
    };

    bool setUp();
    void readInput(Clock::time_point now);
    void takeFrame(std::vector<uint8_t> frame, Clock::time_point now);
    // Queues one answer; `faulty` applies the delay, split and oversize faults.
    void schedule(const Reply& reply, Clock::time_point now, bool faulty);
    void queueWrite(Clock::time_point due, std::vector<uint8_t> bytes);
    bool writeDue(Clock::time_point now);
    int pollTimeoutMs(Clock::time_point now) const;
    void logFrame(const std::vector<uint8_t>& frame);
    bool dump();
    void unplug();

    Options options_;
    Board board_;
    Pty pty_;
    std::FILE* frameLog_ = nullptr;

    std::vector<uint8_t> partial_;  // frame being reassembled
    size_t partialSize_ = 0;
    Clock::time_point lastInput_;

    std::deque<OutItem> queue_;        // answers in order, due times never decrease
    std::vector<uint8_t> pendingOut_;  // the unwritten tail of a write the pty did not take

    uint64_t frames_ = 0;
    uint64_t replies_ = 0;
    uint64_t dumpSeq_ = 0;
    std::map<uint8_t, uint64_t> framesByOpcode_;
    std::optional<Clock::time_point> unplugAt_;
    bool quit_ = false;
};

}  // namespace kvsim
