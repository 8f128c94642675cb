// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QtTest>

#include "faultcase.h"

// The fault matrix: every operation against every fault of the simulated board.
// Each cell checks what the operator is told, how the operation ends, the buttons
// and `busy` afterwards, the operator's settings, and that the same operation
// works once a board without the fault is plugged in. Two executables share it,
// each running the cells of its group of operations.
namespace faulttest {
namespace matrix {

inline const QString TO = QStringLiteral("Time over!");
inline const QString B = QStringLiteral("KV340B Boot_Version:20190521");
inline const QString K5 = QStringLiteral("KV5120 update mcu Boot_Version:20180613");
inline const QString T = QStringLiteral("Timer:10:20:30");
inline const QString CE = QStringLiteral("Connect device,and return error command");
inline const QString RM = QStringLiteral("Remove %port");
inline const QString MR = QStringLiteral("Erease mcu flash,and return error command");
inline const QString EOK = QStringLiteral("Erase flash OK...");
inline const QString PF = QStringLiteral("Program flash..");
inline const QString UMF = QStringLiteral("Update MCU is fail.....");
inline const QString SU = QStringLiteral("Start to update flash ...");
inline const QString EU = QStringLiteral("End to update flash");
inline const QString GC = QStringLiteral("Start to get flash crc...");
inline const QString PASS = QStringLiteral("Check flash CRC pass.");
inline const QString UFF = QStringLiteral("Update flash is fail.....");
inline const QString DL = QStringLiteral("Download zazo norflash code");
inline const QString FAIL_APP = QStringLiteral("Connect to device is fail!");
inline const QString FAIL_340A = QStringLiteral("Fail to Connect a 340A device");
inline const QString FAIL_KV340 = QStringLiteral("Fail to Connect a KV340 device");
inline const QString FAIL_340B = QStringLiteral("Fail to Connect a 340B device");
inline const QString FAIL_5120 = QStringLiteral("Fail to Connect a KV5120 device");

// Buttons after enabling for a KV340B (or an unknown board), for a KV5120 in its
// MCU-update boot, and after the link closed.
inline const QString ON340 = QStringLiteral("11101111");
inline const QString ON5120 = QStringLiteral("11110001");
inline const QString OFF = QStringLiteral("00000000");

constexpr uint32_t kWrongCrcMask = 0x5A5A5A5A;  // kvsim --wrong-crc
constexpr int kShortDelayMs = 100;              // well inside every budget
constexpr int kLongDelayMs = 2500;              // beyond the 1.53 s handshake budget

inline QString wrongCrc(const QByteArray& image) {
    return QString::number(crcOf(image) ^ kWrongCrcMask, 16);
}

inline QStringList boardArgs(const QString& op) {
    return op == QLatin1String("flashmode") ? QStringList{"--chip", "KV5120"}
                                            : QStringList{"--chip", "KV340B"};
}

// Frames of the identification at open: a KV340B answers the second candidate,
// a KV5120 the third.
inline int identificationFrames(const QString& op) {
    return op == QLatin1String("flashmode") ? 3 : 2;
}

// The table of cells for the operations in `ops`, one row per "operation/fault".
inline void addRows(const QStringList& ops) {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("faultArgs");
    QTest::addColumn<QString>("pace");  // real, virtual, closed, or drop:OP:N
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("log");  // lines since the click ("*" prefix, "+" repeated)
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("extra");  // ok, type=..., flash=id|size|name

    const QByteArray mcuImage = patternImage(FaultCase::kMcuImageBytes, 1);
    const QByteArray flashImage = patternImage(FaultCase::kFlashImageBytes, 2);
    const QByteArray erased(FaultCase::kErasedBytes, char(0xFF));

    auto row = [&ops](const QString& op, const char* fault, QStringList args, const QString& pace,
                      const QStringList& boxes, const QStringList& log, const QString& buttons,
                      bool open = true, const QString& extra = QString()) {
        if (!ops.contains(op)) {
            return;
        }
        if (op != QLatin1String("identify")) {
            args << "--faults-after" << QString::number(identificationFrames(op));
        }
        const QString tag = op + QLatin1Char('/') + QLatin1String(fault);
        QTest::newRow(qPrintable(tag))
            << op << args << pace << boxes << log << buttons << open << extra;
    };
    const QStringList silent{"--silent"};
    const QStringList spoil{"--spoil-check"};
    const QStringList badCrc{"--wrong-crc"};
    const QStringList delay{"--delay-ms", QString::number(kShortDelayMs)};
    const QStringList delayLong{"--delay-ms", QString::number(kLongDelayMs)};
    // The rest of a split reply comes long after any poll has taken its first 3 bytes.
    const QStringList split{"--split", "--split-ms", "200"};
    auto refuse = [](const char* op) { return QStringList{"--refuse", op}; };
    auto drop = [](const char* rule) { return QStringList{"--drop", rule}; };
    auto unplug = [](int n) { return QStringList{"--unplug-after", QString::number(n)}; };

    // Identification at open (KV340B board).
    QString op = QStringLiteral("identify");
    row(op, "silent", silent, "virtual", {TO, TO, TO, TO}, {}, ON340, true, "type=unknown");
    row(op, "refuse", refuse("K"), "real", {}, {CE, CE, CE, CE}, ON340, true, "type=unknown");
    row(op, "spoil", spoil, "real", {}, {}, ON340, true, "type=unknown");
    row(op, "wrongcrc", badCrc, "real", {}, {B}, ON340, true, "type=KV340B");
    // The first candidate's answer is lost; the second candidate is answered.
    row(op, "drop", drop("1:K"), "drop:K:1", {TO}, {B}, ON340, true, "type=KV340B");
    row(op, "delay", delay, "real", {}, {B}, ON340, true, "type=KV340B");
    // Stated behaviour: the first candidate times out, and its late answer, which
    // arrives after the second candidate's request was written, is taken for that
    // one. The local time (the challenge) is the same for both requests, so the
    // board counts as a KV340B.
    row(op, "delaylong", delayLong, "real", {TO}, {B}, ON340, true, "type=KV340B");
    // The first 3 bytes are taken as the answer; the rest is taken for the next candidate.
    row(op, "split", split, "real", {}, {CE + "+"}, ON340, true, "type=unknown");
    // Unplugged after the first answer: the link closes, the other candidates time out.
    row(op, "unplug", unplug(1), "closed", {TO, TO, TO}, {RM}, ON340, false, "type=unknown");

    // Run Uart Application (KV340B).
    op = QStringLiteral("runapp");
    row(op, "silent", silent, "virtual", {TO, FAIL_APP}, {}, ON340);
    row(op, "refuse", refuse("K"), "real", {FAIL_APP}, {CE}, ON340);
    row(op, "spoil", spoil, "real", {FAIL_APP}, {}, ON340);
    row(op, "wrongcrc", badCrc, "real", {}, {}, ON340, true, "ok");
    row(op, "drop", drop("3:K"), "drop:K:3", {TO, FAIL_APP}, {}, ON340);
    row(op, "delay", delay, "real", {}, {}, ON340, true, "ok");
    row(op, "delaylong", delayLong, "real", {TO, FAIL_APP}, {}, ON340);
    row(op, "split", split, "real", {FAIL_APP}, {}, ON340);
    // The go frame is the last the board takes; it starts its application and leaves.
    row(op, "unplug", unplug(4), "closed", {}, {RM}, OFF, false, "ok");

    // Update MCU (KV340B, 5000 bytes).
    op = QStringLiteral("updatemcu");
    const QStringList mcuDone{
        T, EOK, T, PF, T, "Check CRC is OK...", T, "", "Update MCU is OK!!!!!!"};
    row(op, "silent", silent, "virtual", {TO, FAIL_340A}, {"", UMF}, ON340);
    row(op, "refuse", refuse("J"), "real", {},
        {T, EOK, T, PF, MR, "UPDATE_FLASH NG, Addr : 0x0", "", UMF}, ON340);
    row(op, "spoil", spoil, "real", {FAIL_340A}, {"", UMF}, ON340);
    row(op, "wrongcrc", badCrc, "real", {},
        {T, EOK, T, PF, T, "Error CRC, return CRC = 0x" + wrongCrc(mcuImage), "Check CRC is NG...",
         "", UMF},
        ON340);
    // The answer to the second block (its fifth 512-byte frame) is lost.
    row(op, "drop", drop("10:J"), "drop:J:10", {TO},
        {T, EOK, T, PF, "UPDATE_FLASH NG, Addr : 0x800", "", UMF}, ON340);
    row(op, "delay", delay, "real", {}, mcuDone, ON340, true, "ok");
    row(op, "delaylong", delayLong, "real", {TO, FAIL_340A}, {"", UMF}, ON340);
    // The first handshake's head finds the same check left by the identification;
    // the rest of that answer is then taken for the second handshake.
    row(op, "split", split, "real", {FAIL_340A}, {B, CE, "", UMF}, ON340);
    // Unplugged after the erase: the first block is never answered.
    row(op, "unplug", unplug(5), "closed", {TO},
        {T, EOK, T, PF, RM, "UPDATE_FLASH NG, Addr : 0x0", "", UMF}, ON340, false);

    // Check Mcu CRC (KV340B, against a fresh board's erased flash).
    op = QStringLiteral("checkmcu");
    const QString mcuNg = QStringLiteral("Check MCU CRC is NG...");
    row(op, "silent", silent, "virtual", {TO, FAIL_KV340}, {}, ON340);
    row(op, "refuse", refuse("N"), "real", {}, {B, MR, mcuNg}, ON340);
    row(op, "spoil", spoil, "real", {FAIL_KV340}, {}, ON340);
    row(op, "wrongcrc", badCrc, "real", {},
        {B, "Error CRC, return CRC = 0x" + wrongCrc(erased), mcuNg}, ON340);
    row(op, "drop", drop("1:N"), "drop:N:1", {TO}, {B, mcuNg}, ON340);
    row(op, "delay", delay, "real", {}, {B, "Check MCU CRC is OK..."}, ON340, true, "ok");
    row(op, "delaylong", delayLong, "real", {TO, FAIL_KV340}, {}, ON340);
    row(op, "split", split, "real", {FAIL_KV340}, {B, CE}, ON340);
    row(op, "unplug", unplug(4), "closed", {TO}, {B, RM, mcuNg}, ON340, false);

    // Update Flash (KV340B: 32768-byte blocks, each acknowledged).
    op = QStringLiteral("updateflash");
    const QStringList flashDone{B, T, SU, EU, T, GC, PASS, T, "", "Update flash is OK!!!!!!"};
    row(op, "silent", silent, "virtual", {TO, FAIL_340B}, {UFF}, ON340);
    // Refused blocks are silent; the final CRC reveals them.
    row(op, "refuse", refuse("l"), "real", {},
        {B, T, SU, EU, T, GC, "Check flash CRC fail,return CRC Value: 0x*", "", UFF}, ON340);
    row(op, "spoil", spoil, "real", {FAIL_340B}, {UFF}, ON340);
    row(op, "wrongcrc", badCrc, "real", {},
        {B, T, SU, EU, T, GC, "Check flash CRC fail,return CRC Value: 0x" + wrongCrc(flashImage),
         "", UFF},
        ON340);
    // Only the acknowledgement is lost: the update goes on and the CRC proves the data.
    row(op, "drop", drop("1:l"), "drop:l:1", {TO}, flashDone, ON340, true, "ok");
    row(op, "delay", delay, "real", {}, flashDone, ON340, true, "ok");
    row(op, "delaylong", delayLong, "real", {TO, FAIL_340B}, {UFF}, ON340);
    row(op, "split", split, "real", {FAIL_340B}, {B, CE, "", UFF}, ON340);
    // Unplugged in the first block: its acknowledgement times out and the update stops.
    row(op, "unplug", unplug(6), "closed", {TO}, {B, T, SU, RM, "", UFF}, ON340, false);

    // Check Flash CRC (KV340B, against a fresh board's erased flash; no handshake).
    op = QStringLiteral("checkflash");
    row(op, "silent", silent, "virtual", {TO}, {T, GC}, ON340);
    row(op, "refuse", refuse("n"), "real", {}, {T, GC, "Get flash crc,and return error command"},
        ON340);
    row(op, "spoil", spoil, "real", {}, {T, GC, PASS, T}, ON340, true, "ok");
    row(op, "wrongcrc", badCrc, "real", {},
        {T, GC, "Check flash CRC fail,return CRC Value: 0x" + wrongCrc(erased)}, ON340);
    row(op, "drop", drop("1:n"), "drop:n:1", {TO}, {T, GC}, ON340);
    row(op, "delay", delay, "real", {}, {T, GC, PASS, T}, ON340, true, "ok");
    row(op, "split", split, "real", {}, {T, GC, "Check flash CRC fail,return CRC Value: 0x*"},
        ON340);
    // Unplugged after the first of two progress reports.
    row(op, "unplug",
        unplug(3) << "--crc-progress"
                  << "2"
                  << "--crc-progress-ms"
                  << "150",
        "closed", {TO}, {T, GC, RM}, ON340, false);

    // Flash Info (KV340B): selector 0, then selector 1 when the first fails.
    op = QStringLiteral("flashinfo");
    const QString noPart = QStringLiteral("flash=0|0|");
    const QString idRefused = QStringLiteral("Get flash id,and return error command");
    row(op, "silent", silent, "virtual", {TO, TO}, {}, ON340, true, noPart);
    row(op, "refuse", refuse("m"), "real", {}, {idRefused, idRefused}, ON340, true, noPart);
    row(op, "spoil", spoil, "real", {}, {}, ON340, true, "ok");
    row(op, "wrongcrc", badCrc, "real", {}, {}, ON340, true, "ok");
    row(op, "drop", drop("1:m"), "drop:m:1", {TO}, {}, ON340, true, "ok");
    row(op, "delay", delay, "real", {}, {}, ON340, true, "ok");
    // The head carries a wrong ID; the rest of it is taken for selector 1 and refused.
    row(op, "split", split, "real", {}, {idRefused}, ON340, true, noPart);
    row(op, "unplug", unplug(2), "closed", {TO, "Please open the port!"}, {RM}, OFF, false, noPart);

    // KV5120 enter flash mode (KV5120 in its MCU-update boot).
    op = QStringLiteral("flashmode");
    row(op, "silent", silent, "virtual", {TO, FAIL_5120}, {}, ON5120);
    row(op, "refuse", refuse("K"), "real", {FAIL_5120}, {CE}, ON5120);
    row(op, "spoil", spoil, "real", {FAIL_5120}, {}, ON5120);
    row(op, "wrongcrc", badCrc, "real", {}, {K5, DL}, ON5120, true, "ok");
    row(op, "drop", drop("4:K"), "drop:K:4", {TO, FAIL_5120}, {}, ON5120);
    row(op, "delay", delay, "real", {}, {K5, DL}, ON5120, true, "ok");
    row(op, "delaylong", delayLong, "real", {TO, FAIL_5120}, {}, ON5120);
    row(op, "split", split, "real", {FAIL_5120}, {K5, CE}, ON5120);
    // Unplugged during the loader download: the download has no failure path, the
    // removal is what the operator sees.
    row(op, "unplug", unplug(5), "closed", {}, {K5, DL, RM}, OFF, false);
}

// Runs the current row of the table.
inline void runCell() {
    QFETCH(QString, op);
    QFETCH(QStringList, faultArgs);
    QFETCH(QString, pace);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, log);
    QFETCH(QString, buttons);
    QFETCH(bool, open);
    QFETCH(QString, extra);

