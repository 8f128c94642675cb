// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/stationscreen.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>

#include "station/engine/stationengine.h"

namespace {
// In table mode a schedule every second keeps running boards' elapsed seconds moving even when the
// engine sends nothing.
constexpr int kTickMs = 1000;   // seconds on the table move on
constexpr int kRedrawMs = 100;  // at most ten redraws a second
constexpr int kColumns = 140;   // the table's width where the terminal does not say
constexpr double kSecondsPerHour = 3600.0;
// These ANSI escape sequences reach the terminal only through redraw, which runs in table mode
// only.
const char* const kFailureColour = "\x1b[31m";  // a row that did not pass
const char* const kPlainColour = "\x1b[0m";

// Each write is flushed so every event or table frame reaches a pipe at once rather than waiting
// in a buffer.
void put(FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString timeOfDay() {
    return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss"));
}

// The step a failed record failed in: its first step not ok; before any, "open" when no chip
// was identified, else "check" (a step the chip does not offer).
QString failedStep(const QJsonObject& record) {
    // A step without an "ok" field reads as false and counts as failed. Example: steps erase(ok)
    // then write(not ok) give "write".
    for (const QJsonValue& v : record.value(QStringLiteral("steps")).toArray()) {
        if (!v.toObject().value(QStringLiteral("ok")).toBool()) {
            return v.toObject().value(QStringLiteral("command")).toString();
        }
    }
    // isNull is true only for a JSON null. A record with no "chip" key at all yields "check", not
    // "open".
    return record.value(QStringLiteral("chip")).isNull() ? QStringLiteral("open")
                                                         : QStringLiteral("check");
}

// A finished board's verdict in words.
QString verdictText(const SlotState& s) {
    switch (s.result) {
        case SlotState::Result::Pass:
            return QStringLiteral("PASS");
        case SlotState::Result::Fail:
            return QStringLiteral("FAIL: ") + s.reason;
        case SlotState::Result::NotRecorded:
            return QStringLiteral("NOT RECORDED: ") + s.reason;
        // None yields an empty string, so a Done row with no result shows only its presence
        // suffix.
        case SlotState::Result::None:
            break;
    }
    return QString();
}

// A slot's STATE column.
QString stateText(const SlotState& s) {
    switch (s.phase) {
        case SlotState::Phase::Waiting:
            return s.reason.isEmpty() ? QStringLiteral("waiting")
                                      : QStringLiteral("waiting: ") + s.reason;
        case SlotState::Phase::Running: {
            if (s.presence == SlotState::Presence::Unplugged) {
                return QStringLiteral("unplugged");
            }
            // Example: step 2 of 5 "write" at 40 percent gives "step 2 of 5 write 40 %". A
            // negative percent means none is known, so it is left off.
            const QString text =
                s.step == 0
                    ? QStringLiteral("starting")
                    : QStringLiteral("step %1 of %2 %3").arg(s.step).arg(s.steps).arg(s.command);
            return s.percent < 0 ? text : QStringLiteral("%1 %2 %").arg(text).arg(s.percent);
        }
        case SlotState::Phase::Done:
            break;
    }
    // A board pulled while it ran, or taken out after its end, keeps its result until the
    // next board comes into its slot.
    return verdictText(s) +
           (s.presence == SlotState::Presence::Unplugged ? QStringLiteral(" (unplugged)")
            : s.presence == SlotState::Presence::Removed ? QStringLiteral(" (removed)")
                                                         : QString());
}
}  // namespace

// The width starts at 140 columns until setColumns hears from the terminal. since_ starts here and
// is the time base of the boards-per-hour rate.
StationScreen::StationScreen(StationEngine& engine, Mode mode, QObject* parent)
    : QObject(parent), engine_(engine), mode_(mode), columns_(kColumns) {
    since_.start();
    connect(&engine, &StationEngine::slotChanged, this, [this](const SlotState& state) {
        // Rows are keyed by slot name, so the QMap orders the table alphabetically by slot. A
        // slot's row is replaced on each change and never removed.
        rows_[state.slot] = state;
        schedule();
    });
    connect(&engine, &StationEngine::boardStarted, this, [this](const QString& slot) {
        const QString number = engine_.serialNumber(slot);
        event(slot, QStringLiteral("plug"),
              number.isEmpty() ? QJsonObject() : QJsonObject{{"serial_number", number}},
              number.isEmpty() ? QStringLiteral("plugged")
                               : QStringLiteral("plugged, serial number ") + number);
    });
    connect(
        &engine, &StationEngine::boardIdentified, this,
        [this](const QString& slot, const QString& chip) {
            event(slot, QStringLiteral("chip"), {{"chip", chip}}, QStringLiteral("chip ") + chip);
        });
    connect(&engine, &StationEngine::stepStarted, this,
            [this](const QString& slot, int index, int count, const QString& command) {
                // The engine's index counts from zero and is shown from one, so index 0 of 3
                // prints "step 1 of 3".
                event(slot, QStringLiteral("step"),
                      {{"index", index + 1}, {"of", count}, {"command", command}},
                      QStringLiteral("step %1 of %2: %3").arg(index + 1).arg(count).arg(command));
            });
    connect(&engine, &StationEngine::progress, this, [this](const QString& slot, int percent) {
        // Progress and log lines go out only as JSON. The table takes its percent from the slot
        // state instead, and Lines mode omits it.
        if (mode_ == Mode::Json) {
            event(slot, QStringLiteral("progress"), {{"percent", percent}}, QString());
        }
    });
    connect(&engine, &StationEngine::logLine, this,
            [this](const QString& slot, const QString& text) {
                if (mode_ == Mode::Json) {
                    put(stdout,
                        QJsonDocument(QJsonObject{{"event", "log"}, {"slot", slot}, {"text", text}})
                                .toJson(QJsonDocument::Compact) +
                            '\n');
                }
            });
    connect(&engine, &StationEngine::boardError, this,
            [this](const QString& slot, const QString& text) {
                event(slot, QStringLiteral("error"), {{"text", text}},
                      QStringLiteral("error: ") + text);
            });
    connect(&engine, &StationEngine::boardFinished, this, &StationScreen::finished);
    connect(&engine, &StationEngine::boardUnplugged, this, [this](const QString& slot) {
        // The flag comes from the slot's last published state, so it reflects whatever slotChanged
        // delivered before this signal.
        const bool removed =
            rows_.value(slot).presence == SlotState::Presence::Removed;  // after its end
        event(slot, QStringLiteral("unplug"), {{"removed", removed}},
              removed ? QStringLiteral("removed") : QStringLiteral("unplugged"));
    });
    connect(&engine, &StationEngine::boardIgnored, this,
            [this](const QString& slot, const QString& why) {
                event(slot, QStringLiteral("ignored"), {{"why", why}},
                      QStringLiteral("left alone: ") + why);
            });
    connect(&engine, &StationEngine::dbChanged, this, &StationScreen::database);
    connect(&engine, &StationEngine::halted, this, &StationScreen::alarm);
    connect(&engine, &StationEngine::problem, this, &StationScreen::note);
    // The timers exist only for the table. Lines and JSON write as events arrive and never redraw.
    if (mode_ == Mode::Table) {
        tick_.setInterval(kTickMs);
        connect(&tick_, &QTimer::timeout, this, &StationScreen::schedule);
        tick_.start();
        // The single-shot timer merges changes: schedule starts it only when it is idle, so any
        // number of changes within 100 ms give one redraw.
        redraw_.setSingleShot(true);
        redraw_.setInterval(kRedrawMs);
        connect(&redraw_, &QTimer::timeout, this, &StationScreen::redraw);
        // Drawing at once puts the counters and "(waiting for boards)" on screen before the first
        // event.
        redraw();
    }
    // The database line is shown at once for a database already in use, since dbChanged signals
    // emitted before these connections never reach the screen.
    if (engine.dbState().used) {
        database(engine.dbState());
    }
}

// The database's line: in the table, as a line when it comes or goes, every change in JSON.
void StationScreen::database(const DbState& state) {
    // The previous state is kept so Lines mode can tell whether anything worth a line changed.
    const DbState last = db_;
    db_ = state;
    const QString text = dbStateText(state);
    switch (mode_) {
        case Mode::Json: {
            QJsonObject o = dbStateJson(state);
            o.insert(QStringLiteral("event"), QStringLiteral("database"));
            o.insert(QStringLiteral("text"), text);
            put(stdout, QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
            break;
        }
        case Mode::Lines:
            // Lines mode prints on the first report, or when the connection or the last error
            // changes. Other changes, such as the waiting count, print nothing.
            if (!last.used || last.connected != state.connected ||
                last.lastError != state.lastError) {
                put(stdout, QStringLiteral("%1 %2\n").arg(timeOfDay(), text).toLocal8Bit());
            }
            break;
        case Mode::Table:
            schedule();
            break;
    }
}

void StationScreen::event(const QString& slot, const QString& kind, const QJsonObject& fields,
                          const QString& line) {
    switch (mode_) {
        case Mode::Json: {
            QJsonObject o = fields;
            o.insert(QStringLiteral("event"), kind);
            o.insert(QStringLiteral("slot"), slot);
            put(stdout, QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
            break;
        }
        case Mode::Lines:
            // Example line: "12:30:05 port1: chip X".
            put(stdout, QStringLiteral("%1 %2: %3\n").arg(timeOfDay(), slot, line).toLocal8Bit());
            break;
        case Mode::Table:
            schedule();
            break;
    }
}

// The record as it came, for JSON and the summary; its verdict as the slot's state has it.
void StationScreen::finished(const QJsonObject& r) {
    const QString slot = r.value(QStringLiteral("slot")).toString();
    // operator[] inserts a default row for a slot never published, and that row then also shows in
    // the table.
    const SlotState& state = rows_[slot];
    const bool passed = state.result == SlotState::Result::Pass;
    const double seconds = r.value(QStringLiteral("seconds")).toDouble();
    totalSeconds_ += seconds;
    longestSeconds_ = qMax(longestSeconds_, seconds);
    if (!passed) {
        // Unwritten records share one key. Others are keyed by step and reason, such as "write:
        // timeout", so identical failures are counted together.
        ++failures_[state.result == SlotState::Result::NotRecorded
                        ? QStringLiteral("record: not written")
                        : failedStep(r) + QStringLiteral(": ") + state.reason];
    }
    (passed ? passed_ : failed_)++;
    if (mode_ == Mode::Json) {
        QJsonObject o = r;
        o.insert(QStringLiteral("event"), QStringLiteral("record"));
        // Only unwritten records get "recorded": false and "record_error". Passed and failed
        // records carry the engine's fields unchanged.
        if (state.result == SlotState::Result::NotRecorded) {
            o.insert(QStringLiteral("recorded"), false);
            o.insert(QStringLiteral("record_error"), state.reason);
        }
        put(stdout, QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    } else if (mode_ == Mode::Lines) {
        // Example line: "12:30:05 port1: PASS esp 12.3 s", with "-" for an unknown chip.
        put(stdout, QStringLiteral("%1 %2: %3 %4 %5 s\n")
                        .arg(timeOfDay(), slot, verdictText(state),
                             state.chip.isEmpty() ? QStringLiteral("-") : state.chip)
                        .arg(seconds, 0, 'f', 1)
                        .toLocal8Bit());
    }
    schedule();
}

// In JSON mode note writes to stdout as an event, so the alarm is also put on stderr. In the other
// modes note already writes to stderr.
void StationScreen::alarm(const QString& text) {
    if (mode_ == Mode::Json) {
        note(text);
        put(stderr, (QStringLiteral("station: ") + text + QLatin1Char('\n')).toLocal8Bit());
    } else {
        note(text);
    }
}

void StationScreen::note(const QString& text) {
    if (mode_ == Mode::Json) {
        put(stdout, QJsonDocument(QJsonObject{{"event", "station"}, {"text", text}})
                            .toJson(QJsonDocument::Compact) +
                        '\n');
        return;
    }
    // The note's line takes the cleared table's place and the table is redrawn under it, so notes
    // scroll up above the live table. In Lines mode drawn_ is empty and nothing is cleared.
    clearTable();
    put(stderr, (QStringLiteral("station: ") + text + QLatin1Char('\n')).toLocal8Bit());
    if (mode_ == Mode::Table) {
        redraw();
    }
}

QString StationScreen::counters() const {
    // Example: 30 boards in 30 minutes give hours 0.5 and a rate of 60 boards/h. At zero elapsed
    // hours the rate shows 0.
    const double hours = double(since_.elapsed()) / 1000.0 / kSecondsPerHour;
    const int boards = passed_ + failed_;
    const QString serials = serialCountersText(engine_.serials());
    return QStringLiteral("passed %1  failed %2  %3 boards/h%4%5")
        .arg(passed_)
        .arg(failed_)
        .arg(hours > 0 ? qRound(boards / hours) : 0)
        .arg(serials.isEmpty() ? QString() : QStringLiteral("  serial: ") + serials)
        .arg(engine_.taking() ? QString() : QStringLiteral("  (not taking boards)"));
}

void StationScreen::schedule() {
    // Outside table mode this does nothing. Inside it, a pending redraw is left alone rather than
    // restarted.
    if (mode_ == Mode::Table && !redraw_.isActive()) {
        redraw_.start();
    }
}

void StationScreen::setColumns(int columns) {
    if (columns > 0 && columns != columns_) {
        // The old lines may have wrapped at the new width: clear below the table's top.
        columns_ = columns;
        schedule();
    }
}

void StationScreen::clearTable() {
    // A terminal made narrower since may have folded each line over several rows.
    int rows = 0;
    for (const int width : drawn_) {
        // Ceiling division: a 150-character line on an 80-column terminal fills 2 rows, and an
        // empty line still fills 1.
        rows += qMax(1, (width + columns_ - 1) / columns_);
    }
    drawn_.clear();
    if (rows > 0) {
        // Carriage return, cursor up that many rows, then erase to the end of the screen.
        put(stdout, QStringLiteral("\r\x1b[%1A\x1b[J").arg(rows).toLatin1());
    }
}

void StationScreen::redraw() {
    // The SLOT column is at least 4 wide, the heading's length, and grows to the longest slot
    // name. A negative field width left-aligns.
    int width = 4;
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        width = qMax(width, it.key().size());
    }
    QStringList lines{counters()};
    // One flag per line in lines. value(i) past the end gives false, which covers the "(waiting
    // for boards)" line.
    QVector<bool> failing{false};  // the counters
    if (db_.used) {
        lines << dbStateText(db_);
        failing << !db_.connected;
    }
    lines << QStringLiteral("%1  %2  %3  %4")
                 .arg(QStringLiteral("SLOT"), -width)
                 .arg(QStringLiteral("CHIP"), -7)
                 .arg(QStringLiteral("SECONDS"), 7)
                 .arg(QStringLiteral("STATE"));
    failing << false;  // the heading
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        const SlotState& row = it.value();
        // Done rows show their final seconds and running rows their live clock. -1 stands for no
        // known time and prints "-".
        const double seconds = row.phase == SlotState::Phase::Done ? row.seconds
                               : row.phase == SlotState::Phase::Running && row.clock.isValid()
                                   ? double(row.clock.elapsed()) / 1000.0
                                   : -1;
        lines << QStringLiteral("%1  %2  %3  %4")
                     .arg(it.key(), -width)
                     .arg(row.chip.isEmpty() ? QStringLiteral("-") : row.chip, -7)
                     .arg(seconds < 0 ? QStringLiteral("-") : QString::number(seconds, 'f', 0), 7)
                     .arg((row.number.isEmpty() ? QString() : row.number + QStringLiteral("  ")) +
                          stateText(row));
        // Only a finished row whose result is not Pass is coloured red. Running rows never are.
        failing << (row.phase == SlotState::Phase::Done && row.result != SlotState::Result::Pass);
    }
    if (rows_.isEmpty()) {
        lines << QStringLiteral("(waiting for boards)");
    }
    QString block;
    QVector<int> widths;
    // Each line is cut to one column less than the terminal, so 80 columns keep 79 characters;
    // qMax keeps at least one. The cut widths go to drawn_ so the next clear knows how far to move
    // up.
    for (int i = 0; i < lines.size(); ++i) {
        // One column short: a full line puts some terminals' cursor on the next one.
        const QString line = lines.at(i).left(qMax(1, columns_ - 1));
        widths << line.size();
        block += failing.value(i)
                     ? QLatin1String(kFailureColour) + line + QLatin1String(kPlainColour)
                     : line;
        block += QLatin1Char('\n');
    }
    clearTable();
    put(stdout, block.toLocal8Bit());
    drawn_ = widths;
}

int StationScreen::summary() {
    tick_.stop();
    redraw_.stop();
    const QMap<QString, int>& failures = failures_;
    const double longest = longestSeconds_;
    const int boards = passed_ + failed_;
    const double mean = boards == 0 ? 0 : totalSeconds_ / boards;
    // Passes alone are not enough: any record the engine failed to write also makes the status 1.
    const int code = (failed_ == 0 && engine_.recordErrors() == 0) ? 0 : 1;
    if (mode_ == Mode::Json) {
        QJsonObject byReason;
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            byReason.insert(it.key(), it.value());
        }
        // The mean is rounded to three decimals, so 12.34567 becomes 12.346.
        QJsonObject summary{{"event", "summary"},
                            {"passed", passed_},
                            {"failed", failed_},
                            {"failures", byReason},
                            {"mean_seconds", qRound(mean * 1000) / 1000.0},
                            {"longest_seconds", longest},
                            {"code", code}};
        if (db_.used) {
            summary.insert(QStringLiteral("database_waiting"), db_.waiting);
        }
        put(stdout, QJsonDocument(summary).toJson(QJsonDocument::Compact) + '\n');
        return code;
    }
    // When the engine halted by itself, the table is drawn once more and drawn_ emptied, so the
    // clearTable below leaves it on screen. Otherwise the table is erased and replaced by the
    // summary.
    if (mode_ == Mode::Table && !engine_.halt().isEmpty()) {
        redraw();  // the rows stay up: what each board in its socket got
        drawn_.clear();
    }
    clearTable();
    QString text =
        QStringLiteral("station: %1 boards, %2 passed, %3 failed; mean %4 s, longest %5 s\n")
            .arg(passed_ + failed_)
            .arg(passed_)
            .arg(failed_)
            .arg(mean, 0, 'f', 1)
            .arg(longest, 0, 'f', 1);
    // Each distinct failure is listed once with its count, for example "  3 x write: timeout", in
    // key order.
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        text += QStringLiteral("  %1 x %2\n").arg(it.value()).arg(it.key());
    }
    if (db_.used) {
        // All records count as in the database only when none wait and no earlier ones are still
        // being checked.
        text += db_.waiting == 0 && !db_.checking
                    ? QStringLiteral("station: every record is in the database\n")
                    : QStringLiteral(
                          "station: %1 record(s) wait for the database%2; they are "
                          "sent at the next start\n")
                          .arg(db_.waiting)
                          .arg(db_.checking ? QStringLiteral(" (earlier ones not yet checked)")
                                            : QString());
    }
    put(stdout, text.toLocal8Bit());
    return code;
}
