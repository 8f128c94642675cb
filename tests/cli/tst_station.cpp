// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-cli station end to end against kvsim: a folder of links is the fixture, a link
// that appears a plugged board, one removed an unplugged board; records checked line by line.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <memory>
#include "filesizelimit.h"
#include "ptydevice.h"

#include "refusedinputs.h"
#include "simprocess.h"
#include "stationfixture.h"
#include "stationrecords.h"
#include "testdata.h"

namespace {
constexpr int kBoardMs = 90000;  // one board's whole run, on a loaded machine
constexpr int kEndMs = kStationEndMs;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QJsonObject> recordsOf(const QList<QJsonObject>& all, const QString& slot) {
    QList<QJsonObject> list;
    for (const QJsonObject& r : all) {
        if (r.value("slot").toString() == slot) {
            list << r;
        }
    }
    return list;
}

// The pipes a process holds past its standard input, output and error ("pipe:[inode]").
QSet<QString> pipesOf(qint64 pid) {
    QSet<QString> pipes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (fd.toInt() > 2 && target.contains(QLatin1String("pipe:"))) {
            pipes << QFileInfo(target).fileName();
        }
    }
    return pipes;
}

// The last line of `text` that holds `word`.
QByteArray lineWith(const QByteArray& text, const QByteArray& word) {
    const QList<QByteArray> lines = text.split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->contains(word)) {
            return it->trimmed();
        }
    }
    return QByteArray();
}

// JSON Lines events of kind `event` (for `slot` when given) in `text`.
QList<QJsonObject> eventsOf(const QByteArray& text, const QString& event,
                            const QString& slot = QString()) {
    QList<QJsonObject> list;
    for (const QByteArray& line : text.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("event").toString() == event &&
            (slot.isEmpty() || o.value("slot").toString() == slot)) {
            list << o;
        }
    }
    return list;
}

}  // namespace

class StationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void slotsComeAndGo();
    void failuresStayApart();
    void hungWorkerEnded();
    void ctrlC_data();
    void ctrlC();
    void killedStationLeavesWholeRecords();
    void recordNotWritten_data();
    void recordNotWritten();
    void refusedRecordsFile_data();
    void refusedRecordsFile();
    void applicationTakesPort_data();
    void applicationTakesPort();
    void narrowTerminal();
    void swappedBetweenScans_data();
    void swappedBetweenScans();
    void twoPathsOnePort();
    void ctrlCBeforeFirstFrame();
    void workersInheritNoSignalPipe();
    void refusedAtStart_data();
    void refusedAtStart();
    void fileReplacedMidShift_data();
    void fileReplacedMidShift();
    void workerChecksTheBytes_data();
    void workerChecksTheBytes();
    void killedStationRecordsInterrupted();
    void lastLineMended_data();
    void lastLineMended();
};

void StationTest::initTestCase() {
    QVERIFY(QFile::exists(QStringLiteral(KVZAZO_CLI_PATH)));
}

