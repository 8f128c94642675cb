// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The station window in a long shift: simulated KV340A boards (MCU update, fast link) through
// a few slots of kvzazo-station (offscreen, a folder of links), each plugged, programmed,
// checked and unplugged by the benchmark. Reports each board's time against the single-board
// reference (the median board of a shift of one slot, one board at a time: process start and
// identification included, as for every board) and against the protocol's own reference
// (reference.h), the window's own CPU time during the shift, and its memory and open files at
// the start and after the last board. Not part of the test suite.
//
//   bench_stationwindow                          500 boards through 8 slots
//   bench_stationwindow --boards 24 --slots 8    a smoke run
#include <signal.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "procstats.h"
#include "reference.h"
#include "simprocess.h"
#include "station/engine/records.h"
#include "testdata.h"

namespace {
constexpr int kRecordPollMs = 20;   // how often the records file is read
constexpr int kUnplugSeenMs = 450;  // two of the window's port scans: the slot is empty again
constexpr double kRatioGoal = 1.10;
constexpr double kMemoryGoalMiB = 5.0;
constexpr int kStartLimitMs = 30000;
constexpr int kEndMs = 30000;
constexpr int kReferenceBoards = 5;  // one slot, one board at a time

std::map<std::string, std::string> stdState(const QMap<QString, QString>& state) {
    std::map<std::string, std::string> out;
    for (auto it = state.begin(); it != state.end(); ++it) {
        out[it.key().toStdString()] = it.value().toStdString();
    }
    return out;
}

// One plugged position of the shift: `link` is the symlink path the window watches for this slot,
// and `sim` is the simulated board behind it, or null while the slot is empty.
struct Slot {
    QString link;
    std::unique_ptr<SimProcess> sim;
};

// Drives one kvzazo-station or kvzazo-cli station process through a whole shift on a local event
// loop. Call run() once, then medianSeconds() or report(). The counters and samples are filled
// while run() is executing, and report() reads them afterwards.
class Shift : public QObject {
public:
    // `cli`: the same shift through kvzazo-cli station, for comparison.
    Shift(int boards, int slotCount, int imageBytes, double singleBoardS, bool cli)
        : boards_(boards),
          image_(patternImage(imageBytes, 1)),
          singleBoardS_(singleBoardS),
          cli_(cli) {
        // The vector is sized once here and never resized, so the `Slot&` captured by the replug
        // timer in finished() stays valid for the whole shift.
        slots_.resize(size_t(slotCount));
    }

    // Writes the image, names the slot links, starts the window and waits for it to open its
    // records file. It then samples the window's starting CPU, RSS and open files, plugs one board
    // into each slot, and polls the records until end_() quits the loop. It returns 1 if any board
    // was counted wrong.
    int run() {
        QDir(dir_.path()).mkpath(QStringLiteral("slots"));
        if (!writeFile(dir_.filePath(QStringLiteral("fw.bin")), image_)) {
            return fail("cannot write the image");
        }
        for (size_t i = 0; i < slots_.size(); ++i) {
            slots_[i].link = dir_.filePath(QStringLiteral("slots/slot%1").arg(i + 1));
        }
        // The offscreen platform lets the window run with no display. The rest of the environment
        // is inherited unchanged.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        window_.setProcessEnvironment(env);
        window_.setWorkingDirectory(dir_.path());
        window_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The records path is relative to the working directory set above. The glob matches every
        // slotN link under slots/.
        const QStringList shift{"--results",  "boards.jsonl",
                                "--watch",    dir_.filePath(QStringLiteral("slots/slot*")),
                                "update-mcu", "fw.bin"};
        // The CLI's standard output is discarded so that its per-board output does not mix with
        // the benchmark's table.
        if (cli_) {
            window_.setStandardOutputFile(QProcess::nullDevice());
            window_.start(QStringLiteral(KVZAZO_CLI_PATH), QStringList{"station"} + shift);
        } else {
            window_.start(QStringLiteral(KVZAZO_STATION_PATH), QStringList{"--start"} + shift);
        }
        // The shift has started once its records file is open.
        QElapsedTimer wait;
        wait.start();
        // The records file appearing is the signal that the shift is running. The wait gives up
        // after kStartLimitMs, or at once if the process has already exited.
        while (!QFile::exists(dir_.filePath(QStringLiteral("boards.jsonl")))) {
            if (wait.elapsed() > kStartLimitMs || window_.state() == QProcess::NotRunning) {
                return fail("the window did not start its shift");
            }
            QThread::msleep(kRecordPollMs);
        }
        // These baselines are taken only once the shift is running, so the window's start-up is
        // outside the CPU and wall figures.
        pid_ = window_.processId();
        rssStartKiB_ = rssKiB(pid_);
        filesStart_ = openFiles(pid_);
        cpuStart_ = cpuSeconds(pid_);
        clock_.start();
        // Every slot gets a board at once. plugNext() does nothing once `launched_` reaches
        // `boards_`, so with 24 boards and 8 slots only 8 start here.
        for (Slot& s : slots_) {
            plugNext(s);
        }
        // The timer lives on this stack frame and stays alive because loop_.exec() does not return
        // until end_() quits it.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [this] { readRecords(); });
        poll.start(kRecordPollMs);
        loop_.exec();
        return wrong_ == 0 ? 0 : 1;
    }

private:
    int fail(const QString& why) {
        std::fprintf(stderr, "bench_stationwindow: %s\n", qPrintable(why));
        return 1;
    }

