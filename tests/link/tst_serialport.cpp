// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <termios.h>

#include <QtTest>

#include "link/chips.h"
#include "ptydevice.h"
#include "simrig.h"

namespace {
QByteArray pattern(int size, int start) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((start + i) & 0xFF);
    }
    return bytes;
}

// A fake platform whose counter runs at the classic 3.579545 MHz, one tick per reading.
class SlowCounterPlatform : public FakePlatform {
public:
    SlowCounterPlatform() { counterStepNs = 1; }
    int64_t counterFrequency() override { return 3579545; }
};
}  // namespace

// Opening, closing and toggling the port, the receive buffer and the timing utilities.
class TestSerialPort : public QObject {
    Q_OBJECT
private slots:
    void openFails_data();
    void openFails();
    void openFailsFromButton();
    void toggle();
    void closeLeavesControls();
    void reopenKeepsOneReceiver();
    void receiveChunks();
    void readOfNothing_data();
    void readOfNothing();
    void delayZero();
    void delaySpins_data();
    void delaySpins();
    void delayTruncates();
    void secondsFromLocalTime();
    void waitReply_data();
    void waitReply();
    void waitReplyCountsReports();
    void replySeenAfterFirstSleep_data();
    void replySeenAfterFirstSleep();
};

void TestSerialPort::openFails_data() {
    QTest::addColumn<QString>("port");  // empty: the list is empty
    QTest::newRow("empty name") << QString();
    QTest::newRow("missing port") << QStringLiteral("/dev/kvzazo-no-such-port");
}

