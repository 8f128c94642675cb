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

// Opens the records file for appending, mending a last line without its newline: a whole
// record keeps it (with a newline), a torn one goes and `notes` says so.
bool openRecords(AppendFile& file, const QString& path, QString* error, QStringList* notes);
