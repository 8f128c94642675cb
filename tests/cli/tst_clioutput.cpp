// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-cli's output end to end against kvsim: a reader that goes away, a terminal's width,
// what several boards found, --quiet's reasons, messages of the whole run, files that are
// no files, a log that cannot be written, a worker that crashed.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <memory>
#include <vector>

#include "clirun.h"
#include "simrig.h"

using namespace clirun;

namespace {
const QString kPaced = QStringLiteral("--line-bps 11520");  // a 115200-baud line: updates last
constexpr int kStartMs = 20000;                             // for a worker's first progress

// The simulators of one test, one per board; arguments as one string per board.
struct Boards {
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList ports;

    bool start(const QStringList& argsPerBoard) {
        for (const QString& args : argsPerBoard) {
            sims.push_back(std::make_unique<SimProcess>());
            if (!sims.back()->start(args.split(QLatin1Char(' '), Qt::SkipEmptyParts))) {
                qWarning("%s", qPrintable(sims.back()->errorString()));
                return false;
            }
            ports << sims.back()->portPath();
        }
        return true;
    }
    QStringList portArgs() const {
        QStringList args;
        for (const QString& port : ports) {
            args << QStringLiteral("--port") << port;
        }
        return args;
    }
    bool stopAll() {
        bool clean = true;
        for (auto& sim : sims) {
            clean = sim->stop() && clean;
        }
        return clean;
    }
    int framesSent() const {
        int frames = 0;
        for (const auto& sim : sims) {
            frames += sim->frames().size();
        }
        return frames;
    }
};

QStringList lines(const QString& text) {
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The summary row of `port`, split into its columns.
QStringList summaryRow(const QString& out, const QString& port) {
    for (const QString& line : lines(out)) {
        const QStringList cells = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (cells.size() == 5 && cells[0] == port) {
            return cells;
        }
    }
    return {};
}

// The tool's own lines about what identify and flash-info found.
QStringList findings(const QString& out) {
    static const QRegularExpression kFinding(
        QStringLiteral("^(chip|boot version|boot type|boot mode|flash id|flash size|flash "
                       "name|flash part): "));
    return lines(out).filter(kFinding);
}

// The far end of a pseudo-terminal of a given size, standing in for the user's terminal.
class Terminal {
public:
    explicit Terminal(int columns) {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) {
            return;
        }
        path_ = QString::fromLocal8Bit(::ptsname(fd_));
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        resize(columns);
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
    ~Terminal() {
        notifier_.reset();
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    QString path() const { return path_; }
    bool resize(int columns) const {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = (unsigned short)columns;
        return ::ioctl(fd_, TIOCSWINSZ, &size) == 0;
    }
    // Everything shown so far.
    QByteArray shown() {
        drain();
        return bytes_;
    }

private:
    void drain() {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fd_, chunk, sizeof chunk)) > 0) {
            bytes_.append(chunk, int(n));
        }
    }
    int fd_ = -1;
    QString path_;
    QByteArray bytes_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// The text lines of terminal output, control sequences taken out.
QStringList screenLines(QByteArray bytes) {
    static const QRegularExpression kControl(QStringLiteral("\x1b\\[[0-9;]*[A-Za-z]"));
    QString text = QString::fromUtf8(bytes);
    text.remove(kControl);
    return text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
}

// The longest of the live lines (progress and results) among `screen`.
int longestLive(const QStringList& screen) {
    int longest = 0;
    for (const QString& line : screen) {
        if (line.contains(QLatin1String(": progress")) ||
            line.contains(QLatin1String(": result:"))) {
            longest = qMax(longest, int(line.size()));
        }
    }
    return longest;
}
}  // namespace

class CliOutputTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void closedStreams_data();
    void closedStreams();
    void liveLinesFitTerminal();
    void boardsFindings_data();
    void boardsFindings();
    void quietShowsReason_data();
    void quietShowsReason();
    void runWideMessages_data();
    void runWideMessages();
    void runWideCtrlC();
    void notRegularFile_data();
    void notRegularFile();
    void logAndQtWarnings_data();
    void logAndQtWarnings();
    void crashedWorkerSummary();
};

void CliOutputTest::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
}

