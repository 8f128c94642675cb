// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "flash/loaderlookup.h"

#include "flash/loaderimages.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// 4 bytes per word times 16384 words gives 65536 bytes.
constexpr qint64 kLargestLoaderBytes = 4 * qint64(kLoaderMaxWords);

// Copies `count` words; a null image with 0 words gives an empty vector.
QVector<uint32_t> wordsOf(const LoaderImage& image) {
    return QVector<uint32_t>(image.words, image.words + image.count);
}

// Checks existence, file kind, readability and size before reading, then the bytes themselves. Any
// failure returns with `words` empty and `problem` set to the refusal text.
FoundLoader readLoaderFile(LoaderKind kind, const QString& path) {
    FoundLoader found;
    const QFileInfo info(path);
    if (!info.exists()) {
        found.problem = loaderFileRefusal(kind, path, QStringLiteral("no such file"));
        return found;
    }
    if (!info.isFile()) {
        found.problem = loaderFileRefusal(kind, path, QStringLiteral("not a regular file"));
        return found;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        found.problem = loaderFileRefusal(
            kind, path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
        return found;
    }
    // A file far too large is refused by its size, without reading it.
    if (info.size() > kLargestLoaderBytes) {
        found.problem = loaderFileRefusal(
            kind, path,
            QStringLiteral("%1 bytes, more than the %2 (%3 words) a loader can have")
                .arg(info.size())
                .arg(kLargestLoaderBytes)
                .arg(kLoaderMaxWords));
        return found;
    }
    const QByteArray bytes = file.readAll();
    const QString problem = loaderBytesProblem(bytes);
    if (!problem.isEmpty()) {
        found.problem = loaderFileRefusal(kind, path, problem);
        return found;
    }
    found.words = loaderWords(bytes);
    return found;
}
}  // namespace

// A named path is final: a missing or bad file is refused without falling back to the other
// sources.
FoundLoader findLoader(LoaderKind kind, const QString& path, const QString& port) {
    if (!path.isEmpty()) {
        return readLoaderFile(kind, path);
    }
    if (simLoadersRequested(qgetenv(kSimLoadersVariable), port)) {
        return FoundLoader{wordsOf(placeholderLoader(kind)), QString()};
    }
    const LoaderImage embedded = embeddedLoader(kind);
    if (embedded.count > 0) {
        return FoundLoader{wordsOf(embedded), QString()};
    }
    const QStringList candidates = loaderCandidates(
        kind, QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation));
    // Only the first candidate that exists is read; if it is refused, the later candidates are not
    // tried.
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            return readLoaderFile(kind, candidate);
        }
    }
    // When no source is found, `words` stay empty and the text names every candidate path.
    return FoundLoader{{}, loaderMissingText(kind, candidates)};
}
