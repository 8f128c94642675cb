// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "options.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <map>

namespace kvsim {

namespace {

// Ceiling for WORD options: any value that fits in 32 bits.
constexpr uint64_t kMaxWord = 0xFFFFFFFFu;
// 2^32 bytes, the span that 32-bit addresses reach; limits --flash-size and --dump-ext-size.
constexpr uint64_t kMaxExtFlashSize = 0x100000000u;  // 32-bit addresses
// 256 MiB; --mcu-flash-size is capped here, so the value also fits in uint32_t.
constexpr uint64_t kMaxMcuFlashSize = 256u << 20;    // kept in memory whole
// Shared limit of every option parsed through the milliseconds helper.
constexpr uint64_t kMaxMs = 600000;                  // ten minutes
// Upper limit for both --oversize-reply and --noise-after.
constexpr uint64_t kMaxBurstBytes = 1u << 20;        // one write of noise or an oversized answer
// An oversized answer must be larger than this, so --oversize-reply accepts 65 bytes and up.
constexpr uint64_t kFrameBytes = 64;                 // an answer that is not oversized

// Decimal, or hexadecimal with a 0x prefix.
bool parseNumber(const std::string& text, uint64_t& value) {
    // Empty text fails instead of reading as 0.
    if (text.empty()) {
        return false;
    }
    int base = 10;
    size_t pos = 0;
    // "0x" alone has size 2, so it stays base 10 and then fails on the 'x'; "0x1F" gives 31, and
    // uppercase X or hex letters work through tolower.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        pos = 2;
    }
    uint64_t v = 0;
    for (; pos < text.size(); ++pos) {
        // Cast to unsigned char first, because tolower on a negative char value is undefined.
        const int c = std::tolower(static_cast<unsigned char>(text[pos]));
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            // Any other character, such as a sign, a space or a hex letter in decimal text,
            // rejects the whole number.
            return false;
        }
        // Checked before multiplying so v * base + digit cannot pass UINT64_MAX;
        // "18446744073709551616" (2^64) fails at its last digit.
        if (v > (UINT64_MAX - digit) / base) {
            return false;
        }
        v = v * base + digit;
    }
    // value is left untouched on every failure.
    value = v;
    return true;
}

// One character (such as L) or a byte in hexadecimal (such as 0x6e).
bool parseOpcode(const std::string& text, uint8_t& op) {
    // Any single character is taken as its own byte, so "0" means opcode 0x30, not zero.
    if (text.size() == 1) {
        op = static_cast<uint8_t>(text[0]);
        return true;
    }
    uint64_t v = 0;
    // Longer text must be 0x hexadecimal no greater than 0xFF: "0x6e" gives 0x6E, while "0x100"
    // and decimal "110" fail.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        parseNumber(text, v) && v <= 0xFF) {
        op = static_cast<uint8_t>(v);
        return true;
    }
    return false;
}

// Used only by helpText; parsing goes through the handlers and flags maps in parseOptions, so a
// new option needs a row here and an entry there.
struct OptionDef {
    const char* name;
    const char* arg;  // nullptr for a flag
    const char* help;
};