void CliOutputTest::closedStreams_data() {
    QTest::addColumn<QStringList>("boards");
    QTest::addColumn<QString>("pipeline");  // a bash command line around "$@", the CLI's run
    QTest::addColumn<int>("code");
    const QString kv340a = QStringLiteral("--chip KV340A ") + kPaced;
    QTest::newRow("stdout read up to the erase")
        << QStringList{kv340a} << R"("$@" | grep -q -m1 "Erase flash OK")" << 0;
    QTest::newRow("stdout read up to the erase, two boards")
        << QStringList{kv340a, kv340a} << R"("$@" | grep -q -m1 "Erase flash OK")" << 0;
    QTest::newRow("stderr unread, two boards, one silent")
        << QStringList{kv340a, "--silent"} << R"("$@" 2> >(head -c 0) >/dev/null)" << 3;
    QTest::newRow("both unread") << QStringList{kv340a} << R"("$@" 2> >(head -c 0) | head -c 0)"
                                 << 0;
}

// A reader that goes away (kvzazo-cli ... | head) stops the printing, never the update: the
// image is written whole and the exit code is the update's.
void CliOutputTest::closedStreams() {
    QFETCH(QStringList, boards);
    QFETCH(QString, pipeline);
    QFETCH(int, code);
    QTemporaryDir dir;
    const QByteArray image = patternImage(20000, 3);
    QVERIFY(writeFile(dir.filePath("fw.bin"), image));
    Boards rig;
    QVERIFY(rig.start(boards));

    const QString script = pipeline + QStringLiteral("; exit ${PIPESTATUS[0]}");
    const CliRun run = runProgram(
        QStringLiteral("bash"),
        QStringList{"-c", script, "kvzazo-cli", KVZAZO_CLI_PATH, "update-mcu", "fw.bin"} +
            rig.portArgs(),
        dir.path());
    QVERIFY(run.normalExit);
    QCOMPARE(run.code, code);  // 141 when SIGPIPE ended it

    QVERIFY(rig.stopAll());
    for (int i = 0; i < boards.size(); ++i) {
        if (!boards[i].contains(QLatin1String("--silent"))) {
            QCOMPARE(rig.sims[size_t(i)]->mcuFlash().left(image.size()), image);
        }
    }
}

// Live lines on a terminal fit its width, also after it was resized: no wrapped line piles up.
void CliOutputTest::liveLinesFitTerminal() {
    constexpr int kWide = 40;
    constexpr int kNarrow = 30;
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("fw.bin"), patternImage(30000, 8)));
    Boards rig;
    const QString kv340a = QStringLiteral("--chip KV340A ") + kPaced;
    QVERIFY(rig.start({kv340a, kv340a}));
    Terminal terminal(kWide);
    QVERIFY(!terminal.path().isEmpty());

    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.setStandardOutputFile(terminal.path());
    cli.start(QStringLiteral(KVZAZO_CLI_PATH),
              QStringList{"update-mcu", "fw.bin"} + rig.portArgs());
    constexpr int kRedraws = 10;  // live lines drawn at the first width
    QTRY_VERIFY_WITH_TIMEOUT(terminal.shown().count(": progress") >= kRedraws, kStartMs);
    const int wideEnd = terminal.shown().size();
    QVERIFY(terminal.resize(kNarrow));
    ::kill(pid_t(cli.processId()), SIGWINCH);  // as the kernel tells a terminal's own jobs
    QTRY_COMPARE_WITH_TIMEOUT(cli.state(), QProcess::NotRunning, kRunMs);
    QCOMPARE(cli.exitCode(), 0);

    const QByteArray shown = terminal.shown();
    const int wide = longestLive(screenLines(shown.left(wideEnd)));
    QVERIFY2(wide > kNarrow && wide <= kWide - 1, qPrintable(QString::number(wide)));
    // The last live lines, the results, drawn after the resize: cut to the narrow width.
    // Then the live lines are cleared and the summary follows.
    const int summary = shown.lastIndexOf("\x1b[J");
    const int lastLive = shown.lastIndexOf("\x1b[J", summary - 1);
    QVERIFY(lastLive > wideEnd);
    QVERIFY(shown.mid(summary).contains("PORT"));
    const QStringList results = screenLines(shown.mid(lastLive, summary - lastLive));
    QVERIFY2(results.size() == 2 && results.join(QLatin1Char('\n')).count(": result: ok") == 2,
             qPrintable(results.join(QLatin1Char('\n'))));
    QCOMPARE(longestLive(results), kNarrow - 1);
    QVERIFY(rig.stopAll());
}

