// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "board.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crc32.h"

namespace kvsim {

namespace {

// Opcodes of the boot protocol.
constexpr uint8_t kOpHandshake = 'K';
constexpr uint8_t kOpGo = 'O';
constexpr uint8_t kOpWords = 'I';
constexpr uint8_t kOpMcuErase = 'L';
constexpr uint8_t kOpMcuProgram = 'J';
constexpr uint8_t kOpMcuCrc = 'N';
constexpr uint8_t kOpFlashId = 'm';
constexpr uint8_t kOpAddrMode = 'o';
constexpr uint8_t kOpExtErase = 'h';
constexpr uint8_t kOpExtFirst = 'j';
constexpr uint8_t kOpExtMiddle = 'k';
constexpr uint8_t kOpExtLast = 'l';
constexpr uint8_t kOpExtCrc = 'n';

// The external flash commands are answered with the opcode plus 0x10.
constexpr uint8_t kExtReplyOffset = 0x10;
// The one-byte refusal replaces the command's own reply byte in an otherwise zeroed frame.
constexpr uint8_t kRefusal = '?';
constexpr uint8_t kProgressMark = '0';  // 'n' reply byte 1: progress report
constexpr uint8_t kFinalMark = '1';     // 'n' reply byte 1: final result

// XORed into a correct CRC under the wrongCrc fault. A nonzero mask always changes the value, so
// the host's comparison fails. For example, 0x12345678 becomes 0x486E0C22.
constexpr uint32_t kWrongCrcMask = 0x5A5A5A5Au;
// One flipped bit in the handshake's reply check, under spoilCheck, is enough to fail the host's
// check.
constexpr uint32_t kSpoilCheckBit = 0x00000100u;

// 'J' program frames, 64-byte framing.
constexpr size_t kNarrowStartData = 56;
// Narrow start frame: an 8-byte header (opcode, kind, address, count) plus 56 bytes makes 64.
// Continuation and end frames: a 2-byte header (opcode, kind) plus 62 bytes makes 64.
constexpr size_t kNarrowMoreData = 62;
// A narrow end frame carries at most 61 bytes. A continuation sent with 61 or fewer bytes left is
// therefore noted as an error.
constexpr size_t kNarrowEndMax = 61;
// 'J' program frames, 512-byte framing.
constexpr size_t kWideStartData = 504;
// Wide start: 8 + 504 = 512 bytes. Continuation and end frames carry their own 2-byte count after
// opcode and kind: 4 + 508 = 512.
constexpr size_t kWideMoreData = 508;
// 'j'/'k'/'l' external block frames.
constexpr size_t kNarrowFirstMax = 57;
// Narrow 'j': opcode, 4-byte address, parity and a 1-byte count make 7 bytes, plus 57 data.
// 'k'/'l': opcode and count, plus 62 data.
constexpr size_t kNarrowMiddle = 62;
constexpr size_t kWideFirstMax = 504;
// Wide 'j' has an 8-byte header plus 504 data bytes. 'k'/'l' have a 3-byte header (opcode, 2-byte
// count) plus up to 509.
constexpr size_t kWideMiddle = 509;
constexpr size_t kWideLastMax = 508;

// An 'I' frame is a 4-byte header plus 15 words of 4 bytes, which is 64.
constexpr size_t kMaxWordsPerFrame = 15;
// The highest address, 65535, plus 15 words of 4 bytes ends at byte 65595, inside the 65600 bytes.
constexpr size_t kMemoryBytes = 65536 + 64;  // 16-bit address plus one frame of words

// KV5120 go targets that switch between its two boots.
constexpr uint32_t kGoLoader = 0x00800000u;   // start a downloaded flash loader
constexpr uint32_t kGoMcuBoot = 0x00018000u;  // restart after a flash update

// protocolErrors_ keeps counting past this limit; only the printing stops.
constexpr int kMaxErrorMessages = 100;  // keep stderr bounded

// Little-endian: bytes 78 56 34 12 at `at` give 0x12345678. The caller keeps at + 3 inside the
// frame.
uint32_t le32(const std::vector<uint8_t>& f, size_t at) {
    return static_cast<uint32_t>(f[at]) | static_cast<uint32_t>(f[at + 1]) << 8 |
           static_cast<uint32_t>(f[at + 2]) << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t>& f, size_t at) {
    return static_cast<uint16_t>(f[at] | f[at + 1] << 8);
}

// The inverse of le32: the low byte goes first.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Every reply starts as a zero-filled kFrameBytes frame with only byte 0 set; handlers then write
// their fields over it.
Reply reply(uint8_t first, int afterMs = 0) {
    Reply r;
    r.afterMs = afterMs;
    r.bytes.assign(kFrameBytes, 0);
    r.bytes[0] = first;
    return r;
}

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

}  // namespace

// The on-chip flash starts erased at 0xFF. Only a KV5120 takes its boot mode from the options;
// every other chip is fixed at mode 1.
Board::Board(const Options& options)
    : options_(options),
      mcuFlash_(options.mcuSize(), 0xFF),
      extFlash_(options.flashSize),
      memory_(kMemoryBytes, 0),
      bootMode_(options.chip == Chip::KV5120 ? options.kv5120BootMode : 1) {}

size_t Board::frameSize(uint8_t opcode) const {
    const bool dataFrame = opcode == kOpMcuProgram || opcode == kOpExtFirst ||
                           opcode == kOpExtMiddle || opcode == kOpExtLast;
    // Only the four data-carrying opcodes switch to 512 bytes when wide; every command frame stays
    // at kFrameBytes.
    return dataFrame && wide() ? kWideFrameBytes : kFrameBytes;
}

void Board::noteProtocolError(const std::string& what) {
    // The count rises on every error, so it reflects them all even after printing stops.
    if (++protocolErrors_ <= kMaxErrorMessages) {
        std::fprintf(stderr, "kvsim: %s\n", what.c_str());
    }
}

// A rejected opcode gets no reply at all. For a KV5120, mode 1 takes only the on-chip commands and
// any other mode only the external ones; handshake, 'I' and 'O' pass in every mode.
bool Board::accepts(uint8_t opcode) const {
    if (!isKv5120()) {
        return true;
    }
    // The KV5120's MCU-update boot knows nothing of the external flash, and
    // its flash loader nothing of the on-chip flash.
    switch (opcode) {
        case kOpMcuErase:
        case kOpMcuProgram:
        case kOpMcuCrc:
            return bootMode_ == 1;
        case kOpFlashId:
        case kOpAddrMode:
        case kOpExtErase:
        case kOpExtFirst:
        case kOpExtMiddle:
        case kOpExtLast:
        case kOpExtCrc:
            return bootMode_ != 1;
        default:
            return true;
    }
}

bool Board::refused(uint8_t opcode) const {
    // Refusal applies only while faults are on and the opcode is in the configured list.
    return faultsOn_ && std::find(options_.refused.begin(), options_.refused.end(), opcode) !=
                            options_.refused.end();
}

// The image is copied into external flash from address 0 in 1 MiB reads. An empty option loads
// nothing and succeeds.
bool Board::loadExtImage(std::string& error) {
    if (options_.extImage.empty()) {
        return true;
    }
    std::FILE* f = std::fopen(options_.extImage.c_str(), "rb");
    if (!f) {
        error = options_.extImage + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t address = 0;
    bool fits = true;
    for (;;) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0) {
            break;
        }
        // write() returns how much it stored; a short count means the image ran past the end of
        // the part.
        fits = extFlash_.write(address, chunk.data(), n) == n;
        address += n;
        if (!fits) {
            break;
        }
    }
    // fread returning 0 does not tell end of file from failure, so the error flag is checked after
    // the loop.
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError || !fits) {
        error = options_.extImage + (fits ? ": read error" : ": larger than the external flash");
        return false;
    }
    return true;
}

