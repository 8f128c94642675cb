// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Times every update an engineer runs, pressing the window's own buttons offscreen
// against kvsim, on a fast link and on a paced 115200-baud line, and sets each
// time against its reference (reference.h). Not part of the test suite.
//
//   bench_update                          all scenarios, both links, into bench-results/
//   bench_update --links fast --scenarios mcu-kv340b,loader
//   bench_update --from-csv a.csv b.csv   table and chart from earlier runs
//
// Every scenario runs in a child process of its own, so that CPU time and peak
// memory are the scenario's alone. Fast-link scenarios run one after the other;
// line scenarios, which mostly wait on the line, run side by side.
#include <sys/resource.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <functional>

#include "chart.h"
#include "flash/loaderfile.h"
#include "reference.h"
#include "simrig.h"

namespace {

// Each goal is a ceiling on wall time divided by the reference total, and writeOutputs() checks it
// per row.
constexpr double kFastGoal = 1.10;  // measured / reference on the fast link
constexpr double kLineGoal = 1.05;  // and on the 115200 line
// 115200 baud at ten bits a byte. This is both the simulator's pacing on the line and the base of
// linePercent().
constexpr int kLineBytesPerSecond = 11520;
constexpr int kFlashBytes = 16 * 1024 * 1024;
constexpr int kBigFlashBytes = 128 * 1024 * 1024;
constexpr qint64 kMemoryAllowance = 64 * 1024 * 1024;  // over the image size
constexpr int kSettleMs = 300;  // lets paced bytes still on the line reach the device
// The pattern is written and checked one MiB at a time, so even the 128 MiB image is never built
// whole in the benchmark.
constexpr int kChunkBytes = 1 << 20;

// The device as every scenario sets it up.
const QStringList kDeviceTimes = {"--mcu-erase-ms",    "40",  "--block-us",     "200",
                                  "--erase-ms",        "400", "--crc-progress", "4",
                                  "--crc-progress-ms", "100", "--no-frame-log"};

enum class Kind { Mcu, Flash, CheckFlash, Loader };

// One update an engineer runs. `simArgs` choose the simulated chip and boot mode, `imageBytes` is
// the image written for it, and `fastOnly` marks a run made only on the fast link and kept out of
// the ratio goals.
struct Scenario {
    const char* name;
    const char* title;
    Kind kind;
    QStringList simArgs;
    int imageBytes;
    bool wideFrames;  // KV340B: 512-byte data frames
    bool fastOnly;    // the memory run
};

// A static list that findScenario() points into, so a returned pointer stays valid for the whole
// program. Only the 128 MiB run is fastOnly.
const QList<Scenario>& scenarios() {
    static const QList<Scenario> list = {
        {"mcu-kv340a", "Update MCU, KV340A", Kind::Mcu, {"--chip", "KV340A"}, 59392, false, false},
        {"mcu-kv340b", "Update MCU, KV340B", Kind::Mcu, {"--chip", "KV340B"}, 393216, true, false},
        {"mcu-kv5120", "Update MCU, KV5120", Kind::Mcu, {"--chip", "KV5120"}, 64512, false, false},
        {"flash-kv5120",
         "Update Flash 16 MiB, KV5120",
         Kind::Flash,
         {"--chip", "KV5120", "--kv5120-boot", "flash"},
         kFlashBytes,
         false,
         false},
        {"flash-kv340b",
         "Update Flash 16 MiB, KV340B",
         Kind::Flash,
         {"--chip", "KV340B"},
         kFlashBytes,
         true,
         false},
        {"check-flash",
         "Check Flash CRC 16 MiB",
         Kind::CheckFlash,
         {"--chip", "KV5120", "--kv5120-boot", "flash"},
         kFlashBytes,
         false,
         false},
        {"loader", "Flash mode loader", Kind::Loader, {"--chip", "KV5120"}, 4896, false, false},
        {"flash-kv5120-128m",
         "Update Flash 128 MiB, KV5120 (memory)",
         Kind::Flash,
         {"--chip", "KV5120", "--kv5120-boot", "flash", "--flash-id", "0xEF4021", "--flash-size",
          "134217728"},
         kBigFlashBytes,
         false,
         true},
    };
    return list;
}

// A linear search by name. It returns nullptr for a name not in the list, such as a scenario read
// from an older CSV.
const Scenario* findScenario(const QString& name) {
    for (const Scenario& s : scenarios()) {
        if (name == QLatin1String(s.name)) {
            return &s;
        }
    }
    return nullptr;
}

// One scenario on one link. The reference is kept as its four parts, and ratio, KiB/s and line
// percentage are derived on demand.
struct Row {
    QString scenario;
    QString link;
    qint64 imageBytes = 0;
    qint64 payloadBytes = 0;  // image bytes carried to the device
    double wallS = 0;
    double cpuS = 0;
    ReferenceTime reference;
    double peakRssMiB = 0;  // 0: not measured
    bool ok = false;
    QString note;

