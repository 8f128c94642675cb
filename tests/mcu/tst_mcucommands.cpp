// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>
#include <cstring>

#include "link/chips.h"
#include "simrig.h"

namespace {
// A reply as the receive path leaves it, delivered inside the command's first wait.
void replyLater(WindowProbe& probe, const QByteArray& reply) {
    // The copy runs only once the command under test spins the event loop in its first wait. Bytes
    // and length are written before rxReady is set, so a wait that sees the flag finds the whole
    // reply. The probe is captured by reference and must outlive the queued call.
    QTimer::singleShot(0, [&probe, reply] {
        std::memcpy(probe.rxData(), reply.constData(), size_t(reply.size()));
        probe.rxLength() = reply.size();
        probe.rxReady() = 1;
    });
}

// A 64-byte 'N' reply with the device's CRC at bytes 1..4, least significant first, and zeros
// elsewhere. For example, 0x0000ABCD puts CD AB 00 00 into bytes 1..4.
QByteArray crcReply(uint32_t crc) {
    QByteArray r(64, '\0');
    r[0] = 'N';
    for (int i = 0; i < 4; ++i) {
        r[1 + i] = char(crc >> (8 * i));
    }
    return r;
}
}  // namespace

// The MCU boot commands' results, reports, poll budgets and pauses, with no device attached.
class TestMcuCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void results_data();
    void results();
    void budgets_data();
    void budgets();
    void largeFramePauses_data();
    void largeFramePauses();
    void preloadWithoutDevice();
    void updateRefusesWithoutPort();

private:
    std::unique_ptr<SimRig> rig;  // a window without a board, made afresh for each test
    SimPlatform* platform = nullptr;
    WindowProbe* probe = nullptr;
    MessageBoxWatcher* boxes = nullptr;
};

// Runs once before all rows; the rule stays in force for the whole process.
void TestMcuCommands::initTestCase() {
    // Frames written to the closed port only produce Qt warnings.
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
}

void TestMcuCommands::init() {
    rig = std::make_unique<SimRig>();
    rig->makeWindow(false);
    platform = &rig->platform;
    probe = rig->probe.get();
    boxes = &rig->boxes;
    // The log is cleared so each row's expected line is compared only with what the command itself
    // writes.
    probe->ui()->textEdit->clear();
}

void TestMcuCommands::cleanup() {
    rig.reset();
}

// Results seen here: 0 for a reply carrying the command's own letter, -1 for a reply with any
// other letter, -2 when no reply comes, and -3 when the CRC reply's value differs from the image
// CRC.
void TestMcuCommands::results_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");  // empty: none comes
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("line");  // the log line it leaves, if any
    QTest::addColumn<QString>("box");

    // The same line is logged for every refused reply, whichever command it answers.
    const QString refused = QStringLiteral("Erease mcu flash,and return error command");
    const QByteArray q(64, '?');
    // Erase expects 'L', program expects 'J' and CRC expects 'N'. A reply led by another command's
    // letter, as in the "erase J" and "crc L" rows, is refused just like '?'.
    QByteArray l(64, '\0');
    l[0] = 'L';
    QByteArray j(64, '\0');
    j[0] = 'J';
    QTest::newRow("erase ok") << "erase" << l << 0 << ""
                              << "";
    QTest::newRow("erase refused") << "erase" << q << -1 << refused << "";
    QTest::newRow("erase J") << "erase" << j << -1 << refused << "";
    QTest::newRow("erase none") << "erase" << QByteArray() << -2 << ""
                                << "Time over!";
    QTest::newRow("program ok") << "program" << j << 0 << ""
                                << "";
    QTest::newRow("program refused") << "program" << q << -1 << refused << "";
    QTest::newRow("program none") << "program" << QByteArray() << -2 << ""
                                  << "Time over!";
    QTest::newRow("crc ok") << "crc" << crcReply(0x2DFD2D88u) << 0 << ""
                            << "";
    // The device's CRC is logged in lowercase hex without leading zeros: 0x80000001 keeps all
    // eight digits, 0x0000ABCD shows as 0xabcd.
    QTest::newRow("crc high") << "crc" << crcReply(0x80000001u) << -3
                              << "Error CRC, return CRC = 0x80000001"
                              << "";
    QTest::newRow("crc low") << "crc" << crcReply(0x0000ABCDu) << -3
                             << "Error CRC, return CRC = 0xabcd"
                             << "";
    QTest::newRow("crc refused") << "crc" << q << -1 << refused << "";
    QTest::newRow("crc L") << "crc" << l << -1 << refused << "";
    QTest::newRow("crc none") << "crc" << QByteArray() << -2 << ""
                              << "Time over!";
}

// Runs one command on a KV340A with a 9-byte image whose stored CRC is that of "123456789". The
// CRC command compares the device's reply with that stored value.
void TestMcuCommands::results() {
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(int, result);
    QFETCH(QString, line);
    QFETCH(QString, box);
    if (!reply.isEmpty()) {
        // An empty reply column queues nothing, so the command uses up its whole poll budget.
        replyLater(*probe, reply);
    }
    probe->chipId() = kChipKV340A;
    probe->mcuImageLength() = 9;
    probe->mcuImageCrc() = 0x2DFD2D88u;
    const QByteArray block("123456789");
    int r = 0;
    if (command == QLatin1String("erase")) {
        r = probe->eraseMcu(0, 9);
    } else if (command == QLatin1String("program")) {
        r = probe->programMcuBlock(9, 0, reinterpret_cast<const uint8_t*>(block.constData()));
    } else {
        r = probe->checkMcuCrc();
    }
    QCOMPARE(r, result);
    QCOMPARE(probe->log(), line);
    // Only timeouts show a box, titled "Message" with a single OK button.
    QCOMPARE(boxes->texts(), box.isEmpty() ? QStringList() : QStringList{box});
    if (!box.isEmpty()) {
        QCOMPARE(boxes->boxes[0].title, QStringLiteral("Message"));
        QCOMPARE(boxes->boxes[0].buttons, QStringList{QStringLiteral("OK")});
    }
}