void TestSerialPort::openFails() {
    QFETCH(QString, port);
    SimRig rig;
    if (!port.isEmpty()) {
        rig.platform.addPort(kBoardPortValue, port);
    }
    rig.makeWindow(false);
    WindowProbe& probe = *rig.probe;
    probe.chipId() = kChipKV340B;
    probe.ui()->lineEdit_McuType->setText(QStringLiteral("KV340B"));
    if (port.isEmpty()) {
        probe.openSerialPort();
    } else {
        probe.timerEvent();  // the scan selects the port and tries to open it
        QCOMPARE(probe.portIndex(), 0);
    }
    QCOMPARE(rig.boxes.boxes.size(), 1);
    const SeenBox& box = rig.boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Title"));
    QCOMPARE(box.text, QStringLiteral("Open fail"));
    QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(!box.critical);
    QVERIFY(!probe.serial()->isOpen());
    QCOMPARE(probe.portName(), port);
    QCOMPARE(probe.ui()->pushButton_OpenCom->text(), QStringLiteral("Open Comm"));
    QCOMPARE(probe.chipId(), kChipKV340B);
    QCOMPARE(probe.ui()->lineEdit_McuType->text(), QStringLiteral("KV340B"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("00000000"));
    QCOMPARE(rig.platform.sleepCalls, 0);  // no handshake was tried
}

void TestSerialPort::openFailsFromButton() {
    SimRig rig;
    rig.makeWindow(false);
    rig.probe->ui()->pushButton_OpenCom->setEnabled(true);
    rig.probe->ui()->pushButton_OpenCom->click();
    QCOMPARE(rig.boxes.texts(), QStringList{QStringLiteral("Open fail")});
    QCOMPARE(rig.probe->busy(), 0);
    QVERIFY(!rig.probe->serial()->isOpen());
}

void TestSerialPort::toggle() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV5120"}));
    WindowProbe& probe = *rig.probe;
    QPushButton* openCom = probe.ui()->pushButton_OpenCom;
    QCOMPARE(openCom->text(), QStringLiteral("Close Comm"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("11110001"));

    // "Close Comm": all operation buttons off except the toggle itself.
    openCom->click();
    QVERIFY(!probe.serial()->isOpen());
    QCOMPARE(openCom->text(), QStringLiteral("Open Comm"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("10000000"));
    QCOMPARE(probe.busy(), 0);
    QCOMPARE(probe.chipId(), kChipKV5120);  // kept through the close

    // "Open Comm": reopened and identified again.
    rig.markLog();
    const int handshakes = rig.framesOf('K').size();
    openCom->click();
    QVERIFY(probe.serial()->isOpen());
    QCOMPARE(openCom->text(), QStringLiteral("Close Comm"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("11110001"));
    QCOMPARE(rig.log(), (QStringList{QStringLiteral("KV5120 update mcu Boot_Version:20180613"),
                                     QStringLiteral("If KV5120 update the nand flash, need to "
                                                    "select first!")}));
    QTRY_COMPARE(rig.framesOf('K').size(), handshakes + 3);
    QCOMPARE(probe.busy(), 0);
    QVERIFY(rig.boxes.boxes.isEmpty());
}

void TestSerialPort::closeLeavesControls() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340A"}));
    WindowProbe& probe = *rig.probe;
    probe.closeSerialPort();
    QVERIFY(!probe.serial()->isOpen());
    QCOMPARE(probe.ui()->pushButton_OpenCom->text(), QStringLiteral("Open Comm"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("11101111"));
    // Closing a closed port does nothing.
    probe.ui()->pushButton_OpenCom->setText(QStringLiteral("marker"));
    probe.closeSerialPort();
    QCOMPARE(probe.ui()->pushButton_OpenCom->text(), QStringLiteral("marker"));
}

void TestSerialPort::reopenKeepsOneReceiver() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340A"}));
    WindowProbe& probe = *rig.probe;
    // Reopening while open clears, closes and opens again, then identifies.
    probe.openSerialPort();
    probe.openSerialPort();
    QVERIFY(probe.serial()->isOpen());
    QCOMPARE(probe.ui()->lineEdit_McuType->text(), QStringLiteral("KV340A"));
    // Each reply is handled once: a second receiver would read nothing and leave length 0.
    QCOMPARE(probe.connectDevice('1', kChipKV340A), 0);
    QCOMPARE(probe.rxLength(), 64);
    QCOMPARE(probe.rxData()[0], uint8_t('K'));
}

// Each chunk is wholly at the port before the window's event loop runs, so the
// port reads it at once: what is checked does not hang on how the kernel splits it.
void TestSerialPort::receiveChunks() {
    PtyDevice pty;
    QVERIFY(pty.isValid());
    SimRig rig;
    rig.platform.addPort(kBoardPortValue, pty.path);
    rig.makeWindow(false);
    rig.probe->timerEvent();  // opens; nobody answers the four handshakes
    WindowProbe& probe = *rig.probe;
    QVERIFY(probe.serial()->isOpen());
    QCOMPARE(rig.boxes.boxes.size(), 4);
    const int port = int(probe.serial()->handle());
    pty.received();  // the four handshake frames

    const QByteArray first = pattern(64, 1);
    probe.rxReady() = 0;
    QVERIFY(pty.sendWhole(first, port));
    QTRY_COMPARE(probe.rxReady(), 1);
    QCOMPARE(probe.rxLength(), 64);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(probe.rxData()), 64), first);

    // A shorter chunk overwrites only the start; the rest of the earlier chunk stays.
    const QByteArray second = pattern(10, 0xA0);
    probe.rxReady() = 0;
    QVERIFY(pty.sendWhole(second, port));
    QTRY_COMPARE(probe.rxReady(), 1);
    QCOMPARE(probe.rxLength(), 10);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(probe.rxData()), 64), second + first.mid(10));

    // Two replies read at once are both kept.
    const QByteArray two = pattern(128, 0x40);
    probe.rxReady() = 0;
    QVERIFY(pty.sendWhole(two, port));
    QTRY_COMPARE(probe.rxReady(), 1);
    QCOMPARE(probe.rxLength(), 128);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(probe.rxData()), 128), two);

    // A longer chunk keeps its first 516 bytes; the rest is dropped.
    const QByteArray longChunk = pattern(600, 7);
    probe.rxReady() = 0;
    QVERIFY(pty.sendWhole(longChunk, port));
    QTRY_COMPARE(probe.rxReady(), 1);
    QCOMPARE(probe.rxLength(), kRxBufferSize);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(probe.rxData()), kRxBufferSize),
             longChunk.left(kRxBufferSize));
    QCOMPARE(probe.serial()->bytesAvailable(), qint64(0));
}

void TestSerialPort::readOfNothing_data() {
    QTest::addColumn<bool>("hungUp");
    QTest::newRow("hung up, node kept") << true;
    QTest::newRow("not hung up") << false;
}

