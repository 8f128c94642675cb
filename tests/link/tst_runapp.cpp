// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>

#include "link/chips.h"
#include "simrig.h"

namespace {
// Appends zero bytes to the decoded hex until the frame is 64 bytes long; "4f00800008" is 5 bytes,
// so it gets 59 zeros. The head must not be longer than 64 bytes.
QByteArray goFrame(const char* head) {
    const QByteArray bytes = QByteArray::fromHex(head);
    return bytes + QByteArray(64 - bytes.size(), '\0');
}
}  // namespace

// Run Uart Application: the 'O' frame the board receives, or the box the operator sees.
class TestRunApp : public QObject {
    Q_OBJECT
private slots:
    void runs_data();
    void runs();
    void failures_data();
    void failures();
    void closedPort();
};

// Each row gives simulator arguments, the 'O' frame the board should receive (empty when none is
// sent) and the boxes expected. The boot kind 0xEEBA0020 and the KV5120 flash boot refuse with a
// box; every other row sends a go frame.
void TestRunApp::runs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("frame");  // empty: none is sent
    QTest::addColumn<QStringList>("boxes");
    // Address 0x08008000, little-endian from byte 1: 00 80 00 08.
    const QByteArray mcuGo = goFrame("4f00800008");
    // The KV5120 frame carries address 0x00000400 little-endian in bytes 4 to 7 instead: 00 04 00
    // 00.
    const QByteArray kv5120Go = goFrame("4f00000000040000");
    const QStringList none;
    const QStringList updateBoot{QStringLiteral("Connect to a boot update device,error to run")};
    // Builds the simulator arguments for a chip and the boot kind it reports.
    auto sim = [](const char* chip, const char* kind) {
        return QStringList{"--chip", chip, "--boot-kind", kind};
    };
    QTest::newRow("KV340A 0080") << sim("KV340A", "0xEEBA0080") << mcuGo << none;
    QTest::newRow("KV340B 0080") << sim("KV340B", "0xEEBA0080") << mcuGo << none;
    QTest::newRow("KV340A 0081") << sim("KV340A", "0xEEBA0081") << mcuGo << none;
    QTest::newRow("KV340B 0081") << sim("KV340B", "0xEEBA0081") << mcuGo << none;
    QTest::newRow("KV340A 0020") << sim("KV340A", "0xEEBA0020") << QByteArray() << updateBoot;
    QTest::newRow("KV340B 0020") << sim("KV340B", "0xEEBA0020") << QByteArray() << updateBoot;
    QTest::newRow("KV340B other") << sim("KV340B", "0x00000001") << mcuGo << none;
    QTest::newRow("KV5121 0080") << sim("KV5121", "0xEEBA0080") << mcuGo << none;
    QTest::newRow("KV5120 mcu boot")
        << QStringList{"--chip", "KV5120", "--kv5120-boot", "mcu"} << kv5120Go << none;
    QTest::newRow("KV5120 flash boot")
        << QStringList{"--chip", "KV5120", "--kv5120-boot", "flash"} << QByteArray() << updateBoot;
}

// Starts an identified board, clicks Run App, then checks the reply boxes, the log, the button
// states and the frames the simulator received.
void TestRunApp::runs() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, frame);
    QFETCH(QStringList, boxes);
    SimRig rig;
    QVERIFY(rig.startIdentified(args));
    WindowProbe& probe = *rig.probe;
    const QString buttons = rig.buttonStates();
    // Counted before the click, so only the frames this click causes are checked below.
    const int framesBefore = rig.sim.frames().size();
    rig.markLog();
    probe.ui()->pushButton_RunApp->setEnabled(true);  // the flash-boot KV5120 has it off
    probe.ui()->pushButton_RunApp->click();

    QCOMPARE(rig.boxes.texts(), boxes);
    QCOMPARE(rig.log(), QStringList());  // mode '1' logs no boot version
    QCOMPARE(probe.busy(), 0);
    QVERIFY(probe.serial()->isOpen());
    // Puts Run App back to the state shown by the last character of the recorded states, so the
    // comparison checks that the click changed no other button.
    probe.ui()->pushButton_RunApp->setEnabled(buttons.endsWith(QLatin1Char('1')));
    QCOMPARE(rig.buttonStates(), buttons);
    // One handshake in mode '1', then the go frame when the boot can start the application.
    const int expectedFrames = framesBefore + (frame.isEmpty() ? 1 : 2);
    QTRY_COMPARE(rig.sim.frames().size(), expectedFrames);
    const QList<QByteArray> frames = rig.sim.frames();
    const QByteArray handshake = frames.at(framesBefore);
    QCOMPARE(handshake.left(2), QByteArray("K1"));
    if (!frame.isEmpty()) {
        QCOMPARE(frames.last(), frame);
    }
}

// Failures during the handshake: each row has simulator arguments, the boxes and log lines
// expected, and whether waits use real time.
void TestRunApp::failures_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("realSleep");  // false: time-outs run on the fake sleep
    const QString fail = QStringLiteral("Connect to device is fail!");
    const QString timeOver = QStringLiteral("Time over!");
    // No candidate matched: the device word is 0x19710000 and no reply check matches it.
    QTest::newRow("unknown device")
        << QStringList{"--spoil-check"} << QStringList{fail} << QStringList() << true;
    QTest::newRow("refused") << QStringList{"--refuse", "K"} << QStringList{fail}
                             << QStringList{QStringLiteral(
                                    "Connect device,and return error command")}
                             << true;
    // A board that never answers runs through the whole wait, so this row uses the fake sleep to
    // stay fast.
    QTest::newRow("silent") << QStringList{"--silent"} << QStringList{timeOver, fail}
                            << QStringList() << false;
}

// The first scan fails to identify the board, leaving "unknown". Boxes and log are cleared so that
// only Run App's own output is compared; no 'O' frame may follow.
void TestRunApp::failures() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, lines);
    QFETCH(bool, realSleep);
    SimRig rig;
    QVERIFY(rig.startSim(args));
    rig.makeWindow(realSleep);
    rig.probe->timerEvent();
    QCOMPARE(rig.probe->ui()->lineEdit_McuType->text(), QStringLiteral("unknown"));
    rig.boxes.clear();
    rig.markLog();
    rig.probe->ui()->pushButton_RunApp->click();
    QCOMPARE(rig.boxes.texts(), boxes);
    QCOMPARE(rig.log(), lines);
    QCOMPARE(rig.probe->busy(), 0);
    QCOMPARE(rig.probe->bootType(), -1);
    QVERIFY(rig.probe->serial()->isOpen());
    QTRY_COMPARE(rig.framesOf('K').size(), 5);
    QCOMPARE(rig.framesOf('O').size(), 0);
}

// No simulator is started, so the port stays closed. The boot type is forced to 1 and the button
// enabled so that the click reaches the port check.
void TestRunApp::closedPort() {
    SimRig rig;
    rig.makeWindow(false);
    rig.probe->bootType() = 1;
    rig.probe->ui()->pushButton_RunApp->setEnabled(true);
    rig.probe->ui()->pushButton_RunApp->click();
    QCOMPARE(rig.boxes.texts(), QStringList{QStringLiteral("Please open the port!")});
    QCOMPARE(rig.boxes.boxes.first().title, QStringLiteral("Message"));
    QCOMPARE(rig.probe->bootType(), -1);
    QCOMPARE(rig.probe->busy(), 0);
    // Zero sleeps show that no handshake was tried.
    QCOMPARE(rig.platform.sleepCalls, 0);
}

QTEST_MAIN(TestRunApp)
#include "tst_runapp.moc"
