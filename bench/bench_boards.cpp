// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Several boards at once through kvzazo-cli: 1, 2, 4 and 8 simulated boards on a fast link
// and on a paced 115200-baud line, each board set against its single-board reference
// (reference.h) and the whole run against 8 x one board. Also `kvzazo-cli identify`
// against one handshake's reference. Not part of the test suite.
//
//   bench_boards                                   everything, into bench-results-boards/
//   bench_boards --links fast --boards 1,2 --small a smoke run with small images
//   bench_boards --from-csv a.csv                  table and chart from an earlier run
#include <sys/resource.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "chart.h"
#include "reference.h"
#include "simprocess.h"

namespace {
// Drives kvzazo-cli against 1 to 8 simulated boards per scenario and link, checks each board's
// written flash against the image, and sets each board's time against its single-board reference.
// runBoards writes a patterned image and a one-part Flash.ini to a temporary folder, starts one
// kvsim per board, runs the CLI while sampling memory, then reads its JSON result lines.
// writeOutputs turns the rows into a CSV, a Markdown table and a scaling chart. The goals are the
// largest accepted worst ratios.
constexpr double kFastGoal = 1.10;  // every board, MCU update on the fast link
constexpr double kLineGoal = 1.05;  // every board, both updates on the line
// Passed to kvsim as --line-bps for the paced line; it is one tenth of 115200.
constexpr int kLineBytesPerSecond = 11520;
constexpr int kSampleMs = 50;         // memory sampling interval
// The polling loop gives up after this long, and the row is then built from the output read so
// far.
constexpr int kRunLimitMs = 7200000;  // two hours: no run comes near
constexpr int kChunkBytes = 1 << 20;

// The device as bench_update sets it up.
const QStringList kDeviceTimes = {"--mcu-erase-ms",    "40",  "--block-us",     "200",
                                  "--erase-ms",        "400", "--crc-progress", "4",
                                  "--crc-progress-ms", "100", "--no-frame-log"};

// One benchmark case. It holds the kvsim arguments that pick the chip, the CLI command placed
// before the image name, and image sizes for the fast link, the line and --small runs. wideFrames
// goes into the reference rules, and mcu selects which simulated flash is compared with the image.
struct Scenario {
    const char* name;
    QStringList simArgs;
    QStringList command;  // before the image
    int fastBytes;
    int lineBytes;  // 16 MiB on the line takes half an hour a board
    int smallBytes;
    bool wideFrames;
    bool mcu;
};

// Built once on first use; main looks names up here and exits with 2 for any name not found.
const QList<Scenario>& scenarios() {
    static const QList<Scenario> list = {
        {"mcu-kv340b", {"--chip", "KV340B"}, {"update-mcu"}, 393216, 393216, 32768, true, true},
        // 512-byte frames with the 125 us pause after each: the pause's CPU shows here.
        {"flash-kv340b",
         {"--chip", "KV340B"},
         {"update-flash", "--erase-whole"},
         16 * 1024 * 1024,
         1024 * 1024,
         262144,
         true,
         false},
        {"flash-kv5120",
         {"--chip", "KV5120", "--kv5120-boot", "flash"},
         {"update-flash", "--erase-whole"},
         16 * 1024 * 1024,
         1024 * 1024,
         262144,
         false,
         false},
    };
    return list;
}

// One result line, for a run of boards or for identify; a run that failed during setup keeps ok
// false and carries the reason in note.
struct Row {
    QString scenario;
    QString link;
    int boards = 0;
    qint64 imageBytes = 0;
    double wallS = 0;        // the whole kvzazo-cli run
    double worstBoardS = 0;  // slowest board, as its result reports
    double referenceS = 0;   // one board's reference (the slowest board's)
    double worstRatio = 0;   // max over boards of board seconds / its reference
    double cpuS = 0;         // kvzazo-cli and all its workers
    double peakMiB = 0;      // sum of their resident memory, at its highest
    bool ok = false;
    QString note;