// Rows appear in --help in this order.
const OptionDef kOptionDefs[] = {
    {"--chip", "KV340A|KV340B|KV5120|KV5121", "chip to act as (default KV340B)"},
    {"--boot-kind", "WORD", "boot kind word in the handshake reply (default 0xEEBA0080)"},
    {"--boot-version", "WORD",
     "boot version in the handshake reply (default 0x20190521; KV5120 sends none)"},
    {"--kv5120-boot", "mcu|flash",
     "KV5120 starts in its MCU-update boot (mode 1, default) or flash boot (mode 2)"},
    {"--mcu-flash-size", "N", "on-chip flash size in bytes (default KV340B 393216, others 65536)"},
    {"--flash-id", "WORD", "external flash ID for the 'm' selector 0 (default 0x00EF4018)"},
    {"--flash-id2", "WORD",
     "external flash ID for the 'm' selector 1 (default: same as --flash-id)"},
    {"--flash-size", "N", "external flash size in bytes (default 16777216)"},
    {"--erase-ms", "N", "whole external erase duration in ms before the 'h' reply (default 20)"},
    {"--mcu-erase-ms", "N", "on-chip erase duration in ms before the 'L' reply (default 0)"},
    {"--block-us", "N",
     "device time in microseconds to write one 'J' or 'j'/'k'/'l' block; answers wait for it "
     "and later frames queue behind it (default 0)"},
    {"--line-bps", "N",
     "pace both directions to N bytes per second, as a serial line (11520 for 115200 8N1); "
     "0 runs at pseudo-terminal speed (default 0)"},
    {"--ext-image", "FILE", "external flash holds FILE from address 0 at start"},
    {"--no-frame-log", nullptr, "ignore --frame-log (for long benchmark runs)"},
    {"--crc-progress", "N", "progress reports sent before the final 'n' reply (default 0)"},
    {"--crc-progress-ms", "N",
     "ms between two 'n' replies when progress is reported (default 100)"},
    {"--crc-double", nullptr,
     "write the last progress report and the final 'n' reply in one 128-byte write"},
    {"--frame-log", "FILE",
     "append every received frame to FILE as lowercase hex, one frame a line"},
    {"--dump-dir", "DIR",
     "on exit and on SIGUSR1 write mcu_flash.bin, ext_flash.bin, memory.bin, state.txt"},
    {"--dump-ext-size", "N",
     "dump exactly N bytes of the external flash (default: up to the last byte written)"},
    {"--path-file", "FILE", "also write the pseudo-terminal path to FILE"},
    {"--silent", nullptr, "fault: never answer anything"},
    {"--refuse", "OP",
     "fault: answer opcode OP (a character or 0xNN) with '?' and do not carry it out"},
    {"--spoil-check", nullptr, "fault: flip a bit of the handshake reply check"},
    {"--wrong-crc", nullptr, "fault: final 'N' and 'n' replies carry the CRC xor 0x5A5A5A5A"},
    {"--drop", "N:OP",
     "fault: do not answer the N-th frame (1-based, every frame of OP counts) with opcode OP; "
     "repeatable"},
    {"--delay-ms", "N", "fault: wait N ms before every reply"},
    {"--split", nullptr,
     "fault: write every reply in two writes, 3 bytes then the rest --split-ms later"},
    {"--split-ms", "N", "ms from the first 3 bytes of a split reply to the rest (default 20)"},
    {"--oversize-reply", "OP:BYTES",
     "fault: send every answer to OP as BYTES bytes (65 to 1048576) in one write, the answer "
     "followed by noise; repeatable"},
    {"--noise-after", "N:BYTES",
     "fault: once the N-th frame has arrived, write BYTES bytes of noise (1 to 1048576) in one "
     "write ahead of its answers"},
    {"--faults-after", "N",
     "the faults --silent, --refuse, --spoil-check, --wrong-crc, --delay-ms, --split and "
     "--oversize-reply act only on frames after the first N"},
    {"--unplug-after", "N",
     "fault: after N frames close the pseudo-terminal, write the dumps and exit"},
    {"--unplug-on-run", nullptr,
     "close the pseudo-terminal, write the dumps and exit once the go that starts the "
     "application has come (a real chip's USB port goes when its application starts); a "
     "KV5120's go to a loader or back to its MCU-update boot does not count"},
    {"--silent-after", "N",
     "fault: answer the first N frames, then neither answer nor carry out any"},
    {"--help", nullptr, "show this help and exit"},
};

// N:M with two numbers, such as 3:600.
bool parsePair(const std::string& text, uint64_t& first, uint64_t& second) {
    // Splits at the first colon and both halves must be numbers, so "5:" and ":300" fail.
    const size_t colon = text.find(':');
    return colon != std::string::npos && parseNumber(text.substr(0, colon), first) &&
           parseNumber(text.substr(colon + 1), second);
}

}  // namespace

// Deterministic noise byte for position i: i = 0 gives 0xA5 and i = 1 gives 0xE2 (0xA5 + 61).
// Since 61 is odd, the 256 values of i & 0xFF give each byte value exactly once, and the pattern
// repeats every 256 bytes.
uint8_t noiseByte(uint64_t i) {
    // Starts with 0xA5, which no command is answered with.
    constexpr uint8_t kFirst = 0xA5;
    constexpr uint8_t kStep = 61;
    return static_cast<uint8_t>(kFirst + kStep * (i & 0xFF));
}

// The trailing return of 0 is reached only for a value outside the four enumerators.
uint32_t chipWord(Chip chip) {
    switch (chip) {
        case Chip::KV340A:
            return kWordKV340A;
        case Chip::KV340B:
            return kWordKV340B;
        case Chip::KV5120:
            return kWordKV5120;
        case Chip::KV5121:
            return kWordKV5121;
    }
    return 0;
}

