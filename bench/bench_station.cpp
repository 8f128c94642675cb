// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Soak of kvzazo-cli station: many simulated boards through a few slots (a folder of links),
// each plugged, programmed (KV340A MCU update on the fast link), checked and unplugged by the
// benchmark. Reports boards per hour, the time from a port appearing to its first frame, the
// station's memory, open files and child processes at the start and the end, and the records.
// Not part of the test suite.
//
//   bench_station                          500 boards through 8 slots
//   bench_station --boards 20 --slots 4    a smoke run
//   bench_station --shared-mib 16          8 boards at once on a 16 MiB update-flash step:
//                                          the station's and its workers' memory
//   bench_station --serial-at 256          each board its own number from a counter, checked
//   bench_station --db CONNINFO            the same boards twice, without and with the line's
//                                          database: boards per hour of each, and each record's
//                                          way to its row (boards.stored - finished)
//   bench_station --db CONNINFO --rounds 3 three runs of each, in turn, summed
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "procstats.h"
#include "simprocess.h"
#include "station/engine/linedb.h"
#include "station/engine/records.h"
#include "testdata.h"

#include <signal.h>

namespace {
// The first frame is noticed only on a timer tick, so each first-frame time can read up to about
// this much late.
constexpr int kFirstFramePollMs = 2;  // how finely the first frame is caught
// Compared with the slowest first-frame time, not the mean or p95.
constexpr double kFirstFrameGoalS = 0.3;
// Allowed growth of the station's RSS from its first station event to the end of the run.
constexpr double kMemoryGoalMiB = 5.0;
// How long the station gets to exit after SIGINT.
constexpr int kEndMs = 60000;
constexpr int kSampleMs = 250;      // memory looked at this often
// Sampling stops at this limit or when the station exits, whichever comes first.
constexpr int kSharedSeconds = 20;  // the large step is watched this long, not to its end
constexpr double kKiBPerMiB = 1024.0;
// A fraction: with 2000 boards/h without the database, 1960 with it is still within the goal.
constexpr double kDbRateGoal = 0.02;  // boards per hour with the database, at most this below

// One watched link and the kvsim now behind it. awaitingFrame is set from the plug until that
// sim's frames.log has bytes; awaitingUnplug is set from the board's record until the station
// reports the link unplugged.
struct Slot {
    QString link;
    std::unique_ptr<SimProcess> sim;
    QElapsedTimer plugged;
    bool awaitingFrame = false;
    bool awaitingUnplug = false;
};

// Drives the station through its JSON events. The station event plugs every slot, a record checks
// and unplugs its board, and an unplug plugs the next board. The timer catches first frames; end()
// stops the station and quits the loop so that report() can judge.
class Soak : public QObject {
public:
    // An empty db runs without the line's database.
    Soak(int boards, int slotCount, int imageBytes, int serialAt, const QString& db = QString(),
         const QString& station = QString())
        : boards_(boards),
          image_(patternImage(imageBytes, 1)),
          serialAt_(serialAt),
          db_(db),
          stationName_(station) {
        // The slots are default-made here; run() gives each its link path.
        slots_.resize(size_t(slotCount));
    }

    double wallSeconds() const { return wallS_; }
    double stationCpuSeconds() const { return cpuS_; }
    int done() const { return done_; }
    int records() const { return records_; }