    // Total bytes all boards received per wall second; for example, 4 boards of 393216 bytes in 10
    // s give 157286.4. It is zero when no time was measured.
    double aggregateBps() const { return wallS > 0 ? boards * double(imageBytes) / wallS : 0; }
};

const char* kCsvHeader =
    "scenario,link,boards,image_bytes,wall_s,worst_board_s,reference_s,worst_ratio,"
    "aggregate_bps,cpu_s,peak_mib,ok,note";

// Writes the thirteen columns of kCsvHeader in order. aggregate_bps is computed rather than
// stored, and commas in the note become semicolons so the field count stays thirteen.
QString csvLine(const Row& r) {
    const auto f = [](double v, int d) { return QString::number(v, 'f', d); };
    return QStringList{r.scenario,
                       r.link,
                       QString::number(r.boards),
                       QString::number(r.imageBytes),
                       f(r.wallS, 3),
                       f(r.worstBoardS, 3),
                       f(r.referenceS, 3),
                       f(r.worstRatio, 3),
                       f(r.aggregateBps(), 0),
                       f(r.cpuS, 3),
                       f(r.peakMiB, 1),
                       r.ok ? "1" : "0",
                       QString(r.note).replace(',', ';')}
        .join(',');
}

// Skips the header and any line that does not split into thirteen fields, such as the empty last
// line. The ninth field, aggregate_bps, is not read back because aggregateBps() recomputes it.
bool parseCsvLine(const QString& line, Row& r) {
    const QStringList f = line.split(',');
    if (f.size() != 13 || f[0] == QLatin1String("scenario")) {
        return false;
    }
    r.scenario = f[0];
    r.link = f[1];
    r.boards = f[2].toInt();
    r.imageBytes = f[3].toLongLong();
    r.wallS = f[4].toDouble();
    r.worstBoardS = f[5].toDouble();
    r.referenceS = f[6].toDouble();
    r.worstRatio = f[7].toDouble();
    r.cpuS = f[9].toDouble();
    r.peakMiB = f[10].toDouble();
    r.ok = f[11] == QLatin1String("1");
    r.note = f[12];
    return true;
}

// User plus system CPU of every child that has ended and been waited for; main takes the
// difference around one run.
double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident KiB of `pid` plus those of its children (the workers).
qint64 treeRssKiB(qint64 pid) {
    // Reads the VmRSS line of a /proc status file, in kB; a process that is already gone or a file
    // without that line gives 0.
    const auto rssOf = [](const QString& dir) {
        QFile f(dir + QStringLiteral("/status"));
        if (!f.open(QIODevice::ReadOnly)) {
            return qint64(0);
        }
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
        return qint64(0);
    };
    // Only direct children of pid are added, found by scanning every numeric /proc entry for a
    // matching parent id.
    qint64 total = rssOf(QStringLiteral("/proc/%1").arg(pid));
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // pid (comm) state ppid ...: the ppid follows the last ')'.
        const QByteArray text = stat.readAll();
        // The command name may itself hold spaces or ')', so the fields are split after the last
        // ')'; fields[0] is then the state and fields[1] the parent id.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toLongLong() == pid) {
            total += rssOf(QStringLiteral("/proc/") + entry);
        }
    }
    return total;
}

// Each byte depends only on its absolute offset, so a chunk filled at some offset holds the same
// bytes the whole image has there.
void fillPattern(QByteArray& chunk, qint64 offset) {
    for (int i = 0; i < chunk.size(); ++i) {
        const quint64 x = quint64(offset + i);
        chunk[i] = char((x * 2654435761u >> 13) ^ (x >> 9));
    }
}

QByteArray patternBytes(qint64 size) {
    // int(size) bounds the image to what one QByteArray holds; the largest scenario size, 16 MiB,
    // fits.
    QByteArray bytes(int(size), '\0');
    fillPattern(bytes, 0);
    return bytes;
}

// Converts the simulator's state map into the standard-library form the reference helpers take.
std::map<std::string, std::string> stdState(const QMap<QString, QString>& state) {
    std::map<std::string, std::string> out;
    for (auto it = state.begin(); it != state.end(); ++it) {
        out[it.key().toStdString()] = it.value().toStdString();
    }
    return out;
}