    double ratio() const { return reference.total() > 0 ? wallS / reference.total() : 0; }
    double kibPerS() const { return wallS > 0 ? payloadBytes / 1024.0 / wallS : 0; }
    // Example: 59392 bytes in 6.0 s on the line gives 59392 / (6.0 × 11520) = 85.9 %. The result
    // is 0 when nothing was carried or no time was taken.
    double linePercent() const {
        return wallS > 0 && payloadBytes > 0 ? 100.0 * payloadBytes / (wallS * kLineBytesPerSecond)
                                             : 0;
    }
};

// Seventeen columns, in the order csvLine() writes them and parseCsvLine() reads them back.
const char* kCsvHeader =
    "scenario,link,image_bytes,payload_bytes,wall_s,cpu_s,kib_per_s,line_percent,reference_s,"
    "ratio,wire_s,device_s,poll_s,pause_s,peak_rss_mib,ok,note";

// Commas in the note become semicolons, so the line always splits into exactly 17 fields.
QString csvLine(const Row& r) {
    auto f = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
    return QStringList{r.scenario,
                       r.link,
                       QString::number(r.imageBytes),
                       QString::number(r.payloadBytes),
                       f(r.wallS, 3),
                       f(r.cpuS, 3),
                       f(r.kibPerS(), 1),
                       f(r.linePercent(), 1),
                       f(r.reference.total(), 3),
                       f(r.ratio(), 3),
                       f(r.reference.wireS, 3),
                       f(r.reference.deviceS, 3),
                       f(r.reference.pollS, 3),
                       f(r.reference.pauseS, 3),
                       f(r.peakRssMiB, 1),
                       r.ok ? "1" : "0",
                       QString(r.note).replace(',', ';')}
        .join(',');
}

// Rejects the header, blank lines and any line that does not split into 17 fields. The derived
// columns (KiB/s, line percentage, reference total, ratio) are skipped because Row recomputes them
// from the stored parts.
bool parseCsvLine(const QString& line, Row& r) {
    const QStringList f = line.split(',');
    if (f.size() != 17 || f[0] == QLatin1String("scenario")) {
        return false;
    }
    r.scenario = f[0];
    r.link = f[1];
    r.imageBytes = f[2].toLongLong();
    r.payloadBytes = f[3].toLongLong();
    r.wallS = f[4].toDouble();
    r.cpuS = f[5].toDouble();
    r.reference.wireS = f[10].toDouble();
    r.reference.deviceS = f[11].toDouble();
    r.reference.pollS = f[12].toDouble();
    r.reference.pauseS = f[13].toDouble();
    r.peakRssMiB = f[14].toDouble();
    r.ok = f[15] == QLatin1String("1");
    r.note = f[16];
    return true;
}

// User plus system time of the whole process. Each scenario runs in its own child, so this is that
// scenario's time alone.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A /proc/self/status value in KiB, such as VmHWM.
qint64 statusKiB(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key)) {
            // Example: "VmHWM:\t  20480 kB" skips the key and one character, is trimmed to "20480
            // kB", and gives its first word, 20480. A missing key or an unreadable file gives 0.
            return line.mid(int(qstrlen(key)) + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// Writing 5 to clear_refs resets the peak the kernel reports as VmHWM. If the file cannot be
// opened, the later reading covers the child's whole life.
void resetPeakRss() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write("5");
    }
}

