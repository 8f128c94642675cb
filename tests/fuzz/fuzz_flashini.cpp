// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Flash.ini lines: any bytes, any characters; the parser agrees with a plain reading of
// the table rules, and the size is the 32-bit product of the two factors.
#include <QByteArray>
#include <QString>

#include "flash/flashtable.h"
#include "flashinimodel.h"
#include "fuzzcheck.h"

namespace {
constexpr int kHexProbeMax = 12;  // kept characters handed to the hex converter

void checkLine(const QString& line) {
    const fuzz::LineModel m = fuzz::modelLine(line);
    const std::optional<FlashPart> part = parseFlashIniLine(line, m.id);
    KV_FUZZ_CHECK(part.has_value() == m.idEnded);
    if (part) {
        KV_FUZZ_CHECK(part->size == fuzz::modelSize(m));
        KV_FUZZ_CHECK(part->name == QString::fromLatin1(m.name.data(), int(m.name.size())));
        KV_FUZZ_CHECK(part->name.size() <= kFlashIniFieldMax);
        for (const QChar c : part->name) {
            KV_FUZZ_CHECK(c.unicode() >= 0x21 && c.unicode() <= 0x7F);
        }
    }
    // Another word never matches.
    KV_FUZZ_CHECK(!parseFlashIniLine(line, m.id ^ 1u).has_value());
}

// Each line as the lookup reads it from the file: up to and including its LF.
void checkFileLines(const QByteArray& text) {
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        const QByteArray raw = text.mid(start, end - start);
        const QString line = flashIniLineText(raw);
        QByteArray bare = raw;
        if (bare.endsWith("\r\n")) {
            bare.chop(2);
        } else if (bare.endsWith('\n')) {
            bare.chop(1);
        }
        KV_FUZZ_CHECK(line == QString::fromLatin1(bare));
        KV_FUZZ_CHECK(isFlashIniSectionLine(line) == bare.startsWith("[FLASH]"));
        checkLine(line);
        start = end;
    }
}

void checkConverters(const uint8_t* data, size_t size) {
    std::string kept;
    for (size_t i = 0; i < size && kept.size() < size_t(kHexProbeMax); ++i) {
        if (fuzz::modelKeepsInNumber(data[i])) {
            kept.push_back(char(data[i]));
        }
    }
    for (int n = 0; n <= int(kept.size()); ++n) {
        const std::string head = kept.substr(0, size_t(n));
        if (n >= 2 && (head[1] == 'x' || head[1] == 'X')) {
            KV_FUZZ_CHECK(parseHexField(head.data(), n) == fuzz::modelHex(head));
        }
        KV_FUZZ_CHECK(parseNumberField(QByteArray(head.data(), n)) == fuzz::modelNumber(head));
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    checkFileLines(bytes);
    // Characters beyond Latin-1 (they become '?') and broken UTF-16.
    checkLine(QString::fromUtf8(bytes));
    if (size >= 2) {
        checkLine(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                     int(size / 2)));
    }
    checkConverters(data, size);
    return 0;
}