// Three slots, boards plugged at different times; KV340A and KV340B programmed with every
// step; a silent board failed; a board left in runs once; a slot plugged again runs again.
void StationTest::slotsComeAndGo() {
    Station station;
    const QByteArray image = patternImage(24000, 3);
    const QByteArray spi = patternImage(20000, 9);
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), image));
    QVERIFY(writeFile(station.dir.filePath("spi.bin"), spi));
    QVERIFY(QFile::copy(QStringLiteral(KV_FLASH_INI), station.dir.filePath("Flash.ini")));
    SimProcess kv340a;
    SimProcess kv340b;
    SimProcess silent;
    SimProcess second;
    QVERIFY2(kv340a.start({"--chip", "KV340A"}), qPrintable(kv340a.errorString()));
    QVERIFY2(kv340b.start({"--chip", "KV340B"}), qPrintable(kv340b.errorString()));
    QVERIFY2(silent.start({"--chip", "KV340A", "--silent"}), qPrintable(silent.errorString()));
    QVERIFY2(second.start({"--chip", "KV340A"}), qPrintable(second.errorString()));

    QVERIFY(station.plug(1, kv340a));  // in before the station starts
    station.start({"update-mcu", "fw.bin", "+", "update-flash", "spi.bin", "+", "run"});
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 1, kBoardMs);
    QVERIFY(station.plug(2, kv340b));
    QVERIFY(station.plug(3, silent));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 3, kBoardMs);
    // Slot 2 out, a new board in: it runs again.
    QVERIFY(station.unplug(2));
    QTRY_VERIFY_WITH_TIMEOUT(
        (station.out += station.process.readAllStandardOutput()).contains("\"event\":\"unplug\""),
        10000);
    QVERIFY(kv340b.stop());
    QVERIFY(station.plug(2, second));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 4, kBoardMs);
    QCOMPARE(station.stop(), 1);  // the silent board failed

    const QList<QJsonObject> all = records(station.results());
    QCOMPARE(all.size(), 4);
    QCOMPARE(recordsOf(all, station.slot(1)).size(), 1);  // left in: once
    QCOMPARE(recordsOf(all, station.slot(2)).size(), 2);
    const QStringList expected{"slot",    "serial",   "vid",     "pid",  "chip",
                               "chip_id", "steps",    "ok",      "code", "reason",
                               "started", "finished", "seconds", "host", "version"};
    for (const QJsonObject& r : all) {
        for (const QString& key : expected) {
            QVERIFY2(r.contains(key), qPrintable(key));
        }
        QVERIFY(r.value("serial").isNull());  // a folder of links knows no USB facts
        const QDateTime started =
            QDateTime::fromString(r.value("started").toString(), Qt::ISODateWithMs);
        const QDateTime finished =
            QDateTime::fromString(r.value("finished").toString(), Qt::ISODateWithMs);
        QVERIFY(started.isValid() && finished.isValid() && started <= finished);
        QCOMPARE(started.timeSpec(), Qt::UTC);
        QVERIFY(r.value("seconds").toDouble() > 0);
        QCOMPARE(r.value("version").toString(), QStringLiteral(KVZAZO_VERSION));
        QVERIFY(!r.value("host").toString().isEmpty());
    }
    const QList<QJsonObject> passed{recordsOf(all, station.slot(1)).first(),
                                    recordsOf(all, station.slot(2)).first(),
                                    recordsOf(all, station.slot(2)).last()};
    const QStringList chips{"KV340A", "KV340B", "KV340A"};
    for (int i = 0; i < passed.size(); ++i) {
        const QJsonObject& r = passed.at(i);
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
        QCOMPARE(r.value("code").toInt(), 0);
        QVERIFY(r.value("reason").isNull());
        QCOMPARE(r.value("chip").toString(), chips.at(i));
        QCOMPARE(r.value("chip_id").toString(),
                 QStringLiteral("0x1971340") + chips.at(i).right(1).toLower());
        QVERIFY(r.contains("boot_version"));
        const QJsonArray steps = r.value("steps").toArray();
        QCOMPARE(steps.size(), 3);
        const QStringList commands{"update-mcu", "update-flash", "run"};
        const QList<QByteArray> files{image, spi, QByteArray()};
        for (int s = 0; s < 3; ++s) {
            const QJsonObject step = steps.at(s).toObject();
            QCOMPARE(step.value("command").toString(), commands.at(s));
            QVERIFY(step.value("ok").toBool());
            QCOMPARE(step.value("code").toInt(), 0);
            QVERIFY(step.value("seconds").toDouble() >= 0);
            if (files.at(s).isEmpty()) {
                QVERIFY(step.value("file").isNull() && step.value("crc32").isNull());
            } else {
                QCOMPARE(step.value("bytes").toInt(), files.at(s).size());
                QCOMPARE(step.value("crc32").toString(), zlibCrc32(files.at(s)));
            }
        }
    }
    const QJsonObject failed = recordsOf(all, station.slot(3)).first();
    QCOMPARE(failed.value("ok").toBool(), false);
    QCOMPARE(failed.value("code").toInt(), 3);
    QVERIFY2(failed.value("reason").toString().contains("no chip answered"),
             qPrintable(failed.value("reason").toString()));
    QCOMPARE(failed.value("steps").toArray().size(), 0);  // nothing was written
    QVERIFY(failed.value("chip").isNull());

    // Byte for byte, and each board started once.
    for (SimProcess* sim : {&kv340a, &second}) {
        QVERIFY(sim->stop());
        QCOMPARE(sim->mcuFlash().left(image.size()), image);
        QCOMPARE(sim->extFlash().left(spi.size()), spi);
        QCOMPARE(sim->state().value("go_count"), QStringLiteral("1"));
    }
    QCOMPARE(kv340b.mcuFlash().left(image.size()), image);
    QCOMPARE(kv340b.extFlash().left(spi.size()), spi);
    QCOMPARE(kv340a.state().value("erase_count"), QStringLiteral("1"));
    // One log per board, with the window's lines.
    const QStringList logs = QDir(station.dir.filePath("logs")).entryList(QDir::Files);
    QCOMPARE(logs.size(), 4);
    for (const QString& name : logs) {
        QVERIFY2(
            QRegularExpression("^\\d{8}T\\d{6}\\.\\d{3}Z_.*slot\\d\\.log$").match(name).hasMatch(),
            qPrintable(name));
    }
    // JSON Lines: events and the records, closed by the summary.
    const QList<QByteArray> lines = station.out.trimmed().split('\n');
    const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value("passed").toInt(), 3);
    QCOMPARE(summary.value("failed").toInt(), 1);
}

// A worker killed mid-step and a board unplugged mid-write are failed and recorded, and a board
// that does not offer a step is refused before anything is written; the board beside them is
// programmed as if alone.
void StationTest::failuresStayApart() {
    Station station;
    const QByteArray image = patternImage(40000, 5);
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), image));
    SimProcess good;
    SimProcess killed;
    SimProcess pulled;
    SimProcess other;
    const QStringList paced{"--chip", "KV5120", "--line-bps", "11520"};
    QVERIFY2(good.start(paced), qPrintable(good.errorString()));
    QVERIFY2(killed.start(paced), qPrintable(killed.errorString()));
    QVERIFY2(pulled.start(paced + QStringList{"--unplug-after", "12"}),
             qPrintable(pulled.errorString()));
    QVERIFY2(other.start({"--chip", "KV340A"}), qPrintable(other.errorString()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVZAZO_SIM_LOADERS"), QStringLiteral("1"));  // kvsim's loaders
    station.process.setProcessEnvironment(env);
    station.start({"update-mcu", "fw.bin", "+", "flash-mode"});
    QVERIFY(station.plug(1, good));
    QVERIFY(station.plug(2, killed));
    QVERIFY(station.plug(3, pulled));
    QVERIFY(station.plug(4, other));

    // The second board's worker, once it is writing.
    QTRY_VERIFY_WITH_TIMEOUT(killed.frames().size() > 12, kBoardMs);
    const QList<qint64> workers = processesWith(station.slot(2).toUtf8());
    QCOMPARE(workers.size(), 1);
    ::kill(pid_t(workers.first()), SIGKILL);
    QVERIFY(pulled.waitForExit(kBoardMs));
    QVERIFY(station.unplug(3));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 4, kBoardMs);
    QCOMPARE(station.stop(), 1);

    const QList<QJsonObject> all = records(station.results());
    const QJsonObject refused = recordsOf(all, station.slot(4)).value(0);
    QCOMPARE(refused.value("code").toInt(), 2);
    QCOMPARE(refused.value("reason").toString(),
             QStringLiteral("step 2 (flash-mode) is not offered for a KV340A"));
    QCOMPARE(refused.value("steps").toArray().size(), 0);
    QVERIFY(other.stop());
    QCOMPARE(other.state().value("erase_count"), QStringLiteral("0"));
    QCOMPARE(other.state().value("mcu_blocks"), QStringLiteral("0"));
    const QJsonObject ok = recordsOf(all, station.slot(1)).value(0);
    QVERIFY2(ok.value("ok").toBool(), qPrintable(ok.value("reason").toString()));
    const QJsonObject crashed = recordsOf(all, station.slot(2)).value(0);
    QCOMPARE(crashed.value("ok").toBool(), false);
    QCOMPARE(crashed.value("code").toInt(), 1);
    QVERIFY2(
        crashed.value("reason").toString().contains("worker crashed during step 1 (update-mcu)"),
        qPrintable(crashed.value("reason").toString()));
    const QJsonArray crashedSteps = crashed.value("steps").toArray();
    QCOMPARE(crashedSteps.size(), 1);
    QCOMPARE(crashedSteps.at(0).toObject().value("ok").toBool(), false);
    const QJsonObject unplugged = recordsOf(all, station.slot(3)).value(0);
    QCOMPARE(unplugged.value("ok").toBool(), false);
    QVERIFY(unplugged.value("code").toInt() != 0);
    QVERIFY2(unplugged.value("reason").toString().startsWith("unplugged"),
             qPrintable(unplugged.value("reason").toString()));
    QCOMPARE(unplugged.value("chip").toString(), QStringLiteral("KV5120"));
    QCOMPARE(ok.value("steps").toArray().size(), 2);
    QVERIFY(good.stop());
    QCOMPARE(good.mcuFlash().left(image.size()), image);
    QCOMPARE(good.state().value("boot_mode"), QStringLiteral("2"));  // flash-mode ran
    QVERIFY(processesWith(station.slot(1).toUtf8()).isEmpty());
}

