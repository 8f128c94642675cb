// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class AppendFile;

// A line of the records file that is a whole record: one JSON object.
bool isWholeRecord(const QByteArray& line);

// The records file read back, from byte `from` on.
struct RecordsRead {
    QList<QJsonObject> records;  // every whole record, in order
    QStringList problems;        // every other line, blank ones too, with where it is
    QByteArray tail;             // a last line without its newline that is no whole record
    qint64 end = 0;              // the byte after the last line taken (`tail` not taken)
    bool opened = false;
};
RecordsRead readRecords(const QString& path, qint64 from = 0);

// The whole records between bytes `from` and `to` of the file (a line begun before `to` is
// read to its end), each with its line as on the disk, without the newline: the upload's
// catch-up goes through a long file a piece at a time.
struct RecordLines {
    QList<QJsonObject> records;
    QList<QByteArray> lines;
    qint64 end = 0;  // the byte after the last line taken
};
RecordLines readRecordLines(const QString& path, qint64 from, qint64 to);

// A new record's id: a random UUID, lower case, without braces.
QString newRecordId();
// The id of a record that has none (from a file of an older station): a UUID v5 of its line's
// bytes, so that sending it again names it the same.
QString lineRecordId(const QByteArray& line);

// Opens the records file for appending, mending a last line without its newline: a whole
// record keeps it (with a newline), a torn one goes and `notes` says so.
bool openRecords(AppendFile& file, const QString& path, QString* error, QStringList* notes);
