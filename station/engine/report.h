// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVector>

class LineDb;

// The line's report: what the records say about the boards, from a station's records file or
// from the line's database, the same figures either way.

// The figures of a set of records (all of them, or one group).
struct ReportFigures {
    qint64 boards = 0;  // records
    qint64 passed = 0;  // records with ok true
    qint64 failed = 0;
    qint64 distinct = 0;     // boards by their serial_number, else their USB serial
    qint64 firstPass = 0;    // of those, the ones whose earliest record passed
    qint64 duplicates = 0;   // serial numbers found in more than one record
    qint64 timed = 0;        // records with seconds
    double meanSeconds = 0;  // to the millisecond; only with timed records
    double longestSeconds = 0;
    bool hasYield() const { return distinct > 0; }
    double firstPassYield() const { return distinct > 0 ? double(firstPass) / distinct : 0; }
};

struct ReportGroup {
    QString name;  // the station, "YYYY-MM-DD HH:00" or "YYYY-MM-DD" (local time)
    ReportFigures figures;
};

struct ReportFailure {
    QString step;    // the command of the first step that failed; "-" when none did
    QString reason;  // the record's reason; empty when it has none
    qint64 count = 0;
};

struct ReportDuplicate {
    QString number;
    qint64 records = 0;
};

// Numbers given out and never found on a board.
struct ReportGap {
    QString from;
    QString to;
    qint64 count = 0;
    QString station;    // the station that held them; empty from a records file
    quint64 value = 0;  // the first one's raw value, to keep the list in the numbers' order
};

struct Report {
    QString by = QStringLiteral("station");
    QString since;  // the bounds as given; empty when open
    QString until;
    ReportFigures totals;
    QVector<ReportGroup> groups;
    QVector<ReportFailure> failures;
    QVector<ReportDuplicate> duplicated;
    qint64 numbers = 0;   // distinct serial numbers used
    QString firstNumber;  // the smallest and the largest
    QString lastNumber;
    QVector<ReportGap> gaps;
};

// What the report covers: records finished in [since, until), in milliseconds since 1970 UTC.
struct ReportQuery {
    QString by = QStringLiteral("station");  // station, hour or day
    bool hasSince = false;
    qint64 sinceMs = 0;
    QString sinceText;
    bool hasUntil = false;
    qint64 untilMs = 0;
    QString untilText;
};

// A bound as typed, in local time: "2026-12-13" (the day's start; for --until the next day's
// start, so the day is in), "2026-12-13T14:00" or "2026-12-13 14:00:30"; false with a message.
bool parseReportBound(const QString& text, bool until, qint64* ms, QString* error);

// The counter's step kept beside the records (<records>.serial) for the file's gaps: 0 when
// there is none or it is not a counter's.
struct SerialStepHint {
    QString format;
    quint64 step = 0;
};
SerialStepHint readSerialStepHint(const QString& statePath);

// The report of the station's records (the records file's whole records, in order).
Report reportFromRecords(const QList<QJsonObject>& records, const ReportQuery& query,
                         const SerialStepHint& hint);

// The same report from the line's database (connected); false with `error` when a statement
// failed. The figures are summed up in the server; only the groups and lists come back.
bool reportFromDatabase(LineDb& db, const ReportQuery& query, Report* report, QString* error);

// Renderings: a table for a person, one JSON object, CSV (a header, a row per group, then the
// totals).
QString reportTable(const Report& report);
QJsonObject reportJson(const Report& report);
QString reportCsv(const Report& report);