std::vector<Reply> Board::handle(const std::vector<uint8_t>& frame) {
    const uint8_t op = frame[0];
    if (!accepts(op)) {
        return {};
    }
    if (refused(op)) {
        // Answered commands get '?' and nothing happens.
        const bool answered = op == kOpHandshake || op == kOpMcuErase || op == kOpMcuCrc ||
                              op == kOpFlashId || op == kOpAddrMode || op == kOpExtErase ||
                              op == kOpExtCrc || (op == kOpMcuProgram && frame[1] == '2') ||
                              (op == kOpExtLast && wide());
        // A refused data frame also drops the block in progress. Its later frames then count as
        // having no start frame, and the boot refuses or ignores them like the real one would.
        if (op == kOpMcuProgram) {
            mcuBlock_ = McuBlock{};
        } else if (op == kOpExtLast) {
            extBlock_ = ExtBlock{};
        }
        // Only commands that normally reply get '?': the 'J' end frame (kind '2') and, in wide
        // mode, the 'l' frame. Other data frames stay silent, so a refusal never adds a reply the
        // host is not waiting for.
        if (answered) {
            return {reply(kRefusal)};
        }
        return {};
    }
    switch (op) {
        case kOpHandshake:
            return handshake(frame);
        case kOpMcuErase:
            return eraseMcu(frame);
        case kOpMcuProgram:
            return programMcu(frame);
        case kOpMcuCrc:
            return mcuCrc(frame);
        case kOpWords:
            writeWords(frame);
            return {};
        case kOpGo:
            go(frame);
            return {};
        case kOpFlashId:
            return flashId(frame);
        case kOpAddrMode:
            return addressMode(frame);
        case kOpExtErase:
            return eraseExt(frame);
        case kOpExtFirst:
        case kOpExtMiddle:
        case kOpExtLast:
            return extBlockFrame(frame);
        case kOpExtCrc:
            return extCrc(frame);
        default:
            return {};  // unknown opcode: the boot stays quiet
    }
}