// A USB tty hangs up the moment its device is pulled, and its reads give nothing while
// udev may keep its node a while: the platform says it hung up, and the link closes as
// after a removal. A read of nothing on a terminal that did not hang up leaves it open.
void TestSerialPort::readOfNothing() {
    QFETCH(bool, hungUp);
    PtyDevice pty;
    QVERIFY(pty.isValid());
    SimRig rig;
    rig.platform.addPort(kBoardPortValue, pty.path);
    rig.makeWindow(false);
    rig.probe->timerEvent();  // opens; nobody answers the handshakes
    WindowProbe& probe = *rig.probe;
    QVERIFY(probe.serial()->isOpen());
    rig.platform.map.clear();  // the rescan after a loss finds nothing to reopen
    rig.platform.hungUp = hungUp;
    rig.markLog();
    QSignalSpy errors(probe.serial(), &QSerialPort::errorOccurred);

    // A terminal in canonical mode reads its end-of-file character as a read of nothing,
    // as a hung-up terminal reads, with its node in place.
    const int terminal = ::open(pty.path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(terminal >= 0);
    termios modes{};
    QCOMPARE(::tcgetattr(terminal, &modes), 0);
    modes.c_lflag |= ICANON;
    modes.c_cc[VEOF] = 4;
    QCOMPARE(::tcsetattr(terminal, TCSANOW, &modes), 0);
    QVERIFY(pty.send(QByteArray(1, char(modes.c_cc[VEOF]))));
    QTRY_VERIFY(!errors.isEmpty());
    ::close(terminal);
    QCOMPARE(probe.serial()->error(), QSerialPort::ReadError);
    QVERIFY(QFileInfo::exists(pty.path));
    QVERIFY(rig.platform.hangUpChecks > 0);

    if (hungUp) {
        QTRY_VERIFY(!probe.serial()->isOpen());
        QCOMPARE(rig.log(), QStringList{QStringLiteral("Remove ") + pty.path});
        QCOMPARE(probe.ui()->pushButton_OpenCom->text(), QStringLiteral("Open Comm"));
        QVERIFY(probe.timer1()->isActive());
        QCOMPARE(probe.timer1()->interval(), 500);
    } else {
        QVERIFY(probe.serial()->isOpen());
        QCOMPARE(rig.log(), QStringList());
    }
}

void TestSerialPort::delayZero() {
    FakePlatform platform;
    TempWorkDir dir;
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    const int64_t before = platform.virtualNs;
    probe.delayUs(0);
    // The start count and one more reading, which already meets the target.
    QCOMPARE(platform.virtualNs - before, 2 * platform.counterStepNs);
    probe.delayUs(-5);
    QCOMPARE(platform.virtualNs - before, 4 * platform.counterStepNs);
    QCOMPARE(platform.sleepCalls, 0);
}

void TestSerialPort::delaySpins_data() {
    QTest::addColumn<int>("us");
    QTest::addColumn<int>("stepNs");
    QTest::newRow("130 us, 1 us per reading") << 130 << 1000;
    QTest::newRow("125 us, 7 us per reading") << 125 << 7000;
    QTest::newRow("50 us, 50 us per reading") << 50 << 50000;
}

void TestSerialPort::delaySpins() {
    QFETCH(int, us);
    QFETCH(int, stepNs);
    FakePlatform platform;
    platform.counterStepNs = stepNs;
    TempWorkDir dir;
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    const int64_t before = platform.virtualNs;
    probe.delayUs(us);
    // The last reading is the first one at or past start + us; the start count is one step in.
    const int64_t start = before + stepNs;
    const int64_t target = start + int64_t(us) * 1000;
    QVERIFY(platform.virtualNs >= target);
    QVERIFY(platform.virtualNs < target + stepNs);
    QCOMPARE(platform.sleepCalls, 0);
}

void TestSerialPort::delayTruncates() {
    SlowCounterPlatform platform;
    TempWorkDir dir;
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    const int64_t before = platform.virtualNs;
    probe.delayUs(125);
    // 125 * 3579545 / 1000000 = 447.44: 447 ticks after the start count.
    QCOMPARE(platform.virtualNs - before, int64_t(1 + 447));
}

void TestSerialPort::secondsFromLocalTime() {
    FakePlatform platform;
    platform.time = fixedTime();
    TempWorkDir dir;
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    QCOMPARE(probe.getSeconds(), 4455486);
    platform.time.year = 2000;
    QCOMPARE(probe.getSeconds(), 4455486 - 26 * 456);
}

void TestSerialPort::waitReply_data() {
    QTest::addColumn<int>("polls");
    QTest::addColumn<bool>("stopOnExit");
    QTest::addColumn<bool>("exitRequested");
    QTest::addColumn<int>("replyAfterRuns");  // event-loop runs before the reply; -1 none
    QTest::addColumn<int>("result");          // 0 reply, 1 time-out, 2 exit
    QTest::addColumn<int>("sleeps");
    // The flag is tested before each sleep; after the last sleep no further test.
    QTest::newRow("reply waiting") << 51 << false << false << 0 << 0 << 0;
    QTest::newRow("reply in first run") << 51 << false << false << 1 << 0 << 1;
    QTest::newRow("reply in last run") << 51 << false << false << 51 << 1 << 51;
    QTest::newRow("reply in run 50") << 51 << false << false << 50 << 0 << 50;
    QTest::newRow("no reply") << 51 << false << false << -1 << 1 << 51;
    QTest::newRow("one poll") << 1 << false << false << -1 << 1 << 1;
    QTest::newRow("exit stops") << 601 << true << true << -1 << 2 << 1;
    QTest::newRow("exit ignored") << 101 << false << true << -1 << 1 << 101;
    QTest::newRow("reply before exit") << 601 << true << true << 0 << 0 << 0;
}

void TestSerialPort::waitReply() {
    QFETCH(int, polls);
    QFETCH(bool, stopOnExit);
    QFETCH(bool, exitRequested);
    QFETCH(int, replyAfterRuns);
    QFETCH(int, result);
    QFETCH(int, sleeps);
    SimRig rig;
    rig.makeWindow(false);
    WindowProbe& probe = *rig.probe;
    probe.exitRequested() = exitRequested ? 1 : 0;
    probe.rxReady() = replyAfterRuns == 0 ? 1 : 0;
    // Counts the event-loop runs of the wait and sets the flag in the chosen one.
    int runs = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++runs == replyAfterRuns) {
            probe.rxReady() = 1;
        }
    });
    ticker.start(0);
    QCOMPARE(probe.waitReply(polls, 30, stopOnExit), result);
    ticker.stop();
    QCOMPARE(rig.platform.sleepCalls, sleeps);
    QCOMPARE(rig.platform.sleptMs, int64_t(sleeps) * 30);
    QCOMPARE(rig.boxes.texts(),
             result == 1 ? QStringList{QStringLiteral("Time over!")} : QStringList());
}

