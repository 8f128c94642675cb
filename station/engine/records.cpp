// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/records.h"

#include <QFile>
#include <QJsonDocument>
#include <QUuid>

#include "platform/appendfile.h"

namespace {
constexpr int kQuotedBytes = 120;  // of a line that is no record, in a message
// The name space of the ids made from a record's line (UUID v5); never to change.
const QUuid kLineIdSpace(QStringLiteral("{5b0e6a2c-8f3d-4c71-9a4e-2d7f1c6b3e90}"));

// Keeps the first 120 bytes of a line and adds "..." only when bytes were cut.
QString quoted(const QByteArray& line) {
    return QString::fromUtf8(line.left(kQuotedBytes)) +
           (line.size() > kQuotedBytes ? QStringLiteral("...") : QString());
}
}  // namespace

// True only when the whole line parses and its top level is an object: a blank line, an array or a
// bare number is no record.
bool isWholeRecord(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

// When the open or the seek fails, `opened` stays false and `end` stays at `from`. Example from 0:
// the text {}\n{ gives one record, "{" as `tail`, and `end` at 3.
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
        // Only an unterminated last piece becomes `tail`; a bad line that ends in a newline is
        // listed as a problem and passed.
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
    // After a whole last record without a newline, `start` is one past the text, so it is clamped.
    read.end = from + qMin(start, text.size());
    return read;
}

RecordLines readRecordLines(const QString& path, qint64 from, qint64 to) {
    RecordLines read;
    read.end = from;
    QFile file(path);
    if (to <= from || !file.open(QIODevice::ReadOnly) || !file.seek(from)) {
        return read;
    }
    QByteArray text = file.read(to - from);
    // A last line with no newline never enters the loop below, so `end` stays before it.
    if (!text.endsWith('\n')) {
        text += file.readLine();  // the line begun before `to`, to its end
    }
    int start = 0;
    int newline;
    while ((newline = text.indexOf('\n', start)) >= 0) {
        const QByteArray line = text.mid(start, newline - start);
        // Other lines are skipped silently, yet `end` still moves past them.
        if (isWholeRecord(line)) {
            read.records << QJsonDocument::fromJson(line).object();
            read.lines << line;
        }
        start = newline + 1;
    }
    read.end = from + start;
    return read;
}

QString newRecordId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString lineRecordId(const QByteArray& line) {
    return QUuid::createUuidV5(kLineIdSpace, line).toString(QUuid::WithoutBraces);
}

bool openRecords(AppendFile& file, const QString& path, QString* error, QStringList* notes) {
    QByteArray dropped;
    // `dropped` receives any piece that the open removed from the end of the file.
    if (!file.open(path, error, isWholeRecord, &dropped)) {
        return false;
    }
    // `notes` is written only when something was dropped.
    if (!dropped.isEmpty()) {
        *notes << QStringLiteral("%1: its last line was cut short and is dropped: %2")
                      .arg(path, quoted(dropped));
    }
    return true;
}