std::vector<Reply> Board::handshake(const std::vector<uint8_t>& f) {
    ++handshakes_;
    lastHandshakeMode_ = f[1];

    // Which word did the host build its request check with?
    const uint32_t requestCheck = le32(f, 8);
    lastHandshakeKnown_ = false;
    // The host's check is the CRC32 of the request's first 8 bytes followed by a chip word. Trying
    // each known word shows which chip the host believed it was talking to; if none matches, the
    // word stays unknown.
    for (uint32_t word : {kWordKV340A, kWordKV340B, kWordKV5120, kWordKV5121}) {
        std::vector<uint8_t> block(f.begin(), f.begin() + 8);
        block.resize(12);
        put32(block, 8, word);
        if (crc32(block.data(), block.size()) == requestCheck) {
            lastHandshakeWord_ = word;
            lastHandshakeKnown_ = true;
            break;
        }
    }

    // The reply check covers the request's first 8 bytes, our own word and
    // the key of our kind.
    const uint32_t own = chipWord(options_.chip);
    std::vector<uint8_t> block(f.begin(), f.begin() + 8);
    block.resize(16);
    put32(block, 8, own);
    std::memcpy(block.data() + 12, own == kWordKV5120 ? "WQZJ" : "XHRV", 4);
    uint32_t check = crc32(block.data(), block.size());
    if (options_.spoilCheck && faultsOn_) {
        check ^= kSpoilCheckBit;
    }

    Reply r = reply(kOpHandshake);
    put32(r.bytes, 1, check);
    // The check goes in bytes 1–4. A KV5120 puts its boot mode in byte 9; the other chips put
    // bootVersion in bytes 9–12 and bootKind in 13–16.
    if (isKv5120()) {
        r.bytes[9] = static_cast<uint8_t>(bootMode_);
    } else {
        put32(r.bytes, 9, options_.bootVersion);
        put32(r.bytes, 13, options_.bootKind);
    }
    return {r};
}

std::vector<Reply> Board::eraseMcu(const std::vector<uint8_t>& f) {
    const uint64_t start = le32(f, 1);
    // The range is clamped to the flash, and the 64-bit sum cannot overflow. For example, start
    // 0x1F000 and length 0x2000 on a 0x20000-byte part erase only up to 0x1FFFF. A start past the
    // end erases nothing, yet still replies.
    const uint64_t end = std::min<uint64_t>(start + le32(f, 5), mcuFlash_.size());
    if (start < end) {
        std::fill(mcuFlash_.begin() + start, mcuFlash_.begin() + end, 0xFF);
    }
    ++eraseCount_;
    return {reply(kOpMcuErase, options_.mcuEraseMs)};
}

