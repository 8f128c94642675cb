// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/report.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "platform/localzone.h"
#include "station/engine/linedb.h"
#include "station/engine/serialformat.h"

namespace {
constexpr qint64 kMsPerSecond = 1000;
constexpr int kYieldDecimals = 10000;  // the yield to four places, 0.8333
constexpr int kTableNameWidth = 16;    // the group column of the table, at least
constexpr int kTableFigureWidth = 8;   // each figure's column

// One record as the report reads it.
struct Row {
    QString key;  // the board: its serial_number, else its USB serial, else the record itself
    QString group;
    bool ok = false;
    // Milliseconds since the epoch of the record's "finished" time; the range and the time groups
    // go by it.
    qint64 finishedMs = 0;
    // Set only when "seconds" is a JSON number; other rows add nothing to the mean or the longest.
    bool timed = false;
    double seconds = 0;
    // The seconds rounded to whole milliseconds, so the mean sums exact integers.
    qint64 secondsMs = 0;
    QString number;  // serial_number; empty when none
    // The record's serial_format, replaced by the name parseSerialFormat gives it when it gives
    // one.
    QString format;
    bool hasValue = false;
    // The number's value under that format; meaningful only when hasValue is set.
    quint64 value = 0;
    // Filled only for failed records; the step and reason together key the failure list.
    QString failedStep;
    QString reason;
};

// A string field's text; a missing field or one of another JSON type reads as empty, so
// "serial_number": 5 counts as no number.
QString text(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

QString twoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Zero-padded as YYYY-MM-DD: year 926, month 3, day 7 gives "0926-03-07".
QString localDay(const LocalTime& t) {
    return QStringLiteral("%1-%2-%3")
        .arg(t.year, 4, 10, QLatin1Char('0'))
        .arg(twoDigits(t.month), twoDigits(t.day));
}

// Any `by` but "station" and "day" gives the hour, so an unknown name groups by hour here: a
// record finished at 14:37 local time falls in "<its day> 14:00".
QString groupName(const QString& by, qint64 finishedMs, const QString& station) {
    if (by == QLatin1String("station")) {
        return station;
    }
    // Whole seconds, rounded down: the hour a record finished in.
    const qint64 seconds = finishedMs >= 0 ? finishedMs / kMsPerSecond
                                           : -((-finishedMs + kMsPerSecond - 1) / kMsPerSecond);
    const LocalTime t = localTimeAt(seconds);
    if (by == QLatin1String("day")) {
        return localDay(t);
    }
    return localDay(t) + QLatin1Char(' ') + twoDigits(t.hour) + QStringLiteral(":00");
}

// The command of the first step that failed; "-" when none did.
QString failedStep(const QJsonObject& o) {
    for (const QJsonValue& step : o.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject s = step.toObject();
        // Only a step whose "ok" is exactly false counts: a missing or non-boolean "ok" is passed
        // over, and with none false the result is "-".
        if (s.value(QStringLiteral("ok")) == QJsonValue(false)) {
            const QString command = text(s, "command");
            return command.isEmpty() ? QStringLiteral("-") : command;
        }
    }
    return QStringLiteral("-");
}

// Uint and Ascii formats hold plain integers, the only ones searched for gaps.
bool integerFormat(const SerialFormat& format) {
    return format.kind == SerialFormat::Kind::Uint || format.kind == SerialFormat::Kind::Ascii;
}

// Every row counts as one board in `boards`; `distinct` counts the different keys. A key passed
// first when its earliest pass is strictly before its earliest failure: failed at 10:00 and passed
// at 10:05 is not first pass, passed at 10:00 and failed at 10:05 is. `duplicates` counts serial
// numbers on more than one row, not the extra rows: a number on three rows adds one.
ReportFigures figuresOf(const QVector<const Row*>& rows) {
    // Each board's earliest passed and earliest failed record: it passed first when one
    // passed before any failed (two at the same time: not first).
    struct Firsts {
        bool passed = false;
        qint64 passedMs = 0;
        bool failed = false;
        qint64 failedMs = 0;
    };
    ReportFigures f;
    QHash<QString, Firsts> boards;
    QHash<QString, qint64> numbers;
    qint64 totalMs = 0;
    for (const Row* r : rows) {
        ++f.boards;
        (r->ok ? f.passed : f.failed)++;
        // Only the earliest time of each outcome per key is kept; the first-pass test below uses
        // just these.
        Firsts& b = boards[r->key];
        bool& seen = r->ok ? b.passed : b.failed;
        qint64& ms = r->ok ? b.passedMs : b.failedMs;
        if (!seen || r->finishedMs < ms) {
            seen = true;
            ms = r->finishedMs;
        }
        if (!r->number.isEmpty()) {
            ++numbers[r->number];
        }
        if (r->timed) {
            // The first timed row sets the longest even when its seconds are zero or negative.
            if (f.timed == 0 || r->seconds > f.longestSeconds) {
                f.longestSeconds = r->seconds;
            }
            ++f.timed;
            totalMs += r->secondsMs;
        }
    }
    f.distinct = boards.size();
    for (const Firsts& b : boards) {
        f.firstPass += b.passed && (!b.failed || b.failedMs > b.passedMs) ? 1 : 0;
    }
    for (const qint64 count : numbers) {
        f.duplicates += count > 1 ? 1 : 0;
    }
    // Mean in whole milliseconds, then seconds: rows of 1200 and 1301 ms give 2501 / 2 = 1250.5,
    // rounded to 1251, so 1.251 s.
    if (f.timed > 0) {
        f.meanSeconds = double(qRound64(double(totalMs) / double(f.timed))) / kMsPerSecond;
    }
    return f;
}

// Smallest value first; numbers without one last, by their text.
bool byValue(bool aHas, quint64 a, const QString& aText, bool bHas, quint64 b,
             const QString& bText) {
    if (aHas != bHas) {
        return aHas;
    }
    if (aHas && a != b) {
        return a < b;
    }
    return aText < bText;
}

// Per serial number: how many rows carry it and the smallest value they gave.
struct NumberSeen {
    qint64 records = 0;
    bool hasValue = false;
    quint64 value = 0;
};

// Groups by name; failures by count, largest first, then step and reason; duplicated numbers by
// their smallest value, where a number absent from `numbers` sorts as one with no value, by its
// text.
void sortLists(Report* report, const QHash<QString, NumberSeen>& numbers) {
    std::sort(report->groups.begin(), report->groups.end(),
              [](const ReportGroup& a, const ReportGroup& b) { return a.name < b.name; });
    std::sort(report->failures.begin(), report->failures.end(),
              [](const ReportFailure& a, const ReportFailure& b) {
                  if (a.count != b.count) {
                      return a.count > b.count;
                  }
                  return a.step != b.step ? a.step < b.step : a.reason < b.reason;
              });
    std::sort(report->duplicated.begin(), report->duplicated.end(),
              [&numbers](const ReportDuplicate& a, const ReportDuplicate& b) {
                  const NumberSeen x = numbers.value(a.number);
                  const NumberSeen y = numbers.value(b.number);
                  return byValue(x.hasValue, x.value, a.number, y.hasValue, y.value, b.number);
              });
}

// Empty text becomes JSON null, so a report without a bound shows "since": null.
QJsonValue orNull(const QString& s) {
    return s.isEmpty() ? QJsonValue() : QJsonValue(s);
}

// The yield is rounded to four places, 5 of 6 giving 0.8333; yield, mean and longest are null when
// nothing backs them.
QJsonObject figuresJson(const ReportFigures& f) {
    QJsonObject o;
    o.insert(QStringLiteral("boards"), f.boards);
    o.insert(QStringLiteral("passed"), f.passed);
    o.insert(QStringLiteral("failed"), f.failed);
    o.insert(QStringLiteral("distinct_boards"), f.distinct);
    o.insert(QStringLiteral("first_pass"), f.firstPass);
    o.insert(QStringLiteral("first_pass_yield"),
             f.hasYield() ? QJsonValue(double(qRound64(f.firstPassYield() * kYieldDecimals)) /
                                       kYieldDecimals)
                          : QJsonValue());
    o.insert(QStringLiteral("duplicates"), f.duplicates);
    o.insert(QStringLiteral("mean_seconds"),
             f.timed > 0 ? QJsonValue(f.meanSeconds) : QJsonValue());
    o.insert(QStringLiteral("longest_seconds"),
             f.timed > 0 ? QJsonValue(f.longestSeconds) : QJsonValue());
    return o;
}

// Percent with one decimal, 0.8333 showing as "83.3 %"; "-" when there is no yield.
QString yieldText(const ReportFigures& f) {
    return f.hasYield() ? QStringLiteral("%1 %").arg(f.firstPassYield() * 100, 0, 'f', 1)
                        : QStringLiteral("-");
}

// The given seconds are shown only when some row was timed.
QString secondsText(const ReportFigures& f, double seconds) {
    return f.timed > 0 ? QString::number(seconds, 'f', 1) : QStringLiteral("-");
}

// Quotes a field holding a comma, a quote, CR or LF, or starting or ending in whitespace, doubling
// the quotes inside: say "hi" becomes "say ""hi""".
QString csvField(const QString& field) {
    static const QRegularExpression special(QStringLiteral("[,\"\\r\\n]|^\\s|\\s$"));
    if (!field.contains(special)) {
        return field;
    }
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A figure that the JSON form gives as null becomes an empty field; mean and longest keep three
// decimals.
QStringList csvFigures(const ReportFigures& f) {
    return {QString::number(f.boards),
            QString::number(f.passed),
            QString::number(f.failed),
            QString::number(f.distinct),
            QString::number(f.firstPass),
            f.hasYield() ? QString::number(double(qRound64(f.firstPassYield() * kYieldDecimals)) /
                                           kYieldDecimals)
                         : QString(),
            QString::number(f.duplicates),
            f.timed > 0 ? QString::number(f.meanSeconds, 'f', 3) : QString(),
            f.timed > 0 ? QString::number(f.longestSeconds, 'f', 3) : QString()};
}

// Integers the server sends as text; a column it left NULL is 0.
qint64 count(const QStringList& row, int column) {
    // A column out of range, empty or holding no number gives 0.
    return row.value(column).toLongLong();
}

quint64 rawValue(const QString& text) {
    // Text that is no unsigned integer gives 0.
    return text.toULongLong();
}
}  // namespace

// Accepts a date, optionally followed by T or a space and hour and minute, then optional seconds;
// the text is trimmed first. Missing time parts are 0, so a bare date means local midnight. The
// local time is turned into UTC seconds by utcSecondsOfLocal and stored in milliseconds.
bool parseReportBound(const QString& typed, bool until, qint64* ms, QString* error) {
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch m = pattern.match(typed.trimmed());
    QDate date;
    if (m.hasMatch()) {
        // A day the calendar lacks, such as the 30th of February, gives an invalid QDate and so
        // the error below; without a match the date stays invalid as well.
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    }
    const bool hasTime = m.hasMatch() && !m.captured(4).isEmpty();
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    // The pattern lets only digits through, so only the upper bounds need checking: an hour of 24
    // is refused.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59) {
        *error = QStringLiteral(
                     "%1: not a date (2026-12-13) or a date and time "
                     "(2026-12-13T14:00) in local time")
                     .arg(typed);
        return false;
    }
    if (until && !hasTime) {
        date = date.addDays(1);  // --until a day takes that day in
    }
    LocalTime t;
    t.year = date.year();
    t.month = date.month();
    t.day = date.day();
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    *ms = utcSecondsOfLocal(t) * kMsPerSecond;
    return true;
}

// Reads "key value" lines and uses "kind", "format" and "step", the last of each winning; other
// keys are ignored. An empty path, a path that is no regular file or a failed open gives the
// default hint.
SerialStepHint readSerialStepHint(const QString& statePath) {
    SerialStepHint hint;
    QFile file(statePath);
    // Only a regular file: a FIFO put there would hold the open.
    if (statePath.isEmpty() || !QFileInfo(statePath).isFile() || !file.open(QIODevice::ReadOnly)) {
        return hint;
    }
    bool counter = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const int space = line.indexOf(QLatin1Char(' '));
        const QString key = line.left(space);
        const QString value = line.mid(space + 1);
        if (key == QLatin1String("kind")) {
            counter = value == QLatin1String("counter");
        } else if (key == QLatin1String("format")) {
            hint.format = value;
        } else if (key == QLatin1String("step")) {
            hint.step = value.toULongLong();
        }
    }
    // The step is kept only for a counter; with 0 the gap search infers its own step.
    if (!counter) {
        hint.step = 0;
    }
    return hint;
}