// sleeps counts the platform sleeps a command makes before giving up, and sleepMs is the length of
// each one. Erase waits 301 × 30 = 9030 ms, program 1001 × 10 = 10010 ms and CRC 151 × 20 = 3020
// ms.
void TestMcuCommands::budgets_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("sleeps");
    QTest::addColumn<int>("sleepMs");
    QTest::newRow("erase") << "erase" << 301 << 30;
    QTest::newRow("program") << "program" << 1001 << 10;
    QTest::newRow("crc") << "crc" << 151 << 20;
}

// No reply is queued, so every command returns -2 after its full budget and shows exactly one
// "Time over!" box.
void TestMcuCommands::budgets() {
    QFETCH(QString, command);
    QFETCH(int, sleeps);
    QFETCH(int, sleepMs);
    probe->chipId() = kChipKV340B;
    const QByteArray block(100, 'x');
    if (command == QLatin1String("erase")) {
        QCOMPARE(probe->eraseMcu(0, 100), -2);
    } else if (command == QLatin1String("program")) {
        QCOMPARE(probe->programMcuBlock(100, 0, reinterpret_cast<const uint8_t*>(block.data())),
                 -2);
    } else {
        QCOMPARE(probe->checkMcuCrc(), -2);
    }
    QCOMPARE(platform->sleepCalls, sleeps);
    QCOMPARE(platform->sleptMs, int64_t(sleeps) * sleepMs);
    QCOMPARE(boxes->texts(), QStringList{QStringLiteral("Time over!")});
}

void TestMcuCommands::largeFramePauses_data() {
    QTest::addColumn<uint>("chip");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("pauses");  // 130 us busy-waits: after every frame but the end frame
    // A KV340B block uses 512-byte frames. 2048 bytes go as 504, 508, 508, 508 and an end frame of
    // 20: five frames, so four pauses. 1012 bytes fill 504 and 508 and need an empty end frame, so
    // two pauses. 8 bytes need a start and an end frame, so one pause.
    QTest::newRow("340B 2048") << uint(kChipKV340B) << 2048 << 4;
    QTest::newRow("340B 1012") << uint(kChipKV340B) << 1012 << 2;
    QTest::newRow("340B 8") << uint(kChipKV340B) << 8 << 1;
    QTest::newRow("5121 2048") << uint(kChipKV5121) << 2048 << 4;
    // KV340A and KV5120 make no busy-waits at all, whatever the block length.
    QTest::newRow("340A 2048") << uint(kChipKV340A) << 2048 << 0;
    QTest::newRow("5120 2048") << uint(kChipKV5120) << 2048 << 0;
}

void TestMcuCommands::largeFramePauses() {
    QFETCH(uint, chip);
    QFETCH(int, length);
    QFETCH(int, pauses);
    probe->chipId() = chip;
    QByteArray j(64, '\0');
    j[0] = 'J';
    replyLater(*probe, j);
    const QByteArray block(length, 'x');
    // Each counter reading advances virtual time by 1000 ns. A 130 us busy-wait that polls the
    // counter therefore overshoots by only a few readings.
    platform->counterStepNs = 1000;
    const int64_t before = platform->virtualNs;
    QCOMPARE(probe->programMcuBlock(length, 0, reinterpret_cast<const uint8_t*>(block.data())), 0);
    // The counter moves 1 us a reading and 10 ms a sleep; take the sleeps out.
    const int64_t busyNs = platform->virtualNs - before - platform->sleptMs * 1000000;
    // The allowed range is 130 to 133 us per pause. For four pauses that is 520000 to 532000 ns.
    QVERIFY2(busyNs >= int64_t(pauses) * 130000 && busyNs <= int64_t(pauses) * 133000,
             qPrintable(QString::number(busyNs)));
}

// With no device, the preload still returns 0. It sleeps twice for 20 ms in all, shows no box and
// leaves rxReady clear.
void TestMcuCommands::preloadWithoutDevice() {
    QCOMPARE(probe->preload(), 0);
    QCOMPARE(platform->sleepCalls, 2);
    QCOMPARE(platform->sleptMs, int64_t(20));
    QVERIFY(boxes->boxes.isEmpty());
    QCOMPARE(probe->rxReady(), 0);
}

void TestMcuCommands::updateRefusesWithoutPort() {
    // The port test comes before the length and device tests.
    probe->chipId() = 0;
    probe->mcuImageLength() = 3;
    // The arguments are image length 3, 2048 bytes per block and chip word 0. Both the 3-byte
    // image and chip 0 would be refused later, so seeing only the port message, with no sleep and
    // no log line, shows that the port test ran first.
    QCOMPARE(probe->updateMcu(3, 2048, 0), -1);
    QCOMPARE(boxes->texts(), QStringList{QStringLiteral("Please open the port!")});
    QCOMPARE(platform->sleepCalls, 0);
    QCOMPARE(probe->log(), QString());
}

QTEST_MAIN(TestMcuCommands)
#include "tst_mcucommands.moc"
