// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "reference.h"

#include <cstdlib>

namespace {
constexpr double kWideProgramPauseS = 130e-6;   // after a 512-byte 'J' start or continuation
constexpr double kPreloadPauseS = 10e-3;        // after each preload 'I' frame
constexpr double kLoaderPauseS = 5e-3;          // after each loader 'I' frame
constexpr double kLoaderGoPausesS = 2 * 50e-3;  // before and after the loader's go frame
constexpr double kCrcProgressPauseS = 20e-3;    // after each flash CRC progress report

uint64_t number(const std::map<std::string, std::string>& lines, const std::string& key) {
    const auto it = lines.find(key);
    return it == lines.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10);
}

uint64_t lookup(const std::map<std::string, uint64_t>& m, const std::string& key) {
    const auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
}
}  // namespace

uint64_t LinkCounts::framesOf(const std::string& key) const {
    return lookup(frames, key);
}

uint64_t LinkCounts::repliesOf(const std::string& key) const {
    return lookup(replies, key);
}

// The protocol's poll intervals, written out here rather than taken from the tool:
// the reference must not move when the tool's waits do.
int firstPollSleepMs(uint8_t replyByte) {
    switch (replyByte) {
        case 'K':   // handshake
        case 'L':   // MCU erase
        case 0x7F:  // 32-bit address mode
            return 30;
        case 'J':  // MCU block
            return 10;
        case 'N':   // MCU CRC
        case 0x7D:  // flash ID
            return 20;
        case 0x78:  // whole flash erase
            return 100;
        case 0x7C:  // 512-byte flash block
            return 1;
        case 0x7E:  // flash CRC, progress reports included
            return 50;
        default:
            return 0;
    }
}

ReferenceTime referenceTime(const LinkCounts& counts, const ReferenceRules& rules) {
    ReferenceTime t;
    t.wireS = double(counts.bytesToDevice + counts.bytesFromDevice) / rules.bytesPerSecond;
    t.deviceS = double(counts.deviceUs) / 1e6;
    for (const auto& [key, n] : counts.replies) {
        const auto byte = static_cast<uint8_t>(std::strtoul(key.c_str(), nullptr, 16));
        t.pollS += double(n) * firstPollSleepMs(byte) / 1000.0;
    }
    if (rules.wideFrames) {
        t.pauseS += double(counts.framesOf("4a30") + counts.framesOf("4a31")) * kWideProgramPauseS;
        t.pauseS +=
            double(counts.framesOf("6a") + counts.framesOf("6b")) * rules.writeDelayUs / 1e6;
    }
    const double words = double(counts.framesOf("49"));
    if (rules.words == WordFrames::Preload) {
        t.pauseS += words * kPreloadPauseS;
    } else {
        t.pauseS += words * kLoaderPauseS;
        t.pauseS += double(counts.framesOf("4f")) * kLoaderGoPausesS;
    }
    const uint64_t crcReplies = counts.repliesOf("7e");
    const uint64_t crcRequests = counts.framesOf("6e");
    if (crcReplies > crcRequests) {
        t.pauseS += double(crcReplies - crcRequests) * kCrcProgressPauseS;
    }
    return t;
}

LinkCounts countsBetween(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
    LinkCounts c;
    auto delta = [&](const std::string& key) { return number(after, key) - number(before, key); };
    c.bytesToDevice = delta("bytes_in");
    c.bytesFromDevice = delta("bytes_out");
    c.deviceUs = delta("device_us");
    for (const auto& [key, value] : after) {
        if (key.rfind("frames_", 0) == 0) {
            c.frames[key.substr(7)] = delta(key);
        } else if (key.rfind("replies_", 0) == 0) {
            c.replies[key.substr(8)] = delta(key);
        }
    }
    return c;
}
