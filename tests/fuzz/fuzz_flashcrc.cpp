// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Flash CRC replies as the receive buffer holds them, one or two at once: the later reply
// decides, nothing past the 516-byte buffer is touched; poll budget and progress in range.
#include <cstring>
#include <memory>

#include "flash/flashframes.h"
#include "fuzzcheck.h"

namespace {
constexpr int kRxBytes = 516;  // the window's receive buffer
constexpr int kReply = 64;     // bytes of one reply
constexpr uint8_t kAccepted = 0x7E;

// The reply the host should take from what was received.
void checkTake(const uint8_t* before, int rxLength) {
    std::unique_ptr<uint8_t[]> rx(new uint8_t[kRxBytes]);  // exact size: overreads are caught
    std::memcpy(rx.get(), before, kRxBytes);
    const FlashCrcReply reply = takeFlashCrcReply(rx.get(), rxLength);

    uint8_t expected[kRxBytes];
    std::memcpy(expected, before, kRxBytes);
    if (rxLength > kReply) {
        const int from = before[62] == before[0] ? 63 : 64;
        std::memmove(expected, before + from, size_t(from));
    }
    KV_FUZZ_CHECK(std::memcmp(rx.get(), expected, kRxBytes) == 0);
    if (expected[0] != kAccepted) {
        KV_FUZZ_CHECK(reply.kind == FlashCrcReply::Refused);
        return;
    }
    KV_FUZZ_CHECK(reply.value == fuzz::le32(expected + 2));
    KV_FUZZ_CHECK(reply.kind ==
                  (expected[1] == '0' ? FlashCrcReply::Progress : FlashCrcReply::Final));
}

// Two whole replies from the device (zero after their fields) read in one piece.
void checkTwoReplies(fuzz::Reader& in) {
    uint8_t rx[kRxBytes] = {};
    const uint8_t stale = in.byte();
    std::memset(rx + 2 * kReply, stale, kRxBytes - 2 * kReply);
    for (int i = 0; i < 2; ++i) {
        uint8_t* r = rx + i * kReply;
        r[0] = kAccepted;
        r[1] = in.byte() & 1 ? '0' : '1';
        fuzz::putLe32At(r + 2, in.word());
    }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kRxBytes]);
    std::memcpy(buffer.get(), rx, kRxBytes);
    const FlashCrcReply reply = takeFlashCrcReply(buffer.get(), 2 * kReply);
    KV_FUZZ_CHECK(reply.kind ==
                  (rx[kReply + 1] == '0' ? FlashCrcReply::Progress : FlashCrcReply::Final));
    KV_FUZZ_CHECK(reply.value == fuzz::le32(rx + kReply + 2));
}

void checkBudgetAndProgress(fuzz::Reader& in) {
    const int32_t length = int32_t(in.word() & 0x7FFFFFFFu);
    const int polls = flashCrcPolls(length);
    KV_FUZZ_CHECK(polls == int((int64_t(length) + 999999) / 1000000 * 100 + 1));
    const uint32_t done = in.word();  // bytes done, as a progress report carries them
    const int percent = progressPercent(done, length);
    KV_FUZZ_CHECK(percent >= 0 && percent <= 100);
    if (length > 0) {
        const int64_t exact = int64_t(done) * 100 / length;
        KV_FUZZ_CHECK(percent == (exact > 100 ? 100 : int(exact)));
    } else {
        KV_FUZZ_CHECK(percent == 0);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const int low = in.byte();
    const int rxLength = (low | in.byte() << 8) % (kRxBytes + 1);
    checkBudgetAndProgress(in);
    checkTwoReplies(in);
    // The rest is the receive buffer: the new chunk over whatever earlier chunks left.
    uint8_t rx[kRxBytes];
    std::memset(rx, in.byte(), kRxBytes);
    std::memcpy(rx, in.rest(), std::min<size_t>(in.left(), kRxBytes));
    checkTake(rx, rxLength);
    return 0;
}