void CliOutputTest::boardsFindings_data() {
    QTest::addColumn<QStringList>("boards");
    QTest::addColumn<QString>("command");
    QTest::newRow("identify") << QStringList{"--chip KV340A", "--chip KV5120 --kv5120-boot flash",
                                             "--chip KV340B --boot-kind 0xEEBA0020"}
                              << "identify";
    QTest::newRow("flash-info") << QStringList{"--chip KV340B",
                                               "--chip KV5120 --kv5120-boot flash --flash-id "
                                               "0x00c84017",
                                               "--chip KV340A --flash-id 0x00123456"}
                                << "flash-info";
}

// What identify and flash-info find on several boards is what they find on each alone,
// each line with its port, on stdout and in the log.
void CliOutputTest::boardsFindings() {
    QFETCH(QStringList, boards);
    QFETCH(QString, command);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("Flash.ini"), shippedTable()));
    Boards rig;
    QVERIFY(rig.start(boards));
    QMap<QString, QStringList> alone;
    for (const QString& port : rig.ports) {
        const CliRun run = runCli({command, "--port", port}, dir.path());
        QCOMPARE(run.code, 0);
        alone[port] = findings(run.out);
        QVERIFY2(alone[port].size() >= 2, qPrintable(run.out));
    }

    const CliRun run =
        runCli(QStringList{command, "--log", "run.log"} + rig.portArgs(), dir.path());
    QCOMPARE(run.code, 0);
    const QString log = QString::fromUtf8(readAll(dir.filePath("run.log")));
    for (const QString& port : rig.ports) {
        for (const QString& line : alone[port]) {
            QVERIFY2(run.out.contains(port + QStringLiteral(": ") + line + QLatin1Char('\n')),
                     qPrintable(port + QStringLiteral(": ") + line + QStringLiteral(" not in\n") +
                                run.out));
            QVERIFY2(log.contains(port + QLatin1Char(' ') + line + QLatin1Char('\n')),
                     qPrintable(line));
        }
    }
    QVERIFY(rig.stopAll());
}

void CliOutputTest::quietShowsReason_data() {
    QTest::addColumn<QStringList>("boards");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("reason");  // the failed board's lines before its result
    const QStringList wrongCrc{"Error CRC, return CRC = 0x", "Check CRC is NG...",
                               "Update MCU is fail....."};
    QTest::newRow("wrong CRC") << QStringList{"--chip KV340A --wrong-crc"} << "update-mcu"
                               << wrongCrc;
    QTest::newRow("block refused")
        << QStringList{"--chip KV340B --refuse J"} << "update-mcu"
        << QStringList{"Erease mcu flash,and return error command", "UPDATE_FLASH NG, Addr : 0x0",
                       "Update MCU is fail....."};
    QTest::newRow("flash CRC, two boards")
        << QStringList{"--chip KV340B", "--chip KV340B --wrong-crc"} << "update-flash"
        << QStringList{"Start to get flash crc...", "Check flash CRC fail,return CRC Value: 0x",
                       "Update flash is fail....."};
}

// --quiet keeps why a board failed: its last step's lines stay, just before its result;
// a board that succeeded says nothing but its result.
void CliOutputTest::quietShowsReason() {
    QFETCH(QStringList, boards);
    QFETCH(QString, command);
    QFETCH(QStringList, reason);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("fw.bin"), patternImage(5000, 2)));
    QVERIFY(writeFile(dir.filePath("Flash.ini"), shippedTable()));
    Boards rig;
    QVERIFY(rig.start(boards));
    const CliRun run =
        runCli(QStringList{command, "fw.bin", "--quiet"} + rig.portArgs(), dir.path());
    QCOMPARE(run.code, 1);
    const QStringList out = lines(run.out);
    if (boards.size() == 1) {
        QCOMPARE(out.size(), reason.size() + 1);
        QVERIFY(out.last().startsWith(QLatin1String("result: FAILED, exit 1, chip ")));
        for (int i = 0; i < reason.size(); ++i) {
            QVERIFY2(out[i].startsWith(reason[i]), qPrintable(out[i]));
        }
    } else {
        const QString failed = rig.ports.last() + QStringLiteral(": ");
        const QStringList said = out.filter(QRegularExpression(QStringLiteral("^/dev/\\S+: ")));
        QCOMPARE(said.size(), reason.size());
        for (int i = 0; i < reason.size(); ++i) {
            QVERIFY2(said[i].startsWith(failed + reason[i]), qPrintable(said[i]));
        }
        QCOMPARE(summaryRow(run.out, rig.ports.first()).mid(2, 2), (QStringList{"ok", "0"}));
        QCOMPARE(summaryRow(run.out, rig.ports.last()).mid(2, 2), (QStringList{"FAILED", "1"}));
    }
    QVERIFY(rig.stopAll());
}