// A worker that stops answering is ended once its step's time budget (here a tenth) is over,
// and recorded as hung; the board beside it passes.
void StationTest::hungWorkerEnded() {
    Station station;
    const QByteArray image = patternImage(10000, 2);
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), image));
    SimProcess stuck;
    SimProcess fine;
    // Slow replies keep the worker inside its step until it is frozen.
    QVERIFY2(stuck.start({"--chip", "KV340B", "--delay-ms", "50"}),
             qPrintable(stuck.errorString()));
    QVERIFY2(fine.start({"--chip", "KV340A"}), qPrintable(fine.errorString()));
    QVERIFY(station.plug(1, stuck));
    station.start({"update-mcu", "fw.bin"}, {"--time-scale", "0.1"});
    QTRY_VERIFY_WITH_TIMEOUT(
        (station.out += station.process.readAllStandardOutput()).contains("\"event\":\"step\""),
        kBoardMs);
    const QList<qint64> workers = processesWith(station.slot(1).toUtf8());
    QCOMPARE(workers.size(), 1);
    ::kill(pid_t(workers.first()), SIGSTOP);
    QVERIFY(station.plug(2, fine));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 2, kBoardMs);
    QCOMPARE(station.stop(), 1);

    const QList<QJsonObject> all = records(station.results());
    const QJsonObject hung = recordsOf(all, station.slot(1)).value(0);
    QCOMPARE(hung.value("code").toInt(), 1);
    QVERIFY2(
        hung.value("reason").toString().startsWith("hung: no end of step 1 (update-mcu) within "),
        qPrintable(hung.value("reason").toString()));
    QVERIFY(recordsOf(all, station.slot(2)).value(0).value("ok").toBool());
    QVERIFY(processesWith(station.slot(1).toUtf8()).isEmpty());
    QVERIFY(fine.stop());
    QCOMPARE(fine.mcuFlash().left(image.size()), image);
}

void StationTest::ctrlC_data() {
    QTest::addColumn<int>("presses");
    QTest::newRow("once") << 1;
    QTest::newRow("twice") << 2;
}

// Ctrl-C: no new boards, running boards end as the Exit button ends them (an MCU update runs
// to its end and has passed); a second Ctrl-C ends them at once, recorded as stopped.
void StationTest::ctrlC() {
    QFETCH(int, presses);
    Station station;
    const QByteArray image = patternImage(30000, 6);
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), image));
    SimProcess first;
    SimProcess second;
    SimProcess late;
    const QStringList paced{"--chip", "KV340A", "--line-bps", "11520"};
    QVERIFY2(first.start(paced), qPrintable(first.errorString()));
    QVERIFY2(second.start(paced), qPrintable(second.errorString()));
    QVERIFY2(late.start({"--chip", "KV340A"}), qPrintable(late.errorString()));
    QVERIFY(station.plug(1, first));
    QVERIFY(station.plug(2, second));
    station.start({"update-mcu", "fw.bin"});
    QTRY_VERIFY_WITH_TIMEOUT(first.frames().size() > 5 && second.frames().size() > 5, kBoardMs);
    ::kill(pid_t(station.process.processId()), SIGINT);
    QTRY_VERIFY_WITH_TIMEOUT(
        (station.out += station.process.readAllStandardOutput()).contains("taking no more"), 10000);
    QVERIFY(station.plug(3, late));
    QTRY_VERIFY_WITH_TIMEOUT(
        (station.out += station.process.readAllStandardOutput()).contains("\"ignored\""), 10000);
    if (presses == 2) {
        ::kill(pid_t(station.process.processId()), SIGINT);
    }
    QVERIFY(station.process.waitForFinished(kBoardMs));
    QCOMPARE(station.process.exitCode(), presses == 1 ? 0 : 1);
    const QList<QJsonObject> all = records(station.results());
    QCOMPARE(all.size(), 2);
    for (const QJsonObject& r : all) {
        QCOMPARE(r.value("code").toInt(), presses == 1 ? 0 : 130);
        QCOMPARE(r.value("reason").toString(),
                 presses == 1 ? QString() : QStringLiteral("stopped"));
    }
    QVERIFY(late.stop());
    QCOMPARE(late.state().value("frames"), QStringLiteral("0"));
    QVERIFY(first.stop());
    if (presses == 1) {
        QCOMPARE(first.mcuFlash().left(image.size()), image);
    }
}