    // Starts a fresh KV340A simulator and links its port to the slot path. If either step fails,
    // the board is counted both done and wrong so the shift can still reach `boards_`.
    void plugNext(Slot& s) {
        if (launched_ >= boards_) {
            return;
        }
        ++launched_;
        s.sim = std::make_unique<SimProcess>();
        if (!s.sim->start({"--chip", "KV340A"}) || !QFile::link(s.sim->portPath(), s.link)) {
            ++wrong_;
            ++done_;
            std::fprintf(stderr, "kvsim: %s\n", qPrintable(s.sim->errorString()));
        }
    }

    // Reads only the records appended since `readBytes_` and moves the offset forward. Each
    // unreadable record counts as one done, wrong board. The end is checked only when something
    // new arrived, so end_() runs on the poll that brings the last board in.
    void readRecords() {
        const RecordsRead read =
            ::readRecords(dir_.filePath(QStringLiteral("boards.jsonl")), readBytes_);
        readBytes_ = read.end;
        for (const QString& problem : read.problems) {
            std::fprintf(stderr, "bench_stationwindow: %s\n", qPrintable(problem));
            ++wrong_;
            ++done_;
        }
        for (const QJsonObject& record : read.records) {
            finished(record);
        }
        if ((!read.records.isEmpty() || !read.problems.isEmpty()) && done_ >= boards_) {
            end_();
        }
    }

    // Matches the record to the slot whose link path equals its "slot" value and whose simulator
    // is still live. The link is removed before the simulator stops, so the window sees the port
    // vanish. A board is good only if the record says ok, the simulator stops cleanly, and the
    // first image_.size() bytes of MCU flash equal the image.
    void finished(const QJsonObject& record) {
        const QString slot = record.value(QStringLiteral("slot")).toString();
        for (Slot& s : slots_) {
            if (s.link != slot || !s.sim) {
                continue;
            }
            ++done_;
            QFile::remove(s.link);
            const bool stopped = s.sim->stop();
            const bool ok = record.value(QStringLiteral("ok")).toBool() && stopped &&
                            s.sim->mcuFlash().left(image_.size()) == image_;
            if (!ok && wrong_++ == 0) {
                std::fprintf(stderr, "first failed board: %s\n",
                             QJsonDocument(record).toJson(QJsonDocument::Compact).constData());
            }
            // The reference counts are taken from an empty starting state, since each simulator is
            // new and its whole state belongs to this one board.
            ReferenceRules rules;  // fast link: USB full speed
            const double reference =
                referenceTime(countsBetween({}, stdState(s.sim->state())), rules).total();
            const double seconds = record.value(QStringLiteral("seconds")).toDouble();
            seconds_.push_back(seconds);
            if (reference > 0) {
                protocolRatios_.push_back(seconds / reference);
                // The last board's reference is kept as the single reported reference time.
                referenceS_ = reference;
            }
            s.sim.reset();
            // `done_` reaching the slot count marks the end of the first round. Failed boards
            // count towards it too.
            if (done_ == int(slots_.size())) {
                rssFirstRoundKiB_ = rssKiB(pid_);
            }
            if (done_ % 50 == 0) {
                std::printf("  %d boards, %.0f s, window RSS %.1f MiB\n", done_,
                            double(clock_.elapsed()) / 1000.0, double(rssKiB(pid_)) / 1024.0);
                std::fflush(stdout);
            }
            // The next board is plugged only after kUnplugSeenMs, so the window's scans see the
            // slot empty before a new port appears behind the same link.
            QTimer::singleShot(kUnplugSeenMs, this, [this, &s] { plugNext(s); });
        }
    }

