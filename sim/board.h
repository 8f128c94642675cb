// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "extflash.h"
#include "options.h"

namespace kvsim {

constexpr size_t kFrameBytes = 64;       // every command frame and every reply
constexpr size_t kWideFrameBytes = 512;  // data frames of the KV340B and KV5121

// One answer to a frame: 64 bytes, or 128 when two replies go out in one write.
struct Reply {
    int afterMs = 0;  // from the frame's arrival, before any configured delay
    std::vector<uint8_t> bytes;
};

// The boot code of one chip: it takes whole frames and says what to answer.
// No I/O here; the caller moves bytes and keeps time.
class Board {
public:
    explicit Board(const Options& options);

    // Fills the external flash from --ext-image; false with `error` set on failure.
    bool loadExtImage(std::string& error);

    // Size of the frame that starts with `opcode`.
    size_t frameSize(uint8_t opcode) const;

    // Carries out one frame and returns its answers (none for most data frames).
    std::vector<Reply> handle(const std::vector<uint8_t>& frame);

    // Device time (microseconds) the last handled frame keeps the board busy: frames
    // behind it wait, and its answers leave after it. Reading clears it.
    uint64_t takeBusyUs() {
        const uint64_t us = busyUs_;
        busyUs_ = 0;
        return us;
    }

    // Notes a stream fault (a partial frame thrown away, for instance).
    void noteProtocolError(const std::string& what);

    // Whether --refuse, --spoil-check and --wrong-crc act on the next frames.
    void setFaultsOn(bool on) { faultsOn_ = on; }

    const std::vector<uint8_t>& mcuFlash() const { return mcuFlash_; }
    const ExtFlash& extFlash() const { return extFlash_; }
    const std::vector<uint8_t>& memory() const { return memory_; }
    // Whether the last frame was a go that starts the application (not a KV5120's go to a
    // downloaded loader or back to its MCU-update boot); cleared by the call.
    bool takeApplicationGo() {
        const bool go = applicationGo_;
        applicationGo_ = false;
        return go;
    }
    // key=value pairs describing the board, in a fixed order.
    std::vector<std::pair<std::string, std::string>> stateLines() const;

private:
    struct McuBlock {
        bool open = false;
        uint32_t address = 0;
        uint32_t declared = 0;  // whole length, 64-byte framing only
        std::vector<uint8_t> data;
    };
    struct ExtBlock {
        bool open = false;
        uint64_t address = 0;  // where the next data byte goes
    };

    bool wide() const { return chipUsesWideFrames(options_.chip); }
    bool isKv5120() const { return options_.chip == Chip::KV5120; }
    bool accepts(uint8_t opcode) const;
    bool refused(uint8_t opcode) const;

    std::vector<Reply> handshake(const std::vector<uint8_t>& f);
    std::vector<Reply> eraseMcu(const std::vector<uint8_t>& f);
    std::vector<Reply> programMcu(const std::vector<uint8_t>& f);
    std::vector<Reply> mcuCrc(const std::vector<uint8_t>& f);
    void writeWords(const std::vector<uint8_t>& f);
    void go(const std::vector<uint8_t>& f);
    std::vector<Reply> flashId(const std::vector<uint8_t>& f);
    std::vector<Reply> addressMode(const std::vector<uint8_t>& f);
    std::vector<Reply> eraseExt(const std::vector<uint8_t>& f);
    std::vector<Reply> extBlockFrame(const std::vector<uint8_t>& f);
    std::vector<Reply> extCrc(const std::vector<uint8_t>& f);

    void writeExt(const uint8_t* data, size_t count);

    Options options_;
    std::vector<uint8_t> mcuFlash_;
    ExtFlash extFlash_;
    std::vector<uint8_t> memory_;
    McuBlock mcuBlock_;
    ExtBlock extBlock_;

    bool faultsOn_ = true;
    uint64_t busyUs_ = 0;
    int bootMode_ = 1;  // KV5120: 1 MCU-update boot, 2 flash boot
    int addrMode_ = 0;
    uint32_t lastGo_ = 0;
    uint64_t goCount_ = 0;
    bool applicationGo_ = false;
    uint64_t loaderWords_ = 0;
    uint64_t wordsThisBoot_ = 0;
    uint64_t eraseCount_ = 0;
    uint64_t extEraseCount_ = 0;
    uint64_t mcuBlocks_ = 0;
    uint64_t extBlocks_ = 0;
    int lastParity_ = -1;
    uint64_t parityErrors_ = 0;
    uint64_t protocolErrors_ = 0;
    uint64_t handshakes_ = 0;
    int lastHandshakeMode_ = -1;
    uint32_t lastHandshakeWord_ = 0;  // the known word the request check was made with
    bool lastHandshakeKnown_ = false;
    uint64_t mcuCrcRequests_ = 0;
    uint64_t extCrcRequests_ = 0;
};

}  // namespace kvsim