std::vector<Reply> Board::programMcu(const std::vector<uint8_t>& f) {
    McuBlock& b = mcuBlock_;
    const uint8_t kind = f[1];
    auto take = [&](size_t at, size_t count) {
        b.data.insert(b.data.end(), f.begin() + at, f.begin() + at + count);
    };

    // A start frame always opens a fresh block, even over an unfinished one.
    if (kind == '0') {
        if (b.open) {
            noteProtocolError("'J' start frame while a block was still open; old block dropped");
        }
        b = McuBlock{};
        b.open = true;
        b.address = le32(f, 2);
        const size_t count = le16(f, 6);
        // Wide blocks have no total length: each frame declares its own data count. Narrow blocks
        // declare the whole length once in the start frame.
        if (wide()) {
            // Each frame counts its own data bytes.
            if (count > kWideStartData) {
                noteProtocolError("'J' start frame count " + std::to_string(count) + " > 504");
            }
            take(8, std::min(count, kWideStartData));
        } else {
            // The start frame counts the whole block.
            b.declared = static_cast<uint32_t>(count);
            take(8, std::min(count, kNarrowStartData));
        }
        return {};
    }
    if (kind != '1' && kind != '2') {
        noteProtocolError("'J' frame of unknown kind " + std::to_string(kind));
        return {};
    }
    if (!b.open) {
        noteProtocolError("'J' continuation or end frame without a start frame");
        if (kind == '2') {
            return {reply(kRefusal)};
        }
        return {};
    }

    // Narrow only: the declared length minus the bytes received, floored at 0. For example, with
    // 200 declared: the start takes 56 (144 left), two continuations take 62 each (82, then 20
    // left), and the end frame takes the last 20.
    const size_t remaining = wide() ? 0 : b.declared - std::min<size_t>(b.declared, b.data.size());
    if (kind == '1') {
        if (wide()) {
            const size_t count = le16(f, 2);
            if (count != kWideMoreData) {
                noteProtocolError("'J' continuation count " + std::to_string(count) + " != 508");
            }
            take(4, std::min(count, kWideMoreData));
        } else {
            if (remaining <= kNarrowEndMax) {
                noteProtocolError("'J' continuation frame with only " + std::to_string(remaining) +
                                  " bytes left");
            }
            // Taking at most what remains keeps a narrow block from growing past its declared
            // length.
            take(2, std::min(remaining, kNarrowMoreData));
        }
        return {};
    }

    // End frame: the block is complete.
    if (wide()) {
        const size_t count = le16(f, 2);
        if (count > kWideMoreData) {
            noteProtocolError("'J' end frame count " + std::to_string(count) + " > 508");
        }
        take(4, std::min(count, kWideMoreData));
    } else {
        if (remaining > kNarrowEndMax) {
            noteProtocolError("'J' end frame with " + std::to_string(remaining) +
                              " bytes left (at most 61 fit)");
        }
        take(2, std::min(remaining, kNarrowMoreData));
    }
    // The block is reset before the bounds check, so a refused block is discarded too.
    McuBlock done = std::move(b);
    b = McuBlock{};
    const uint64_t end = static_cast<uint64_t>(done.address) + done.data.size();
    // A block that would run past the end of the flash is refused whole; nothing of it is written.
    if (end > mcuFlash_.size()) {
        return {reply(kRefusal)};
    }
    std::copy(done.data.begin(), done.data.end(), mcuFlash_.begin() + done.address);
    ++mcuBlocks_;
    // The per-block busy time from the options is recorded after each stored block.
    busyUs_ = static_cast<uint64_t>(options_.blockUs);
    return {reply(kOpMcuProgram)};
}

std::vector<Reply> Board::mcuCrc(const std::vector<uint8_t>& f) {
    ++mcuCrcRequests_;
    // Only the length at byte 4 is read. The CRC always starts at address 0 and is clamped to the
    // flash size.
    const size_t length = std::min<size_t>(le32(f, 4), mcuFlash_.size());
    uint32_t crc = crc32(mcuFlash_.data(), length);
    if (options_.wrongCrc && faultsOn_) {
        crc ^= kWrongCrcMask;
    }
    Reply r = reply(kOpMcuCrc);
    put32(r.bytes, 1, crc);
    return {r};
}

void Board::writeWords(const std::vector<uint8_t>& f) {
    size_t n = f[1];
    // A count of 0 or above 15 is noted and clamped to 15 at most; a count of 0 copies nothing.
    if (n == 0 || n > kMaxWordsPerFrame) {
        noteProtocolError("'I' frame with " + std::to_string(n) + " words");
        n = std::min(n, kMaxWordsPerFrame);
    }
    const size_t address = le16(f, 2);
    // Even the top address, 0xFFFF, plus 60 bytes stays inside memory_.
    std::copy(f.begin() + 4, f.begin() + 4 + 4 * n, memory_.begin() + address);
    loaderWords_ += n;
    wordsThisBoot_ += n;
}