// SIGKILL of the station while boards run: every record in the file is whole, and the
// workers end with it.
void StationTest::killedStationLeavesWholeRecords() {
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(30000, 8)));
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 4; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        const QStringList args = i < 2 ? QStringList{"--chip", "KV340B"}
                                       : QStringList{"--chip", "KV340A", "--line-bps", "11520"};
        QVERIFY2(sims.back()->start(args), qPrintable(sims.back()->errorString()));
        QVERIFY(station.plug(i + 1, *sims.back()));
    }
    station.start({"update-mcu", "fw.bin"});
    QTRY_VERIFY_WITH_TIMEOUT(station.recordCount() >= 2, kBoardMs);
    QVERIFY(!processesWith(station.slot(3).toUtf8()).isEmpty());  // still writing
    station.process.kill();
    QVERIFY(station.process.waitForFinished());

    const QByteArray text = readAll(station.results());
    QVERIFY(text.endsWith('\n'));
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty()) {
            QJsonParseError error{};
            QVERIFY(QJsonDocument::fromJson(line, &error).isObject());
            QCOMPARE(error.error, QJsonParseError::NoError);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(station.slot(3).toUtf8()).isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(station.slot(4).toUtf8()).isEmpty(), 10000);
}

void StationTest::refusedAtStart_data() {
    refusedInputRows();
}

// Steps the window refuses are refused by kvzazo-cli station as well, with the same reason,
// at once (a FIFO or a device is never read): exit 2, and nothing reaches the plugged board.
void StationTest::refusedAtStart() {
    QFETCH(QStringList, steps);
    QFETCH(StepFileKind, kind);
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    QFETCH(QByteArray, flashIni);
    Station station;
    QVERIFY(QFile::copy(QStringLiteral(KV_FLASH_INI), station.dir.filePath("Flash.ini")));
    QVERIFY(makeRefusedInput(QDir(station.dir.path()), kind, file, flashIni));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No per-user or installed Flash.ini of this machine's: the working folder's alone.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), station.dir.filePath("xdg-config"));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), station.dir.filePath("xdg-data"));
    station.process.setProcessEnvironment(env);
    SimProcess board;
    QVERIFY2(board.start({"--chip", "KV340A"}), qPrintable(board.errorString()));
    QVERIFY(station.plug(1, board));
    station.start(steps);
    QVERIFY(station.process.waitForFinished(kEndMs));
    QCOMPARE(station.process.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(station.process.readAllStandardError());
    QVERIFY2(err.startsWith(QStringLiteral("kvzazo-cli station: ") + reason), qPrintable(err));
    QVERIFY(!QFile::exists(station.results()));
    QVERIFY(board.stop());
    QCOMPARE(board.state().value("frames"), QStringLiteral("0"));
}

void StationTest::fileReplacedMidShift_data() {
    QTest::addColumn<bool>("duringBoard");
    QTest::newRow("between boards") << false;
    QTest::newRow("during a board") << true;
}

// The step's file replaced on disk (between two boards, or while a slow board is written):
// every board gets the bytes read at Start, every record names them, and the operator is
// told once, however often the file changes again.
void StationTest::fileReplacedMidShift() {
    QFETCH(bool, duringBoard);
    Station station;
    const QByteArray image = patternImage(30000, 4);
    const QByteArray other = patternImage(20000, 11);
    const QString path = station.dir.filePath("fw.bin");
    QVERIFY(writeFile(path, image));
    SimProcess first;
    SimProcess second;
    QVERIFY2(first.start(duringBoard ? QStringList{"--chip", "KV340A", "--line-bps", "11520"}
                                     : QStringList{"--chip", "KV340A"}),
             qPrintable(first.errorString()));
    QVERIFY2(second.start({"--chip", "KV340B"}), qPrintable(second.errorString()));
    station.start({"update-mcu", "fw.bin"});
    QVERIFY(station.plug(1, first));
    if (duringBoard) {
        QTRY_VERIFY_WITH_TIMEOUT(first.frames().size() > 5, kBoardMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 1, kBoardMs);
    }
    // Replaced as an editor saves (a new file renamed over it), then written over in place.
    QVERIFY(writeFile(path + QStringLiteral(".new"), other));
    QVERIFY(QFile::remove(path) && QFile::rename(path + QStringLiteral(".new"), path));
    QTRY_VERIFY_WITH_TIMEOUT(
        (station.out += station.process.readAllStandardOutput()).contains("changed on disk"),
        10000);
    QVERIFY(writeFile(path, patternImage(25000, 12)));  // again, while the next board runs
    QVERIFY(station.plug(2, second));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 2, kBoardMs);
    QCOMPARE(station.stop(), 0);

    const QList<QJsonObject> all = records(station.results());
    QCOMPARE(all.size(), 2);
    for (const QJsonObject& r : all) {
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
        const QJsonObject step = r.value("steps").toArray().at(0).toObject();
        QCOMPARE(step.value("file").toString(), QStringLiteral("fw.bin"));
        QCOMPARE(step.value("bytes").toInt(), image.size());
        QCOMPARE(step.value("crc32").toString(), zlibCrc32(image));
    }
    for (SimProcess* sim : {&first, &second}) {
        QVERIFY(sim->stop());
        QCOMPARE(sim->mcuFlash().left(image.size()), image);
    }
    int notices = 0;
    for (const QByteArray& line : station.out.split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value("event").toString() == QLatin1String("station") &&
            event.value("text").toString().contains("changed on disk")) {
            ++notices;
            QVERIFY2(event.value("text").toString().startsWith(
                         QStringLiteral("fw.bin changed on disk since the station started")),
                     qPrintable(event.value("text").toString()));
        }
    }
    QCOMPARE(notices, 1);
}

void StationTest::workerChecksTheBytes_data() {
    QTest::addColumn<bool>("sameBytes");
    QTest::newRow("same") << true;
    QTest::newRow("changed") << false;
}