// One kvzazo-cli run on `boards` simulators; kvsim and the CLI are found beside each other.
Row runBoards(const Scenario& s, bool line, int boards, bool small) {
    Row row;
    row.scenario = QLatin1String(s.name);
    row.link = line ? QStringLiteral("line") : QStringLiteral("fast");
    row.boards = boards;
    // --small takes precedence over the link, so a small MCU run writes 32768 bytes on either
    // link.
    row.imageBytes = small ? s.smallBytes : line ? s.lineBytes : s.fastBytes;

    QTemporaryDir dir;
    const QByteArray image = patternBytes(row.imageBytes);
    QFile file(dir.filePath(QStringLiteral("image.bin")));
    QFile ini(dir.filePath(QStringLiteral("Flash.ini")));
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size() ||
        !ini.open(QIODevice::WriteOnly) || ini.write("0xef4018,256,65536,W25Q128JV,\n") <= 0) {
        row.note = QStringLiteral("cannot write the image");
        return row;
    }
    file.close();
    ini.close();

    // Every board gets the same device timings, and on the line each simulator also paces its
    // bytes.
    QStringList simArgs = s.simArgs + kDeviceTimes;
    if (line) {
        simArgs << QStringLiteral("--line-bps") << QString::number(kLineBytesPerSecond);
    }
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList args =
        s.command + QStringList{QStringLiteral("image.bin"), QStringLiteral("--json")};
    // Each board adds its own --port, so the CLI gets one port per simulator, in start order.
    for (int i = 0; i < boards; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        if (!sims.back()->start(simArgs)) {
            row.note = QStringLiteral("kvsim: ") + sims.back()->errorString();
            return row;
        }
        args << QStringLiteral("--port") << sims.back()->portPath();
    }

    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(KVZAZO_CLI_PATH), args);
    qint64 peakKiB = 0;
    // Polls every 50 ms and samples the summed resident memory of the CLI and its workers between
    // polls, so a peak shorter than one poll can go unseen.
    while (!cli.waitForFinished(kSampleMs) && clock.elapsed() < kRunLimitMs) {
        if (cli.state() == QProcess::Running) {
            peakKiB = std::max(peakKiB, treeRssKiB(cli.processId()));
        }
    }
    row.wallS = double(clock.nsecsElapsed()) / 1e9;
    // peakKiB stays 0 when the CLI ended within the first poll; the table then shows "-".
    row.cpuS = childCpuSeconds() - cpuBefore;
    row.peakMiB = double(peakKiB) / 1024.0;

    std::map<QString, QJsonObject> results;
    // Each stdout line is parsed as JSON, and only objects whose event is "result" are kept, keyed
    // by port; a later line for the same port replaces an earlier one.
    for (const QByteArray& lineText : cli.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(lineText).object();
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("result")) {
            results[o.value(QStringLiteral("port")).toString()] = o;
        }
    }
    row.ok = cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0;
    if (!row.ok) {
        row.note = QStringLiteral("exit %1").arg(cli.exitCode());
    }
    for (const auto& sim : sims) {
        // A board with no result line gets an empty object, so its seconds read as 0 and it never
        // becomes the slowest.
        const QJsonObject result = results[sim->portPath()];
        if (!sim->stop()) {
            row.ok = false;
            row.note = QStringLiteral("kvsim did not stop");
            continue;
        }
        // For MCU scenarios only the image's length of MCU flash is compared, while the external
        // flash must equal the image exactly.
        const QByteArray written = s.mcu ? sim->mcuFlash().left(image.size()) : sim->extFlash();
        if (written != image) {
            row.ok = false;
            row.note = QStringLiteral("flash differs on ") + sim->portPath();
        }
        ReferenceRules rules;
        // The reference is built from the operation counts the simulator recorded since it
        // started, taken at the link's byte rate.
        rules.bytesPerSecond = line ? kLine115200BytesPerSecond : kUsbFullSpeedBytesPerSecond;
        rules.wideFrames = s.wideFrames;
        const double reference =
            referenceTime(countsBetween({}, stdState(sim->state())), rules).total();
        const double seconds = result.value(QStringLiteral("seconds")).toDouble();
        // referenceS follows the slowest board, while worstRatio is the largest ratio over all
        // boards, which may belong to a different board.
        if (seconds > row.worstBoardS) {
            row.worstBoardS = seconds;
            row.referenceS = reference;
        }
        if (reference > 0) {
            row.worstRatio = std::max(row.worstRatio, seconds / reference);
        }
    }
    return row;
}