// Byte i of a flash image: cheap, and no two nearby blocks alike.
void fillPattern(QByteArray& chunk, qint64 offset) {
    for (int i = 0; i < chunk.size(); ++i) {
        const quint64 x = quint64(offset + i);
        chunk[i] = char((x * 2654435761u >> 13) ^ (x >> 9));
    }
}

// Writes the image in chunks, so the benchmark never holds a whole big image.
bool writePatternFile(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray chunk;
    // The last chunk is cut to the bytes that remain: 59392 bytes is one short chunk, and 16 MiB
    // is sixteen full ones. A short write fails the whole file.
    for (qint64 at = 0; at < size; at += kChunkBytes) {
        chunk.resize(int(std::min<qint64>(kChunkBytes, size - at)));
        fillPattern(chunk, at);
        if (f.write(chunk) != chunk.size()) {
            return false;
        }
    }
    return true;
}

// The size must match exactly before any content is compared.
bool matchesPattern(const QByteArray& bytes, qint64 size) {
    if (bytes.size() != size) {
        return false;
    }
    QByteArray chunk;
    for (qint64 at = 0; at < size; at += kChunkBytes) {
        chunk.resize(int(std::min<qint64>(kChunkBytes, size - at)));
        fillPattern(chunk, at);
        if (bytes.mid(int(at), chunk.size()) != chunk) {
            return false;
        }
    }
    return true;
}

std::map<std::string, std::string> stdState(const QMap<QString, QString>& state) {
    std::map<std::string, std::string> out;
    for (auto it = state.begin(); it != state.end(); ++it) {
        out[it.key().toStdString()] = it.value().toStdString();
    }
    return out;
}

