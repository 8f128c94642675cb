// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board.h"

namespace kvsim {

// Writes `path` through a temporary file and a rename, so readers never see
// a half-written file. `fill` writes the content; returns false on error.
bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& fill,
                         std::string& error);

// Writes mcu_flash.bin, ext_flash.bin, memory.bin and, last of all,
// state.txt into `dir`. `extBytes` is how much of the external flash to dump.
bool writeDumps(const std::string& dir, const Board& board, uint64_t extBytes,
                const std::vector<std::pair<std::string, std::string>>& state, std::string& error);

}  // namespace kvsim