    FaultCase rig;
    QVERIFY(rig.start(boardArgs(op) + faultArgs));
    WindowProbe& probe = *rig.probe;
    if (op != QLatin1String("identify")) {
        probe.timerEvent();  // opens the port and identifies the board before the fault
        QVERIFY(probe.serial()->isOpen());
        QCOMPARE(probe.chipId(), op == QLatin1String("flashmode") ? kChipKV5120 : kChipKV340B);
    }
    const QString port = rig.sim.portPath();
    rig.boxes.clear();
    rig.markLog();

    const QStringList paceParts = pace.split(QLatin1Char(':'));
    if (paceParts[0] == QLatin1String("virtual")) {
        rig.platform.setPace(Pace::Virtual);
    } else if (paceParts[0] == QLatin1String("closed")) {
        rig.platform.setPace(Pace::WhenClosed);
    } else if (paceParts[0] == QLatin1String("drop")) {
        rig.platform.setPace(Pace::AfterDrop, paceParts[1].at(0).toLatin1(), paceParts[2].toInt());
    } else {
        rig.platform.setPace(Pace::Real);
    }
    rig.run(op);
    if (!open) {
        // The board hangs up 100 ms after its last frame, maybe after the click returned.
        QTRY_VERIFY_WITH_TIMEOUT(!probe.serial()->isOpen(), kUnplugCloseMs);
    }
    rig.platform.setPace(Pace::Real);

