// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The external-flash commands against kvsim: block framing, waits, refusals, the CRC check.
#include <QtTest>
#include <functional>

#include "ptydevice.h"
#include "simrig.h"

namespace {
using Plan = QList<QPair<char, int>>;  // opcode and load of each block frame
using Command = std::function<int(WindowProbe&)>;

constexpr uint32_t kWrongCrcMask = 0x5A5A5A5A;  // what kvsim's --wrong-crc does

// Opcode and load of each 'j', 'k', 'l' frame received.
Plan blockPlan(const QList<QByteArray>& frames, bool small) {
    Plan plan;
    for (const QByteArray& f : frames) {
        const char op = f[0];
        if (op != 'j' && op != 'k' && op != 'l') {
            continue;
        }
        const int at = op == 'j' ? 6 : 1;
        plan << qMakePair(op, small ? int(uint8_t(f[at])) : le16At(f, at));
    }
    return plan;
}

uint32_t erasedCrc(int length) {
    return crcOf(QByteArray(length, char(0xFF)));
}
}  // namespace

Q_DECLARE_METATYPE(Plan)
Q_DECLARE_METATYPE(Command)

class FlashCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void blockFraming_data();
    void blockFraming();
    void waits_data();
    void waits();
    void refusals_data();
    void refusals();
    void crcProgress();
    void crcTwoRepliesAtOnce();
    void crcMismatch();
    void checkFlashWithoutImage();
};

void FlashCommandsTest::blockFraming_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("length");
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<int>("delayReadings");  // counter readings of the busy-waits
    const QStringList kv5120{"--chip", "KV5120", "--kv5120-boot", "flash"};
    const QStringList kv340b{"--chip", "KV340B"};
    const QStringList kv340bFast{"--chip", "KV340B", "--boot-kind", "0xEEBA0081"};
    QTest::newRow("64: 57") << kv5120 << 57 << Plan{{'j', 57}, {'l', 0}} << 0;
    QTest::newRow("64: 58") << kv5120 << 58 << Plan{{'j', 57}, {'l', 1}} << 0;
    QTest::newRow("64: 0") << kv5120 << 0 << Plan{{'j', 0}, {'l', 0}} << 0;
    // A 125 us wait reads the counter 126 times (1 us a reading), after 'j' only.
    QTest::newRow("512: 504") << kv340b << 504 << Plan{{'j', 504}, {'l', 0}} << 126;
    // After 'j' and 'k'; 0xEEBA0081 on Windows 10 waits 50 us.
    QTest::newRow("512: 504+509") << kv340bFast << 504 + 509
                                  << Plan{{'j', 504}, {'k', 509}, {'l', 0}} << 2 * 51;
}

// Frame loads, the bytes in the device's flash, and the pause after 512-byte frames.
void FlashCommandsTest::blockFraming() {
    QFETCH(QStringList, args);
    QFETCH(int, length);
    QFETCH(Plan, plan);
    QFETCH(int, delayReadings);
    SimRig rig;
    QVERIFY(rig.startIdentified(args));
    const bool small = rig.probe->chipId() == 0x51202018u;
    const QByteArray data = patternImage(length);
    const int64_t ns = rig.platform.virtualNs;
    const int64_t slept = rig.platform.sleptMs;

    const int result = rig.probe->programFlashBlock(
        reinterpret_cast<const uint8_t*>(data.constData()), 0, length, 0);

    QCOMPARE(result, 0);
    const int64_t readings =
        (rig.platform.virtualNs - ns - (rig.platform.sleptMs - slept) * 1000000) /
        rig.platform.counterStepNs;
    QCOMPARE(readings, int64_t(delayReadings));
    QVERIFY(rig.sim.stop());
    QCOMPARE(blockPlan(rig.sim.frames(), small), plan);
    QCOMPARE(rig.sim.extFlash(), data);
    QCOMPARE(rig.sim.state().value("protocol_errors"), QStringLiteral("0"));
    QVERIFY(rig.boxes.boxes.isEmpty());
}

