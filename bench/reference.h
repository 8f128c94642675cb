// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <string>

// The reference time of an update: what the link, the device and the protocol's
// own waits cost, with nothing added by the host.
//
//   reference = (bytes to the device + bytes from the device) / R
//             + device time (erases, block writes, CRC, as the simulator is set)
//             + one poll sleep per awaited reply (a reply is first seen after
//               the first sleep of its poll loop)
//             + the fixed pauses: 130 us after each 512-byte 'J' start or
//               continuation frame, writeDelayUs after each 512-byte 'j'/'k'
//               frame, 10 ms after each preload 'I' frame, 5 ms after each
//               loader 'I' frame and 50 ms before and after the loader's go
//               frame, 20 ms after each flash CRC progress report.
//
// Both directions share one budget: the protocol never sends while it waits
// for an answer, and a USB full-speed bus carries one packet at a time.

// USB full-speed bulk: 19 packets of 64 bytes in each 1 ms frame.
constexpr double kUsbFullSpeedBytesPerSecond = 19.0 * 64.0 * 1000.0;
// 115200 baud, 8N1: ten bit times a byte.
constexpr double kLine115200BytesPerSecond = 11520.0;

// What one scenario put on the link, as the device counted it.
struct LinkCounts {
    uint64_t bytesToDevice = 0;
    uint64_t bytesFromDevice = 0;
    uint64_t deviceUs = 0;
    std::map<std::string, uint64_t> frames;   // by opcode in hex ("4b"); 'J' by kind ("4a30")
    std::map<std::string, uint64_t> replies;  // by first byte in hex ("7c")

    uint64_t framesOf(const std::string& key) const;
    uint64_t repliesOf(const std::string& key) const;
};

// What the 'I' frames of a scenario are.
enum class WordFrames { Preload, Loader };

struct ReferenceRules {
    double bytesPerSecond = kUsbFullSpeedBytesPerSecond;
    bool wideFrames = false;  // 512-byte data frames (KV340B)
    int writeDelayUs = 125;
    WordFrames words = WordFrames::Preload;
};

struct ReferenceTime {
    double wireS = 0;
    double deviceS = 0;
    double pollS = 0;
    double pauseS = 0;
    double total() const { return wireS + deviceS + pollS + pauseS; }
};

ReferenceTime referenceTime(const LinkCounts& counts, const ReferenceRules& rules);

// The poll sleep, in ms, of the command answered by `replyByte`; 0 if none.
int firstPollSleepMs(uint8_t replyByte);

// The simulator's state lines ("frames_4b 3", "bytes_in 192", ...) after a scenario
// minus those before it.
LinkCounts countsBetween(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after);