// Two passes: records become rows, skipping any without a parseable "finished" time or outside the
// range; then the rows are summed up in all, per group, per failure and per serial number, and the
// integer serials are searched for gaps.
Report reportFromRecords(const QList<QJsonObject>& records, const ReportQuery& query,
                         const SerialStepHint& hint) {
    Report report;
    report.by = query.by;
    report.since = query.sinceText;
    report.until = query.untilText;
    QVector<Row> rows;
    rows.reserve(records.size());
    for (int i = 0; i < records.size(); ++i) {
        const QJsonObject& o = records.at(i);
        const QDateTime finished = QDateTime::fromString(text(o, "finished"), Qt::ISODateWithMs);
        if (!finished.isValid()) {
            continue;  // no record the database would take either
        }
        Row r;
        r.finishedMs = finished.toMSecsSinceEpoch();
        // Since is inclusive and until exclusive, as in the database query's >= and <.
        if ((query.hasSince && r.finishedMs < query.sinceMs) ||
            (query.hasUntil && r.finishedMs >= query.untilMs)) {
            continue;
        }
        // Lower-cased so the same id in either case keys the same board.
        const QString id = text(o, "id").toLower();
        r.number = text(o, "serial_number");
        const QString usb = text(o, "serial");
        // The serial number wins over the USB serial, so one number seen on two ports is one
        // board. The prefixes keep the kinds apart, so a number and a USB serial with the same
        // text stay two boards; a record with nothing to name it gets its index and is a board of
        // its own.
        r.key = !r.number.isEmpty() ? QStringLiteral("n:") + r.number
                : !usb.isEmpty()    ? QStringLiteral("u:") + usb
                : !id.isEmpty()     ? QStringLiteral("i:") + id
                                    : QStringLiteral("#%1").arg(i);
        QString station = text(o, "station");
        // Records without "station" fall back to "host" for the station group.
        if (station.isEmpty()) {
            station = text(o, "host");
        }
        r.group = groupName(query.by, r.finishedMs, station);
        // A missing or non-boolean "ok" reads as failed.
        r.ok = o.value(QStringLiteral("ok")).toBool();
        const QJsonValue seconds = o.value(QStringLiteral("seconds"));
        r.timed = seconds.isDouble();
        r.seconds = seconds.toDouble();
        r.secondsMs = std::llround(r.seconds * kMsPerSecond);
        // The raw value as the database keeps it: only with the record's own format.
        if (!r.number.isEmpty() && o.value(QStringLiteral("serial_format")).isString()) {
            QString why;
            r.format = text(o, "serial_format");
            const SerialFormat format = parseSerialFormat(r.format, &why);
            r.format = format.name.isEmpty() ? r.format : format.name;
            // hasValue needs both a valid format and a number that parses under it.
            r.hasValue = format.isValid() && parseSerialValue(format, r.number, &r.value, &why);
        }
        if (!r.ok) {
            r.failedStep = failedStep(o);
            r.reason = text(o, "reason");
        }
        rows << r;
    }

    // These hold pointers into `rows`, which must not grow or change from here on.
    QVector<const Row*> all;
    QMap<QString, QVector<const Row*>> groups;
    QMap<QPair<QString, QString>, qint64> failures;
    QHash<QString, NumberSeen> numbers;
    for (const Row& r : rows) {
        all << &r;
        groups[r.group] << &r;
        if (!r.ok) {
            ++failures[qMakePair(r.failedStep, r.reason)];
        }
        if (!r.number.isEmpty()) {
            NumberSeen& seen = numbers[r.number];
            ++seen.records;
            // Each number keeps the smallest value any of its rows gave.
            if (r.hasValue && (!seen.hasValue || r.value < seen.value)) {
                seen.hasValue = true;
                seen.value = r.value;
            }
        }
    }
    report.totals = figuresOf(all);
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        report.groups << ReportGroup{it.key(), figuresOf(it.value())};
    }
    for (auto it = failures.cbegin(); it != failures.cend(); ++it) {
        report.failures << ReportFailure{it.key().first, it.key().second, it.value()};
    }
    bool anyValue = false;
    quint64 low = 0;
    quint64 high = 0;
    // firstNumber ends as the smallest value, ties going to the smaller text, and lastNumber as
    // the largest, ties going to the larger text, so the hash's order does not change the result.
    for (auto it = numbers.cbegin(); it != numbers.cend(); ++it) {
        if (it.value().records > 1) {
            report.duplicated << ReportDuplicate{it.key(), it.value().records};
        }
        const NumberSeen& n = it.value();
        if (!n.hasValue) {
            continue;
        }
        if (!anyValue || byValue(true, n.value, it.key(), true, low, report.firstNumber)) {
            low = n.value;
            report.firstNumber = it.key();
        }
        if (!anyValue || byValue(true, high, report.lastNumber, true, n.value, it.key())) {
            high = n.value;
            report.lastNumber = it.key();
        }
        anyValue = true;
    }
    // Counts distinct serial numbers, with or without a value.
    report.numbers = numbers.size();

    // Holes in each integer format's sequence of numbers used.
    QMap<QString, QVector<quint64>> values;
    for (const Row& r : rows) {
        QString why;
        if (r.hasValue && integerFormat(parseSerialFormat(r.format, &why))) {
            values[r.format] << r.value;
        }
    }
    // Per integer format: sort and dedupe the values, take the step from the hint when it names
    // this format, else the smallest distance between neighbours, and report each distance that
    // skips a step. Example: 100, 101 and 105 with step 1 give the gap 102 to 104, three numbers;
    // 100 and 130 with step 10 give 110 to 120, two.
    for (auto it = values.begin(); it != values.end(); ++it) {
        QVector<quint64>& v = it.value();
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        quint64 step = hint.format == it.key() ? hint.step : 0;
        // Runs only while no step is known; with a single value the step stays 0 and no gap is
        // sought.
        for (int i = 1; step == 0 && i < v.size(); ++i) {
            step = i == 1 ? v[1] - v[0] : qMin(step, v[i] - v[i - 1]);
        }
        for (int i = 1; i < v.size() && step > 0; ++i) {
            const quint64 apart = v[i] - v[i - 1];
            const quint64 missing = (apart - 1) / step;
            if (missing == 0) {
                continue;
            }
            QString why;
            const SerialFormat format = parseSerialFormat(it.key(), &why);
            // Gaps found from records name no station.
            report.gaps << ReportGap{spellSerialValue(format, v[i - 1] + step),
                                     spellSerialValue(format, v[i - 1] + missing * step),
                                     qint64(missing), QString()};
        }
    }
    sortLists(&report, numbers);
    return report;
}