// Spelled as --chip expects it; "?" for a value outside the enum.
const char* chipName(Chip chip) {
    switch (chip) {
        case Chip::KV340A:
            return "KV340A";
        case Chip::KV340B:
            return "KV340B";
        case Chip::KV5120:
            return "KV5120";
        case Chip::KV5121:
            return "KV5121";
    }
    return "?";
}

// 393216 bytes (384 KiB) for a KV340B and 65536 for every other chip.
uint32_t chipDefaultMcuFlashSize(Chip chip) {
    constexpr uint32_t kKV340BFlashBytes = 393216;
    constexpr uint32_t kSmallFlashBytes = 65536;
    return chip == Chip::KV340B ? kKV340BFlashBytes : kSmallFlashBytes;
}

// True for KV340B and KV5121, whose data frames are kWideFrameBytes long; KV340A and KV5120 use
// 64-byte frames only.
bool chipUsesWideFrames(Chip chip) {
    return chip != Chip::KV340A && chip != Chip::KV5120;
}

std::string helpText() {
    std::string text =
        "Usage: kvsim [options]\n"
        "Acts as one KV Zazo boot device on a pseudo-terminal until SIGTERM or SIGINT.\n"
        "The first line on stdout is the path of the terminal to open. Numbers are\n"
        "decimal or 0x hexadecimal.\n\n";
    for (const OptionDef& def : kOptionDefs) {
        std::string head = std::string("  ") + def.name;
        if (def.arg) {
            head += std::string(" ") + def.arg;
        }
        // Pads the option and its argument to 38 columns so the help texts line up: "  --chip
        // KV340A|KV340B|KV5120|KV5121" is 36 characters and gets 2 spaces, while a longer head
        // gets one space.
        if (head.size() < 38) {
            head.resize(38, ' ');
        } else {
            head += ' ';
        }
        text += head + def.help + "\n";
    }
    text +=
        "\nA KV5120 answers the external flash commands only in its flash boot and the\n"
        "MCU commands (L, J, N) only in its MCU-update boot. SIGUSR1 writes the dumps.\n";
    return text;
}