    int run() {
        // The slots folder must exist before any link is made in it.
        QDir(dir_.path()).mkpath(QStringLiteral("slots"));
        if (!writeFile(dir_.filePath(QStringLiteral("fw.bin")), image_)) {
            return fail("cannot write the image");
        }
        for (size_t i = 0; i < slots_.size(); ++i) {
            slots_[i].link = dir_.filePath(QStringLiteral("slots/slot%1").arg(i + 1));
        }
        station_.setWorkingDirectory(dir_.path());
        // Output arrives in pieces, so takeLines keeps any partial line until the rest comes.
        connect(&station_, &QProcess::readyReadStandardOutput, this, [this] { takeLines(); });
        QStringList args{"station",      "--json",  "--results",
                         "boards.jsonl", "--watch", dir_.filePath(QStringLiteral("slots/slot*"))};
        // With a counter each board gets its own u32le number.
        const bool numbered = serialAt_ >= 0;
        // --serial-start and --db go before the step; --serial-at follows the step and its file.
        args += numbered ? QStringList{"--serial-start", "1"} : QStringList();
        args += db_.isEmpty() ? QStringList() : QStringList{"--db", db_, "--station", stationName_};
        args += QStringList{"update-mcu", "fw.bin"};
        args += numbered ? QStringList{"--serial-at", QString::number(serialAt_)} : QStringList();
        station_.start(QStringLiteral(KVZAZO_CLI_PATH), args);
        QTimer poll;
        poll.setInterval(kFirstFramePollMs);
        connect(&poll, &QTimer::timeout, this, [this] { catchFirstFrames(); });
        poll.start();
        // Started once the station is launched, so the wall time includes the station's start-up
        // before the first plug.
        clock_.start();
        // Returns only after end() quits the loop, which happens once every board is done and a
        // slot is unplugged or plugged afterwards.
        loop_.exec();
        return report();
    }

private:
    int fail(const QString& why) {
        std::fprintf(stderr, "bench_station: %s\n", qPrintable(why));
        return 1;
    }

    // Complete lines are parsed one at a time. A tail without a newline stays in pending_ for the
    // next read. A line that is not JSON gives an empty object, whose empty event matches no case.
    void takeLines() {
        pending_ += station_.readAllStandardOutput();
        int end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QJsonObject e = QJsonDocument::fromJson(pending_.left(end)).object();
            pending_.remove(0, end + 1);
            const QString kind = e.value(QStringLiteral("event")).toString();
            const QString slot = e.value(QStringLiteral("slot")).toString();
            // Only the first station event counts. The baseline RSS and open files are taken here,
            // once the station is ready, and then each slot gets its first board.
            if (kind == QLatin1String("station") && !started_) {
                started_ = true;
                rssStartKiB_ = rssKiB(station_.processId());
                filesStart_ = openFiles(station_.processId());
                for (Slot& s : slots_) {
                    plugNext(s);
                }
            } else if (kind == QLatin1String("record")) {
                finished(slot, e);
            } else if (kind == QLatin1String("unplug")) {
                // Only a slot waiting on that link is replugged, so an unplug at any other time
                // changes nothing.
                for (Slot& s : slots_) {
                    if (s.link == slot && s.awaitingUnplug) {
                        s.awaitingUnplug = false;
                        plugNext(s);
                    }
                }
            }
        }
    }

    // Once every board is launched, no sim is started. The run ends only when the last one is
    // done. For example, with 20 boards through 8 slots, the unplugs after the twentieth launch
    // just check done_.
    void plugNext(Slot& s) {
        if (launched_ >= boards_) {
            if (done_ == boards_) {
                end();
            }
            return;
        }
        ++launched_;
        s.sim = std::make_unique<SimProcess>();
        // A failed start counts as wrong and makes no link, so no event will ever plug this slot
        // again.
        if (!s.sim->start({"--chip", "KV340A"})) {
            ++wrong_;
            std::fprintf(stderr, "kvsim: %s\n", qPrintable(s.sim->errorString()));
            return;
        }
        // The timer starts before the link exists, so the time includes the station noticing the
        // new port.
        s.plugged.start();
        // Making the link is the port appearing. The slot waits for a frame only if the link was
        // made.
        s.awaitingFrame = QFile::link(s.sim->portPath(), s.link);
    }

    // The first frame counts as seen when the sim's frames.log holds any bytes.
    void catchFirstFrames() {
        for (Slot& s : slots_) {
            if (s.awaitingFrame &&
                QFileInfo(s.sim->directory() + QStringLiteral("/frames.log")).size() > 0) {
                s.awaitingFrame = false;
                firstFrameS_.push_back(double(s.plugged.nsecsElapsed()) / 1e9);
            }
        }
    }