// A session setup, then one statement computes every figure on the server; its rows are tagged by
// kind and turned into the same Report that reportFromRecords builds. set_config with false keeps
// each setting for the session, so the report statement runs under them.
bool reportFromDatabase(LineDb& db, const ReportQuery& query, Report* report, QString* error) {
    report->by = query.by;
    report->since = query.sinceText;
    report->until = query.untilText;
    QVector<QStringList> rows;
    // The hours and days are the local ones; a million boards summed up stay in memory; the
    // statement runs once, compiling it (JIT) would cost more than it saves.
    LineDb::Outcome outcome = db.query(QStringLiteral("SELECT set_config('TimeZone', $1, false), "
                                                      "set_config('work_mem', '256MB', false), "
                                                      "set_config('jit', 'off', false)"),
                                       {localZoneName()}, &rows);
    if (!outcome.ok()) {
        *error = outcome.message;
        return false;
    }
    QStringList params;
    QStringList where;
    // Each bound is sent as a parameter in UTC ISO text and named by its position: $1 for since,
    // and $2, or $1 when there is no since, for until.
    const auto bound = [&params](qint64 ms) {
        params << QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
        return QStringLiteral("$%1::timestamptz").arg(params.size());
    };
    if (query.hasSince) {
        where << QStringLiteral("finished >= ") + bound(query.sinceMs);
    }
    if (query.hasUntil) {
        where << QStringLiteral("finished < ") + bound(query.untilMs);
    }
    // inRange opens a WHERE after FROM boards; andInRange extends a WHERE that is already there.
    const QString inRange = where.isEmpty()
                                ? QString()
                                : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    const QString andInRange =
        where.isEmpty() ? QString() : QStringLiteral(" AND ") + where.join(QStringLiteral(" AND "));
    // The records are summed up per hour or day first (a cheap truncation), named after.
    const QString format = query.by == QLatin1String("hour")
                               ? QStringLiteral("'YYYY-MM-DD HH24:00'")
                               : QStringLiteral("'YYYY-MM-DD'");
    // Here any `by` but "hour" and "day" groups by station, so `query.by` reaches date_trunc only
    // as one of those two words.
    const bool byStation = query.by != QLatin1String("hour") && query.by != QLatin1String("day");
    const QString bucket = byStation ? QStringLiteral("station")
                                     : QStringLiteral("date_trunc('%1', finished)").arg(query.by);
    // A group's name from a record's columns (station, finished) or from its bucket.
    const auto named = [&](const QString& station, const QString& time) {
        return byStation ? station : QStringLiteral("to_char(%1, %2)").arg(time, format);
    };
    // Every figure in one statement: ten text columns, the first says what the row is. Most
    // boards have one record in the range: the records are summed up per group in one pass of
    // the narrow finished index, each as a board of its own; the keys recorded more than once
    // (found in one ordered pass of the key index) are then summed up from their records and
    // put in their boards' place, per group and in all. A board passed first when a record of
    // it passed before any failed. The last number used is the largest of each number's
    // smallest value: the largest value unless only boards recorded more than once hold it.
    // Gaps: the holes between the numbers used (in the order of the serial_value index) laid
    // over the blocks they fall in; the numbers after the last one used in a station's newest
    // block are still held by it.
    const QString sums = QStringLiteral(
        "count(*) AS c, count(*) FILTER (WHERE ok) AS p, min(finished) FILTER (WHERE ok) AS fok,"
        " min(finished) FILTER (WHERE NOT ok) AS fno");
    // The first-pass rule of figuresOf over a key's earliest passed (fok) and failed (fno) times:
    // equal times do not count.
    const QString firstPass = QStringLiteral("fok IS NOT NULL AND (fno IS NULL OR fno > fok)");
    // Each result row has ten text columns. group and total: name, records, passed, distinct,
    // first pass, timed, summed ms, longest, duplicates. numbers: count, then smallest and largest
    // number. dup: number, records, smallest value. fail: step, reason, count. gap: station,
    // format, first, last, count. Distinct is records minus each multi-record key's extra records;
    // first pass drops such a key's passed records and adds one if it passed first. Example: a
    // board failing, then passing twice in one group: c 3, p 2, x 2, kg.p 2, f 0, so one board, no
    // first pass.
    const QString sql =
        QStringLiteral(
            "WITH m AS MATERIALIZED (SELECT board_key AS k FROM boards%1"
            "  GROUP BY board_key HAVING count(*) > 1),"
            " mr AS MATERIALIZED (SELECT board_key AS k, %2 AS g, ok, finished, serial_value AS sv"
            "  FROM boards WHERE board_key IN (SELECT k FROM m)%3),"
            " gk AS (SELECT g, k, %4 FROM mr GROUP BY g, k),"
            " kk AS MATERIALIZED (SELECT k, %4, min(sv) AS v FROM mr GROUP BY k),"
            " rp AS MATERIALIZED (SELECT %5 AS b,"
            "  CASE WHEN NOT ok THEN coalesce(failed_step, '-') END AS fs,"
            "  CASE WHEN NOT ok THEN coalesce(reason, '') END AS rs,"
            "  count(*) AS c, count(*) FILTER (WHERE ok) AS p, count(seconds) AS t,"
            "  sum(round(seconds * 1000)) AS s, max(seconds) AS m,"
            "  count(*) FILTER (WHERE board_key LIKE 'n:%') AS n,"
            "  min(serial_value) FILTER (WHERE board_key LIKE 'n:%') AS lo,"
            "  max(serial_value) FILTER (WHERE board_key LIKE 'n:%') AS hi"
            "  FROM boards%1 GROUP BY 1, 2, 3),"
            " rg AS (SELECT %6 AS g, sum(c) AS c, sum(p) AS p, sum(t) AS t, sum(s) AS s,"
            "  max(m) AS m FROM rp GROUP BY 1),"
            " kg AS (SELECT g, sum(c - 1) AS x, sum(p) AS p, count(*) FILTER (WHERE %7) AS f,"
            "  count(*) FILTER (WHERE c > 1 AND k LIKE 'n:%') AS d FROM gk GROUP BY g),"
            " kt AS (SELECT sum(c - 1) AS x, sum(p) AS p, count(*) FILTER (WHERE %7) AS f,"
            "  count(*) FILTER (WHERE k LIKE 'n:%') AS d,"
            "  sum(c - 1) FILTER (WHERE k LIKE 'n:%') AS xn FROM kk),"
            " rt AS (SELECT sum(c) AS c, sum(p) AS p, sum(t) AS t, sum(s) AS s, max(m) AS m,"
            "  sum(n) AS n, min(lo) AS lo, max(hi) AS hi FROM rp),"
            " nn AS (SELECT rt.n - coalesce(kt.xn, 0) AS n, rt.lo,"
            "  CASE WHEN rt.hi IS NULL OR (SELECT count(*) FROM boards WHERE serial_value = rt.hi"
            "   AND board_key LIKE 'n:%'%3) > (SELECT count(*) FROM mr WHERE sv = rt.hi"
            "   AND k LIKE 'n:%') THEN rt.hi"
            "  ELSE (SELECT max(v) FROM (SELECT v FROM kk WHERE k LIKE 'n:%' UNION ALL"
            "   SELECT serial_value FROM boards WHERE board_key LIKE 'n:%'"
            "   AND board_key NOT IN (SELECT k FROM m)%3) z) END AS hi FROM rt, kt),")
            .arg(inRange, named(QStringLiteral("station"), QStringLiteral("finished")), andInRange,
                 sums, bucket, named(QStringLiteral("b"), QStringLiteral("b")), firstPass) +
        QStringLiteral(
            " nt AS (SELECT pool, station, max(taken) AS taken FROM serial_blocks"
            "  GROUP BY pool, station),"
            " tops AS (SELECT b.pool, b.first, (SELECT max(x.serial_value) FROM boards x"
            "  WHERE x.serial_value BETWEEN b.first AND b.first + (b.count - 1) * b.step) AS top"
            "  FROM serial_blocks b JOIN (SELECT b.pool, max(b.first) AS first FROM serial_blocks b"
            "   JOIN nt USING (pool, station, taken) GROUP BY b.pool, b.station) n"
            "  USING (pool, first)),"
            " h AS (SELECT serial_value AS lo, lead(serial_value) OVER (ORDER BY serial_value)"
            "  AS hi FROM boards WHERE serial_value IS NOT NULL"
            "  UNION ALL SELECT NULL, (SELECT min(serial_value) FROM boards)),"
            " hb AS (SELECT h.lo, h.hi, x.pool, x.first FROM h CROSS JOIN serial_pools p"
            "  CROSS JOIN LATERAL (SELECT b.pool, b.first FROM serial_blocks b"
            "   WHERE b.pool = p.name AND b.first > coalesce(h.lo, -1)"
            "   AND b.first < coalesce(h.hi, 100000000000000000000)"
            "   UNION ALL (SELECT b.pool, b.first FROM serial_blocks b"
            "   WHERE b.pool = p.name AND b.first <= h.lo ORDER BY b.first DESC LIMIT 1)) x"
            "  WHERE h.lo IS NULL OR h.hi IS NULL OR h.hi - h.lo > p.step),"
            " gb AS (SELECT b.station, p.format, b.first, b.step,"
            "  CASE WHEN hb.lo IS NULL OR hb.lo < b.first THEN 0"
            "   ELSE floor((hb.lo - b.first) / b.step) + 1 END AS i0,"
            "  LEAST(CASE WHEN hb.hi IS NULL OR hb.hi > b.first + (b.count - 1) * b.step"
            "   THEN b.count - 1 ELSE ceil((hb.hi - b.first) / b.step) - 1 END,"
            "   CASE WHEN t.pool IS NOT NULL THEN coalesce(ceil((t.top - b.first) / b.step) - 1, "
            "-1)"
            "   END) AS i1"
            "  FROM hb JOIN serial_blocks b USING (pool, first)"
            "  JOIN serial_pools p ON p.name = b.pool LEFT JOIN tops t USING (pool, first))"
            " SELECT 'group', rg.g, rg.c::text, rg.p::text, (rg.c - coalesce(kg.x, 0))::text,"
            "  (rg.p - coalesce(kg.p, 0) + coalesce(kg.f, 0))::text, rg.t::text,"
            "  rg.s::bigint::text, rg.m::text, coalesce(kg.d, 0)::text"
            "  FROM rg LEFT JOIN kg USING (g)"
            " UNION ALL SELECT 'total', NULL, rt.c::text, rt.p::text,"
            "  (rt.c - coalesce(kt.x, 0))::text,"
            "  (rt.p - coalesce(kt.p, 0) + coalesce(kt.f, 0))::text, rt.t::text,"
            "  rt.s::bigint::text, rt.m::text, kt.d::text FROM rt, kt"
            " UNION ALL SELECT 'numbers', NULL, nn.n::text, NULL,"
            "  (SELECT serial_number FROM boards WHERE serial_value = nn.lo"
            "   AND serial_number IS NOT NULL ORDER BY serial_number COLLATE \"C\" LIMIT 1),"
            "  (SELECT serial_number FROM boards WHERE serial_value = nn.hi"
            "   AND serial_number IS NOT NULL ORDER BY serial_number COLLATE \"C\" DESC LIMIT 1),"
            "  NULL, NULL, NULL, NULL FROM nn"
            " UNION ALL SELECT 'dup', substr(k, 3), c::text, v::text, NULL, NULL, NULL, NULL,"
            "  NULL, NULL FROM kk WHERE k LIKE 'n:%'"
            " UNION ALL SELECT 'fail', fs, rs, sum(c)::text, NULL, NULL, NULL, NULL, NULL,"
            "  NULL FROM rp WHERE fs IS NOT NULL GROUP BY fs, rs"
            " UNION ALL SELECT 'gap', station, format, (first + i0 * step)::text,"
            "  (first + i1 * step)::text, (i1 - i0 + 1)::text, NULL, NULL, NULL, NULL"
            "  FROM gb WHERE i0 <= i1");
    // So that no row left from the setup statement reaches the loop below.
    rows.clear();
    outcome = db.query(sql, params, &rows);
    if (!outcome.ok()) {
        *error = outcome.message;
        return false;
    }
    // Failed is boards minus passed; the mean rounds the summed milliseconds over the timed count
    // as figuresOf does, and mean and longest stay at their defaults when nothing was timed.
    const auto figures = [](const QStringList& row) {
        ReportFigures f;
        f.boards = count(row, 2);
        f.passed = count(row, 3);
        f.failed = f.boards - f.passed;
        f.distinct = count(row, 4);
        f.firstPass = count(row, 5);
        f.timed = count(row, 6);
        if (f.timed > 0) {
            f.meanSeconds =
                double(qRound64(double(count(row, 7)) / double(f.timed))) / kMsPerSecond;
            f.longestSeconds = row.value(8).toDouble();
        }
        f.duplicates = count(row, 9);
        return f;
    };
    QHash<QString, NumberSeen> numbers;
    // Rows of any other kind are ignored.
    for (const QStringList& row : rows) {
        const QString kind = row.value(0);
        if (kind == QLatin1String("group")) {
            report->groups << ReportGroup{row.value(1), figures(row)};
        } else if (kind == QLatin1String("total")) {
            report->totals = figures(row);
        } else if (kind == QLatin1String("numbers")) {
            report->numbers = count(row, 2);
            report->firstNumber = row.value(4);
            report->lastNumber = row.value(5);
        } else if (kind == QLatin1String("dup")) {
            // Only dup rows fill `numbers`, which sortLists needs only to order the duplicated
            // list.
            report->duplicated << ReportDuplicate{row.value(1), count(row, 2)};
            NumberSeen& seen = numbers[row.value(1)];
            // A null value column means none of the number's records had a value.
            seen.hasValue = !row.value(3).isNull();
            seen.value = rawValue(row.value(3));
        } else if (kind == QLatin1String("fail")) {
            report->failures << ReportFailure{row.value(1), row.value(2), count(row, 3)};
        } else if (kind == QLatin1String("gap")) {
            QString why;
            const SerialFormat format = parseSerialFormat(row.value(2), &why);
            // The fifth field keeps the gap's first value as a number, the key of the sort below.
            report->gaps << ReportGap{spellSerialValue(format, rawValue(row.value(3))),
                                      spellSerialValue(format, rawValue(row.value(4))),
                                      count(row, 5), row.value(1), rawValue(row.value(3))};
        }
    }
    // The server hands the gaps out block by block, in no order of its own.
    std::stable_sort(report->gaps.begin(), report->gaps.end(),
                     [](const ReportGap& a, const ReportGap& b) { return a.value < b.value; });
    sortLists(report, numbers);
    return true;
}

