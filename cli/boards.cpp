// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/boards.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <memory>
#include <vector>

#include "cli/interrupt.h"

namespace {
constexpr int kWorkerSilenceMs = 180000;  // longer than any wait of one command
constexpr int kStderrKept = 4096;         // bytes of a worker's stderr kept for its report

// One board's worker process and what it has said.
struct Worker {
    QString port;
    QProcess process;
    QTimer watchdog;
    QByteArray pending;  // an unfinished line
    QByteArray stderrTail;
    QElapsedTimer clock;  // since the worker's start, for a worker that ends without a result
    QString chip;         // from the worker's "chip" event, sent once it identified the board
    // Set either when the output replays a "result" event or by finished() for a worker that gave
    // none. This way every board ends with one result for the summary.
    bool hasResult = false;
    // Set only by the watchdog just before it kills the process. finished() then reports silence
    // rather than a crash, and the board's code becomes kExitDevice.
    bool hung = false;
    BoardResult result;
};
}  // namespace

// A refused image and a run of workers both hand out.summary one BoardResult per port, in the
// order of options.ports.
int runBoards(const Options& options, Output& out) {
    out.setBoards(options.ports);
    if (commandTakesFile(options.command)) {
        const QString problem = imageFileProblem(options.file);
        if (!problem.isEmpty()) {
            // Refused for every board before any worker starts; each board still gets its result.
            out.error(QString(), problem);
            QList<BoardResult> results;
            for (const QString& port : options.ports) {
                BoardResult r;
                r.port = port;
                r.command = options.commandName;
                r.code = kExitUsage;
                results << r;
            }
            out.summary(results);
            return kExitUsage;
        }
    }
    QEventLoop loop;
    // The Workers live behind unique_ptr, so each keeps its address when the vector grows; the
    // connected lambdas hold raw pointers to them.
    std::vector<std::unique_ptr<Worker>> workers;
    int running = 0;

    // Stdout is cut into newline-ended JSON lines; a partial last line waits in pending for the
    // next read. A line that does not parse yields an empty object and is not replayed. Each read
    // restarts the watchdog, so only a full kWorkerSilenceMs of silence counts as a hang.
    const auto takeLines = [&out](Worker* w) {
        w->pending += w->process.readAllStandardOutput();
        int end;
        while ((end = w->pending.indexOf('\n')) >= 0) {
            const QByteArray line = w->pending.left(end);
            w->pending.remove(0, end + 1);
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event.value(QStringLiteral("event")).toString() == QLatin1String("chip")) {
                w->chip = event.value(QStringLiteral("chip")).toString();
            }
            BoardResult result;
            if (!event.isEmpty() && out.replay(event, &result) &&
                event.value(QStringLiteral("event")).toString() == QLatin1String("result")) {
                w->result = result;
                w->hasResult = true;
            }
        }
        w->watchdog.start();
    };
    // takeLines runs again here because a result line can arrive together with the exit. It
    // restarts the watchdog, so the timer is stopped once more after it.
    const auto finished = [&](Worker* w) {
        w->watchdog.stop();
        takeLines(w);
        w->watchdog.stop();
        if (!w->hasResult) {
            const QString last =
                QString::fromLocal8Bit(w->stderrTail).trimmed().split(QLatin1Char('\n')).last();
            QString why = w->hung ? QStringLiteral("no word from it for %1 s, stopped")
                                        .arg(kWorkerSilenceMs / 1000)
                          : w->process.exitStatus() == QProcess::CrashExit
                              ? QStringLiteral("it crashed")
                              : QStringLiteral("it exited with %1").arg(w->process.exitCode());
            // A process that never started has no exit status worth quoting, so the system's error
            // text replaces the reason.
            if (w->process.error() == QProcess::FailedToStart) {
                why = w->process.errorString();
            }
            out.error(
                w->port,
                QStringLiteral("the worker for this board ended without a result: ") + why +
                    (last.isEmpty() ? QString() : QStringLiteral(" (") + last + QLatin1Char(')')));
            w->result.port = w->port;
            w->result.command = options.commandName;
            w->result.ok = false;
            w->result.chip = w->chip;
            w->result.seconds = double(w->clock.elapsed()) / 1000.0;
            // The worker's own exit code is kept only for a normal exit above kExitOk and up to
            // kExitStopped. For example, an exit of 0 with no result, a crash or a hang all become
            // kExitDevice.
            const int code = w->process.exitCode();
            w->result.code = (w->process.exitStatus() == QProcess::NormalExit && !w->hung &&
                              code > kExitOk && code <= kExitStopped)
                                 ? code
                                 : kExitDevice;
            w->hasResult = true;
            out.result(w->result);
        }
        if (--running == 0) {
            loop.quit();
        }
    };

    QVector<qint64> pids;
    for (const QString& port : options.ports) {
        auto w = std::make_unique<Worker>();
        Worker* raw = w.get();
        w->port = port;
        w->watchdog.setSingleShot(true);
        w->watchdog.setInterval(kWorkerSilenceMs);
        QObject::connect(&w->watchdog, &QTimer::timeout, [raw] {
            raw->hung = true;
            raw->process.kill();
        });
        QObject::connect(&w->process, &QProcess::readyReadStandardOutput,
                         [&, raw] { takeLines(raw); });
        QObject::connect(&w->process, &QProcess::readyReadStandardError, [raw] {
            raw->stderrTail += raw->process.readAllStandardError();
            // Only the last kStderrKept bytes are kept. The report quotes the last line of them
            // after trimming.
            raw->stderrTail = raw->stderrTail.right(kStderrKept);
        });
        QObject::connect(&w->process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                         [&, raw] { finished(raw); });
        QObject::connect(&w->process, &QProcess::errorOccurred, [&, raw](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                finished(raw);
            }
        });
        ++running;
        w->clock.start();
        // Each worker is this same program, started with arguments for its one port.
        w->process.start(QCoreApplication::applicationFilePath(), workerArguments(options, port));
        // The watchdog is started at launch, so a worker that never prints is killed after 180 s.
        w->watchdog.start();
        pids << w->process.processId();
        workers.push_back(std::move(w));
    }
    interrupt::forwardTo(pids);
    interrupt::install([&out] {
        out.error(QString(),
                  QStringLiteral("stopping every board as the Exit button does; Ctrl-C again quits "
                                 "at once"));
    });
    // With no ports nothing was started, and only finished() ever quits the loop.
    if (running > 0) {
        loop.exec();
    }
    interrupt::forwardTo({});

    QList<BoardResult> results;
    int code = kExitOk;
    for (const auto& w : workers) {
        results << w->result;
        // The returned code is the largest among the boards, so one failing board outweighs any
        // number that succeeded.
        code = qMax(code, w->result.code);
    }
    out.summary(results);
    return code;
}