    // The record is matched to its slot by link path. A slot whose sim is already gone is skipped.
    void finished(const QString& slot, const QJsonObject& record) {
        for (Slot& s : slots_) {
            if (s.link != slot || !s.sim) {
                continue;
            }
            ++done_;
            // Removing the link is the unplug. The station's unplug event for it then plugs the
            // next board.
            QFile::remove(s.link);
            const bool stopped = s.sim->stop();
            QByteArray want = image_;
            bool numbered = true;
            // With serialAt_ 256 and number "258", bytes 256..259 of the expected image become 02
            // 01 00 00, little-endian.
            if (serialAt_ >= 0) {  // its own number, at its offset, never one seen before
                const QString number = record.value(QStringLiteral("serial_number")).toString();
                const uint32_t value = number.toUInt();
                const char field[4] = {char(value), char(value >> 8), char(value >> 16),
                                       char(value >> 24)};
                want.replace(serialAt_, 4, QByteArray(field, 4));
                // The number is inserted after the check, so a number repeated by a later board
                // fails that board.
                numbered = !number.isEmpty() && !numbers_.contains(number);
                numbers_.insert(number);
            }
            // Only the image's length of flash is compared. A pass also needs the record's ok, a
            // clean stop and a fresh number.
            const bool ok = record.value(QStringLiteral("ok")).toBool() && stopped && numbered &&
                            s.sim->mcuFlash().left(want.size()) == want;
            // Every failure is counted, but only the first failing record is printed.
            if (!ok && wrong_++ == 0) {
                std::fprintf(stderr, "first failed board: %s\n",
                             QJsonDocument(record).toJson(QJsonDocument::Compact).constData());
            }
            // The slot now holds no sim and waits for the station's unplug event.
            s.sim.reset();
            s.awaitingUnplug = true;
            if (done_ % 50 == 0) {
                std::printf("  %d boards, %.0f s\n", done_, double(clock_.elapsed()) / 1000.0);
                std::fflush(stdout);
            }
        }
    }

    // Memory, open files, children and CPU are read while the station still runs, before it is
    // signalled.
    void end() {
        wallS_ = double(clock_.elapsed()) / 1000.0;
        rssEndKiB_ = rssKiB(station_.processId());
        filesEnd_ = openFiles(station_.processId());
        childrenEnd_ = childrenOf(station_.processId());
        cpuS_ = cpuSeconds(station_.processId());
        ::kill(pid_t(station_.processId()), SIGINT);
        station_.waitForFinished(kEndMs);
        loop_.quit();
    }

    int report() {
        const RecordsRead read = readRecords(dir_.filePath(QStringLiteral("boards.jsonl")));
        for (const QString& problem : read.problems) {
            std::fprintf(stderr, "bench_station: %s\n", qPrintable(problem));
        }
        // A line that is no record counts as a board, and not as a pass.
        const int records =
            read.records.size() + read.problems.size() + (read.tail.isEmpty() ? 0 : 1);
        records_ = records;
        int passed = 0;
        for (const QJsonObject& record : read.records) {
            passed += record.value(QStringLiteral("ok")).toBool() ? 1 : 0;
        }
        // Sorted so the last element is the worst time and the p95 can be indexed.
        std::sort(firstFrameS_.begin(), firstFrameS_.end());
        double sum = 0;
        for (double s : firstFrameS_) {
            sum += s;
        }
        const double mean = firstFrameS_.empty() ? 0 : sum / double(firstFrameS_.size());
        const double worst = firstFrameS_.empty() ? 0 : firstFrameS_.back();
        // The index is truncated: with 500 times it is 499 * 0.95 = 474.05, so element 474.
        const double p95 =
            firstFrameS_.empty() ? 0 : firstFrameS_[size_t(double(firstFrameS_.size() - 1) * 0.95)];
        // Can be negative if the station shrank; the goal only bounds growth.
        const double growthMiB = double(rssEndKiB_ - rssStartKiB_) / 1024.0;
        std::printf(
            "| boards | slots | image bytes | wall s | boards/h | port to first frame mean / p95 / "
            "max s | station RSS start / end MiB | open files start / end | children at end | "
            "records / passed | station exit |\n"
            "|---:|---:|---:|---:|---:|---|---|---|---:|---|---:|\n"
            "| %d | %zu | %d | %.1f | %.0f | %.3f / %.3f / %.3f | %.1f / %.1f | %d / %d | %d | %d "
            "/ "
            "%d | %d |\n",
            boards_, slots_.size(), int(image_.size()), wallS_,
            wallS_ > 0 ? done_ * 3600.0 / wallS_ : 0.0, mean, p95, worst,
            double(rssStartKiB_) / 1024.0, double(rssEndKiB_) / 1024.0, filesStart_, filesEnd_,
            childrenEnd_, records, passed, station_.exitCode());
        // Every condition must hold. Children must be 0 and open files back to their start count.
        const bool good = records == boards_ && passed == boards_ && wrong_ == 0 &&
                          worst <= kFirstFrameGoalS && growthMiB <= kMemoryGoalMiB &&
                          filesEnd_ == filesStart_ && childrenEnd_ == 0 && station_.exitCode() == 0;
        std::printf("%s\n", good ? "within every goal (records whole and right, first frame <= "
                                   "0.3 s, memory within 5 MiB, files and children back)"
                                 : "SOME GOAL IS MISSED");
        return good ? 0 : 1;
    }