// Runs one scenario in this process and fills `row`.
bool runScenario(const Scenario& s, bool line, Row& row) {
    row.scenario = QLatin1String(s.name);
    row.link = line ? QStringLiteral("line") : QStringLiteral("fast");
    row.imageBytes = s.imageBytes;
    // The check scenario preloads the image into the simulator's external flash with --ext-image.
    // No image bytes cross the link, so KiB/s and line percentage show "-".
    row.payloadBytes = s.kind == Kind::CheckFlash ? 0 : s.imageBytes;

    SimRig rig;
    rig.platform.realCounter = true;  // the microsecond pauses cost what they cost
    QStringList args = s.simArgs + kDeviceTimes;
    if (line) {
        args << QStringLiteral("--line-bps") << QString::number(kLineBytesPerSecond);
    }
    const QString image = rig.dir.file(QStringLiteral("image.bin"));
    // The loader scenario takes no image file.
    if (s.kind != Kind::Loader && !writePatternFile(image, s.imageBytes)) {
        row.note = QStringLiteral("cannot write the image");
        return false;
    }
    if (s.kind == Kind::CheckFlash) {
        args << QStringLiteral("--ext-image") << image;
    }
    // Lists the flash parts the window may identify. One of them is the 0xEF4021 part that the 128
    // MiB scenario passes with --flash-id.
    rig.writeFlashIni(
        "0xef4018,256,65536,W25Q128JV,\n"
        "0xef4021,2048,65536,W25N01GV,\n");
    if (!rig.startIdentified(args)) {
        row.note = QStringLiteral("no identification: ") + rig.sim.errorString();
        return false;
    }
    Ui::MainWindow* ui = rig.ui();
    QPushButton* button = nullptr;
    // Each kind fills its file field and picks its button. The check scenario instead hooks the
    // file dialog to return the image path and presses the button that loads the expected code.
    switch (s.kind) {
        case Kind::Mcu:
            ui->lineEdit_MCU->setText(image);
            button = ui->pushButton_UpdateMCU;
            break;
        case Kind::Flash:
            ui->lineEdit_Flash->setText(image);
            ui->checkBox_EraseWhole->setChecked(true);
            button = ui->pushButton_UpdateFlash;
            break;
        case Kind::CheckFlash:
            rig.probe->openFileHook() = [&](const QString&, const QString&, const QString&) {
                return image;
            };
            ui->pushButton_InputFlashCode->click();
            button = ui->pushButton_CheckFlash;
            break;
        case Kind::Loader:
            ui->checkBox_NandFlash->setChecked(false);
            button = ui->pushButton_flashMode;
            break;
    }
    // A disabled button or a failed state dump means the device or window is not ready, and the
    // run stops before timing.
    if (!button->isEnabled() || !rig.sim.requestDump()) {
        row.note = QStringLiteral("not ready");
        return false;
    }
    const auto before = stdState(rig.sim.state());
    // Message boxes are cleared so that only boxes raised during the timed click can fail the row.
    rig.boxes.clear();
    if (s.fastOnly) {
        // The peak is reset just before the click, so VmHWM read right after it covers the update
        // and not the set-up.
        resetPeakRss();
    }

    const double cpuBefore = cpuSeconds();
    const int64_t start = steadyNs();
    button->click();
    // Wall start, wall end and CPU time are all measured around the click alone.
    const int64_t returned = steadyNs();
    row.cpuS = cpuSeconds() - cpuBefore;
    if (s.fastOnly) {
        row.peakRssMiB = statusKiB("VmHWM:") / 1024.0;
    }

    // The click can return while paced bytes are still on their way to the device. The pause lets
    // them arrive before the final dump.
    QThread::msleep(kSettleMs);
    if (!rig.sim.requestDump()) {
        row.note = QStringLiteral("no dump after the run");
        return false;
    }
    const auto after = stdState(rig.sim.state());
    const int64_t lastFrame = std::strtoll(after.at("last_frame_ns").c_str(), nullptr, 10);
    // Wall time ends at whichever is later, the click's return or the device's last frame.
    row.wallS = double(std::max(returned, lastFrame) - start) / 1e9;

    // The reference follows this run's link speed, frame width and the window's write delay. Only
    // the loader uses loader word framing.
    ReferenceRules rules;
    rules.bytesPerSecond = line ? kLine115200BytesPerSecond : kUsbFullSpeedBytesPerSecond;
    rules.wideFrames = s.wideFrames;
    rules.writeDelayUs = rig.probe->writeDelayUs();
    rules.words = s.kind == Kind::Loader ? WordFrames::Loader : WordFrames::Preload;
    row.reference = referenceTime(countsBetween(before, after), rules);

    // Each kind is judged by the window's own success message, plus a byte-for-byte pattern check
    // of the flash it wrote. The loader is judged by the counters in the final device state
    // instead.
    const QStringList log = rig.probe->logLines();
    switch (s.kind) {
        case Kind::Mcu:
            row.ok = log.contains(QStringLiteral("Update MCU is OK!!!!!!")) &&
                     matchesPattern(rig.sim.mcuFlash().left(s.imageBytes), s.imageBytes);
            break;
        case Kind::Flash:
            row.ok = log.contains(QStringLiteral("Update flash is OK!!!!!!")) &&
                     matchesPattern(rig.sim.extFlash(), s.imageBytes);
            break;
        case Kind::CheckFlash:
            row.ok = log.contains(QStringLiteral("Check flash CRC pass."));
            break;
        case Kind::Loader:
            row.ok = after.at("loader_words") == "1224" && after.at("last_go") == "0x00800000";
            break;
    }
    // Any message box fails the row, and the first box's text replaces the note.
    if (!rig.boxes.boxes.isEmpty()) {
        row.ok = false;
        row.note = QStringLiteral("box: ") + rig.boxes.boxes.first().text;
    }
    if (s.fastOnly) {
        // Example: a 128 MiB image plus the 64 MiB allowance gives a 192 MiB limit on peak RSS.
        const double allowed = (s.imageBytes + kMemoryAllowance) / 1048576.0;
        row.note += QStringLiteral("peak RSS %1 MiB (limit %2)")
                        .arg(row.peakRssMiB, 0, 'f', 1)
                        .arg(allowed, 0, 'f', 0);
        row.ok = row.ok && row.peakRssMiB <= allowed;
    }
    return true;
}

