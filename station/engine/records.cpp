// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/records.h"

#include <QFile>
#include <QJsonDocument>

#include "platform/appendfile.h"

namespace {
constexpr int kQuotedBytes = 120;  // of a line that is no record, in a message

QString quoted(const QByteArray& line) {
    return QString::fromUtf8(line.left(kQuotedBytes)) +
           (line.size() > kQuotedBytes ? QStringLiteral("...") : QString());
}
}  // namespace

bool isWholeRecord(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

RecordsRead readRecords(const QString& path, qint64 from) {
    RecordsRead read;
    read.end = from;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) {
        return read;
    }
    read.opened = true;
    const QByteArray text = file.readAll();
    int start = 0;
    while (start < text.size()) {
        int newline = text.indexOf('\n', start);
        const bool last = newline < 0;
        if (last) {
            newline = text.size();
        }
        const QByteArray line = text.mid(start, newline - start);
        if (last && !isWholeRecord(line)) {
            read.tail = line;  // cut short, or still being written
            break;
        }
        if (isWholeRecord(line)) {
            read.records << QJsonDocument::fromJson(line).object();
        } else {
            read.problems << QStringLiteral("%1: byte %2: %3")
                                 .arg(path)
                                 .arg(from + start)
                                 .arg(line.isEmpty()
                                          ? QStringLiteral("a blank line")
                                          : QStringLiteral("no record: ") + quoted(line));
        }
        start = newline + 1;
    }
    read.end = from + qMin(start, text.size());
    return read;
}

bool openRecords(AppendFile& file, const QString& path, QString* error, QStringList* notes) {
    QByteArray dropped;
    if (!file.open(path, error, isWholeRecord, &dropped)) {
        return false;
    }
    if (!dropped.isEmpty()) {
        *notes << QStringLiteral("%1: its last line was cut short and is dropped: %2")
                      .arg(path, quoted(dropped));
    }
    return true;
}