    int boards_;
    QByteArray image_;
    // Also decides whether the station gets --serial-start and --serial-at.
    int serialAt_;         // -1: no serial numbers
    QString db_;           // the line's database; empty: none
    QString stationName_;  // the station's name there
    // Set by report(); databaseSoak sums it over the runs with the database.
    int records_ = 0;
    QSet<QString> numbers_;  // every number a board got
    std::vector<Slot> slots_;
    QTemporaryDir dir_;
    QProcess station_;
    // Station output not yet ending in a newline.
    QByteArray pending_;
    QEventLoop loop_;
    QElapsedTimer clock_;
    bool started_ = false;
    // Boards given a sim. done_ counts records, and the run ends when done_ reaches boards_.
    int launched_ = 0;
    int done_ = 0;
    // Counts both kvsim start failures and boards whose record or flash is wrong.
    int wrong_ = 0;
    // Seconds from the plug timer's start to the first frame, one entry per board whose frame was
    // seen.
    std::vector<double> firstFrameS_;
    qint64 rssStartKiB_ = 0;
    qint64 rssEndKiB_ = 0;
    int filesStart_ = 0;
    int filesEnd_ = 0;
    int childrenEnd_ = 0;
    double wallS_ = 0;
    double cpuS_ = 0;  // the station's own, at the end
};
// Every slot's board on one large update-flash step at once: what the station and its
// workers hold while they write. The station reads the file once into its own copy and
// holds no bytes of it per board.
int sharedFileMemory(int slotCount, int mib) {
    // Flash.ini gives the flash chip's entry for the update-flash step.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("slots"));
    const QByteArray image = patternImage(mib * 1024 * 1024, 2);
    if (!writeFile(dir.filePath(QStringLiteral("big.bin")), image) ||
        !writeFile(dir.filePath(QStringLiteral("Flash.ini")),
                   "[FLASH]\n0xef4018,256,65536,W25Q128JV,\n")) {
        std::fprintf(stderr, "bench_station: cannot write the files\n");
        return 1;
    }
    // Every sim is started and linked before the station starts, so its first scan sees all slots
    // at once.
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < slotCount; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        if (!sims.back()->start({"--chip", "KV340A"}) ||
            !QFile::link(sims.back()->portPath(),
                         dir.filePath(QStringLiteral("slots/slot%1").arg(i + 1)))) {
            std::fprintf(stderr, "kvsim: %s\n", qPrintable(sims.back()->errorString()));
            return 1;
        }
    }
    QProcess station;
    station.setWorkingDirectory(dir.path());
    // Output is discarded, so a full pipe never stalls the station during the watch.
    station.setStandardOutputFile(QProcess::nullDevice());
    station.start(QStringLiteral(KVZAZO_CLI_PATH),
                  {"station", "--json", "--watch", dir.filePath(QStringLiteral("slots/slot*")),
                   "update-flash", "big.bin"});
    if (!station.waitForStarted()) {
        std::fprintf(stderr, "bench_station: the station did not start\n");
        return 1;
    }
    qint64 stationPeak = 0;
    qint64 workerPeak = 0;
    qint64 workersPeak = 0;
    qint64 workersPssPeak = 0;
    int workersSeen = 0;
    QElapsedTimer clock;
    clock.start();
    // Each sample reads the station's RSS and then each child's RSS and PSS.
    while (clock.elapsed() < kSharedSeconds * 1000 && station.state() == QProcess::Running) {
        stationPeak = std::max(stationPeak, rssKiB(station.processId()));
        qint64 sum = 0;
        qint64 pssSum = 0;
        const QList<qint64> workers = childPids(station.processId());
        for (const qint64 pid : workers) {
            const qint64 rss = rssKiB(pid);
            workerPeak = std::max(workerPeak, rss);
            // A negative reading counts as 0, so it cannot lower the summed figure.
            sum += std::max<qint64>(rss, 0);
            pssSum += std::max<qint64>(pssKiB(pid), 0);
        }
        workersSeen = std::max(workersSeen, int(workers.size()));
        // Peak of the per-sample sum, unlike workerPeak, which is the largest single worker.
        workersPeak = std::max(workersPeak, sum);
        workersPssPeak = std::max(workersPssPeak, pssSum);
        QThread::msleep(kSampleMs);
    }
    ::kill(pid_t(station.processId()), SIGINT);
    ::kill(pid_t(station.processId()), SIGINT);
    // Two SIGINTs are sent before this wait.
    station.waitForFinished(kEndMs);
    std::printf(
        "| boards at once | file MiB | workers seen | station RSS peak MiB | one worker's RSS "
        "peak MiB | workers' RSS peak, summed MiB | workers' PSS peak, summed MiB |\n"
        "|---:|---:|---:|---:|---:|---:|---:|\n"
        "| %d | %d | %d | %.1f | %.1f | %.1f | %.1f |\n",
        slotCount, mib, workersSeen, double(stationPeak) / kKiBPerMiB,
        double(workerPeak) / kKiBPerMiB, double(workersPeak) / kKiBPerMiB,
        double(workersPssPeak) / kKiBPerMiB);
    return 0;
}
// The same boards without and with the line's database: boards per hour of each, and the way
// of each record to its row (the row's stored time minus the record's finished), from the
// database after the run.
// `rounds` pairs, one without and one with, in turn: a machine whose load changes meanwhile
// weighs on both alike.
int databaseSoak(int boards, int slotCount, int imageBytes, int serialAt, const QString& db,
                 int rounds) {
    // Unique per process and millisecond. Every run with the database in this call uses it, so the
    // query finds all its rows and none from other runs.
    const QString name = QStringLiteral("bench-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QDateTime::currentMSecsSinceEpoch());
    {  // the schema made or brought up to date first: an up-to-date one is left alone
        LineDb line(db);
        int from = 0;
        LineDb::Outcome made = line.connect(false);
        if (made.ok()) {
            // Schema setup runs only if the connection succeeded; either failure ends the soak.
            made = line.initSchema(&from);
        }
        if (!made.ok()) {
            std::fprintf(stderr, "bench_station: %s\n", qPrintable(made.message));
            return 1;
        }
    }
    // Index 0 sums the runs without the database and index 1 the runs with it.
    double wall[2] = {0, 0};  // without, with
    double cpu[2] = {0, 0};
    int done[2] = {0, 0};
    int records = 0;
    bool runsGood = true;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d of %d, without the database:\n", round, rounds);
        // Each round runs without and then with, so a load change tends to weigh on both.
        Soak plain(boards, slotCount, imageBytes, serialAt);
        runsGood &= plain.run() == 0;
        std::printf("round %d of %d, with the database (station %s):\n", round, rounds,
                    qPrintable(name));
        Soak withDb(boards, slotCount, imageBytes, serialAt, db, name);
        runsGood &= withDb.run() == 0;
        wall[0] += plain.wallSeconds();
        cpu[0] += plain.stationCpuSeconds();
        cpu[1] += withDb.stationCpuSeconds();
        wall[1] += withDb.wallSeconds();
        done[0] += plain.done();
        done[1] += withDb.done();
        // Only the runs with the database write rows, so only their records are compared with the
        // rows.
        records += withDb.records();
    }
    // Read once after all rounds; the rows are ordered so that the median and worst can be
    // indexed.
    LineDb line(db);
    QVector<QStringList> rows;
    LineDb::Outcome outcome = line.connect(true);
    if (outcome.ok()) {
        outcome = line.query(
            QStringLiteral("select extract(epoch from stored - finished)::float8 from boards "
                           "where station = $1 order by 1"),
            {name}, &rows);
    }
    if (!outcome.ok()) {
        std::fprintf(stderr, "bench_station: %s\n", qPrintable(outcome.message));
        return 1;
    }
    std::vector<double> latency;
    for (const QStringList& row : rows) {
        latency.push_back(row.value(0).toDouble());
    }
    // With 7 rows the median is element 3; with an even count it is the upper middle one.
    const double median = latency.empty() ? 0 : latency[latency.size() / 2];
    const double worst = latency.empty() ? 0 : latency.back();
    const double without = wall[0] > 0 ? done[0] * 3600.0 / wall[0] : 0.0;
    const double with = wall[1] > 0 ? done[1] * 3600.0 / wall[1] : 0.0;
    // Example: 2000 boards/h without and 1970 with gives 0.015. This is printed as -1.5 % and is
    // within the goal.
    const double drop = without > 0 ? (without - with) / without : 0;
    std::printf(
        "| boards | slots | rounds | boards/h without | boards/h with | with vs without | record "
        "to row median / worst s | rows / records | station CPU s without / with |\n"
        "|---:|---:|---:|---:|---:|---:|---|---|---|\n"
        "| %d | %d | %d | %.0f | %.0f | %+.1f %% | %.3f / %.3f | %d / %d | %.2f / %.2f |\n",
        boards, slotCount, rounds, without, with, -drop * 100.0, median, worst, int(rows.size()),
        records, cpu[0], cpu[1]);
    // The database's own goals; each run's above judges the station's.
    const bool good =
        records == boards * rounds && drop <= kDbRateGoal && int(rows.size()) == records;
    std::printf("%s\n", good ? "database: within its goals (every record a row, boards/h within "
                               "2 % of the run without)"
                             : "database: SOME GOAL IS MISSED");
    // The exit code also needs every run's own goals met.
    return good && runsGood ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak of kvzazo-cli station against kvsim."));
    parser.addHelpOption();
    QCommandLineOption boardsOpt(QStringLiteral("boards"), QStringLiteral("boards in all"),
                                 QStringLiteral("n"), QStringLiteral("500"));
    QCommandLineOption slotsOpt(QStringLiteral("slots"), QStringLiteral("slots at once"),
                                QStringLiteral("n"), QStringLiteral("8"));
    QCommandLineOption imageOpt(QStringLiteral("image-bytes"), QStringLiteral("MCU image size"),
                                QStringLiteral("n"), QStringLiteral("40960"));
    QCommandLineOption sharedOpt(QStringLiteral("shared-mib"),
                                 QStringLiteral("instead: every slot at once on one update-flash "
                                                "step of this many MiB, memory only"),
                                 QStringLiteral("n"));
    QCommandLineOption serialOpt(QStringLiteral("serial-at"),
                                 QStringLiteral("give each board a serial number at OFFSET"),
                                 QStringLiteral("OFFSET"), QStringLiteral("-1"));
    QCommandLineOption dbOpt(QStringLiteral("db"),
                             QStringLiteral("run the boards twice, without and with this "
                                            "database (a libpq string)"),
                             QStringLiteral("CONNINFO"));
    QCommandLineOption roundsOpt(QStringLiteral("rounds"),
                                 QStringLiteral("with --db: this many runs of each, in turn"),
                                 QStringLiteral("n"), QStringLiteral("1"));
    parser.addOptions({boardsOpt, slotsOpt, imageOpt, sharedOpt, serialOpt, dbOpt, roundsOpt});
    parser.process(app);
    // Shared mode takes only the slot count and size; the boards check below does not apply.
    if (parser.isSet(sharedOpt)) {
        return sharedFileMemory(parser.value(slotsOpt).toInt(), parser.value(sharedOpt).toInt());
    }
    const int boards = parser.value(boardsOpt).toInt();
    const int slotCount = parser.value(slotsOpt).toInt();
    if (boards < 1 || slotCount < 1) {
        std::fprintf(stderr, "boards and slots must be at least 1\n");
        // Exit 2 tells a bad argument apart from a missed goal, which exits 1.
        return 2;
    }
    if (parser.isSet(dbOpt)) {
        // At least one round, even if --rounds is 0 or not a number.
        return databaseSoak(boards, slotCount, parser.value(imageOpt).toInt(),
                            parser.value(serialOpt).toInt(), parser.value(dbOpt),
                            qMax(1, parser.value(roundsOpt).toInt()));
    }
    // Without --db, a single run whose exit code is its judgement.
    Soak soak(boards, slotCount, parser.value(imageOpt).toInt(), parser.value(serialOpt).toInt());
    return soak.run();
}