// Uses the scenario's title where the name is known, or the raw name otherwise. KiB/s shows "-"
// when no payload was carried, and the line percentage appears only on line rows with a payload.
QString formatTable(const QList<Row>& rows) {
    QString out;
    QTextStream t(&out);
    t << QStringLiteral(
        "| scenario | link | image bytes | wall s | tool CPU s | KiB/s | "
        "% of line | reference s | ratio | ok |\n");
    t << "|---|---|---:|---:|---:|---:|---:|---:|---:|---|\n";
    for (const Row& r : rows) {
        const Scenario* s = findScenario(r.scenario);
        t << "| " << (s ? QString::fromLatin1(s->title) : r.scenario) << " | " << r.link << " | "
          << r.imageBytes << " | " << QString::number(r.wallS, 'f', 2) << " | "
          << QString::number(r.cpuS, 'f', 2) << " | "
          << (r.payloadBytes ? QString::number(r.kibPerS(), 'f', 1) : QStringLiteral("-")) << " | "
          << (r.link == QLatin1String("line") && r.payloadBytes
                  ? QString::number(r.linePercent(), 'f', 1)
                  : QStringLiteral("-"))
          << " | " << QString::number(r.reference.total(), 'f', 2) << " | "
          << QString::number(r.ratio(), 'f', 3) << " | " << (r.ok ? "yes" : "NO")
          << (r.note.isEmpty() ? QString() : QStringLiteral(" (") + r.note + ')') << " |\n";
    }
    return out;
}

// The stable sort keeps each link's rows in their collected order, and "fast" sorts before "line".
// Every row is written to the CSV and the table, but fastOnly rows stay out of the chart and the
// goal check. Returns false if a file cannot be opened, the chart is not saved, or any row misses
// its goal.
bool writeOutputs(QList<Row> rows, const QString& dir) {
    QDir().mkpath(dir);
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.link < b.link;  // fast first, then line
    });
    QFile csv(dir + QStringLiteral("/results.csv"));
    QFile md(dir + QStringLiteral("/results.md"));
    if (!csv.open(QIODevice::WriteOnly | QIODevice::Text) ||
        !md.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    csv.write(kCsvHeader);
    csv.write("\n");
    QList<ChartBar> bars;
    bool within = true;
    for (const Row& r : rows) {
        csv.write(csvLine(r).toUtf8() + '\n');
        const bool fast = r.link == QLatin1String("fast");
        if (!findScenario(r.scenario) || !findScenario(r.scenario)->fastOnly) {
            bars.append({r.scenario, r.link, r.ratio()});
            within = within && r.ok && r.ratio() <= (fast ? kFastGoal : kLineGoal);
        }
    }
    const QString table = formatTable(rows);
    md.write(table.toUtf8());
    std::printf("%s", qPrintable(table));
    std::printf("%s\n", within ? "every ratio within its goal (fast <= 1.10, line <= 1.05)"
                               : "SOME RATIO IS OVER ITS GOAL OR A RUN FAILED");
    // The chart is always attempted, even when a goal is missed, because `within` is tested after
    // saveRatioChart().
    return saveRatioChart(bars, kFastGoal, kLineGoal, dir + QStringLiteral("/results.png")) &&
           within;
}