// Totals at the top level with by, since and until, then the lists in their sorted order; empty
// bounds and an empty first or last number become null.
QJsonObject reportJson(const Report& report) {
    QJsonObject o = figuresJson(report.totals);
    o.insert(QStringLiteral("by"), report.by);
    o.insert(QStringLiteral("since"), orNull(report.since));
    o.insert(QStringLiteral("until"), orNull(report.until));
    QJsonArray groups;
    for (const ReportGroup& g : report.groups) {
        QJsonObject group = figuresJson(g.figures);
        group.insert(QStringLiteral("name"), g.name);
        groups.append(group);
    }
    o.insert(QStringLiteral("groups"), groups);
    QJsonArray failures;
    for (const ReportFailure& f : report.failures) {
        failures.append(QJsonObject{{"step", f.step}, {"reason", f.reason}, {"count", f.count}});
    }
    o.insert(QStringLiteral("failures"), failures);
    o.insert(QStringLiteral("numbers"), QJsonObject{{"count", report.numbers},
                                                    {"first", orNull(report.firstNumber)},
                                                    {"last", orNull(report.lastNumber)}});
    QJsonArray gaps;
    for (const ReportGap& g : report.gaps) {
        gaps.append(QJsonObject{
            {"from", g.from}, {"to", g.to}, {"count", g.count}, {"station", g.station}});
    }
    o.insert(QStringLiteral("gaps"), gaps);
    QJsonArray duplicated;
    for (const ReportDuplicate& d : report.duplicated) {
        duplicated.append(QJsonObject{{"number", d.number}, {"records", d.records}});
    }
    o.insert(QStringLiteral("duplicated"), duplicated);
    return o;
}

