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
    struct InFrame {
        Clock::time_point arrived;  // its last byte is in
        std::vector<uint8_t> bytes;
    };

    bool setUp();
    void readInput(Clock::time_point now);
    // Hands the frames that have arrived, and that the board is free for, to the board.
    void takeArrived(Clock::time_point now);
    void takeFrame(std::vector<uint8_t> frame, Clock::time_point now);
    bool paced() const { return options_.lineBytesPerSecond > 0; }
    Clock::duration lineTime(size_t bytes) const;
    // Whether the line may take more bytes from the host now.
    bool lineWantsInput(Clock::time_point now) const;
    // Queues one answer; `faulty` applies the delay, split and oversize faults.
    void schedule(const Reply& reply, Clock::time_point now, bool faulty);
    void queueWrite(Clock::time_point due, std::vector<uint8_t> bytes);
    bool writeDue(Clock::time_point now);
    // Until the next thing falls due; nullopt: until something happens.
    std::optional<Clock::duration> pollTimeout(Clock::time_point now) const;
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
    std::deque<InFrame> inbound_;  // whole frames the board has not taken yet
    size_t inboundBytes_ = 0;
    Clock::time_point lineInFree_{};   // paced: when the host's last byte is in
    Clock::time_point lineOutFree_{};  // paced: when our last answer byte is out
    Clock::time_point busyUntil_{};    // the board works on a block until then
    Clock::time_point lastFrameAt_{};  // when the board took the last frame

    std::deque<OutItem> queue_;        // answers in order, due times never decrease
    std::vector<uint8_t> pendingOut_;  // the unwritten tail of a write the pty did not take

    uint64_t frames_ = 0;
    uint64_t replies_ = 0;
    uint64_t bytesIn_ = 0;                         // from the host
    uint64_t bytesOut_ = 0;                        // to the host
    uint64_t deviceUs_ = 0;                        // device time spent: block writes, erases, CRC
    std::map<std::string, uint64_t> frameCounts_;  // by opcode, 'J' also by kind
    std::map<std::string, uint64_t> replyCounts_;  // by first byte
    uint64_t dumpSeq_ = 0;
    std::map<uint8_t, uint64_t> framesByOpcode_;
    std::optional<Clock::time_point> unplugAt_;
    bool quit_ = false;
};

}  // namespace kvsim