// `kvzazo-cli identify` on a fast link against one handshake's reference.
Row runIdentify() {
    Row row;
    row.scenario = QStringLiteral("identify");
    row.link = QStringLiteral("fast");
    row.boards = 1;
    SimProcess sim;
    QTemporaryDir dir;
    if (!sim.start({"--chip", "KV340A", "--no-frame-log"})) {
        row.note = sim.errorString();
        return row;
    }
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(KVZAZO_CLI_PATH), {"identify", "--port", sim.portPath()});
    // With no argument, waitForFinished uses Qt's default limit of 30 seconds.
    cli.waitForFinished();
    row.wallS = double(clock.nsecsElapsed()) / 1e9;
    row.worstBoardS = row.wallS;
    row.cpuS = childCpuSeconds() - cpuBefore;
    // stop() is called only when the exit code is 0, because of the short-circuit.
    row.ok = cli.exitCode() == 0 && sim.stop();
    ReferenceRules rules;
    row.referenceS = referenceTime(countsBetween({}, stdState(sim.state())), rules).total();
    // Compares the whole wall time, process start included, with the reference of the handshakes
    // the simulator counted.
    row.worstRatio = row.referenceS > 0 ? row.wallS / row.referenceS : 0;
    row.note =
        QStringLiteral("%1 handshake(s)").arg(sim.state().value(QStringLiteral("handshakes")));
    return row;
}

// One board's aggregate throughput for the same scenario and link.
double singleBps(const QList<Row>& rows, const Row& r) {
    // Finds the one-board row of the same scenario and link; it returns 0 when that count was not
    // run, and the table then shows "-" for scaling.
    for (const Row& o : rows) {
        if (o.scenario == r.scenario && o.link == r.link && o.boards == 1) {
            return o.aggregateBps();
        }
    }
    return 0;
}