void FlashCommandsTest::waits_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<Command>("command");
    QTest::addColumn<bool>("exit");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("sleeps");
    QTest::addColumn<int>("sleepMs");
    const auto crc = [](int32_t length) {
        return Command([length](WindowProbe& p) {
            p.flashImageLength() = length;
            return p.checkFlashCrc();
        });
    };
    const Command mode = [](WindowProbe& p) { return p.set32BitAddress(1); };
    const Command erase = [](WindowProbe& p) { return p.eraseWholeFlash(0); };
    const Command block = [](WindowProbe& p) {
        static const QByteArray data(100, 'x');
        return p.programFlashBlock(reinterpret_cast<const uint8_t*>(data.constData()), 0,
                                   data.size(), 0);
    };
    QTest::newRow("address mode") << "KV340B" << mode << false << -3 << 101 << 30;
    QTest::newRow("erase") << "KV340B" << erase << false << -3 << 601 << 100;
    QTest::newRow("erase, exit") << "KV340B" << erase << true << -3 << 1 << 100;
    QTest::newRow("block") << "KV340B" << block << false << -3 << 2001 << 1;
    QTest::newRow("block, exit") << "KV340B" << block << true << -3 << 1 << 1;
    QTest::newRow("block, 64-byte frames") << "KV340A" << block << false << 0 << 0 << 1;
    QTest::newRow("crc, empty") << "KV340B" << crc(0) << false << -2 << 1 << 50;
    QTest::newRow("crc, 1000000") << "KV340B" << crc(1000000) << false << -2 << 101 << 50;
    QTest::newRow("crc, 1000001") << "KV340B" << crc(1000001) << false << -2 << 201 << 50;
    QTest::newRow("crc, exit") << "KV340B" << crc(1000001) << true << -3 << 1 << 50;
}

// Poll budgets against a device that stopped answering, on the fake clock.
void FlashCommandsTest::waits() {
    QFETCH(QString, chip);
    QFETCH(Command, command);
    QFETCH(bool, exit);
    QFETCH(int, result);
    QFETCH(int, sleeps);
    QFETCH(int, sleepMs);
    SimRig rig;
    // Identification of a KV340A takes one handshake, of a KV340B two.
    const QString after = chip == QLatin1String("KV340A") ? "1" : "2";
    QVERIFY(rig.startIdentified({"--chip", chip, "--silent-after", after}));
    rig.platform.realSleep = false;
    rig.probe->exitRequested() = exit ? 1 : 0;
    const int calls = rig.platform.sleepCalls;
    const int64_t slept = rig.platform.sleptMs;

    QCOMPARE(command(*rig.probe), result);

    QCOMPARE(rig.platform.sleepCalls - calls, sleeps);
    QCOMPARE(rig.platform.sleptMs - slept, int64_t(sleeps) * sleepMs);
    const bool timedOut = !exit && result != 0;
    QCOMPARE(rig.boxes.texts(), timedOut ? QStringList{"Time over!"} : QStringList{});
}

void FlashCommandsTest::refusals_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("line");
    QTest::newRow("address mode") << "o"
                                  << Command([](WindowProbe& p) { return p.set32BitAddress(1); })
                                  << -2 << "Set 32bits Addr,and return error command";
    QTest::newRow("erase") << "h" << Command([](WindowProbe& p) { return p.eraseWholeFlash(0); })
                           << -2 << "Erase_whole_Flash,and return error command";
    QTest::newRow("crc") << "n" << Command([](WindowProbe& p) {
        p.flashImageLength() = 1000;
        return p.checkFlashCrc();
    }) << -1 << "Get flash crc,and return error command";
    QTest::newRow("block") << "l" << Command([](WindowProbe& p) {
        const QByteArray data(600, 'y');
        return p.programFlashBlock(reinterpret_cast<const uint8_t*>(data.constData()), 0,
                                   data.size(), 0);
    }) << -2 << "";
}

void FlashCommandsTest::refusals() {
    QFETCH(QString, op);
    QFETCH(Command, command);
    QFETCH(int, result);
    QFETCH(QString, line);
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340B", "--refuse", op}));
    const QStringList before = rig.probe->logLines();
    QCOMPARE(command(*rig.probe), result);
    QStringList added = rig.probe->logLines().mid(before.size());
    if (op == QLatin1String("n")) {
        QCOMPARE(added.size(), 3);  // time stamp, "Start to get flash crc...", the refusal
        added = added.mid(2);
    }
    QCOMPARE(added, line.isEmpty() ? QStringList{} : QStringList{line});
    QVERIFY(rig.boxes.boxes.isEmpty());
}

