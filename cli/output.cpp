// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/output.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// In the plain (not tty) progress output, a line is printed only when percent / 10 rises, so one
// phase prints at most 11 lines (0 % to 100 %).
constexpr int kDecile = 10;      // plain progress lines every 10 %
// Below 200 ms of a phase, the rate and time left are left off, since a rate over so short a span
// would swing widely.
constexpr int kMinRateMs = 200;  // no rate before this much of a phase has passed
constexpr int kReasonLines = 3;  // --quiet: lines of a failed board's last step shown
// In keepReason, a log line starting with this text clears the kept lines, so only lines since the
// last stamp stay.
const QString kPhaseStamp = QStringLiteral("Timer:");  // the window's time stamp opens a step

// Set once the reader of stdout or stderr has gone.
bool stdoutGone = false;
bool stderrGone = false;
// Only stdout records an error number; a failed write to stderr other than a closed pipe is
// dropped.
int stdoutErrno = 0;  // the first failed write to stdout but a closed pipe

// Writes and flushes at once, so nothing waits in a stdio buffer. Once a stream is marked gone,
// every later call returns at once.
void putBytes(FILE* stream, bool* gone, const QByteArray& bytes) {
    if (*gone) {
        return;
    }
    // Cleared first so that an errno left from an earlier call is never taken as the cause of this
    // failure.
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) != size_t(bytes.size()) ||
        std::fflush(stream) != 0) {
        // A closed pipe (EPIPE, SIGPIPE being ignored) or a closed descriptor stays so.
        if (errno == EPIPE || errno == EBADF) {
            *gone = true;
        } else if (stream == stdout && stdoutErrno == 0) {
            // A failure that set no errno is still recorded, as EIO, so stdoutProblem reports it.
            stdoutErrno = errno != 0 ? errno : EIO;
        }
        // Clears the stream's error flag, so a later write is judged on its own result.
        std::clearerr(stream);
    }
}

// Text goes through writeStdout or writeStderr in the local 8-bit encoding, so the closed-pipe
// handling covers every line.
void put(FILE* stream, const QString& line) {
    if (stream == stdout) {
        writeStdout(line.toLocal8Bit());
    } else {
        writeStderr(line.toLocal8Bit());
    }
}

// Example: 1536 gives "1.5 KiB", 2621440 gives "2.5 MiB", and 500.9 gives "500 B" (truncated, not
// rounded).
QString bytesText(double bytes) {
    if (bytes >= 1024.0 * 1024.0) {
        return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
    }
    if (bytes >= 1024.0) {
        return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KiB");
    }
    return QString::number(qint64(bytes)) + QStringLiteral(" B");
}