void Board::go(const std::vector<uint8_t>& f) {
    // A KV5120 carries the target at bytes 4–7; the other chips carry it at bytes 1–4.
    lastGo_ = isKv5120() ? le32(f, 4) : le32(f, 1);
    ++goCount_;
    if (!isKv5120()) {
        applicationGo_ = true;  // the MCU parts go nowhere but to their application
        return;
    }
    // For example, in mode 1 after 'I' words, a go to 0x00800000 switches to mode 2. The same go
    // with no words loaded since the last switch leaves mode 1.
    applicationGo_ = lastGo_ != kGoLoader && lastGo_ != kGoMcuBoot;
    if (lastGo_ == kGoLoader && bootMode_ == 1 && wordsThisBoot_ > 0) {
        bootMode_ = 2;  // the downloaded loader now runs
        wordsThisBoot_ = 0;
    } else if (lastGo_ == kGoMcuBoot && bootMode_ != 1) {
        bootMode_ = 1;
        wordsThisBoot_ = 0;
    }
}

std::vector<Reply> Board::flashId(const std::vector<uint8_t>& f) {
    // A zero at byte 2 picks the first part's ID; any other value picks the second's.
    const uint32_t id = f[2] == 0 ? options_.flashId : options_.secondFlashId();
    Reply r = reply(kOpFlashId + kExtReplyOffset);
    put32(r.bytes, 1, id);
    return {r};
}

std::vector<Reply> Board::addressMode(const std::vector<uint8_t>& f) {
    // The mode is only stored and reported in stateLines; it changes no addressing here.
    addrMode_ = f[1];
    return {reply(kOpAddrMode + kExtReplyOffset)};
}

std::vector<Reply> Board::eraseExt(const std::vector<uint8_t>&) {
    extFlash_.eraseAll();
    ++extEraseCount_;
    return {reply(kOpExtErase + kExtReplyOffset, options_.eraseMs)};
}

void Board::writeExt(const uint8_t* data, size_t count) {
    // The address advances by the full count even when part of it was not stored, so later frames
    // keep their offsets.
    const size_t stored = extFlash_.write(extBlock_.address, data, count);
    if (stored < count) {
        noteProtocolError("external flash write past the end of the part at " +
                          hex32(static_cast<uint32_t>(extBlock_.address)));
    }
    extBlock_.address += count;
}

std::vector<Reply> Board::extBlockFrame(const std::vector<uint8_t>& f) {
    const uint8_t op = f[0];
    if (op == kOpExtFirst) {
        if (extBlock_.open) {
            noteProtocolError("'j' frame while a block was still open");
        }
        extBlock_.open = true;
        extBlock_.address = le32(f, 1);
        const int parity = f[5];
        // Blocks alternate parity, starting with 0 at address 0.
        const int expected = extBlock_.address == 0 ? 0 : 1 - std::max(lastParity_, 0);
        // Expected parity is 0 at address 0, otherwise the opposite of the last block's. A
        // negative lastParity_ (none yet) counts as 0, so a first block at a nonzero address
        // expects 1. A mismatch is only counted; the data is still written.
        if (parity != expected) {
            ++parityErrors_;
        }
        lastParity_ = parity;
        ++extBlocks_;
        size_t count;
        if (wide()) {
            count = le16(f, 6);
            if (count > kWideFirstMax) {
                noteProtocolError("'j' count " + std::to_string(count) + " > 504");
                count = kWideFirstMax;
            }
            writeExt(f.data() + 8, count);
        } else {
            // The narrow count is one byte at offset 6, with data from offset 7.
            count = f[6];
            if (count > kNarrowFirstMax) {
                noteProtocolError("'j' count " + std::to_string(count) + " > 57");
                count = kNarrowFirstMax;
            }
            writeExt(f.data() + 7, count);
        }
        return {};
    }

    if (!extBlock_.open) {
        noteProtocolError(std::string("'") + static_cast<char>(op) + "' frame without a 'j' frame");
        if (op == kOpExtLast && wide()) {
            return {reply(kRefusal)};
        }
        return {};
    }
    const size_t middle = wide() ? kWideMiddle : kNarrowMiddle;
    // Wide frames carry a 2-byte count at offset 1 with data from 3; narrow frames a 1-byte count
    // with data from 2.
    size_t count = wide() ? le16(f, 1) : f[1];
    const size_t at = wide() ? 3 : 2;
    if (op == kOpExtMiddle && count != middle) {
        noteProtocolError("'k' count " + std::to_string(count) + " != " + std::to_string(middle));
    }
    // The narrow 'l' limit is 61.
    if (op == kOpExtLast && count > (wide() ? kWideLastMax : kNarrowMiddle - 1)) {
        noteProtocolError("'l' count " + std::to_string(count) + " too large");
    }
    // The clamp is to the middle size, so an oversized 'l' is noted yet still writes up to 62 or
    // 509 bytes.
    count = std::min(count, middle);
    writeExt(f.data() + at, count);
    if (op == kOpExtMiddle) {
        return {};
    }
    // Only 'l' closes the block, and it sets the busy time as a stored 'J' block does.
    extBlock_ = ExtBlock{};
    busyUs_ = static_cast<uint64_t>(options_.blockUs);
    if (wide()) {
        return {reply(kOpExtLast + kExtReplyOffset)};
    }
    return {};  // 64-byte blocks are not acknowledged
}

