// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Flash ID reply and table lookup: the word comes from reply bytes 1..4 of the receive
// buffer, the first Flash.ini line with that word wins, "[FLASH]" lines never match.
#include <QByteArray>
#include <QList>
#include <cstring>
#include <memory>

#include "flash/flashframes.h"
#include "flash/flashtable.h"
#include "flashinimodel.h"
#include "fuzzcheck.h"
#include "link/frames.h"

namespace {
constexpr int kRxBytes = 516;  // the window's receive buffer
constexpr int kReply = 64;

QList<QByteArray> fileLines(const QByteArray& text) {
    QList<QByteArray> lines;
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        lines << text.mid(start, end - start);
        start = end;
    }
    return lines;
}

struct Lookup {
    bool matched = false;
    int32_t size = 0;
    QString name;
};

// The lookup as the window runs it, through the table functions.
Lookup lookUp(const QList<QByteArray>& lines, uint32_t id) {
    Lookup found;
    for (const QByteArray& raw : lines) {
        const QString line = flashIniLineText(raw);
        if (isFlashIniSectionLine(line)) {
            continue;
        }
        if (const std::optional<FlashPart> part = parseFlashIniLine(line, id)) {
            found = {true, part->size, part->name};
            break;
        }
    }
    return found;
}

// The same lookup from the plain reading of the rules.
Lookup modelLookUp(const QList<QByteArray>& lines, uint32_t id) {
    for (QByteArray raw : lines) {
        if (raw.endsWith("\r\n")) {
            raw.chop(2);
        } else if (raw.endsWith('\n')) {
            raw.chop(1);
        }
        if (raw.startsWith("[FLASH]")) {
            continue;
        }
        const fuzz::LineModel m = fuzz::modelLine(QString::fromLatin1(raw));
        if (m.idEnded && m.id == id) {
            return {true, fuzz::modelSize(m),
                    QString::fromLatin1(m.name.data(), int(m.name.size()))};
        }
    }
    return {};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const int chunk = in.byte() % (kReply + 1);
    const uint8_t listed = in.byte();  // picks a table line whose word the device reports
    std::unique_ptr<uint8_t[]> rx(new uint8_t[kRxBytes]);
    std::memset(rx.get(), in.byte(), kRxBytes);
    for (int i = 0; i < chunk; ++i) {
        rx[i] = in.byte();
    }
    const QByteArray table(reinterpret_cast<const char*>(in.rest()), int(in.left()));
    const QList<QByteArray> lines = fileLines(table);
    if (!lines.isEmpty() && (listed & 0x80)) {
        const int index = (listed & 0x7F) % lines.size();
        const fuzz::LineModel m = fuzz::modelLine(flashIniLineText(lines[index]));
        rx[0] = kOpFlashId + kReplyOffset;
        fuzz::putLe32At(rx.get() + 1, m.id);
    }

    if (rx[0] != kOpFlashId + kReplyOffset) {
        return 0;  // refused: nothing is looked up
    }
    const uint32_t id = getLe32(rx.get() + 1);
    KV_FUZZ_CHECK(id == fuzz::le32(rx.get() + 1));
    const Lookup found = lookUp(lines, id);
    const Lookup expected = modelLookUp(lines, id);
    KV_FUZZ_CHECK(found.matched == expected.matched);
    KV_FUZZ_CHECK(found.size == expected.size);
    KV_FUZZ_CHECK(found.name == expected.name);
    return 0;
}
