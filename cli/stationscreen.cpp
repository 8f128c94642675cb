// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/stationscreen.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>

#include "station/engine/stationengine.h"

namespace {
constexpr int kTickMs = 1000;   // seconds on the table move on
constexpr int kRedrawMs = 100;  // at most ten redraws a second
constexpr int kColumns = 140;   // a table line is cut here so it never wraps
constexpr double kSecondsPerHour = 3600.0;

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
    for (const QJsonValue& v : record.value(QStringLiteral("steps")).toArray()) {
        if (!v.toObject().value(QStringLiteral("ok")).toBool()) {
            return v.toObject().value(QStringLiteral("command")).toString();
        }
    }
    return record.value(QStringLiteral("chip")).isNull() ? QStringLiteral("open")
                                                         : QStringLiteral("check");
}
}  // namespace

StationScreen::StationScreen(StationEngine& engine, Mode mode, QObject* parent)
    : QObject(parent), engine_(engine), mode_(mode) {
    since_.start();
    connect(&engine, &StationEngine::boardStarted, this, [this](const QString& slot) {
        Row& row = rows_[slot];
        row = Row();
        row.state = QStringLiteral("starting");
        row.clock.start();
        row.serialNumber = engine_.serialNumber(slot);
        event(slot, QStringLiteral("plug"),
              row.serialNumber.isEmpty() ? QJsonObject()
                                         : QJsonObject{{"serial_number", row.serialNumber}},
              row.serialNumber.isEmpty()
                  ? QStringLiteral("plugged")
                  : QStringLiteral("plugged, serial number ") + row.serialNumber);
    });
    connect(
        &engine, &StationEngine::boardIdentified, this,
        [this](const QString& slot, const QString& chip) {
            rows_[slot].chip = chip;
            event(slot, QStringLiteral("chip"), {{"chip", chip}}, QStringLiteral("chip ") + chip);
        });
    connect(&engine, &StationEngine::stepStarted, this,
            [this](const QString& slot, int index, int count, const QString& command) {
                Row& row = rows_[slot];
                row.state =
                    QStringLiteral("step %1 of %2 %3").arg(index + 1).arg(count).arg(command);
                row.percent = -1;
                event(slot, QStringLiteral("step"),
                      {{"index", index + 1}, {"of", count}, {"command", command}},
                      QStringLiteral("step %1 of %2: %3").arg(index + 1).arg(count).arg(command));
            });
    connect(&engine, &StationEngine::progress, this, [this](const QString& slot, int percent) {
        rows_[slot].percent = percent;
        if (mode_ == Mode::Table) {
            schedule();
        } else if (mode_ == Mode::Json) {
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
        Row& row = rows_[slot];
        if (row.seconds >= 0) {
            row = Row();  // the operator took it out: the slot waits for the next board
            row.state = QStringLiteral("waiting");
        } else {
            row.state = QStringLiteral("unplugged");
            row.percent = -1;
        }
        event(slot, QStringLiteral("unplug"), {}, QStringLiteral("unplugged"));
    });
    connect(&engine, &StationEngine::boardIgnored, this,
            [this](const QString& slot, const QString& why) {
                event(slot, QStringLiteral("ignored"), {{"why", why}},
                      QStringLiteral("left alone: ") + why);
            });
    connect(&engine, &StationEngine::problem, this, &StationScreen::note);
    if (mode_ == Mode::Table) {
        tick_.setInterval(kTickMs);
        connect(&tick_, &QTimer::timeout, this, &StationScreen::schedule);
        tick_.start();
        redraw_.setSingleShot(true);
        redraw_.setInterval(kRedrawMs);
        connect(&redraw_, &QTimer::timeout, this, &StationScreen::redraw);
        redraw();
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
            put(stdout, QStringLiteral("%1 %2: %3\n").arg(timeOfDay(), slot, line).toLocal8Bit());
            break;
        case Mode::Table:
            schedule();
            break;
    }
}

void StationScreen::finished(const QJsonObject& r) {
    const bool ok = r.value(QStringLiteral("ok")).toBool();
    totalSeconds_ += r.value(QStringLiteral("seconds")).toDouble();
    longestSeconds_ = qMax(longestSeconds_, r.value(QStringLiteral("seconds")).toDouble());
    if (!ok) {
        ++failures_[failedStep(r) + QStringLiteral(": ") +
                    r.value(QStringLiteral("reason")).toString()];
    }
    (ok ? passed_ : failed_)++;
    const QString slot = r.value(QStringLiteral("slot")).toString();
    const QString chip = r.value(QStringLiteral("chip")).toString();
    const double seconds = r.value(QStringLiteral("seconds")).toDouble();
    const QString verdict =
        ok ? QStringLiteral("PASS")
           : QStringLiteral("FAIL: ") + r.value(QStringLiteral("reason")).toString();
    if (mode_ == Mode::Json) {
        QJsonObject o = r;
        o.insert(QStringLiteral("event"), QStringLiteral("record"));
        put(stdout, QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    } else if (mode_ == Mode::Lines) {
        put(stdout,
            QStringLiteral("%1 %2: %3 %4 %5 s\n")
                .arg(timeOfDay(), slot, verdict, chip.isEmpty() ? QStringLiteral("-") : chip)
                .arg(seconds, 0, 'f', 1)
                .toLocal8Bit());
    }
    // A board pulled while it ran keeps its FAIL until the next board comes into its slot.
    Row& row = rows_[slot];
    const bool gone = row.state == QLatin1String("unplugged");
    row.state = verdict + (gone ? QStringLiteral(" (unplugged)") : QString());
    row.percent = -1;
    row.chip = chip;
    row.seconds = gone ? -2 : seconds;  // -2: done and out
    row.doneSeconds = seconds;
    if (mode_ == Mode::Table) {
        schedule();
    }
}

void StationScreen::note(const QString& text) {
    if (mode_ == Mode::Json) {
        put(stdout, QJsonDocument(QJsonObject{{"event", "station"}, {"text", text}})
                            .toJson(QJsonDocument::Compact) +
                        '\n');
        return;
    }
    clearTable();
    put(stderr, (QStringLiteral("station: ") + text + QLatin1Char('\n')).toLocal8Bit());
    if (mode_ == Mode::Table) {
        redraw();
    }
}

QString StationScreen::counters() const {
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
    if (mode_ == Mode::Table && !redraw_.isActive()) {
        redraw_.start();
    }
}

void StationScreen::clearTable() {
    if (drawn_ > 0) {
        put(stdout, QStringLiteral("\r\x1b[%1A\x1b[J").arg(drawn_).toLatin1());
        drawn_ = 0;
    }
}

void StationScreen::redraw() {
    int width = 4;
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        width = qMax(width, it.key().size());
    }
    QStringList lines{counters(), QStringLiteral("%1  %2  %3  %4")
                                      .arg(QStringLiteral("SLOT"), -width)
                                      .arg(QStringLiteral("CHIP"), -7)
                                      .arg(QStringLiteral("SECONDS"), 7)
                                      .arg(QStringLiteral("STATE"))};
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        const Row& row = it.value();
        const double seconds = row.doneSeconds >= 0  ? row.doneSeconds
                               : row.clock.isValid() ? double(row.clock.elapsed()) / 1000.0
                                                     : -1;
        lines << QStringLiteral("%1  %2  %3  %4")
                     .arg(it.key(), -width)
                     .arg(row.chip.isEmpty() ? QStringLiteral("-") : row.chip, -7)
                     .arg(seconds < 0 ? QStringLiteral("-") : QString::number(seconds, 'f', 0), 7)
                     .arg((row.serialNumber.isEmpty() ? QString() : row.serialNumber + "  ") +
                          (row.percent < 0
                               ? row.state
                               : QStringLiteral("%1 %2 %").arg(row.state).arg(row.percent)));
    }
    if (rows_.isEmpty()) {
        lines << QStringLiteral("(waiting for boards)");
    }
    QString block;
    for (const QString& line : lines) {
        block += line.left(kColumns) + QLatin1Char('\n');
    }
    clearTable();
    put(stdout, block.toLocal8Bit());
    drawn_ = lines.size();
}

