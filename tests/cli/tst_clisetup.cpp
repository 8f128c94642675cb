// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// What a user sets up before kvzazo-cli can work a board: the board maker's KV5120 loader
// files (nothing goes to the board without one) and the serial port's permission.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QSerialPort>
#include <QtTest>

#include "link/openfailure.h"
#include "loaderdirs.h"
#include "otheruser.h"
#include "simprocess.h"

namespace {
// Upper bound for one run: runCli kills the process once this has passed and reports code -1, so a
// hang fails the comparison instead of blocking the suite.
constexpr int kRunMs = 60000;  // no command here takes nearly this long

// code stays -1 when the run timed out or ended by a signal, so a crash can never pass as exit 0,
// 2 or 3; out and err stay empty on a timeout.
struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

// kvzazo-cli with `args`, in `dir`; as another user, its staged copy in that user's home.
CliRun runCli(const QStringList& args, const QString& dir, const OtherUser* as = nullptr) {
    QProcess p;
    // For the current user `dir` is the working directory; for another user `dir` is not used, and
    // the staged copy runs from that user's home with the environment and launcher OtherUser
    // gives.
    if (as == nullptr) {
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral(KVZAZO_CLI_PATH), args);
    } else {
        p.setWorkingDirectory(as->home());
        p.setProcessEnvironment(as->environment());
        p.start(as->launcher(), as->arguments(args));
    }
    CliRun r;
    // Kill, then wait again, so QProcess is not destroyed while its child still runs; the
    // half-filled r goes back with code -1.
    if (!p.waitForFinished(kRunMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Both streams are read only after the process ended, so each holds everything it wrote.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Returns a null QByteArray when the file cannot be opened, and loaderRefused then writes no
// loader file at all.
QByteArray placeholderFile(const char* name) {
    QFile file(QStringLiteral(KV_LOADER_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

class CliSetupTest : public QObject {
    Q_OBJECT

private slots:
    void version();
    void loaderRefused_data();
    void loaderRefused();
    void loaderNamed();
    void openFailureText_data();
    void openFailureText();
    void portRefused_data();
    void portRefused();
};

// --version tells whether this build carries the maker's loaders.
void CliSetupTest::version() {
    QTemporaryDir dir;
    const CliRun run = runCli({"--version"}, dir.path());
    QCOMPARE(run.code, 0);
    // The expected second line follows the two counts: both non-zero gives "embedded", both zero
    // says both files are read at run time, and just one names the file still read at run time.
    const bool nor = embeddedLoader(LoaderKind::Nor).count > 0;
    const bool nand = embeddedLoader(LoaderKind::Nand).count > 0;
    QString loaders = QStringLiteral("embedded");
    if (!nor && !nand) {
        loaders = QStringLiteral(
            "not embedded; nor_loader.bin and nand_loader.bin are read at run time (see --help)");
    } else if (!nor || !nand) {
        loaders =
            nor ? QStringLiteral("NOR embedded; nand_loader.bin is read at run time (see --help)")
                : QStringLiteral("NAND embedded; nor_loader.bin is read at run time (see --help)");
    }
    QCOMPARE(run.out,
             QStringLiteral("kvzazo-cli " KVZAZO_VERSION "\nKV5120 loaders: %1\n").arg(loaders));
}

// A null QByteArray (QByteArray()) means no file is written, as in "missing"; QByteArray("") is
// not null, so "empty" writes a zero-byte file.
void CliSetupTest::loaderRefused_data() {
    QTest::addColumn<QStringList>("args");  // before --port; @FILE: the loader file below
    QTest::addColumn<QByteArray>("file");   // written as @FILE unless null
    QTest::addColumn<QString>("err");       // @FILE likewise
    const QStringList named{"flash-mode", "--loader", "@FILE"};
    QTest::newRow("none") << QStringList{"flash-mode"} << QByteArray()
                          << "error: No KV5120 NOR flash loader: this build carries none";
    QTest::newRow("none nand") << QStringList{"flash-mode", "--nand"} << QByteArray()
                               << "error: No KV5120 NAND flash loader";
    // 4097 is 4 × 1024 + 1, one byte past a whole number of 4-byte words.
    QTest::newRow("4097 bytes")
        << named << patternImage(4097)
        << "error: KV5120 NOR flash loader @FILE: 4097 bytes, not a whole number of 32-bit words";
    QTest::newRow("empty") << named << QByteArray("")
                           << "error: KV5120 NOR flash loader @FILE: the file is empty";
    QTest::newRow("placeholder") << QStringList{"flash-mode", "--nand", "--loader", "@FILE"}
                                 << placeholderFile("nand_loader_placeholder.bin")
                                 << "error: KV5120 NAND flash loader @FILE: a placeholder for the "
                                    "simulator, not the board maker's loader";
    QTest::newRow("missing") << named << QByteArray()
                             << "error: KV5120 NOR flash loader @FILE: no such file";
    // Checked as a substring of stderr, so only this part of the message is fixed.
    QTest::newRow("not flash-mode") << QStringList{"identify", "--loader", "@FILE"}
                                    << patternImage(64) << "--loader belongs to flash-mode";
}

// Exit 2 and not one frame: the refusal comes before the port is even opened.
void CliSetupTest::loaderRefused() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, file);
    QFETCH(QString, err);
    const bool embedded =
        embeddedLoader(LoaderKind::Nor).count > 0 || embeddedLoader(LoaderKind::Nand).count > 0;
    // With either loader built in, a row without --loader would find a loader, so the refusal
    // under test cannot happen.
    if (embedded && !args.contains(QLatin1String("--loader"))) {
        QSKIP("this build carries the maker's loaders");
    }
    const LoaderDirs dirs;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("loader.bin"));
    // isNull, not isEmpty: the "empty" row must still create the file.
    if (!file.isNull()) {
        QVERIFY(writeFile(path, file));
    }
    // The path is put in both the arguments and the expected text, so the message is compared with
    // the real temporary path.
    args.replaceInStrings(QStringLiteral("@FILE"), path);
    err.replace(QStringLiteral("@FILE"), path);
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", "KV5120"}), qPrintable(sim.errorString()));

    const CliRun run = runCli(args + QStringList{"--port", sim.portPath()}, dir.path());

    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(err), qPrintable(run.err));
    // In the "none" row, every NOR candidate location must be named in the error.
    if (QTest::currentDataTag() == QLatin1String("none")) {
        for (const QString& candidate : dirs.candidates(LoaderKind::Nor)) {
            QVERIFY2(run.err.contains(candidate), qPrintable(run.err));
        }
    }
    QVERIFY(sim.stop());
    // No frames and boot_mode still "1" show the simulator was never addressed: the refusal came
    // before any traffic.
    QCOMPARE(sim.frames().size(), 0);
    QCOMPARE(sim.state().value("boot_mode"), QStringLiteral("1"));
}

// --loader FILE: exactly the file's bytes go into the KV5120's memory, then the jump.
void CliSetupTest::loaderNamed() {
    const LoaderDirs dirs;
    QTemporaryDir dir;
    // 148 bytes are 37 words; with the stated frames of 15, 15 and 7 words.
    const QByteArray image = patternImage(4 * 37, 9);  // two full frames and one of 7 words
    QVERIFY(writeFile(dir.filePath(QStringLiteral("maker.bin")), image));
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", "KV5120"}), qPrintable(sim.errorString()));

    const CliRun run = runCli(
        {"flash-mode", "--nand", "--loader", "maker.bin", "--port", sim.portPath()}, dir.path());

    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    QVERIFY(run.out.contains(QLatin1String("Download zazo nandflash code")));
    QVERIFY(run.out.contains(QLatin1String("progress 100%")));
    QVERIFY(sim.stop());
    QCOMPARE(sim.memory().left(image.size()), image);
    // The jump address and boot_mode "2" confirm the loader was started after the download, not
    // only stored.
    QCOMPARE(sim.state().value("loader_words"), QStringLiteral("37"));
    QCOMPARE(sim.state().value("last_go"), QStringLiteral("0x00800000"));
    QCOMPARE(sim.state().value("boot_mode"), QStringLiteral("2"));
    int words = 0;
    // Each frame starting with 'I' carries its word count in byte 1; summing over frames must give
    // 37, so no word was sent twice or left out.
    for (const QByteArray& frame : sim.frames()) {
        if (frame.startsWith('I')) {
            words += uint8_t(frame[1]);
        }
    }
    QCOMPARE(words, 37);
}

void CliSetupTest::openFailureText_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("permission");
    QTest::addColumn<QString>("text");
    QTest::newRow("permission")
        << "Permission denied" << true
        << "/dev/ttyACM0: the port would not open (Permission denied); add yourself to the "
           "dialout group, then log in again";
    QTest::newRow("busy") << "Device or resource busy" << false
                          << "/dev/ttyACM0: the port would not open (Device or resource busy)";
}

void CliSetupTest::openFailureText() {
    QFETCH(QString, reason);
    QFETCH(bool, permission);
    QFETCH(QString, text);
    // Only the text builder is called here, with no process or port: the permission flag alone
    // decides whether the dialout hint is added.
    QCOMPARE(portOpenFailureText(QStringLiteral("/dev/ttyACM0"), reason, permission), text);
}

void CliSetupTest::portRefused_data() {
    // true: this test holds the pseudo-terminal open itself and the CLI runs as the current user.
    QTest::addColumn<bool>("inUse");   // false: mode 000, opened as the user nobody
    QTest::addColumn<QString>("err");  // @PORT: the port
    QTest::newRow("no access") << false
                               << "error: @PORT: the port would not open (Permission denied); add "
                                  "yourself to the dialout group, then log in again";
    QTest::newRow("in use") << true << "error: @PORT: the port would not open (";
}

// A port the user may not open, as /dev/ttyACM0 is for a user outside dialout, names the fix;
// a port another program holds does not.
void CliSetupTest::portRefused() {
    QFETCH(bool, inUse);
    QFETCH(QString, err);
    // The checkout may be private (root's home): nothing in it is handed to nobody.
    OtherUser nobody({QStringLiteral(KV_SOURCE_DIR), QStringLiteral(KV_BUILD_DIR)});
    // Only the no-access row needs the other user; if that user cannot be used the row is skipped,
    // not failed.
    if (!inUse) {
        if (!nobody.unavailable().isEmpty()) {
            QSKIP(qPrintable(nobody.unavailable()));
        }
        QVERIFY2(nobody.stage(QStringLiteral(KVZAZO_CLI_PATH)), qPrintable(nobody.errorString()));
        // Every path the staged binary needs must be reachable by nobody, or the run would fail
        // for a reason other than the port.
        const QStringList outOfReach = nobody.pathsOutOfReach();
        QVERIFY2(outOfReach.isEmpty(), qPrintable(outOfReach.join(QLatin1Char(' '))));
    }
    // The slave side of a fresh pseudo-terminal stands in for the serial port; ptsname gives its
    // path.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // Closes the master on every exit from the test, including a failed QVERIFY below.
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    const QString port = QString::fromLocal8Bit(ptsname(master));
    // Built in both rows but opened only when inUse, so in the other row nothing but the mode
    // keeps the CLI out.
    QSerialPort holder(port);
    if (inUse) {
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    } else {
        // Mode 000 on the slave node keeps nobody from opening it.
        QVERIFY(::chmod(ptsname(master), 0) == 0);
    }
    QTemporaryDir dir;

    const CliRun run = runCli({"identify", "--port", port}, dir.path(), inUse ? nullptr : &nobody);

    // Exit 3 is expected for a port that would not open, unlike 2 for refused input.
    QCOMPARE(run.code, 3);
    // replace changes err in place; the in-use row checks only the prefix because the system's
    // reason text may vary.
    QVERIFY2(run.err.contains(err.replace(QStringLiteral("@PORT"), port)), qPrintable(run.err));
    // The dialout hint must appear exactly when access was denied, never for a port that is busy.
    QVERIFY2(run.err.contains(QLatin1String("dialout")) == !inUse, qPrintable(run.err));
}

QTEST_MAIN(CliSetupTest)
#include "tst_clisetup.moc"