// Progress reports, each in a read of its own, move the bar; the final reply decides.
// The device sends each reply while the tool sleeps after taking the one before, and
// the whole reply is at the port before the tool reads: no timing decides the result.
void FlashCommandsTest::crcProgress() {
    PtyDevice device;
    QVERIFY(device.isValid());
    SimRig rig;
    rig.platform.addPort(kBoardPortValue, device.path);
    rig.makeIdleWindow();
    rig.platform.setClock(0, 0, 0);
    rig.probe->timerEvent();  // nobody answers the identification: four quick time-outs
    QVERIFY(rig.probe->serial()->isOpen());
    device.received();
    rig.boxes.clear();
    rig.platform.setPace(Pace::Virtual);
    const uint32_t crc = 0x1A2B3C4D;
    rig.probe->flashImageLength() = 4096;
    rig.probe->flashImageCrc() = crc;
    rig.ui()->progressBar->setValue(40);
    QSignalSpy bar(rig.ui()->progressBar, &QProgressBar::valueChanged);
    const QList<QByteArray> script = {flashCrcReply('0', 1024), flashCrcReply('0', 2048),
                                      flashCrcReply('0', 3072), flashCrcReply('1', crc)};
    const int port = int(rig.probe->serial()->handle());
    int sent = 0;
    bool delivered = true;
    // Reply n goes once the bar shows n reports taken (the first entry is the reset to 0).
    rig.platform.duringSleep = [&] {
        if (sent < script.size() && bar.size() == sent + 1) {
            delivered = delivered && device.sendWhole(script.at(sent), port);
            ++sent;
        }
    };

    QCOMPARE(rig.probe->checkFlashCrc(), 0);
    rig.platform.duringSleep = nullptr;
    QVERIFY(delivered);
    QCOMPARE(sent, script.size());

    QList<int> values;
    for (const QList<QVariant>& v : bar) {
        values << v.at(0).toInt();
    }
    QCOMPARE(values, QList<int>({0, 25, 50, 75, 100}));
    const QStringList lines = rig.probe->logLines();
    QCOMPARE(lines.mid(lines.size() - 4), QStringList({"Timer:0:0:0", "Start to get flash crc...",
                                                       "Check flash CRC pass.", "Timer:0:0:0"}));
    const QByteArray request = device.received();
    QCOMPARE(request.size(), 64);
    QCOMPARE(request.left(13), QByteArray("n\0\0\0\0\x00\x10\0\0\x4d\x3c\x2b\x1a", 13));
    QVERIFY(rig.boxes.boxes.isEmpty());
}

// The last progress report and the final reply arrive in one read: the final one counts.
void FlashCommandsTest::crcTwoRepliesAtOnce() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340B", "--crc-double"}));
    rig.probe->flashImageLength() = 1000;
    rig.probe->flashImageCrc() = erasedCrc(1000);
    rig.ui()->progressBar->setValue(40);
    QSignalSpy bar(rig.ui()->progressBar, &QProgressBar::valueChanged);
    // kvsim writes both replies at once; the kernel may pass them on in two pieces, so
    // the tool's first sleep, right after its request, lasts until both are at the port.
    const int port = int(rig.probe->serial()->handle());
    bool bothArrived = false;
    bool waited = false;
    rig.platform.duringSleep = [&] {
        if (!waited) {
            waited = true;
            QElapsedTimer clock;
            clock.start();
            while (!(bothArrived = PtyDevice::unread(port) >= 128) && clock.elapsed() < 10000) {
                QThread::usleep(200);
            }
        }
    };

    rig.ui()->pushButton_CheckFlash->click();
    rig.platform.duringSleep = nullptr;
    QVERIFY(bothArrived);

    QCOMPARE(rig.probe->rxLength(), 128);
    QVERIFY(rig.probe->logLines().contains("Check flash CRC pass."));
    QCOMPARE(rig.ui()->progressBar->value(), 100);
    QCOMPARE(bar.size(), 2);  // 0 at the start, 100 at the end: the report was skipped
    QVERIFY(rig.boxes.boxes.isEmpty());
    QVERIFY(rig.ui()->pushButton_UpdateFlash->isEnabled());
    QCOMPARE(rig.probe->busy(), 0);
}

void FlashCommandsTest::crcMismatch() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340B", "--wrong-crc"}));
    const uint32_t crc = erasedCrc(2048);
    rig.probe->flashImageLength() = 2048;
    rig.probe->flashImageCrc() = crc;
    QCOMPARE(rig.probe->checkFlashCrc(), -3);
    QCOMPARE(rig.probe->logLines().last(),
             QStringLiteral("Check flash CRC fail,return CRC Value: 0x") +
                 QString::number(crc ^ kWrongCrcMask, 16));
    QCOMPARE(rig.ui()->progressBar->value(), 0);
}

// Right after start-up nothing is loaded: length and CRC 0, a budget of one poll.
void FlashCommandsTest::checkFlashWithoutImage() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340B"}));
    rig.ui()->pushButton_CheckFlash->click();
    QCOMPARE(rig.boxes.texts(), QStringList{"Time over!"});
    QVERIFY(rig.ui()->pushButton_CheckFlash->isEnabled());
    QVERIFY(rig.sim.stop());
    const QList<QByteArray> requests = rig.framesOf('n');
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).mid(1, 12), QByteArray(12, '\0'));
}

QTEST_MAIN(FlashCommandsTest)
#include "tst_flashcommands.moc"