    // What the operator was told, and how the operation ended.
    QCOMPARE(rig.boxes.texts(), boxes);
    for (const SeenBox& box : rig.boxes.boxes) {
        QCOMPARE(box.title, QStringLiteral("Message"));
        QVERIFY(box.critical);
    }
    const QStringList wanted = log.replaceInStrings(QStringLiteral("%port"), port);
    const QString mismatch = matchLines(rig.log(), wanted);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(rig.buttonStates(), buttons);
    QCOMPARE(probe.busy(), 0);
    QCOMPARE(probe.serial()->isOpen(), open);
    QCOMPARE(probe.ui()->pushButton_OpenCom->text(),
             open ? QStringLiteral("Close Comm") : QStringLiteral("Open Comm"));
    if (!open) {
        QCOMPARE(probe.timer1()->interval(), 500);  // a rescan was scheduled
    }
    if (extra == QLatin1String("ok")) {
        rig.boxes.clear();  // compared above
        const QString failure = rig.succeeded(op, rig.sim);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    } else if (extra.startsWith(QLatin1String("type="))) {
        QCOMPARE(probe.ui()->lineEdit_McuType->text(), extra.mid(5));
    } else if (extra.startsWith(QLatin1String("flash="))) {
        const QStringList fields = extra.mid(6).split(QLatin1Char('|'));
        QCOMPARE(probe.ui()->lineEdit_FlashID->text(), fields[0]);
        QCOMPARE(probe.ui()->lineEdit_FlashSize->text(), fields[1]);
        QCOMPARE(probe.ui()->lineEdit_FlashName->text(), fields[2]);
    }

    // A board without the fault: the port is reopened and the operation works.
    SimProcess fresh;
    QVERIFY(rig.reconnect(fresh, boardArgs(op)));
    rig.boxes.clear();
    if (op != QLatin1String("identify")) {
        rig.run(op);
    }
    const QString failure = rig.succeeded(op, fresh);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The operator's settings survive all of it.
    QCOMPARE(rig.closeAndReadSettings(), rig.settings);
}

}  // namespace matrix
}  // namespace faulttest
