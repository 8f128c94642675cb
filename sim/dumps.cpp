// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "dumps.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvsim {

namespace {

// ext_flash.bin is streamed in pieces of this size, so a large part is never held whole in memory;
// the last piece may be shorter.
constexpr size_t kChunkBytes = 1 << 20;  // external flash dump granule

bool writeAll(std::FILE* file, const uint8_t* data, size_t length) {
    // True only when fwrite stored every byte; a short write counts as a failure.
    return std::fwrite(data, 1, length, file) == length;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& fill,
                         std::string& error) {
    // The temporary file sits beside the target, so the rename stays in one directory; an existing
    // path.tmp is truncated by "wb".
    const std::string temp = path + ".tmp";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = fill(file);
    // fflush and fclose run even after fill has failed, so the handle is always closed; any of the
    // three failing fails the whole write.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        error = temp + ": write failed";
        ::unlink(temp.c_str());
        return false;
    }
    // On POSIX, rename replaces an existing file at path in one step, so a reader sees either the
    // old content or the new.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool writeDumps(const std::string& dir, const Board& board, uint64_t extBytes,
                const std::vector<std::pair<std::string, std::string>>& state, std::string& error) {
    // Captures the vector by reference; it is used only inside the writeFileAtomically call that
    // receives it, while board is still alive.
    auto bytes = [](const std::vector<uint8_t>& v) {
        return [&v](std::FILE* f) { return writeAll(f, v.data(), v.size()); };
    };
    // Stops at the first failure; files already written stay in place, and error names the one
    // that failed.
    if (!writeFileAtomically(dir + "/mcu_flash.bin", bytes(board.mcuFlash()), error) ||
        !writeFileAtomically(dir + "/memory.bin", bytes(board.memory()), error)) {
        return false;
    }
    const bool extOk = writeFileAtomically(
        dir + "/ext_flash.bin",
        [&](std::FILE* f) {
            std::vector<uint8_t> chunk;
            for (uint64_t at = 0; at < extBytes; at += kChunkBytes) {
                // With extBytes 2621440 the pieces are 1 MiB, 1 MiB and 512 KiB; extBytes 0 gives
                // an empty file.
                chunk.resize(static_cast<size_t>(std::min<uint64_t>(kChunkBytes, extBytes - at)));
                board.extFlash().read(at, chunk.data(), chunk.size());
                if (!writeAll(f, chunk.data(), chunk.size())) {
                    return false;
                }
            }
            return true;
        },
        error);
    if (!extOk) {
        return false;
    }
    // state.txt is written only after the three binary dumps have succeeded.
    return writeFileAtomically(
        dir + "/state.txt",
        [&](std::FILE* f) {
            for (const auto& [key, value] : state) {
                // fprintf returns a negative value on an output error; errors that show up only
                // when the buffer is flushed are caught by the flush and close in
                // writeFileAtomically.
                if (std::fprintf(f, "%s=%s\n", key.c_str(), value.c_str()) < 0) {
                    return false;
                }
            }
            return true;
        },
        error);
}

}  // namespace kvsim
