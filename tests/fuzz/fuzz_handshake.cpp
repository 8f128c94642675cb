// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The 'K' handshake: request check and reply check against a bit-by-bit CRC; a genuine
// reply of one device kind never passes the check of another; reply fields are read
// from the 516-byte receive buffer only.
#include <QByteArray>
#include <cstring>
#include <memory>

#include "fuzzcheck.h"
#include "link/chips.h"
#include "link/frames.h"

namespace {
constexpr int kRxBytes = 516;  // the window's receive buffer
constexpr uint32_t kWords[] = {kChipKV340A, kChipKV340B, kChipKV5120, kChipKV5121};
constexpr int kKnownWords = 4;

// The check a device of kind `word` answers, from the request's first eight bytes.
uint32_t deviceCheck(const uint8_t* request, uint32_t word) {
    uint8_t block[16];
    std::memcpy(block, request, 8);
    fuzz::putLe32At(block + 8, word);
    std::memcpy(block + 12, word == kChipKV5120 ? "WQZJ" : "XHRV", 4);
    return fuzz::bitwiseCrc32(block, sizeof block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const char mode = char('0' + in.byte() % 3);
    const uint32_t challenge = in.word();
    const uint8_t pick = in.byte();
    const bool known = pick < 4 * kKnownWords;
    const uint32_t word = known ? kWords[pick % kKnownWords] : in.word();

    const QByteArray request = buildHandshakeRequest(mode, challenge, word);
    KV_FUZZ_CHECK(request.size() == kFrameSize);
    const auto* r = reinterpret_cast<const uint8_t*>(request.constData());
    KV_FUZZ_CHECK(r[0] == 'K' && r[1] == uint8_t(mode) && r[2] == 'K' && r[3] == 'V');
    KV_FUZZ_CHECK(fuzz::le32(r + 4) == challenge);
    uint8_t head[12];
    std::memcpy(head, r, 8);
    fuzz::putLe32At(head + 8, word);
    KV_FUZZ_CHECK(fuzz::le32(r + 8) == fuzz::bitwiseCrc32(head, sizeof head));
    for (int i = 12; i < kFrameSize; ++i) {
        KV_FUZZ_CHECK(r[i] == 0);
    }

    const uint32_t expected = expectedHandshakeCheck(request, word);
    KV_FUZZ_CHECK(expected == deviceCheck(r, word));
    // A shorter request counts its missing bytes as zero.
    const int cut = int(in.byte() % 9);
    uint8_t partial[8] = {};
    std::memcpy(partial, r, size_t(cut));
    KV_FUZZ_CHECK(expectedHandshakeCheck(request.left(cut), word) == deviceCheck(partial, word));
    // A genuine reply of another known kind fails this kind's check.
    for (const uint32_t other : kWords) {
        if (known && other != word) {
            KV_FUZZ_CHECK(deviceCheck(r, other) != expected);
        }
    }

    // The reply chunk lands in the receive buffer over bytes of earlier chunks.
    std::unique_ptr<uint8_t[]> rx(new uint8_t[kRxBytes]);
    std::memset(rx.get(), in.byte(), kRxBytes);
    const size_t chunk = std::min<size_t>(in.left(), kRxBytes);
    std::memcpy(rx.get(), in.rest(), chunk);
    const HandshakeReply v = decodeHandshakeReply(rx.get());
    const bool passes = v.opcode == 'K' && v.check == expected;
    KV_FUZZ_CHECK(passes == (rx[0] == 'K' && deviceCheck(r, word) == fuzz::le32(rx.get() + 1)));
    // The device word decides how bytes 9.. are read; all stay inside 17 bytes.
    KV_FUZZ_CHECK(v.bootMode == rx[9]);
    KV_FUZZ_CHECK(v.bootVersion == fuzz::le32(rx.get() + 9));
    KV_FUZZ_CHECK(v.bootKind == fuzz::le32(rx.get() + 13));
    return 0;
}
