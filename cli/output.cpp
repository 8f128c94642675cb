// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/output.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <cstdio>

namespace {
constexpr int kDecile = 10;          // plain progress lines every 10 %
constexpr int kMinRateMs = 200;      // no rate before this much of a phase has passed
constexpr int kStatusColumns = 140;  // a live line is cut here so it never wraps

void putBytes(FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void put(FILE* stream, const QString& line) {
    putBytes(stream, line.toLocal8Bit());
}

QString bytesText(double bytes) {
    if (bytes >= 1024.0 * 1024.0) {
        return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
    }
    if (bytes >= 1024.0) {
        return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KiB");
    }
    return QString::number(qint64(bytes)) + QStringLiteral(" B");
}

QString durationText(double seconds) {
    const qint64 s = qint64(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

QJsonObject resultJson(const BoardResult& r) {
    QJsonObject o = r.details;
    o.insert(QStringLiteral("port"), r.port);
    o.insert(QStringLiteral("event"), QStringLiteral("result"));
    o.insert(QStringLiteral("command"), r.command);
    o.insert(QStringLiteral("ok"), r.ok);
    o.insert(QStringLiteral("code"), r.code);
    o.insert(QStringLiteral("chip"), r.chip.isEmpty() ? QJsonValue() : QJsonValue(r.chip));
    o.insert(QStringLiteral("seconds"), qRound(r.seconds * 1000.0) / 1000.0);
    return o;
}

BoardResult resultFromJson(const QJsonObject& o) {
    BoardResult r;
    r.port = o.value(QStringLiteral("port")).toString();
    r.command = o.value(QStringLiteral("command")).toString();
    r.ok = o.value(QStringLiteral("ok")).toBool();
    r.code = o.value(QStringLiteral("code")).toInt(1);
    r.chip = o.value(QStringLiteral("chip")).toString();
    r.seconds = o.value(QStringLiteral("seconds")).toDouble();
    for (auto it = o.begin(); it != o.end(); ++it) {
        static const QStringList kCommon{"port", "event", "command", "ok",
                                         "code", "chip",  "seconds"};
        if (!kCommon.contains(it.key())) {
            r.details.insert(it.key(), it.value());
        }
    }
    return r;
}

Output::Output(const Mode& mode) : mode_(mode) {}

bool Output::openLog(const QString& path, QString* error) {
    logFile_.setFileName(path);
    if (!logFile_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        *error =
            QStringLiteral("cannot write the log file %1: %2").arg(path, logFile_.errorString());
        return false;
    }
    return true;
}

void Output::setBoards(const QStringList& ports) {
    boards_ = ports;
}

QString Output::prefix(const QString& port) const {
    return mode_.multi ? port + QStringLiteral(": ") : QString();
}

void Output::writeOut(const QString& line) {
    clearLive();
    put(stdout, line + QLatin1Char('\n'));
    drawLive();
}

void Output::writeErr(const QString& line) {
    clearLive();
    put(stderr, line + QLatin1Char('\n'));
    drawLive();
}

void Output::writeLogFile(const QString& port, const QString& line) {
    if (!logFile_.isOpen()) {
        return;
    }
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    const QString who = port.isEmpty() ? QString() : port + QLatin1Char(' ');
    logFile_.write((stamp + QLatin1Char(' ') + who + line + QLatin1Char('\n')).toUtf8());
    logFile_.flush();
}

void Output::clearLive() {
    if (drawn_ > 0) {
        put(stdout, QStringLiteral("\r\x1b[%1A\x1b[J").arg(drawn_));
        drawn_ = 0;
    }
}

void Output::drawLive() {
    if (!mode_.tty || mode_.json || mode_.quiet || live_.isEmpty()) {
        return;
    }
    QString block;
    for (const QString& port : boards_.isEmpty() ? live_.keys() : boards_) {
        if (live_.contains(port)) {
            block += live_.value(port).line.left(kStatusColumns) + QLatin1Char('\n');
            ++drawn_;
        }
    }
    put(stdout, block);
}

void Output::log(const QString& port, const QString& text) {
    writeLogFile(port, text);
    if (mode_.json) {
        emitJson({{"port", port}, {"event", "log"}, {"text", text}});
    } else if (!mode_.quiet) {
        writeOut(prefix(port) + text);
    }
}

void Output::progress(const QString& port, int percent, qint64 done, qint64 total) {
    if (mode_.json) {
        emitJson({{"port", port},
                  {"event", "progress"},
                  {"percent", percent},
                  {"bytes", double(done)},
                  {"total", double(total)}});
        return;
    }
    if (mode_.quiet) {
        return;
    }
    Live& l = live_[port];
    if (percent < l.lastPercent || !l.phase.isValid()) {
        l.phase.start();  // a new phase (the CRC check after the writing, say)
        l.startBytes = done;
        l.lastDecile = -1;
    }
    l.lastPercent = percent;
    QString line = QStringLiteral("%1progress %2% %3/%4")
                       .arg(prefix(port))
                       .arg(percent, 3)
                       .arg(bytesText(double(done)), bytesText(double(total)));
    const qint64 ms = l.phase.elapsed();
    if (ms >= kMinRateMs && done > l.startBytes) {
        const double rate = double(done - l.startBytes) * 1000.0 / double(ms);
        line += QStringLiteral(" %1/s").arg(bytesText(rate));
        if (total > done) {
            line += QStringLiteral(" %1 left").arg(durationText(double(total - done) / rate));
        }
    }
    l.line = line;
    if (mode_.tty) {
        clearLive();
        drawLive();
    } else if (percent / kDecile > l.lastDecile) {
        l.lastDecile = percent / kDecile;
        put(stdout, line + QLatin1Char('\n'));
    }
}

void Output::error(const QString& port, const QString& text) {
    writeLogFile(port, QStringLiteral("error: ") + text);
    if (mode_.json) {
        emitJson({{"port", port}, {"event", "error"}, {"text", text}});
    } else {
        writeErr(prefix(port) + QStringLiteral("error: ") + text);
    }
}

void Output::result(const BoardResult& r) {
    const QString verdict = r.ok ? QStringLiteral("ok") : QStringLiteral("FAILED");
    const QString line = QStringLiteral("result: %1, exit %2, chip %3, %4 s")
                             .arg(verdict)
                             .arg(r.code)
                             .arg(r.chip.isEmpty() ? QStringLiteral("-") : r.chip)
                             .arg(r.seconds, 0, 'f', 2);
    writeLogFile(r.port, line);
    if (mode_.json && mode_.multi) {
        return;  // the summary writes every board's result, last
    }
    if (mode_.json) {
        emitJson(resultJson(r));
        return;
    }
    if (live_.contains(r.port)) {
        live_[r.port].line = prefix(r.port) + line;
    }
    if (!mode_.multi) {
        clearLive();
        live_.clear();
        writeOut(line);
    } else if (mode_.tty && !mode_.quiet) {
        clearLive();
        drawLive();
    } else if (!mode_.quiet) {
        writeOut(prefix(r.port) + line);
    }
}

void Output::summary(const QList<BoardResult>& results) {
    if (mode_.json) {
        for (const BoardResult& r : results) {
            emitJson(resultJson(r));
        }
        return;
    }
    clearLive();
    live_.clear();
    int width = 4;
    for (const BoardResult& r : results) {
        width = qMax(width, r.port.size());
    }
    QStringList lines;
    lines << QStringLiteral("%1  %2  %3  %4  %5")
                 .arg(QStringLiteral("PORT"), -width)
                 .arg(QStringLiteral("CHIP"), -7)
                 .arg(QStringLiteral("RESULT"), -6)
                 .arg(QStringLiteral("EXIT"), 4)
                 .arg(QStringLiteral("SECONDS"), 8);
    for (const BoardResult& r : results) {
        lines << QStringLiteral("%1  %2  %3  %4  %5")
                     .arg(r.port, -width)
                     .arg(r.chip.isEmpty() ? QStringLiteral("-") : r.chip, -7)
                     .arg(r.ok ? QStringLiteral("ok") : QStringLiteral("FAILED"), -6)
                     .arg(r.code, 4)
                     .arg(r.seconds, 8, 'f', 2);
    }
    for (const QString& line : lines) {
        writeLogFile(QString(), line);
        put(stdout, line + QLatin1Char('\n'));
    }
}

void Output::emitJson(const QJsonObject& object) {
    putBytes(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void Output::text(const QString& line) {
    writeLogFile(QString(), line);
    if (!mode_.json) {
        writeOut(line);
    }
}

bool Output::replay(const QJsonObject& e, BoardResult* result) {
    const QString port = e.value(QStringLiteral("port")).toString();
    const QString event = e.value(QStringLiteral("event")).toString();
    if (event == QLatin1String("log")) {
        log(port, e.value(QStringLiteral("text")).toString());
    } else if (event == QLatin1String("error")) {
        error(port, e.value(QStringLiteral("text")).toString());
    } else if (event == QLatin1String("progress")) {
        progress(port, e.value(QStringLiteral("percent")).toInt(),
                 qint64(e.value(QStringLiteral("bytes")).toDouble()),
                 qint64(e.value(QStringLiteral("total")).toDouble()));
    } else if (event == QLatin1String("result")) {
        *result = resultFromJson(e);
        this->result(*result);
    } else {
        return false;
    }
    return true;
}