void CliOutputTest::runWideMessages_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// Input refused for every board up front: a message that names no port, and a result per
// board (exit 2); no board got a frame.
void CliOutputTest::runWideMessages() {
    QFETCH(bool, json);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("adir")));
    Boards rig;
    QVERIFY(rig.start({"--chip KV340A", "--chip KV340B"}));
    QStringList args = QStringList{"update-mcu", "adir"} + rig.portArgs();
    if (json) {
        args << QStringLiteral("--json");
    }
    const CliRun run = runCli(args, dir.path());
    QCOMPARE(run.code, 2);
    if (json) {
        const QList<QJsonObject> events = jsonLines(run.out);
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[0].value("event").toString(), QStringLiteral("error"));
        QCOMPARE(events[0].value("text").toString(), QStringLiteral("adir: is a directory"));
        for (int i = 0; i < 2; ++i) {
            const QJsonObject& r = events[i + 1];
            QCOMPARE(r.value("event").toString(), QStringLiteral("result"));
            QCOMPARE(r.value("port").toString(), rig.ports[i]);
            QCOMPARE(r.value("code").toInt(), 2);
            QCOMPARE(r.value("ok").toBool(), false);
        }
        QVERIFY(run.err.isEmpty());
    } else {
        QCOMPARE(run.err, QStringLiteral("error: adir: is a directory\n"));
        for (const QString& port : rig.ports) {
            QCOMPARE(summaryRow(run.out, port).mid(1, 3), (QStringList{"-", "FAILED", "2"}));
        }
    }
    QVERIFY(rig.stopAll());
    QCOMPARE(rig.framesSent(), 0);
}

// Ctrl-C with several boards: the run's own message names no port, each board's does.
void CliOutputTest::runWideCtrlC() {
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("fw.bin"), patternImage(20000, 5)));
    Boards rig;
    const QString kv340a = QStringLiteral("--chip KV340A ") + kPaced;
    QVERIFY(rig.start({kv340a, kv340a}));
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(KVZAZO_CLI_PATH),
              QStringList{"update-mcu", "fw.bin"} + rig.portArgs());
    QByteArray seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += cli.readAllStandardOutput()).contains("progress"), kStartMs);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(kRunMs));
    QCOMPARE(cli.exitCode(), 0);  // an MCU update cannot stop: it runs to its verified end
    const QStringList err = lines(QString::fromUtf8(cli.readAllStandardError()));
    const QString runWide = QStringLiteral(
        "error: stopping every board as the Exit button does; Ctrl-C again quits at once");
    QCOMPARE(err.count(runWide), 1);
    for (const QString& line : err) {
        QVERIFY2(line == runWide || rig.ports.contains(line.section(QStringLiteral(": "), 0, 0)),
                 qPrintable(line));
    }
    QVERIFY(rig.stopAll());
}

void CliOutputTest::notRegularFile_data() {
    QTest::addColumn<QString>("file");  // @FIFO: a FIFO in the working directory
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("boards");
    QTest::newRow("FIFO") << "@FIFO"
                          << "update-mcu" << 1;
    QTest::newRow("FIFO, two boards") << "@FIFO"
                                      << "update-flash" << 2;
    QTest::newRow("random device") << "/dev/urandom"
                                   << "update-flash" << 1;
    QTest::newRow("null device") << "/dev/null"
                                 << "check-mcu" << 1;
}

