// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvsim {

enum class Chip { KV340A, KV340B, KV5120, KV5121 };

constexpr uint32_t kWordKV340A = 0x1971340Au;
constexpr uint32_t kWordKV340B = 0x1971340Bu;
constexpr uint32_t kWordKV5120 = 0x51202018u;
constexpr uint32_t kWordKV5121 = 0x19715121u;

uint32_t chipWord(Chip chip);
const char* chipName(Chip chip);
// Default on-chip flash size in bytes.
uint32_t chipDefaultMcuFlashSize(Chip chip);
// KV340A and KV5120 take their data blocks in 64-byte frames, the others in 512-byte frames.
bool chipUsesWideFrames(Chip chip);

// Do not answer the nth frame (1-based) that carries `opcode`.
struct DropRule {
    uint64_t nth = 0;
    uint8_t opcode = 0;
};

// Send every answer to `opcode` as `bytes` bytes in one write: the answer, then filler.
struct OversizeRule {
    uint8_t opcode = 0;
    uint64_t bytes = 0;
};

// Once the nth frame (1-based, any opcode) has arrived, write `bytes` bytes of
// noise in one write, ahead of that frame's answers.
struct NoiseRule {
    uint64_t nth = 0;
    uint64_t bytes = 0;
};

// Byte i of the noise and of the filler after an oversized answer.
uint8_t noiseByte(uint64_t i);

struct Options {
    Chip chip = Chip::KV340B;
    uint32_t bootKind = 0xEEBA0080u;
    uint32_t bootVersion = 0x20190521u;
    int kv5120BootMode = 1;  // 1 MCU-update boot, 2 flash boot
    std::optional<uint32_t> mcuFlashSize;
    uint32_t flashId = 0x00EF4018u;
    std::optional<uint32_t> flashId2;
    uint64_t flashSize = 16777216u;   // bytes
    int eraseMs = 20;                 // whole external erase duration
    int crcProgress = 0;              // progress reports before the final 'n' reply
    int crcProgressMs = 100;          // between two 'n' replies
    int mcuEraseMs = 0;               // on-chip erase duration before the 'L' reply
    int blockUs = 0;                  // device time to write one program block
    uint64_t lineBytesPerSecond = 0;  // 0: as fast as the pty goes; else paced each way
    bool frameLogOff = false;
    std::string extImage;  // external flash contents at start, from address 0
    bool crcDouble = false;
    std::string frameLog;
    std::string dumpDir;
    std::string pathFile;
    std::optional<uint64_t> dumpExtSize;

    // Faults.
    bool silent = false;
    std::vector<uint8_t> refused;
    bool spoilCheck = false;
    bool wrongCrc = false;
    std::vector<DropRule> drops;
    int delayMs = 0;
    bool split = false;
    int splitMs = 20;  // from the head of a split answer to its rest
    std::vector<OversizeRule> oversize;
    std::optional<NoiseRule> noise;
    // --silent, --refuse, --spoil-check, --wrong-crc, --delay-ms, --split and
    // --oversize-reply act only on frames after the first N.
    std::optional<uint64_t> faultsAfter;
    std::optional<uint64_t> unplugAfter;
    std::optional<uint64_t> silentAfter;
    bool unplugOnRun = false;  // the application's go closes the pseudo-terminal

    bool help = false;

    uint32_t mcuSize() const {
        return mcuFlashSize ? *mcuFlashSize : chipDefaultMcuFlashSize(chip);
    }
    uint32_t secondFlashId() const { return flashId2 ? *flashId2 : flashId; }
};

// Parses the command line into `out`. Returns an empty string on success,
// otherwise a one-line error.
std::string parseOptions(int argc, char** argv, Options& out);

std::string helpText();

}  // namespace kvsim