// Plain text: a summary line, the range when one is set, a table of groups, then failures,
// numbers, gaps and duplicated numbers.
QString reportTable(const Report& report) {
    const ReportFigures& t = report.totals;
    QString out = QStringLiteral("report: %1 boards, %2 passed, %3 failed; first-pass yield %4")
                      .arg(t.boards)
                      .arg(t.passed)
                      .arg(t.failed)
                      .arg(yieldText(t));
    // Mean and longest appear only when some record was timed.
    if (t.timed > 0) {
        out += QStringLiteral("; mean %1 s, longest %2 s")
                   .arg(secondsText(t, t.meanSeconds), secondsText(t, t.longestSeconds));
    }
    out += QLatin1Char('\n');
    if (!report.since.isEmpty() || !report.until.isEmpty()) {
        out += QStringLiteral("finished from %1 until %2\n")
                   .arg(report.since.isEmpty() ? QStringLiteral("the first") : report.since,
                        report.until.isEmpty() ? QStringLiteral("the last") : report.until);
    }
    // The name column is at least 16 wide and widens to the `by` header or the longest group name;
    // figures are right-justified in 8, which widens for a longer figure but never cuts it.
    int nameWidth = qMax(kTableNameWidth, report.by.size());
    for (const ReportGroup& g : report.groups) {
        nameWidth = qMax(nameWidth, g.name.size());
    }
    const auto line = [nameWidth](const QString& name, const QStringList& figures) {
        QString l = name.leftJustified(nameWidth);
        for (const QString& f : figures) {
            l += QLatin1Char(' ') + f.rightJustified(kTableFigureWidth);
        }
        return l + QLatin1Char('\n');
    };
    out += QLatin1Char('\n') + line(report.by, {QStringLiteral("boards"), QStringLiteral("passed"),
                                                QStringLiteral("failed"), QStringLiteral("yield"),
                                                QStringLiteral("dup"), QStringLiteral("mean s"),
                                                QStringLiteral("longest")});
    for (const ReportGroup& g : report.groups) {
        const ReportFigures& f = g.figures;
        // A group with an empty name, such as records with no station, shows as "-".
        out += line(g.name.isEmpty() ? QStringLiteral("-") : g.name,
                    {QString::number(f.boards), QString::number(f.passed),
                     QString::number(f.failed), yieldText(f), QString::number(f.duplicates),
                     secondsText(f, f.meanSeconds), secondsText(f, f.longestSeconds)});
    }
    if (!report.failures.isEmpty()) {
        out += QStringLiteral("\nfailures:\n");
        for (const ReportFailure& f : report.failures) {
            out += QStringLiteral("  %1 x %2: %3\n")
                       .arg(f.count)
                       .arg(f.step, f.reason.isEmpty() ? QStringLiteral("(no reason)") : f.reason);
        }
    }
    // The number range is printed only when some number was used.
    out += report.numbers == 0 ? QStringLiteral("\nnumbers: none\n")
                               : QStringLiteral("\nnumbers: %1 used, %2 to %3\n")
                                     .arg(report.numbers)
                                     .arg(report.firstNumber, report.lastNumber);
    // Gaps from the database name the station whose block holds them; gaps from records show none.
    for (const ReportGap& g : report.gaps) {
        out += QStringLiteral("  gap: %1 to %2 (%3)%4\n")
                   .arg(g.from, g.to)
                   .arg(g.count)
                   .arg(g.station.isEmpty() ? QString() : QStringLiteral(", held by ") + g.station);
    }
    for (const ReportDuplicate& d : report.duplicated) {
        out += QStringLiteral("  on two boards: %1 (%2 records)\n").arg(d.number).arg(d.records);
    }
    return out;
}

// A header row naming the group column after `by`, a row per group, then a total with an empty
// name.
QString reportCsv(const Report& report) {
    QStringList header{QStringLiteral("row"), report.by};
    header << QStringLiteral("boards") << QStringLiteral("passed") << QStringLiteral("failed")
           << QStringLiteral("distinct_boards") << QStringLiteral("first_pass")
           << QStringLiteral("first_pass_yield") << QStringLiteral("duplicates")
           << QStringLiteral("mean_seconds") << QStringLiteral("longest_seconds");
    QString out = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    // Only the name goes through csvField; the figures are plain numbers or empty.
    const auto row = [&out](const QString& kind, const QString& name, const ReportFigures& f) {
        QStringList fields{kind, csvField(name)};
        fields << csvFigures(f);
        out += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    };
    for (const ReportGroup& g : report.groups) {
        row(QStringLiteral("group"), g.name, g.figures);
    }
    row(QStringLiteral("total"), QString(), report.totals);
    return out;
}