    // The `wallS_` guard makes this run once. Wall and CPU time stop here. Memory and open files
    // are sampled two unplug waits later, so the window has had time to notice the last empty slot
    // before it is stopped.
    void end_() {
        if (wallS_ > 0) {
            return;
        }
        wallS_ = double(clock_.elapsed()) / 1000.0;
        cpuEnd_ = cpuSeconds(pid_);
        QTimer::singleShot(kUnplugSeenMs * 2, this, [this] {
            rssEndKiB_ = rssKiB(pid_);
            filesEnd_ = openFiles(pid_);
            // Every board is done: nothing is left running.
            if (cli_) {
                ::kill(pid_t(window_.processId()), SIGINT);
            } else {
                // The CLI is stopped with SIGINT and the window with QProcess::terminate(). Either
                // one is killed if it has not exited after kEndMs.
                window_.terminate();
            }
            if (!window_.waitForFinished(kEndMs)) {
                window_.kill();
                window_.waitForFinished(kEndMs);
            }
            loop_.quit();
        });
    }

public:
    // Sorts `seconds_` in place and returns the element at size/2. For four times that is the
    // third smallest, and an empty list gives 0.
    double medianSeconds() {
        std::sort(seconds_.begin(), seconds_.end());
        return seconds_.empty() ? 0 : seconds_[seconds_.size() / 2];
    }
    int wrong() const { return wrong_; }
    bool throughCli() const { return cli_; }

    // Calls medianSeconds() first, which sorts `seconds_`, so back() is the slowest board.
    // Example: a one-board-alone median of 2.0 s and a worst of 2.3 s gives 1.15, which is over
    // kRatioGoal. With no single-board time the worst ratio is 0. The shift is good only if every
    // board left a record, none was wrong, RSS grew by at most kMemoryGoalMiB and the open-file
    // count came back.
    int report() {
        const double median = medianSeconds();
        const double worstS = seconds_.empty() ? 0 : seconds_.back();
        const double worst = singleBoardS_ > 0 ? worstS / singleBoardS_ : 0;
        std::sort(protocolRatios_.begin(), protocolRatios_.end());
        const double protocolWorst = protocolRatios_.empty() ? 0 : protocolRatios_.back();
        const double cpu = cpuEnd_ - cpuStart_;
        const double growthMiB = double(rssEndKiB_ - rssStartKiB_) / 1024.0;
        std::printf(
            "| %s | %d | %zu | %d | %.1f | %.3f | %.3f / %.3f | %.3f | %.3f | %.3f | %.2f (%.1f "
            "%%) | %.1f / %.1f / %.1f | %d / %d | %d |\n",
            cli_ ? "kvzazo-cli station" : "kvzazo-station", boards_, slots_.size(),
            int(image_.size()), wallS_, singleBoardS_, median, worstS, worst, referenceS_,
            protocolWorst, cpu, wallS_ > 0 ? 100.0 * cpu / wallS_ : 0.0,
            double(rssStartKiB_) / 1024.0, double(rssFirstRoundKiB_) / 1024.0,
            double(rssEndKiB_) / 1024.0, filesStart_, filesEnd_, wrong_);
        const bool good = wrong_ == 0 && int(seconds_.size()) == boards_ && worst <= kRatioGoal &&
                          growthMiB <= kMemoryGoalMiB && filesEnd_ == filesStart_;
        return good ? 0 : 1;
    }