// What is not a regular file is refused before the port is touched: a FIFO would hold the
// run forever, a device reads as empty or never ends.
void CliOutputTest::notRegularFile() {
    QFETCH(QString, file);
    QFETCH(QString, command);
    QFETCH(int, boards);
    constexpr int kPromptMs = 20000;  // a hang shows as no end in this time
    QTemporaryDir dir;
    if (file == QLatin1String("@FIFO")) {
        file = QStringLiteral("fifo.bin");
        QCOMPARE(::mkfifo(dir.filePath(file).toLocal8Bit().constData(), 0600), 0);
    }
    Boards rig;
    QStringList sims;
    for (int i = 0; i < boards; ++i) {
        sims << QStringLiteral("--chip KV340B");
    }
    QVERIFY(rig.start(sims));
    const CliRun run = runCli(QStringList{command, file} + rig.portArgs(), dir.path(), kPromptMs);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(file + QStringLiteral(": not a regular file")), qPrintable(run.err));
    QVERIFY(rig.stopAll());
    QCOMPARE(rig.framesSent(), 0);
}

void CliOutputTest::logAndQtWarnings_data() {
    QTest::addColumn<QStringList>("boards");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");  // -1: whatever the operation's own
    QTest::addColumn<int>("logWarnings");
    QTest::newRow("log on a full disk")
        << QStringList{"--chip KV340A"} << QStringList{"identify", "--log", "/dev/full"} << 0 << 1;
    QTest::newRow("log on a full disk, two boards")
        << QStringList{"--chip KV340A", "--chip KV340B"}
        << QStringList{"identify", "--log", "/dev/full"} << 0 << 1;
    // The window writes on after the link closed: Qt warns of every frame.
    QTest::newRow("board pulled") << QStringList{"--chip KV5120 --unplug-after 8"}
                                  << QStringList{"flash-mode"} << -1 << 0;
}

// A log that cannot be written is said once and the run goes on; Qt's own warnings are not
// the user's business.
void CliOutputTest::logAndQtWarnings() {
    QFETCH(QStringList, boards);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(int, logWarnings);
    QTemporaryDir dir;
    Boards rig;
    QVERIFY(rig.start(boards));
    const CliRun run = runCli(args + rig.portArgs(), dir.path());
    QVERIFY(run.normalExit);
    if (code >= 0) {
        QCOMPARE(run.code, code);
    }
    QCOMPARE(int(run.err.count(QStringLiteral("cannot write the log file /dev/full"))),
             logWarnings);
    QVERIFY2(!run.err.contains(QLatin1String("QIODevice")), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QLatin1String("QSerialPort")), qPrintable(run.err));
    if (code == 0) {
        for (const QString& port : rig.ports) {
            QVERIFY(boards.size() == 1 ? run.out.contains(QLatin1String("result: ok"))
                                       : summaryRow(run.out, port).value(2) == QLatin1String("ok"));
        }
    }
    rig.stopAll();
}

// A worker that crashed keeps in the summary the chip it had identified and the time it ran.
void CliOutputTest::crashedWorkerSummary() {
    constexpr int kRanMs = 700;  // the victim runs at least this long before it is killed
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("fw.bin"), patternImage(20000, 7)));
    Boards rig;
    const QString kv340a = QStringLiteral("--chip KV340A ") + kPaced;
    QVERIFY(rig.start({kv340a, kv340a}));
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(KVZAZO_CLI_PATH),
              QStringList{"update-mcu", "fw.bin"} + rig.portArgs());
    QByteArray out;
    const QByteArray victimPort = rig.ports.last().toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += cli.readAllStandardOutput()).contains(victimPort + ": progress"), kStartMs);
    // The victim has run since before its first progress; let it run a while longer.
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput(), clock.elapsed() >= kRanMs),
                             kRanMs * 2);
    const qint64 victim = workerFor(childrenOf(cli.processId()), rig.ports.last());
    QVERIFY(victim > 0);
    ::kill(pid_t(victim), SIGKILL);
    QVERIFY(cli.waitForFinished(kRunMs));
    QCOMPARE(cli.exitCode(), 1);
    out += cli.readAllStandardOutput();

    const QStringList row = summaryRow(QString::fromUtf8(out), rig.ports.last());
    QCOMPARE(row.mid(0, 4), (QStringList{rig.ports.last(), "KV340A", "FAILED", "1"}));
    QVERIFY2(row[4].toDouble() >= kRanMs / 1000.0, qPrintable(row.join(QLatin1Char(' '))));
    QCOMPARE(summaryRow(QString::fromUtf8(out), rig.ports.first()).mid(1, 3),
             (QStringList{"KV340A", "ok", "0"}));
    QVERIFY(rig.stopAll());
}

QTEST_MAIN(CliOutputTest)
#include "tst_clioutput.moc"