int StationScreen::summary() {
    tick_.stop();
    redraw_.stop();
    const QMap<QString, int>& failures = failures_;
    const double longest = longestSeconds_;
    const int boards = passed_ + failed_;
    const double mean = boards == 0 ? 0 : totalSeconds_ / boards;
    const int code = (failed_ == 0 && engine_.recordErrors() == 0) ? 0 : 1;
    if (mode_ == Mode::Json) {
        QJsonObject byReason;
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            byReason.insert(it.key(), it.value());
        }
        put(stdout, QJsonDocument(QJsonObject{{"event", "summary"},
                                              {"passed", passed_},
                                              {"failed", failed_},
                                              {"failures", byReason},
                                              {"mean_seconds", qRound(mean * 1000) / 1000.0},
                                              {"longest_seconds", longest},
                                              {"code", code}})
                            .toJson(QJsonDocument::Compact) +
                        '\n');
        return code;
    }
    clearTable();
    QString text =
        QStringLiteral("station: %1 boards, %2 passed, %3 failed; mean %4 s, longest %5 s\n")
            .arg(passed_ + failed_)
            .arg(passed_)
            .arg(failed_)
            .arg(mean, 0, 'f', 1)
            .arg(longest, 0, 'f', 1);
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        text += QStringLiteral("  %1 x %2\n").arg(it.value()).arg(it.key());
    }
    put(stdout, text.toLocal8Bit());
    return code;
}