// A worker handed the CRC-32 the station read writes only those bytes: a file that differs is
// refused before the first frame.
void StationTest::workerChecksTheBytes() {
    QFETCH(bool, sameBytes);
    QTemporaryDir dir;
    const QByteArray image = patternImage(12000, 7);
    QVERIFY(writeFile(dir.filePath("fw.bin"), image));
    const QString crc = sameBytes ? zlibCrc32(image) : zlibCrc32(patternImage(12000, 8));
    SimProcess board;
    QVERIFY2(board.start({"--chip", "KV340A"}), qPrintable(board.errorString()));
    QProcess worker;
    worker.start(QStringLiteral(KVZAZO_CLI_PATH),
                 {"--worker", "--port", board.portPath(), "--expect-crc32", crc, "--", "update-mcu",
                  dir.filePath("fw.bin")});
    QVERIFY(worker.waitForFinished(kBoardMs));
    const QByteArray out = worker.readAllStandardOutput();
    QCOMPARE(worker.exitCode(), sameBytes ? 0 : 2);
    QCOMPARE(out.contains("file changed since the station started"), !sameBytes);
    QVERIFY(board.stop());
    if (sameBytes) {
        QCOMPARE(board.mcuFlash().left(image.size()), image);
    } else {
        QCOMPARE(board.state().value("frames"), QStringLiteral("0"));
    }
}

// kill -9 of the station mid-step: the next start with the same records file records the board
// that was in progress as interrupted, at the step it was in, then programs it again.
void StationTest::killedStationRecordsInterrupted() {
    Station station;
    const QByteArray image = patternImage(30000, 4);
    const QByteArray spi = patternImage(6000, 7);
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), image));
    QVERIFY(writeFile(station.dir.filePath("spi.bin"), spi));
    QVERIFY(QFile::copy(QStringLiteral(KV_FLASH_INI), station.dir.filePath("Flash.ini")));
    SimProcess done;
    SimProcess slow;
    QVERIFY2(done.start({"--chip", "KV340B"}), qPrintable(done.errorString()));
    QVERIFY2(slow.start({"--chip", "KV340B", "--line-bps", "11520"}),
             qPrintable(slow.errorString()));
    QVERIFY(station.plug(1, done));
    const QStringList steps{"update-flash", "spi.bin", "+", "update-mcu", "fw.bin"};
    station.start(steps);
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 1, kBoardMs);
    QVERIFY(station.plug(2, slow));
    // The slow board in its second step: its marker is on the disk before the event is out.
    const QByteArray secondStep =
        "{\"command\":\"update-mcu\",\"event\":\"step\",\"index\":2,"
        "\"of\":2,\"slot\":\"" +
        station.slot(2).toUtf8() + '"';
    QTRY_VERIFY2_WITH_TIMEOUT(
        (station.out += station.process.readAllStandardOutput()).contains(secondStep),
        station.out.right(3000).constData(), kBoardMs);
    ::kill(pid_t(station.process.processId()), SIGKILL);
    QVERIFY(station.process.waitForFinished());
    QCOMPARE(station.recordCount(), 1);  // nothing of the board in progress yet
    // Its worker ends with the station.
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(station.slot(2).toUtf8()).isEmpty(), 10000);

    station.out.clear();
    station.start(steps);
    // The interrupted board first, then both boards left in their sockets once more.
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 4, kBoardMs);
    QCOMPARE(station.stop(), 0);
    const QList<QJsonObject> all = records(station.results());
    QCOMPARE(all.size(), 4);
    const QJsonObject cut = all.at(1);
    QCOMPARE(cut.value("slot").toString(), station.slot(2));
    QCOMPARE(cut.value("interrupted").toBool(), true);
    QCOMPARE(cut.value("ok").toBool(), false);
    QCOMPARE(cut.value("code").toInt(), 1);
    QCOMPARE(cut.value("reason").toString(),
             QStringLiteral("interrupted: the station stopped during step 2 (update-mcu)"));
    QCOMPARE(cut.value("chip").toString(), QStringLiteral("KV340B"));
    QCOMPARE(cut.value("chip_id").toString(), QStringLiteral("0x1971340b"));
    for (const QString& key : all.first().keys()) {
        QVERIFY2(cut.contains(key), qPrintable(key));
    }
    const QDateTime started =
        QDateTime::fromString(cut.value("started").toString(), Qt::ISODateWithMs);
    const QDateTime finished =
        QDateTime::fromString(cut.value("finished").toString(), Qt::ISODateWithMs);
    QVERIFY(started.isValid() && finished.isValid() && started < finished);
    const QJsonArray cutSteps = cut.value("steps").toArray();
    QCOMPARE(cutSteps.size(), 2);
    QCOMPARE(cutSteps.at(0).toObject().value("ok").toBool(), true);
    QCOMPARE(cutSteps.at(0).toObject().value("crc32").toString(), zlibCrc32(spi));
    QCOMPARE(cutSteps.at(1).toObject().value("command").toString(), QStringLiteral("update-mcu"));
    QCOMPARE(cutSteps.at(1).toObject().value("ok").toBool(), false);
    QCOMPARE(recordsOf(all, station.slot(2)).size(), 2);
    QCOMPARE(recordsOf(all, station.slot(1)).size(), 2);
    for (const QJsonObject& r : all.mid(2)) {
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
        QVERIFY(!r.contains("interrupted"));
    }
    QVERIFY(!QFileInfo::exists(station.results() + QStringLiteral(".inprogress")));
    for (SimProcess* sim : {&done, &slow}) {
        QVERIFY(sim->stop());
        QCOMPARE(sim->mcuFlash().left(image.size()), image);
        QCOMPARE(sim->extFlash().left(spi.size()), spi);
    }
}

void StationTest::lastLineMended_data() {
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("kept");
    const QByteArray whole = "{\"slot\":\"/dev/ttyACM9\",\"ok\":true,\"code\":0}";
    QTest::newRow("whole") << whole << true;
    QTest::newRow("torn") << whole.left(20) << false;
}

// The records file's last line without its newline: a whole record stays and gets its newline,
// a torn one goes, and the station says so on stderr.
void StationTest::lastLineMended() {
    QFETCH(QByteArray, tail);
    QFETCH(bool, kept);
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(1000, 1)));
    const QByteArray first = "{\"slot\":\"/dev/ttyACM8\",\"ok\":false,\"code\":1}\n";
    QVERIFY(writeFile(station.results(), first + tail));
    station.start({"update-mcu", "fw.bin"});
    QTRY_VERIFY_WITH_TIMEOUT(
        (station.out += station.process.readAllStandardOutput()).contains("waiting for boards"),
        kEndMs);
    QCOMPARE(station.stop(), 0);
    const QByteArray said = station.process.readAllStandardError();
    QCOMPARE(readAll(station.results()), kept ? first + tail + '\n' : first);
    QCOMPARE(said.contains("dropped"), !kept);
    if (!kept) {
        QVERIFY2(said.contains(tail), said.constData());
    }
}