// Returns an empty string on success, otherwise the first error met; parsing stops there, and out
// keeps its defaults for anything not given.
std::string parseOptions(int argc, char** argv, Options& out) {
    std::string error;
    // Shared validator: parses text, requires value <= max, and on failure sets error with the
    // option name.
    auto number = [&](const std::string& name, const std::string& text, uint64_t max,
                      uint64_t& value) {
        if (!parseNumber(text, value) || value > max) {
            error = name + ": bad number '" + text + "'";
            return false;
        }
        return true;
    };

    using Handler = std::function<bool(const std::string& name, const std::string& value)>;
    // Options that take a value map to a handler; a handler that fails sets error and returns
    // false, and that error is what parseOptions returns.
    std::map<std::string, Handler> handlers;
    // The helpers below build handlers that write into a field of out through a pointer; they
    // capture number or error by reference, so they are usable only while parseOptions runs.
    auto word = [&](uint32_t& target) {
        return [&number, p = &target](const std::string& name, const std::string& v) {
            uint64_t n = 0;
            if (!number(name, v, kMaxWord, n)) {
                return false;
            }
            *p = static_cast<uint32_t>(n);
            return true;
        };
    };
    // Narrowed to int only after the kMaxMs check, so the cast cannot overflow.
    auto milliseconds = [&](int& target) {
        return [&number, p = &target](const std::string& name, const std::string& v) {
            uint64_t n = 0;
            if (!number(name, v, kMaxMs, n)) {
                return false;
            }
            *p = static_cast<int>(n);
            return true;
        };
    };
    // Rejects an empty value such as "--dump-dir=".
    auto text = [&](std::string& target) {
        return [&error, p = &target](const std::string& name, const std::string& v) {
            if (v.empty()) {
                error = name + ": empty value";
                return false;
            }
            *p = v;
            return true;
        };
    };
    // Counts take any 64-bit number, 0 included; assigning the optional is what marks the option
    // as given.
    auto count = [&](std::optional<uint64_t>& target) {
        return [&number, p = &target](const std::string& name, const std::string& v) {
            uint64_t n = 0;
            if (!number(name, v, UINT64_MAX, n)) {
                return false;
            }
            *p = n;
            return true;
        };
    };

    // Names must match exactly, case included, so "kv340b" is an error.
    handlers["--chip"] = [&](const std::string& name, const std::string& v) {
        const std::map<std::string, Chip> chips = {{"KV340A", Chip::KV340A},
                                                   {"KV340B", Chip::KV340B},
                                                   {"KV5120", Chip::KV5120},
                                                   {"KV5121", Chip::KV5121}};
        auto it = chips.find(v);
        if (it == chips.end()) {
            error = name + ": unknown chip '" + v + "'";
            return false;
        }
        out.chip = it->second;
        return true;
    };
    handlers["--boot-kind"] = word(out.bootKind);
    handlers["--boot-version"] = word(out.bootVersion);
    // Mode 1 or 2; after the loop the value is put back to 1 for any chip other than a KV5120.
    handlers["--kv5120-boot"] = [&](const std::string& name, const std::string& v) {
        if (v == "mcu") {
            out.kv5120BootMode = 1;
        } else if (v == "flash") {
            out.kv5120BootMode = 2;
        } else {
            error = name + ": expected mcu or flash, got '" + v + "'";
            return false;
        }
        return true;
    };
    // Capped at kMaxMcuFlashSize, so the narrowing to uint32_t keeps the value.
    handlers["--mcu-flash-size"] = [&](const std::string& name, const std::string& v) {
        uint64_t n = 0;
        if (!number(name, v, kMaxMcuFlashSize, n)) {
            return false;
        }
        out.mcuFlashSize = static_cast<uint32_t>(n);
        return true;
    };
    handlers["--flash-id"] = word(out.flashId);
    // Reuses the word handler on a local and then stores it, so out.flashId2 is assigned only when
    // the value is a valid word.
    handlers["--flash-id2"] = [&](const std::string& name, const std::string& v) {
        uint32_t id = 0;
        if (!word(id)(name, v)) {
            return false;
        }
        out.flashId2 = id;
        return true;
    };
    // Any number from 0 to 2^32 is accepted.
    handlers["--flash-size"] = [&](const std::string& name, const std::string& v) {
        return number(name, v, kMaxExtFlashSize, out.flashSize);
    };
    handlers["--erase-ms"] = milliseconds(out.eraseMs);
    // Up to 10000 progress reports, stored as int.
    handlers["--crc-progress"] = [&](const std::string& name, const std::string& v) {
        constexpr uint64_t kMaxReports = 10000;
        uint64_t n = 0;
        if (!number(name, v, kMaxReports, n)) {
            return false;
        }
        out.crcProgress = static_cast<int>(n);
        return true;
    };
    handlers["--crc-progress-ms"] = milliseconds(out.crcProgressMs);
    handlers["--mcu-erase-ms"] = milliseconds(out.mcuEraseMs);
    // Up to 10000000 microseconds (10 s), stored as int.
    handlers["--block-us"] = [&](const std::string& name, const std::string& v) {
        constexpr uint64_t kMaxBlockUs = 10000000;  // 10 s
        uint64_t n = 0;
        if (!number(name, v, kMaxBlockUs, n)) {
            return false;
        }
        out.blockUs = static_cast<int>(n);
        return true;
    };
    // Up to 100000000 bytes per second; 0 is accepted.
    handlers["--line-bps"] = [&](const std::string& name, const std::string& v) {
        constexpr uint64_t kMaxLineBps = 100000000;
        return number(name, v, kMaxLineBps, out.lineBytesPerSecond);
    };
    handlers["--frame-log"] = text(out.frameLog);
    handlers["--ext-image"] = text(out.extImage);
    handlers["--dump-dir"] = text(out.dumpDir);
    handlers["--path-file"] = text(out.pathFile);
    handlers["--dump-ext-size"] = [&](const std::string& name, const std::string& v) {
        uint64_t n = 0;
        if (!number(name, v, kMaxExtFlashSize, n)) {
            return false;
        }
        out.dumpExtSize = n;
        return true;
    };
    // Repeatable: each --refuse adds one opcode to out.refused, duplicates included.
    handlers["--refuse"] = [&](const std::string& name, const std::string& v) {
        uint8_t op = 0;
        if (!parseOpcode(v, op)) {
            error = name + ": expected a character or 0xNN, got '" + v + "'";
            return false;
        }
        out.refused.push_back(op);
        return true;
    };
    // N must be at least 1 because the count starts at 1; the opcode is everything after the first
    // colon, so "2:J" drops the second J frame and "1::" names ':' itself.
    handlers["--drop"] = [&](const std::string& name, const std::string& v) {
        const size_t colon = v.find(':');
        DropRule rule;
        uint64_t n = 0;
        if (colon == std::string::npos || !parseNumber(v.substr(0, colon), n) || n == 0 ||
            !parseOpcode(v.substr(colon + 1), rule.opcode)) {
            error = name + ": expected N:OP such as 2:J or 1:0x6e, got '" + v + "'";
            return false;
        }
        rule.nth = n;
        out.drops.push_back(rule);
        return true;
    };
    handlers["--delay-ms"] = milliseconds(out.delayMs);
    handlers["--split-ms"] = milliseconds(out.splitMs);
    // The split is at the first colon, so ':' cannot be the opcode here, unlike with --drop; BYTES
    // "K:64" fails and "K:65" passes.
    handlers["--oversize-reply"] = [&](const std::string& name, const std::string& v) {
        const size_t colon = v.find(':');
        OversizeRule rule;
        uint64_t bytes = 0;
        if (colon == std::string::npos || !parseOpcode(v.substr(0, colon), rule.opcode) ||
            !parseNumber(v.substr(colon + 1), bytes) || bytes <= kFrameBytes ||
            bytes > kMaxBurstBytes) {
            error =
                name + ": expected OP:BYTES such as K:600 (65 to 1048576 bytes), got '" + v + "'";
            return false;
        }
        rule.bytes = bytes;
        out.oversize.push_back(rule);
        return true;
    };
    // Only one noise rule is kept: a later --noise-after replaces an earlier one; N and BYTES must
    // both be at least 1.
    handlers["--noise-after"] = [&](const std::string& name, const std::string& v) {
        NoiseRule rule;
        if (!parsePair(v, rule.nth, rule.bytes) || rule.nth == 0 || rule.bytes == 0 ||
            rule.bytes > kMaxBurstBytes) {
            error = name + ": expected N:BYTES such as 5:300 (1 to 1048576 bytes), got '" + v + "'";
            return false;
        }
        out.noise = rule;
        return true;
    };
    handlers["--faults-after"] = count(out.faultsAfter);
    handlers["--unplug-after"] = count(out.unplugAfter);
    handlers["--silent-after"] = count(out.silentAfter);

    // Flags take no value, so "--silent=1" is an error; repeating a flag just sets it again.
    const std::map<std::string, bool*> flags = {{"--crc-double", &out.crcDouble},
                                                {"--no-frame-log", &out.frameLogOff},
                                                {"--silent", &out.silent},
                                                {"--spoil-check", &out.spoilCheck},
                                                {"--wrong-crc", &out.wrongCrc},
                                                {"--split", &out.split},
                                                {"--unplug-on-run", &out.unplugOnRun},
                                                {"--help", &out.help}};

    // argv[0] is the program name and is skipped.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        // Only arguments starting with "--" are split, at the first '=', so "--frame-log=a=b"
        // gives the value "a=b".
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        auto flag = flags.find(arg);
        if (flag != flags.end()) {
            if (inlineValue) {
                return arg + " takes no value";
            }
            *flag->second = true;
            continue;
        }
        // Anything that is neither a flag nor a handler, including a stray value or a single-dash
        // option, is reported as unknown.
        auto handler = handlers.find(arg);
        if (handler == handlers.end()) {
            return "unknown option '" + arg + "'";
        }
        // Takes the next argument as the value, even if it begins with "--", so "--chip KV5120"
        // equals "--chip=KV5120"; an option at the very end with no value fails.
        if (!inlineValue) {
            if (i + 1 >= argc) {
                return arg + " needs a value";
            }
            value = argv[++i];
        }
        // Handlers run in command-line order, so for single-value options the last occurrence
        // wins.
        if (!handler->second(arg, value)) {
            return error;
        }
    }
    // Done after the loop so the result does not depend on whether --chip comes before or after
    // --kv5120-boot.
    if (out.chip != Chip::KV5120 && out.kv5120BootMode != 1) {
        // Only a KV5120 has two boots; harmless elsewhere, so just ignore it.
        out.kv5120BootMode = 1;
    }
    // An empty string signals success to the caller.
    return {};
}

}  // namespace kvsim