std::vector<Reply> Board::extCrc(const std::vector<uint8_t>& f) {
    ++extCrcRequests_;
    const uint64_t start = le32(f, 1);
    const uint64_t length = le32(f, 5);
    uint32_t crc = extFlash_.crc(start, length);
    if (options_.wrongCrc && faultsOn_) {
        crc ^= kWrongCrcMask;
    }
    const uint8_t mark = kOpExtCrc + kExtReplyOffset;
    auto progress = [&](uint64_t done, int afterMs) {
        Reply r = reply(mark, afterMs);
        r.bytes[1] = kProgressMark;
        put32(r.bytes, 2, static_cast<uint32_t>(done));
        return r;
    };
    Reply final = reply(mark);
    final.bytes[1] = kFinalMark;
    put32(final.bytes, 2, crc);

    std::vector<Reply> replies;
    const int reports = options_.crcProgress;
    for (int k = 1; k <= reports; ++k) {
        // Report k announces length·k/(reports+1) done, sent (k−1)·crcProgressMs after the first.
        // For example, length 3000, 2 reports and 100 ms give 1000 at 0 ms and 2000 at 100 ms,
        // with the final result at 200 ms.
        replies.push_back(progress(length * k / (reports + 1), (k - 1) * options_.crcProgressMs));
    }
    if (options_.crcDouble) {
        // The last progress report and the final reply leave in one write.
        if (replies.empty()) {
            // With crcDouble and no configured reports, one halfway report is made to carry the
            // final reply.
            replies.push_back(progress(length / 2, 0));
        }
        Reply& last = replies.back();
        // That reply becomes two frames long and is sent at the last report's time.
        last.bytes.insert(last.bytes.end(), final.bytes.begin(), final.bytes.end());
    } else {
        final.afterMs = reports * options_.crcProgressMs;
        replies.push_back(final);
    }
    return replies;
}

std::vector<std::pair<std::string, std::string>> Board::stateLines() const {
    auto num = [](uint64_t v) { return std::to_string(v); };
    // Key/value pairs in a fixed order. A boot_mode of 0 means the chip has no boot modes.
    // last_handshake_mode is shown as a character when printable, otherwise as its number.
    std::vector<std::pair<std::string, std::string>> lines = {
        {"chip", chipName(options_.chip)},
        {"boot_mode", num(isKv5120() ? bootMode_ : 0)},
        {"addr_mode", num(addrMode_)},
        {"last_go", hex32(lastGo_)},
        {"go_count", num(goCount_)},
        {"loader_words", num(loaderWords_)},
        {"erase_count", num(eraseCount_)},
        {"mcu_blocks", num(mcuBlocks_)},
        {"mcu_crc_requests", num(mcuCrcRequests_)},
        {"ext_erase_count", num(extEraseCount_)},
        {"ext_blocks", num(extBlocks_)},
        {"last_parity", lastParity_ < 0 ? std::string("none") : num(lastParity_)},
        {"parity_errors", num(parityErrors_)},
        {"ext_crc_requests", num(extCrcRequests_)},
        {"ext_used", num(extFlash_.usedExtent())},
        {"handshakes", num(handshakes_)},
        {"last_handshake_mode", lastHandshakeMode_ < 0 ? std::string("none")
                                : std::isprint(lastHandshakeMode_)
                                    ? std::string(1, static_cast<char>(lastHandshakeMode_))
                                    : num(lastHandshakeMode_)},
        {"last_handshake_word", lastHandshakeKnown_ ? hex32(lastHandshakeWord_) : "unknown"},
        {"protocol_errors", num(protocolErrors_)},
    };
    return lines;
}

}  // namespace kvsim
