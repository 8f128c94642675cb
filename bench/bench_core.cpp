// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Throughput of the pure code on the update path: CRC-32 and block frame building.
#include <QElapsedTimer>
#include <cstdio>
#include <vector>

#include "flash/flashframes.h"
#include "mcu/crc32.h"

namespace {
// Both block sizes divide this evenly, so the frame loop below never reads past the end of the
// image.
constexpr size_t kImageBytes = 16 * 1024 * 1024;  // a 16 MiB flash image
constexpr int kRounds = 5;

// Runs the work kRounds times and keeps the shortest time, so a round slowed by the scheduler or a
// cold cache does not set the figure.
template <typename F>
double bestSeconds(F&& work) {
    // Above any real round, so the first round always replaces it.
    double best = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, double(t.nsecsElapsed()) / 1e9);
    }
    return best;
}
}  // namespace

int main() {
    std::vector<uint8_t> image(kImageBytes);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = uint8_t(i * 131 + (i >> 9));
    }
    // Volatile, so the CRC result is stored each round and the call cannot be dropped as unused.
    volatile uint32_t sink = 0;
    const double crc = bestSeconds([&] { sink = imageCrc32(image.data(), image.size()); });
    std::printf("imageCrc32          %7.1f MB/s  (16 MiB in %.3f s, crc 0x%08x)\n",
                kImageBytes / crc / 1e6, crc, unsigned(sink));

    for (const bool small : {true, false}) {
        const int32_t block = small ? kSmallBlockBytes : kLargeBlockBytes;
        size_t frames = 0;
        const double t = bestSeconds([&] {
            // Reset inside the work, so the printed count is one round's frames and not five
            // rounds' sum.
            frames = 0;
            // Each step hands one block starting at its own offset, and a toggle byte that
            // alternates 0, 1, 0 by block index.
            for (size_t at = 0; at < kImageBytes; at += size_t(block)) {
                frames += size_t(buildFlashBlockFrames(image.data() + at, int32_t(at), block,
                                                       uint8_t((at / size_t(block)) & 1), small)
                                     .size());
            }
        });
        std::printf("flash block frames  %7.1f MB/s  (%s: %zu frames in %.3f s)\n",
                    kImageBytes / t / 1e6, small ? "64-byte" : "512-byte", frames, t);
    }
    return 0;
}