void StationTest::swappedBetweenScans_data() {
    QTest::addColumn<bool>("otherBoard");
    QTest::newRow("made again") << false;
    QTest::newRow("other board") << true;
}

// A slot's link made again between two scans (the same text; or leading to another board, which
// takes the freed terminal's name as a new USB board takes ttyACM0 again) is an unplug and a
// plug: the board in it now is programmed.
void StationTest::swappedBetweenScans() {
    QFETCH(bool, otherBoard);
    Station station;
    const QByteArray image = patternImage(12000, 4);
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), image));
    SimProcess first;
    SimProcess next;
    QVERIFY2(first.start({"--chip", "KV340A"}), qPrintable(first.errorString()));
    QVERIFY(station.plug(1, first));
    station.start({"update-mcu", "fw.bin"});
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 1, kBoardMs);
    SimProcess* board = &first;
    if (otherBoard) {
        QVERIFY(first.stop());
        QVERIFY2(next.start({"--chip", "KV340B"}), qPrintable(next.errorString()));
        board = &next;
    }
    QVERIFY(station.replug(1, *board));
    const QString chip = otherBoard ? QStringLiteral("KV340B") : QStringLiteral("KV340A");
    // A loaded machine may scan while the old board's terminal is gone and before the new
    // one took its name: then the station saw that unplug and plug too, and a board it had
    // begun through the old link is failed as unplugged by the swap; the last one passes.
    QTRY_VERIFY_WITH_TIMEOUT(station.recordCount() >= 2 &&
                                 records(station.results()).last().value("ok").toBool() &&
                                 records(station.results()).last().value("chip") == chip,
                             kBoardMs);
    QVERIFY(station.awaitOutput("\"event\":\"unplug\"", 10000));
    const int code = station.stop();

    const QList<QJsonObject> all = records(station.results());
    QVERIFY2(all.size() == 2 || (otherBoard && all.size() <= 4),
             qPrintable(QString::number(all.size())));
    int failed = 0;
    for (int i = 0; i < all.size(); ++i) {
        const QJsonObject& r = all.at(i);
        QCOMPARE(r.value("slot").toString(), station.slot(1));
        if (!r.value("ok").toBool()) {
            ++failed;
            QVERIFY2(i > 0 && i + 1 < all.size() &&
                         r.value("reason").toString().startsWith(QStringLiteral("unplugged")),
                     qPrintable(r.value("reason").toString()));
        }
    }
    QCOMPARE(code, failed == 0 ? 0 : 1);
    QVERIFY(board->stop());
    QCOMPARE(board->mcuFlash().left(image.size()), image);
    if (all.size() == 2) {
        QCOMPARE(board->state().value("erase_count"),
                 otherBoard ? QStringLiteral("1") : QStringLiteral("2"));
    }
}

// Two links to one port are one board: programmed once through the first, the second left
// alone with one warning naming both.
void StationTest::twoPathsOnePort() {
    Station station;
    const QByteArray image = patternImage(20000, 7);
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), image));
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", "KV340B"}), qPrintable(sim.errorString()));
    QVERIFY(station.plug(1, sim));
    QVERIFY(station.plug(2, sim));
    station.start({"update-mcu", "fw.bin"});
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 1, kBoardMs);
    QCOMPARE(station.stop(), 0);

    const QList<QJsonObject> all = records(station.results());
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().value("slot").toString(), station.slot(1));
    QVERIFY2(all.first().value("ok").toBool(), qPrintable(all.first().value("reason").toString()));
    int warnings = 0;
    for (const QByteArray& line : station.out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString text = o.value("text").toString();
        if (o.value("event").toString() == QLatin1String("station") &&
            text.contains(station.slot(1)) && text.contains(station.slot(2))) {
            ++warnings;
        }
    }
    QCOMPARE(warnings, 1);
    QVERIFY(!station.out.contains(("\"slot\":\"" + station.slot(2)).toUtf8()));
    QVERIFY(sim.stop());
    QCOMPARE(sim.mcuFlash().left(image.size()), image);
    QCOMPARE(sim.state().value("erase_count"), QStringLiteral("1"));
}

// Ctrl-C as a board's worker starts: nothing reaches the board, and the board is recorded as
// stopped (130), not as a crashed worker.
void StationTest::ctrlCBeforeFirstFrame() {
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(10000, 1)));
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", "KV340A"}), qPrintable(sim.errorString()));
    QVERIFY(station.plug(1, sim));
    station.start({"update-mcu", "fw.bin"});
    QVERIFY(station.awaitOutput("\"event\":\"plug\"", kBoardMs));
    ::kill(pid_t(station.process.processId()), SIGINT);
    QVERIFY(station.process.waitForFinished(kEndMs));
    QCOMPARE(station.process.exitCode(), 1);

    const QList<QJsonObject> all = records(station.results());
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().value("code").toInt(), 130);
    QCOMPARE(all.first().value("reason").toString(), QStringLiteral("stopped"));
    QVERIFY(sim.stop());
    QCOMPARE(sim.state().value("frames"), QStringLiteral("0"));
}

// The station's signal pipe is its own: a worker does not hold it open.
void StationTest::workersInheritNoSignalPipe() {
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(30000, 2)));
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", "KV340A", "--line-bps", "11520"}), qPrintable(sim.errorString()));
    QVERIFY(station.plug(1, sim));
    station.start({"update-mcu", "fw.bin"});
    QTRY_VERIFY_WITH_TIMEOUT(sim.frames().size() > 5, kBoardMs);
    const QList<qint64> workers = processesWith(station.slot(1).toUtf8());
    QCOMPARE(workers.size(), 1);
    // Pipes the station got from this test (and it from its own parent) are no matter here.
    const QSet<QString> stations =
        pipesOf(station.process.processId()) - pipesOf(QCoreApplication::applicationPid());
    QVERIFY(!stations.isEmpty());  // its signal pipe
    const QSet<QString> shared = pipesOf(workers.first()) & stations;
    QVERIFY2(shared.isEmpty(), qPrintable(QStringList(shared.values()).join(' ')));
    QVERIFY(station.stop() >= 0);
}