// Rounds to the nearest second, then writes m:ss with no hours: 125.6 gives "2:06" and 3700 gives
// "61:40".
QString durationText(double seconds) {
    const qint64 s = qint64(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

void writeStdout(const QByteArray& bytes) {
    putBytes(stdout, &stdoutGone, bytes);
}

void writeStderr(const QByteArray& bytes) {
    putBytes(stderr, &stderrGone, bytes);
}

// The text of the first failure recorded by putBytes for stdout; it stays set for the rest of the
// run.
QString stdoutProblem() {
    return stdoutErrno == 0 ? QString() : QString::fromLocal8Bit(std::strerror(stdoutErrno));
}

// Each group of lines appears only when its key is present. A boot_mode of 1 reads as MCU-update
// boot, and any other value as flash boot. A boot_type of 2 reads as update boot, and any other
// value as able to start the application.
QStringList findingLines(const QString& chip, const QJsonObject& d) {
    const auto has = [&d](const char* key) { return d.contains(QLatin1String(key)); };
    const auto text = [&d](const char* key) { return d.value(QLatin1String(key)).toString(); };
    const auto number = [&d](const char* key) { return d.value(QLatin1String(key)).toInt(); };
    QStringList lines;
    if (has("chip_id")) {
        lines << QStringLiteral("chip: %1 (%2)").arg(chip, text("chip_id"));
        lines << QStringLiteral("boot version: %1").arg(text("boot_version"));
    }
    if (has("boot_mode")) {
        lines << QStringLiteral("boot mode: %1 (%2)")
                     .arg(number("boot_mode"))
                     .arg(number("boot_mode") == 1 ? QStringLiteral("MCU-update boot")
                                                   : QStringLiteral("flash boot"));
    }
    if (has("boot_type")) {
        lines << QStringLiteral("boot type: %1 (%2)")
                     .arg(number("boot_type"))
                     .arg(number("boot_type") == 2 ? QStringLiteral("update boot")
                                                   : QStringLiteral("can start the application"));
    }
    if (has("flash_id")) {
        lines << QStringLiteral("flash id: %1").arg(text("flash_id"));
        // A missing flash_size also reads as 0 here. The Flash.ini path shown is resolved against
        // the current working directory.
        if (d.value(QLatin1String("flash_size")).toDouble() == 0) {
            // A worker runs in the same working directory as its parent.
            lines << QStringLiteral("flash part: not in Flash.ini (%1)")
                         .arg(QFileInfo(QStringLiteral("Flash.ini")).absoluteFilePath());
        } else {
            lines << QStringLiteral("flash size: %1")
                         .arg(qint64(d.value(QLatin1String("flash_size")).toDouble()));
            lines << QStringLiteral("flash name: %1").arg(text("flash_name"));
        }
    }
    return lines;
}

// The details are copied first, so the common keys inserted after them win over any details key
// with the same name. The seconds are rounded to milliseconds: 1.23456 gives 1.235. An empty chip
// becomes JSON null.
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

// The inverse of resultJson. A missing or non-numeric code reads as 1, a missing ok as false, and
// a null chip as empty. Every key that is not one of the seven common ones goes back into details.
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

// Clears using the old line count, then redraws with the new width.
void Output::setColumns(int columns) {
    clearLive();
    mode_.columns = columns;
    drawLive();
}

// Opened for append, so an existing log keeps its earlier runs.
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

// A line of one board carries its port; a line about the whole run carries none.
QString Output::prefix(const QString& port) const {
    // With one board, no line carries a port.
    return mode_.multi && !port.isEmpty() ? port + QStringLiteral(": ") : QString();
}

// The live block is removed before the line and redrawn after it, so the progress lines always
// stay below the printed text.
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

// Each line gets a local timestamp with milliseconds, then the port if there is one.
void Output::writeLogFile(const QString& port, const QString& line) {
    if (!logFile_.isOpen()) {
        return;
    }
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    const QString who = port.isEmpty() ? QString() : port + QLatin1Char(' ');
    const QByteArray bytes = (stamp + QLatin1Char(' ') + who + line + QLatin1Char('\n')).toUtf8();
    if (logFile_.write(bytes) != bytes.size() || !logFile_.flush()) {
        // Said once; the board's work matters more than its record.
        const QString why = logFile_.errorString();
        // Closing the file first makes every later call return at the isOpen check, so the warning
        // is given only once.
        logFile_.close();
        writeErr(QStringLiteral("kvzazo-cli: warning: cannot write the log file %1 (%2); going "
                                "on without it")
                     .arg(logFile_.fileName(), why));
    }
}

// A carriage return, then the cursor moves up drawn_ lines and the screen is erased from there:
// with 3 lines drawn this is "\r\x1b[3A\x1b[J". This works because each drawn line ends in a
// newline.
void Output::clearLive() {
    if (drawn_ > 0) {
        put(stdout, QStringLiteral("\r\x1b[%1A\x1b[J").arg(drawn_));
        drawn_ = 0;
    }
}

// Adds to drawn_ without resetting it, so each caller clears first and drawn_ starts from zero.
void Output::drawLive() {
    if (!mode_.tty || mode_.json || mode_.quiet || live_.isEmpty()) {
        return;
    }
    // Short of the last column, so that no terminal wraps a line and the count stays true.
    const int width = qMax(1, mode_.columns - 1);
    QString block;
    // Boards are shown in the order given to setBoards; without that order, in the map's sorted
    // port order. A board with no live line yet is skipped.
    for (const QString& port : boards_.isEmpty() ? live_.keys() : boards_) {
        if (live_.contains(port)) {
            block += live_.value(port).line.left(width) + QLatin1Char('\n');
            ++drawn_;
        }
    }
    put(stdout, block);
}

// Every log line goes to the log file. Beyond that, it becomes a JSON event, a printed line, or
// (with --quiet) a kept reason.
void Output::log(const QString& port, const QString& text) {
    writeLogFile(port, text);
    if (mode_.json) {
        emitJson({{"port", port}, {"event", "log"}, {"text", text}});
    } else if (!mode_.quiet) {
        writeOut(prefix(port) + text);
    } else {
        keepReason(port, text);
    }
}

// The lines of a board's last step (since the window's last time stamp), the last few of
// them: what --quiet shows when the board fails.
void Output::keepReason(const QString& port, const QString& text) {
    QStringList& lines = reasons_[port];
    if (text.startsWith(kPhaseStamp)) {
        lines.clear();
    } else if (!text.trimmed().isEmpty()) {
        // Blank lines are not kept. Only the newest three remain: after a, b, c, d the list is b,
        // c, d.
        lines << text;
        if (lines.size() > kReasonLines) {
            lines.removeFirst();
        }
    }
}

// A phase starts at the first call for a port, or whenever the percent drops. The rate counts
// bytes from the phase's start. Example: 200 KiB in 1000 ms gives "200.0 KiB/s", and 800 KiB to go
// gives "0:04 left".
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
    // done > startBytes keeps the rate above zero, so the time-left division never divides by
    // zero.
    if (ms >= kMinRateMs && done > l.startBytes) {
        const double rate = double(done - l.startBytes) * 1000.0 / double(ms);
        line += QStringLiteral(" %1/s").arg(bytesText(rate));
        if (total > done) {
            line += QStringLiteral(" %1 left").arg(durationText(double(total - done) / rate));
        }
    }
    l.line = line;
    // A tty redraws the whole block. Otherwise, for percents 0, 3, 12, 19, 25 in one phase, lines
    // print at 0, 12 and 25.
    if (mode_.tty) {
        clearLive();
        drawLive();
    } else if (percent / kDecile > l.lastDecile) {
        l.lastDecile = percent / kDecile;
        put(stdout, line + QLatin1Char('\n'));
    }
}

// The port, event and text keys are inserted after the fields, so they replace any fields of the
// same name.
void Output::error(const QString& port, const QString& text, const QJsonObject& fields) {
    writeLogFile(port, QStringLiteral("error: ") + text);
    if (mode_.json) {
        QJsonObject o = fields;
        o.insert(QStringLiteral("port"), port);
        o.insert(QStringLiteral("event"), QStringLiteral("error"));
        o.insert(QStringLiteral("text"), text);
        emitJson(o);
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
    // In multi mode, findings come from the result's details. In JSON mode they reach only the log
    // file here, since the result event carries them.
    if (mode_.multi) {
        // A worker's findings come with its result; one board prints them itself.
        for (const QString& found : findingLines(r.chip, r.details)) {
            writeLogFile(r.port, found);
            if (!mode_.json) {
                writeOut(prefix(r.port) + found);
            }
        }
    }
    // A board that failed under --quiet shows its kept lines, up to three, before the result.
    if (mode_.quiet && !mode_.json && !r.ok) {
        for (const QString& why : reasons_.value(r.port)) {
            writeOut(prefix(r.port) + why);
        }
    }
    writeLogFile(r.port, line);
    if (mode_.json) {
        if (!mode_.multi) {
            emitJson(resultJson(r));  // with several, the summary writes them all, last
        }
        return;
    }
    // A board has a live entry only if it reported progress. Its live line becomes the result
    // line, so the tty block keeps the outcome in place.
    if (live_.contains(r.port)) {
        live_[r.port].line = prefix(r.port) + line;
    }
    if (!mode_.multi) {
        // With one board, the live block is taken down for good, and the result is printed as a
        // plain line.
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

// Negative widths left-align. The port column is at least the width of "PORT": for ports "COM3"
// and "/dev/ttyUSB0" it is 12. Lines go through put, not writeOut, since the live block has been
// cleared and emptied.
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

// Compact JSON with a newline: one event per line.
void Output::emitJson(const QJsonObject& object) {
    writeStdout(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void Output::text(const QString& line) {
    writeLogFile(QString(), line);
    if (!mode_.json) {
        writeOut(line);
    }
}

// Dispatches on "event". From an error event, only "stopping" is kept as a field. An unknown event
// returns false and leaves *result untouched.
bool Output::replay(const QJsonObject& e, BoardResult* result) {
    const QString port = e.value(QStringLiteral("port")).toString();
    const QString event = e.value(QStringLiteral("event")).toString();
    if (event == QLatin1String("log")) {
        log(port, e.value(QStringLiteral("text")).toString());
    } else if (event == QLatin1String("error")) {
        QJsonObject fields;
        if (e.value(QStringLiteral("stopping")).toBool()) {
            fields.insert(QStringLiteral("stopping"), true);
        }
        error(port, e.value(QStringLiteral("text")).toString(), fields);
    } else if (event == QLatin1String("progress")) {
        progress(port, e.value(QStringLiteral("percent")).toInt(),
                 qint64(e.value(QStringLiteral("bytes")).toDouble()),
                 qint64(e.value(QStringLiteral("total")).toDouble()));
    } else if (event == QLatin1String("result")) {
        *result = resultFromJson(e);
        // this-> is needed because the parameter named result hides the member function.
        this->result(*result);
    } else {
        return false;
    }
    return true;
}
