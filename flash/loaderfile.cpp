// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "flash/loaderfile.h"

#include "flash/loaderimages.h"

namespace {
constexpr int kWordBytes = 4;
const char* const kPlaceholderTitles[] = {"KV5120 NOR LOADER PLACEHOLDER",
                                          "KV5120 NAND LOADER PLACEHOLDER"};
}  // namespace

// Any kind other than Nand gets the NOR file name.
QString loaderFileName(LoaderKind kind) {
    return kind == LoaderKind::Nand ? QStringLiteral("nand_loader.bin")
                                    : QStringLiteral("nor_loader.bin");
}

QString loaderKindName(LoaderKind kind) {
    return kind == LoaderKind::Nand ? QStringLiteral("NAND") : QStringLiteral("NOR");
}

// Whitespace around the value is ignored. "1" matches any port, an empty one included; otherwise
// the value must equal the port path in the local 8-bit encoding, and an empty port never matches
// that way.
bool simLoadersRequested(const QByteArray& value, const QString& port) {
    const QByteArray trimmed = value.trimmed();
    return trimmed == "1" || (!port.isEmpty() && trimmed == port.toLocal8Bit());
}

// In a build without the maker's loaders, the returned image has a null pointer and 0 words.
LoaderImage embeddedLoader(LoaderKind kind) {
    return kind == LoaderKind::Nand ? LoaderImage{nandLoaderImage, nandLoaderImageWords}
                                    : LoaderImage{norLoaderImage, norLoaderImageWords};
}

LoaderImage placeholderLoader(LoaderKind kind) {
    return kind == LoaderKind::Nand ? LoaderImage{nandPlaceholderImage, nandPlaceholderImageWords}
                                    : LoaderImage{norPlaceholderImage, norPlaceholderImageWords};
}

// Only the first kPlaceholderTitleBytes are searched, or the whole array when it is shorter. A
// title that starts later or is cut by that limit is not found.
bool isPlaceholderLoader(const QByteArray& bytes) {
    const QByteArray head = bytes.left(kPlaceholderTitleBytes);
    for (const char* title : kPlaceholderTitles) {
        if (head.contains(title)) {
            return true;
        }
    }
    return false;
}

// The checks run in this order and the first failure is reported, so a placeholder of the wrong
// size is refused for its size. Example: 10 bytes give "10 bytes, not a whole number of 32-bit
// words"; 65540 bytes give 16385 words, over the 16384 limit.
QString loaderBytesProblem(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return QStringLiteral("the file is empty");
    }
    if (bytes.size() % kWordBytes != 0) {
        return QStringLiteral("%1 bytes, not a whole number of 32-bit words").arg(bytes.size());
    }
    if (bytes.size() / kWordBytes > kLoaderMaxWords) {
        return QStringLiteral("%1 words, more than the %2 a loader can have")
            .arg(bytes.size() / kWordBytes)
            .arg(kLoaderMaxWords);
    }
    if (isPlaceholderLoader(bytes)) {
        return QStringLiteral("a placeholder for the simulator, not the board maker's loader");
    }
    return QString();
}

// Bytes past the last whole word are dropped. Example: bytes 01 02 03 04 give 0x04030201.
QVector<uint32_t> loaderWords(const QByteArray& bytes) {
    QVector<uint32_t> words(bytes.size() / kWordBytes);
    for (int i = 0; i < words.size(); ++i) {
        uint32_t word = 0;
        for (int b = 0; b < kWordBytes; ++b) {
            // The uint8_t cast keeps bytes of 0x80 and above from sign-extending into the high
            // bits.
            word |= uint32_t(uint8_t(bytes[kWordBytes * i + b])) << (8 * b);
        }
        words[i] = word;
    }
    return words;
}

// The order of dataDirs is kept and the first copy of a duplicate wins, so "/usr/share" and
// "/usr/share/" give one entry.
QStringList loaderCandidates(LoaderKind kind, const QStringList& dataDirs) {
    QStringList files;
    for (const QString& dir : dataDirs) {
        if (dir.isEmpty()) {
            continue;
        }
        QString base = dir;
        // Trailing slashes are stripped, so "/usr/share//" becomes "/usr/share". A lone "/" is
        // kept here and cleared below, so the path starts "/kvzazo" and not "//kvzazo".
        while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) {
            base.chop(1);
        }
        if (base == QLatin1String("/")) {
            base.clear();
        }
        const QString file = QStringLiteral("%1/%2/%3")
                                 .arg(base, QLatin1String(kLoaderFolder), loaderFileName(kind));
        if (!files.contains(file)) {
            files << file;
        }
    }
    return files;
}

QString loaderMissingText(LoaderKind kind, const QStringList& candidates) {
    return QStringLiteral(
               "No KV5120 %1 flash loader: this build carries none, and none of these files "
               "exists: %2. Copy the board maker's %1 loader image to the first of them.")
        .arg(loaderKindName(kind), candidates.join(QStringLiteral(", ")));
}

QString loaderFileRefusal(LoaderKind kind, const QString& path, const QString& problem) {
    return QStringLiteral("KV5120 %1 flash loader %2: %3").arg(loaderKindName(kind), path, problem);
}