void StationTest::recordNotWritten_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("mode");
    QTest::newRow("write fails") << "write fails"
                                 << "json";
    QTest::newRow("file removed") << "file removed"
                                  << "lines";
    QTest::newRow("write fails, table") << "write fails"
                                        << "table";
}

// A record that does not reach the disk (the write fails, as on a full disk; or the file was
// removed from under the station) is never PASS: the board is NOT RECORDED, the station takes
// no more boards at once and says why, the board still running ends and its record is tried,
// and the exit status is 1.
void StationTest::recordNotWritten() {
    QFETCH(QString, how);
    QFETCH(QString, mode);
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(12000, 4)));
    SimProcess first;
    SimProcess slow;
    SimProcess late;
    QVERIFY2(first.start({"--chip", "KV340A", "--line-bps", "11520"}),
             qPrintable(first.errorString()));
    QVERIFY2(slow.start({"--chip", "KV340A", "--line-bps", "2880"}),
             qPrintable(slow.errorString()));
    QVERIFY2(late.start({"--chip", "KV340A"}), qPrintable(late.errorString()));
    QVERIFY(station.plug(1, first));
    QVERIFY(station.plug(2, slow));
    // Above the step file, which the station copies at its start; the records file is past it.
    constexpr rlim_t kLimitBytes = 65536;
    const QByteArray earlier =
        "{\"slot\":\"earlier\",\"pad\":\"" + QByteArray(int(kLimitBytes), 'x') + "\"}\n";
    QVERIFY(writeFile(station.results(), earlier));
    if (how == QLatin1String("write fails")) {
        FileSizeLimit limit(kLimitBytes);  // the records file is already past it
        station.start({"update-mcu", "fw.bin"}, {}, mode);
    } else {
        station.start({"update-mcu", "fw.bin"}, {}, mode);
        QTRY_VERIFY_WITH_TIMEOUT(first.frames().size() > 5, kBoardMs);
        QVERIFY(QFile::remove(station.results()));
    }
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((station.output(), err += station.process.readAllStandardError())
                                 .contains("station: taking no more boards: the record of " +
                                           station.slot(1).toUtf8() + " was not written"),
                             kBoardMs);
    QVERIFY(station.process.state() == QProcess::Running);  // the slow board still runs
    QVERIFY(station.plug(3, late));
    // Read as it comes: a terminal nobody reads holds the station back.
    QTRY_VERIFY_WITH_TIMEOUT((station.output(), station.process.state() == QProcess::NotRunning),
                             kBoardMs);
    QCOMPARE(station.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.process.exitCode(), 1);
    const QByteArray out = station.output();

    if (mode == QLatin1String("json")) {
        for (int n : {1, 2}) {
            const QJsonObject record = eventsOf(out, "record", station.slot(n)).value(0);
            QCOMPARE(record.value("recorded").toBool(true), false);
            QVERIFY(!record.value("record_error").toString().isEmpty());
        }
        const QList<QJsonObject> notes = eventsOf(out, "station");
        QVERIFY(std::any_of(notes.begin(), notes.end(), [](const QJsonObject& o) {
            return o.value("text").toString().startsWith("taking no more boards: the record of");
        }));
        QCOMPARE(eventsOf(out, "ignored", station.slot(3)).size(), 1);
        QCOMPARE(eventsOf(out, "summary").value(0).value("passed").toInt(-1), 0);
    } else if (mode == QLatin1String("lines")) {
        for (int n : {1, 2}) {
            const QByteArray line = lineWith(out, station.slot(n).toUtf8() + ": NOT RECORDED: ");
            QVERIFY2(line.contains("was removed or replaced"), out.constData());
        }
        QVERIFY(!out.contains(": PASS"));
        QVERIFY(out.contains(station.slot(3).toUtf8() + ": left alone: not taking boards"));
    } else {
        // The final table stays up: each slot's row as the board in it got it.
        const QByteArray table = out.mid(out.lastIndexOf("SLOT  "));
        for (int n : {1, 2}) {
            const QByteArray row = lineWith(table, station.slot(n).toUtf8());
            QVERIFY2(row.contains("NOT RECORDED: "), table.constData());
            QVERIFY2(row.startsWith("\x1b[31m"), row.constData());  // the failure colour
        }
        QVERIFY(!table.contains("PASS"));
    }
    // Not on the disk, and the late board left alone.
    const QList<QJsonObject> onDisk = records(station.results());
    QVERIFY(recordsOf(onDisk, station.slot(1)).isEmpty());
    QVERIFY(recordsOf(onDisk, station.slot(2)).isEmpty());
    QVERIFY(late.stop());
    QCOMPARE(late.state().value("frames"), QStringLiteral("0"));
    QVERIFY(slow.stop());
    QVERIFY(slow.state().value("mcu_blocks").toInt() > 0);  // it ran to its end
}

void StationTest::refusedRecordsFile_data() {
    QTest::addColumn<QString>("path");  // "fifo": a named pipe in the station's folder
    QTest::addColumn<QString>("message");
    QTest::newRow("dev full") << "/dev/full"
                              << "records cannot be kept: /dev/full is not a regular file";
    QTest::newRow("fifo") << "fifo"
                          << "records cannot be kept: %1 is not a regular file";
}