// Runs `names` on `link` in child processes, at most `jobs` at a time.
QList<Row> runChildren(const QStringList& names, const QString& link, int jobs) {
    // Starts copies of this executable with "--child name link" and checks each running child in
    // 100 ms waits. Rows are appended in the order the children finish, and only "ROW," lines on
    // standard output become rows. Each child's standard error is passed through to this
    // process's.
    QList<Row> rows;
    QStringList waiting = names;
    QList<QProcess*> running;
    auto collect = [&](QProcess* p) {
        for (const QString& line : QString::fromUtf8(p->readAllStandardOutput()).split('\n')) {
            Row r;
            if (line.startsWith(QLatin1String("ROW,")) && parseCsvLine(line.mid(4), r)) {
                rows.append(r);
                std::printf("  %-18s %-4s wall %8.2f s  reference %8.2f s  ratio %.3f  %s\n",
                            qPrintable(r.scenario), qPrintable(r.link), r.wallS,
                            r.reference.total(), r.ratio(), r.ok ? "ok" : "FAILED");
                std::fflush(stdout);
            }
        }
        std::fprintf(stderr, "%s", p->readAllStandardError().constData());
        delete p;
    };
    while (!waiting.isEmpty() || !running.isEmpty()) {
        while (!waiting.isEmpty() && running.size() < jobs) {
            auto* p = new QProcess;
            p->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--child"), waiting.takeFirst(), link});
            running.append(p);
        }
        for (int i = 0; i < running.size(); ++i) {
            if (running[i]->waitForFinished(100)) {
                collect(running.takeAt(i));
                --i;
            }
        }
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, so both this process and every child it starts inherit
    // them.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv(kSimLoadersVariable, "1");  // every board here is kvsim: the placeholder loaders
    QApplication app(argc, argv);

    const QStringList raw = app.arguments();
    // Child mode takes exactly four arguments: program, --child, scenario name and link. An
    // unknown name exits 2 with no row. Otherwise a ROW line is printed even for a failed run, so
    // the parent still records it.
    if (raw.size() == 4 && raw[1] == QLatin1String("--child")) {
        const Scenario* s = findScenario(raw[2]);
        if (!s) {
            return 2;
        }
        Row row;
        const bool ran = runScenario(*s, raw[3] == QLatin1String("line"), row);
        std::printf("ROW,%s\n", qPrintable(csvLine(row)));
        return ran && row.ok ? 0 : 1;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the updates against their reference."));
    parser.addHelpOption();
    QCommandLineOption linksOpt(QStringLiteral("links"), QStringLiteral("fast,line"),
                                QStringLiteral("list"), QStringLiteral("fast,line"));
    QCommandLineOption scenariosOpt(QStringLiteral("scenarios"),
                                    QStringLiteral("comma-separated scenario names"),
                                    QStringLiteral("list"));
    QCommandLineOption jobsOpt(QStringLiteral("line-jobs"),
                               QStringLiteral("line scenarios run side by side (default all)"),
                               QStringLiteral("n"), QStringLiteral("0"));
    QCommandLineOption outOpt(QStringLiteral("out"), QStringLiteral("output directory"),
                              QStringLiteral("dir"), QStringLiteral("bench-results"));
    QCommandLineOption fromCsvOpt(QStringLiteral("from-csv"),
                                  QStringLiteral("make the table and chart from these CSV files"));
    parser.addOptions({linksOpt, scenariosOpt, jobsOpt, outOpt, fromCsvOpt});
    parser.addPositionalArgument(QStringLiteral("csv"), QStringLiteral("with --from-csv"));
    parser.process(app);

    QList<Row> rows;
    // Rows come only from the given files, and any line parseCsvLine() rejects is skipped. No
    // child is run.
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
    } else {
        QStringList names = parser.value(scenariosOpt).split(',', Qt::SkipEmptyParts);
        if (names.isEmpty()) {
            for (const Scenario& s : scenarios()) {
                names << QLatin1String(s.name);
            }
        }
        // Every name is checked before anything runs, so a typo fails at once rather than after
        // the earlier scenarios have run.
        for (const QString& n : names) {
            if (!findScenario(n)) {
                std::fprintf(stderr, "unknown scenario %s\n", qPrintable(n));
                return 2;
            }
        }
        const QStringList links = parser.value(linksOpt).split(',', Qt::SkipEmptyParts);
        // Fast-link scenarios run one at a time so their CPU and wall times do not share the
        // machine.
        if (links.contains(QStringLiteral("fast"))) {
            rows += runChildren(names, QStringLiteral("fast"), 1);
        }
        if (links.contains(QStringLiteral("line"))) {
            QStringList lineNames;
            for (const QString& n : names) {
                if (!findScenario(n)->fastOnly) {
                    lineNames << n;
                }
            }
            // A job count of 0 or less starts every line scenario at once, since they mostly wait
            // on the paced line.
            const int jobs = parser.value(jobsOpt).toInt();
            rows += runChildren(lineNames, QStringLiteral("line"),
                                jobs > 0 ? jobs : int(lineNames.size()));
        }
    }
    return writeOutputs(rows, parser.value(outOpt)) ? 0 : 1;
}