bool writeOutputs(const QList<Row>& rows, const QString& dir) {
    QDir().mkpath(dir);
    QFile csv(dir + QStringLiteral("/boards.csv"));
    QFile md(dir + QStringLiteral("/boards.md"));
    if (!csv.open(QIODevice::WriteOnly | QIODevice::Text) ||
        !md.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    csv.write(QByteArray(kCsvHeader) + '\n');
    QString table;
    QTextStream t(&table);
    t << "| scenario | link | boards | image bytes | wall s | slowest board s | reference s | "
         "worst ratio | aggregate KiB/s | vs N x one board | CPU s | peak MiB | ok |\n"
         "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
    QList<ScalingPoint> points;
    bool within = true;
    for (const Row& r : rows) {
        csv.write(csvLine(r).toUtf8() + '\n');
        const double single = singleBps(rows, r);
        // Aggregate throughput over N times one board's; for example, 4 boards at 300000 B/s
        // against one board at 100000 B/s give 0.75, shown as 75.0%.
        const double scaling = single > 0 ? r.aggregateBps() / (r.boards * single) : 0;
        t << "| " << r.scenario << " | " << r.link << " | " << r.boards << " | " << r.imageBytes
          << " | " << QString::number(r.wallS, 'f', 2) << " | "
          << QString::number(r.worstBoardS, 'f', 2) << " | "
          << QString::number(r.referenceS, 'f', 3) << " | " << QString::number(r.worstRatio, 'f', 3)
          << " | "
          << (r.imageBytes ? QString::number(r.aggregateBps() / 1024.0, 'f', 1)
                           : QStringLiteral("-"))
          << " | "
          << (single > 0 ? QString::number(100.0 * scaling, 'f', 1) + QLatin1Char('%')
                         : QStringLiteral("-"))
          << " | " << QString::number(r.cpuS, 'f', 2) << " | "
          << (r.peakMiB > 0 ? QString::number(r.peakMiB, 'f', 1) : QStringLiteral("-")) << " | "
          << (r.ok ? "yes" : "NO")
          << (r.note.isEmpty() ? QString() : QStringLiteral(" (") + r.note + QLatin1Char(')'))
          << " |\n";
        if (r.scenario != QLatin1String("identify")) {
            // The chart point is the speedup over one board, not divided by the count; identify
            // rows stay out of both the chart and the goal check.
            points.append({r.scenario + QLatin1Char(' ') + r.link, r.boards,
                           single > 0 ? r.aggregateBps() / single : 0});
            const bool line = r.link == QLatin1String("line");
            // Every line row is judged against 1.05, but on the fast link only the two KV340B
            // scenarios are judged, against 1.10; every row must still be ok.
            const bool judged = line || r.scenario == QLatin1String("mcu-kv340b") ||
                                r.scenario == QLatin1String("flash-kv340b");
            within = within && r.ok && (!judged || r.worstRatio <= (line ? kLineGoal : kFastGoal));
        }
    }
    t.flush();
    md.write(table.toUtf8());
    std::printf("%s", qPrintable(table));
    std::printf("%s\n", within ? "every board within its goal (fast MCU and KV340B flash <= "
                                 "1.10, line <= 1.05)"
                               : "SOME BOARD IS OVER ITS GOAL OR A RUN FAILED");
    // The chart is written even when a goal was missed; the result is true only when it was saved
    // and every row passed.
    return saveScalingChart(points, dir + QStringLiteral("/boards.png")) && within;
}
}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the chart be drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Several boards at once through kvzazo-cli against kvsim."));
    parser.addHelpOption();
    QCommandLineOption linksOpt(QStringLiteral("links"), QStringLiteral("fast,line"),
                                QStringLiteral("list"), QStringLiteral("fast,line"));
    QCommandLineOption scenariosOpt(
        QStringLiteral("scenarios"), QStringLiteral("mcu-kv340b,flash-kv340b,flash-kv5120"),
        QStringLiteral("list"), QStringLiteral("mcu-kv340b,flash-kv340b,flash-kv5120"));
    QCommandLineOption boardsOpt(QStringLiteral("boards"), QStringLiteral("board counts"),
                                 QStringLiteral("list"), QStringLiteral("1,2,4,8"));
    QCommandLineOption smallOpt(
        QStringLiteral("small"),
        QStringLiteral("small images (32 KiB MCU, 256 KiB flash): a smoke run"));
    QCommandLineOption outOpt(QStringLiteral("out"), QStringLiteral("output directory"),
                              QStringLiteral("dir"), QStringLiteral("bench-results-boards"));
    QCommandLineOption fromCsvOpt(QStringLiteral("from-csv"),
                                  QStringLiteral("make the table and chart from these CSV files"));
    parser.addOptions({linksOpt, scenariosOpt, boardsOpt, smallOpt, outOpt, fromCsvOpt});
    parser.addPositionalArgument(QStringLiteral("csv"), QStringLiteral("with --from-csv"));
    parser.process(app);

    QList<Row> rows;
    // --from-csv rebuilds the outputs from earlier rows without running anything; a file that
    // cannot be read exits with 2.
    if (parser.isSet(fromCsvOpt)) {
        for (const QString& path : parser.positionalArguments()) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 2;
            }
            for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
                Row r;
                if (parseCsvLine(line, r)) {
                    rows.append(r);
                }
            }
        }
        return writeOutputs(rows, parser.value(outOpt)) ? 0 : 1;
    }

    QList<int> counts;
    for (const QString& n : parser.value(boardsOpt).split(',', Qt::SkipEmptyParts)) {
        // toInt gives 0 for text that is not a number, so such a count is refused along with any
        // count below 1.
        if (n.toInt() < 1) {
            std::fprintf(stderr, "bad board count %s\n", qPrintable(n));
            return 2;
        }
        counts << n.toInt();
    }
    // Sorting puts the one-board run first, so its row exists before the larger counts are
    // compared with it.
    std::sort(counts.begin(), counts.end());  // one board first: the others are set against it
    const QStringList names = parser.value(scenariosOpt).split(',', Qt::SkipEmptyParts);
    for (const QString& link : parser.value(linksOpt).split(',', Qt::SkipEmptyParts)) {
        for (const QString& name : names) {
            const Scenario* found = nullptr;
            for (const Scenario& s : scenarios()) {
                if (name == QLatin1String(s.name)) {
                    found = &s;
                }
            }
            if (!found) {
                std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
                return 2;
            }
            for (int boards : counts) {
                const Row r = runBoards(*found, link == QLatin1String("line"), boards,
                                        parser.isSet(smallOpt));
                std::printf(
                    "  %-13s %-4s %d board(s): wall %8.2f s  slowest %8.2f s  worst ratio "
                    "%.3f  %s\n",
                    qPrintable(r.scenario), qPrintable(r.link), r.boards, r.wallS, r.worstBoardS,
                    r.worstRatio, r.ok ? "ok" : qPrintable(r.note));
                // Each run's summary is flushed as it finishes, before the next run starts.
                std::fflush(stdout);
                rows.append(r);
            }
        }
    }
    // Identify runs once, after all board runs, whenever the link list contains "fast"; it is a
    // substring check, so any name containing "fast" counts.
    if (parser.value(linksOpt).contains(QLatin1String("fast"))) {
        rows.append(runIdentify());
    }
    return writeOutputs(rows, parser.value(outOpt)) ? 0 : 1;
}