// A records file that takes the open but keeps no record is refused at the start, with why;
// no board is touched.
void StationTest::refusedRecordsFile() {
    QFETCH(QString, path);
    QFETCH(QString, message);
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(1000, 4)));
    if (path == QLatin1String("fifo")) {
        path = station.dir.filePath("fifo");
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        message = message.arg(path);
    }
    SimProcess board;
    QVERIFY2(board.start({"--chip", "KV340A"}), qPrintable(board.errorString()));
    QVERIFY(station.plug(1, board));
    station.process.setWorkingDirectory(station.dir.path());
    station.process.start(QStringLiteral(KVZAZO_CLI_PATH),
                          {"station", "--results", path, "--watch",
                           station.dir.filePath("slots/slot*"), "update-mcu", "fw.bin"});
    QVERIFY(station.process.waitForFinished(kEndMs));
    QCOMPARE(station.process.exitCode(), 2);
    const QByteArray err = station.process.readAllStandardError();
    QVERIFY2(err.contains("kvzazo-cli station: " + message.toUtf8()), err.constData());
    QVERIFY(board.stop());
    QCOMPARE(board.state().value("frames"), QStringLiteral("0"));
}

// The table fits the terminal's width, so no line folds and each redraw clears exactly the
// last; made narrower, the rows the old lines fold into are cleared too.
void StationTest::narrowTerminal() {
    Station station;
    station.columns = 40;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(12000, 5)));
    SimProcess board;
    QVERIFY2(board.start({"--chip", "KV340B"}), qPrintable(board.errorString()));
    QVERIFY(station.plug(1, board));
    station.start({"update-mcu", "fw.bin"}, {}, QStringLiteral("table"));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 1, kBoardMs);
    const auto widest = [](const QByteArray& table) {
        QByteArray plain = table;
        plain.replace("\r\n", "\n");  // the terminal's own line ends
        plain.replace("\x1b[J", "");
        plain.replace("\x1b[0m", "");
        plain.replace("\x1b[31m", "");
        plain.replace("\x1b[1;31m", "");
        int most = 0;
        for (const QByteArray& line : plain.split('\n')) {
            most = qMax(most, QString::fromUtf8(line).size());
        }
        return most;
    };
    const int drawn = station.output().count("\x1b[J");
    QTRY_VERIFY_WITH_TIMEOUT(station.output().count("\x1b[J") > drawn, 10000);
    QVERIFY2(widest(station.table()) <= 39, station.table().constData());
    const QList<QByteArray> before = station.table().split('\n');
    const int rows = before.size() - 1;  // the block ends with a newline

    const int mark = station.output().size();
    QVERIFY(station.terminal->setColumns(20));
    ::kill(pid_t(station.process.processId()), SIGWINCH);
    QTRY_VERIFY_WITH_TIMEOUT(widest(station.table()) <= 19, 10000);
    // The clear before the first narrow drawing went up over every folded row of the wide one.
    const QList<QByteArray> drawings = station.output().mid(mark).replace("\r\n", "\n").split('\r');
    int up = -1;
    for (const QByteArray& drawing : drawings) {
        const int at = drawing.indexOf("A\x1b[J");
        if (drawing.startsWith("\x1b[") && at > 0 && widest(drawing.mid(at + 4)) <= 19) {
            up = drawing.mid(2, at - 2).toInt();
            break;
        }
    }
    QVERIFY2(up > rows, qPrintable(QStringLiteral("up %1 rows %2").arg(up).arg(rows)));
    QCOMPARE(station.stop(), 0);
}

void StationTest::applicationTakesPort_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("json") << "json";
    QTest::newRow("table") << "table";
}

// `run` starts the application and a real chip's USB port goes with it: the board passed, and
// its PASS stays on its row, marked removed, until the next board comes into the slot.
void StationTest::applicationTakesPort() {
    QFETCH(QString, mode);
    Station station;
    const QByteArray image = patternImage(12000, 7);
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), image));
    SimProcess leaving;
    SimProcess next;
    QVERIFY2(leaving.start({"--chip", "KV340A", "--unplug-on-run"}),
             qPrintable(leaving.errorString()));
    QVERIFY2(next.start({"--chip", "KV340B"}), qPrintable(next.errorString()));
    QVERIFY(station.plug(1, leaving));
    station.start({"update-mcu", "fw.bin", "+", "run"}, {}, mode);
    QVERIFY(leaving.waitForExit(kBoardMs));  // the go came: its port is gone
    // The link goes too: its terminal's name may soon be another's.
    QVERIFY(station.unplug(1));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 1, kBoardMs);
    const QJsonObject record = records(station.results()).first();
    QVERIFY2(record.value("ok").toBool(), qPrintable(record.value("reason").toString()));
    QCOMPARE(record.value("code").toInt(), 0);
    QVERIFY(record.value("reason").isNull());
    QCOMPARE(leaving.mcuFlash().left(image.size()), image);
    const QByteArray slot1 = station.slot(1).toUtf8();
    if (mode == QLatin1String("json")) {
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf(station.output(), "unplug", station.slot(1)).size(), 1,
                                  10000);
        QVERIFY(eventsOf(station.output(), "unplug", station.slot(1))
                    .first()
                    .value("removed")
                    .toBool());
        QVERIFY(eventsOf(station.output(), "record", station.slot(1)).first().value("ok").toBool());
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(lineWith(station.table(), slot1).contains("PASS (removed)"),
                                  station.table().constData(), 10000);
        // Drawn again, the row keeps what the board got.
        const int drawn = station.output().count("\x1b[J");
        QTRY_VERIFY_WITH_TIMEOUT(station.output().count("\x1b[J") >= drawn + 2, 10000);
        QVERIFY2(lineWith(station.table(), slot1).contains("PASS (removed)"),
                 station.table().constData());
    }
    // The next board in the slot: the row is its own.
    QVERIFY(station.plug(1, next));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 2, kBoardMs);
    if (mode == QLatin1String("table")) {
        QTRY_VERIFY_WITH_TIMEOUT(lineWith(station.table(), slot1).contains("KV340B"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(lineWith(station.table(), slot1).endsWith("PASS"), 10000);
    }
    QCOMPARE(station.stop(), 0);
    if (mode == QLatin1String("json")) {
        QCOMPARE(eventsOf(station.out, "plug", station.slot(1)).size(), 2);
        QCOMPARE(eventsOf(station.out, "summary").value(0).value("passed").toInt(), 2);
    }
}

QTEST_MAIN(StationTest)
#include "tst_station.moc"