void TestSerialPort::waitReplyCountsReports() {
    SimRig rig;
    rig.makeWindow(false);
    WindowProbe& probe = *rig.probe;
    // Two progress reports, then the result: three polls, none of them sleeping.
    int reports = 0;
    probe.rxReady() = 1;
    QCOMPARE(probe.waitReply(101, 50, true, [&] { return ++reports <= 2; }), 0);
    QCOMPARE(reports, 3);
    QCOMPARE(rig.platform.sleepCalls, 0);
    // Reports without end spend the budget: every poll counts, reports included.
    reports = 0;
    QCOMPARE(probe.waitReply(5, 50, true, [&] { return ++reports > 0; }), 1);
    QCOMPARE(reports, 5);
    QCOMPARE(rig.boxes.texts(), QStringList{QStringLiteral("Time over!")});
    // An exit request after a report ends the wait without a box.
    rig.boxes.clear();
    reports = 0;
    probe.exitRequested() = 1;
    QCOMPARE(probe.waitReply(5, 50, true, [&] { return ++reports > 0; }), 2);
    QCOMPARE(reports, 1);
    QVERIFY(rig.boxes.boxes.isEmpty());
}

// A command that polls for its reply without waiting for its frame to be written
// must still have the frame on its way before the first sleep: a board that
// answers at once is then seen after one sleep, not two.
void TestSerialPort::replySeenAfterFirstSleep_data() {
    QTest::addColumn<char>("op");
    QTest::newRow("K") << 'K';
    QTest::newRow("L") << 'L';
    QTest::newRow("N") << 'N';
    QTest::newRow("m") << 'm';
    QTest::newRow("o") << 'o';
    QTest::newRow("h") << 'h';
}

void TestSerialPort::replySeenAfterFirstSleep() {
    QFETCH(char, op);
    constexpr int kCommands = 5;
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340B", "--erase-ms", "0"}));
    rig.writeFlashIni("0xef4018,256,65536,W25Q128JV,\n");
    const int before = rig.platform.sleepCalls;
    for (int i = 0; i < kCommands; ++i) {
        switch (op) {
            case 'K':
                QCOMPARE(rig.probe->connectDevice('0', kChipKV340B), 0);
                break;
            case 'L':
                QCOMPARE(rig.probe->eraseMcu(0, 2048), 0);
                break;
            case 'N':
                QCOMPARE(rig.probe->checkMcuCrc(), 0);  // no image: length 0, CRC 0
                break;
            case 'm':
                QCOMPARE(rig.probe->getFlashId(0), 0);
                break;
            case 'o':
                QCOMPARE(rig.probe->set32BitAddress(1), 0);
                break;
            case 'h':
                QCOMPARE(rig.probe->eraseWholeFlash(0), 0);
                break;
        }
    }
    // One sleep each; a loaded machine may now and then need a second one.
    const int sleeps = rig.platform.sleepCalls - before;
    QVERIFY2(sleeps >= kCommands && sleeps < 2 * kCommands, qPrintable(QString::number(sleeps)));
    QVERIFY(rig.boxes.boxes.isEmpty());
}

QTEST_MAIN(TestSerialPort)
#include "tst_serialport.moc"