    int boards_;
    QByteArray image_;
    std::vector<Slot> slots_;
    QTemporaryDir dir_;
    QProcess window_;
    QEventLoop loop_;
    QElapsedTimer clock_;
    qint64 pid_ = 0;
    qint64 readBytes_ = 0;
    int launched_ = 0;
    int done_ = 0;
    int wrong_ = 0;
    double singleBoardS_;
    bool cli_;
    std::vector<double> seconds_;
    std::vector<double> protocolRatios_;
    double referenceS_ = 0;
    double cpuStart_ = 0;
    double cpuEnd_ = 0;
    qint64 rssStartKiB_ = 0;
    qint64 rssFirstRoundKiB_ = 0;
    qint64 rssEndKiB_ = 0;
    int filesStart_ = 0;
    int filesEnd_ = 0;
    double wallS_ = 0;
};
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("kvzazo-station in a long shift against kvsim."));
    parser.addHelpOption();
    QCommandLineOption boardsOpt(QStringLiteral("boards"), QStringLiteral("boards in all"),
                                 QStringLiteral("n"), QStringLiteral("500"));
    QCommandLineOption slotsOpt(QStringLiteral("slots"), QStringLiteral("slots at once"),
                                QStringLiteral("n"), QStringLiteral("8"));
    QCommandLineOption cliOpt(QStringLiteral("compare-cli"),
                              QStringLiteral("run the same shift through kvzazo-cli station too"));
    QCommandLineOption imageOpt(QStringLiteral("image-bytes"), QStringLiteral("MCU image size"),
                                QStringLiteral("n"), QStringLiteral("40960"));
    parser.addOptions({boardsOpt, slotsOpt, imageOpt, cliOpt});
    parser.process(app);
    const int boards = parser.value(boardsOpt).toInt();
    const int slotCount = parser.value(slotsOpt).toInt();
    // A zero or non-numeric count becomes 0 through toInt() and is refused here.
    if (boards < 1 || slotCount < 1) {
        std::fprintf(stderr, "boards and slots must be at least 1\n");
        return 2;
    }
    const int imageBytes = parser.value(imageOpt).toInt();
    std::printf("one board alone: %d boards through one slot of kvzazo-station\n",
                kReferenceBoards);
    std::fflush(stdout);
    // The reference shift has five boards through one slot and no single-board time of its own.
    // Its median becomes the yardstick for every later shift.
    Shift alone(kReferenceBoards, 1, imageBytes, 0, false);
    if (alone.run() != 0) {
        std::fprintf(stderr, "the single-board shift failed\n");
        return 1;
    }
    const double single = alone.medianSeconds();
    std::vector<std::unique_ptr<Shift>> shifts;
    shifts.push_back(std::make_unique<Shift>(boards, slotCount, imageBytes, single, false));
    if (parser.isSet(cliOpt)) {
        shifts.push_back(std::make_unique<Shift>(boards, slotCount, imageBytes, single, true));
    }
    // run()'s result is not used. report() judges each shift from its own counters.
    for (const auto& shift : shifts) {
        std::printf("%d boards through %d slots\n", boards, slotCount);
        std::fflush(stdout);
        shift->run();
    }
    std::printf(
        "\n| station | boards | slots | image bytes | wall s | one board alone s | board s "
        "median / worst | worst vs one board alone | protocol reference s | worst vs protocol "
        "reference | station CPU s (%% of wall) | station RSS start / after first round / end "
        "MiB | open files start / end | wrong |\n"
        "|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---|---|---|---:|\n");
    int status = 0;
    for (const auto& shift : shifts) {
        const int r = shift->report();
        status |= shift->throughCli() ? 0 : r;  // the goals are the window's; the CLI compares
    }
    std::printf("%s\n", status == 0 ? "within every goal (each board within 1.10 of one board "
                                      "alone, memory within 5 MiB, open files back)"
                                    : "SOME GOAL IS MISSED");
    return status;
}
