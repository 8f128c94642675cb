// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>

#include "link/chips.h"
#include "simrig.h"

// Identification at open and the handshake, against the simulated board.
class TestIdentify : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void identifiesAtStart_data();
    void identifiesAtStart();
    void secondCandidateAfterSilentMismatch();
    void silentDeviceIsUnknown();
    void handshake_data();
    void handshake();
    void requestIsSentAsBuilt();
};

// Registers char with Qt's meta-type system before handshake_data adds its char column.
void TestIdentify::initTestCase() {
    qRegisterMetaType<char>();
}

// A boot version such as 0x00a1b2c3 is logged as a1b2c3. The KV5120 rows log a fixed version plus
// a nand flash hint, and their button mask depends on whether the mcu boot or the flash boot
// answers.
void TestIdentify::identifiesAtStart_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("type");
    QTest::addColumn<uint>("chip");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("buttons");  // see SimRig::buttonStates
    const QString version = QStringLiteral("0x00a1b2c3");
    QTest::newRow("KV340A") << QStringList{"--chip", "KV340A", "--boot-version", version}
                            << "KV340A" << uint(kChipKV340A)
                            << QStringList{"KV340A Boot_Version:a1b2c3"} << "11101111";
    QTest::newRow("KV340B") << QStringList{"--chip", "KV340B", "--boot-version", version}
                            << "KV340B" << uint(kChipKV340B)
                            << QStringList{"KV340B Boot_Version:a1b2c3"} << "11101111";
    QTest::newRow("KV5120 mcu boot")
        << QStringList{"--chip", "KV5120"} << "KV5120" << uint(kChipKV5120)
        << QStringList{"KV5120 update mcu Boot_Version:20180613",
                       "If KV5120 update the nand flash, need to select first!"}
        << "11110001";
    QTest::newRow("KV5120 flash boot")
        << QStringList{"--chip", "KV5120", "--kv5120-boot", "flash"} << "KV5120"
        << uint(kChipKV5120)
        << QStringList{"KV5120 update flash Boot_Version:20180613",
                       "If KV5120 update the nand flash, need to select first!"}
        << "10001110";
    // The KV5121 is reported with the KV340B's words.
    QTest::newRow("KV5121") << QStringList{"--chip", "KV5121", "--boot-version", "0x20190521"}
                            << "KV5121" << uint(kChipKV5121)
                            << QStringList{"KV340B Boot_Version:20190521"} << "11101111";
}

void TestIdentify::identifiesAtStart() {
    QFETCH(QStringList, args);
    QFETCH(QString, type);
    QFETCH(uint, chip);
    QFETCH(QStringList, lines);
    QFETCH(QString, buttons);
    SimRig rig;
    QVERIFY(rig.startSim(args));
    // Serial0 is added after the sim starts, yet the board ends up at index 0 of the two-item
    // list.
    rig.platform.addPort(QStringLiteral("\\Device\\Serial0"), QStringLiteral("ttyS0"));
    rig.makeWindow();
    WindowProbe& probe = *rig.probe;
    // Every button is off before the first scan.
    QCOMPARE(rig.buttonStates(), QStringLiteral("00000000"));

    // The first tick of timer1, a second after start, fills the list, picks the board's
    // port, opens it and identifies the board.
    QVERIFY(probe.timer1()->isActive());
    QCOMPARE(probe.timer1()->interval(), 1000);
    probe.timerEvent();
    QVERIFY(!probe.timer1()->isActive());
    QVERIFY(probe.serial()->isOpen());
    QCOMPARE(probe.ui()->comboBox_Comm->count(), 2);
    QCOMPARE(probe.ui()->comboBox_Comm->currentIndex(), 0);
    QCOMPARE(probe.portName(), rig.sim.portPath());
    QCOMPARE(probe.ui()->lineEdit_McuType->text(), type);
    QCOMPARE(probe.chipId(), uint32_t(chip));
    QCOMPARE(probe.ui()->pushButton_OpenCom->text(), QStringLiteral("Close Comm"));
    QCOMPARE(rig.buttonStates(), buttons);
    // The config.ini line comes before the identification lines in every row.
    QStringList expected{QStringLiteral("Open config.ini fail")};
    expected << lines;
    QCOMPARE(rig.log(), expected);
    QVERIFY(rig.boxes.boxes.isEmpty());
    QCOMPARE(probe.busy(), 0);
    // lastPortIndex records the board's index, 0.
    QCOMPARE(probe.lastPortIndex(), 0);
}

void TestIdentify::secondCandidateAfterSilentMismatch() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340B"}));
    QCOMPARE(rig.probe->ui()->lineEdit_McuType->text(), QStringLiteral("KV340B"));
    // Two handshakes in mode '0': the KV340A candidate's reply check fails without a word.
    const QList<QByteArray> requests = rig.framesOf('K');
    QCOMPARE(requests.size(), 2);
    for (const QByteArray& r : requests) {
        QCOMPARE(r.at(1), '0');
    }
    // Bytes 8 to 11 of the first request carry the KV340A candidate's check.
    QCOMPARE(requests.at(0).mid(8, 4), QByteArray::fromHex("36b84caa"));  // KV340A check
    QVERIFY(rig.boxes.boxes.isEmpty());
    // A silent mismatch writes no error line, unlike the refused row in handshake_data.
    QVERIFY(!rig.probe->log().contains(QStringLiteral("error command")));
}

void TestIdentify::silentDeviceIsUnknown() {
    SimRig rig;
    QVERIFY(rig.startSim({"--silent"}));
    rig.makeWindow(false);  // the 51 polls of each handshake pass at once
    rig.probe->timerEvent();
    WindowProbe& probe = *rig.probe;
    const QString timeOver = QStringLiteral("Time over!");
    // All four candidates time out, each with its own critical box.
    QCOMPARE(rig.boxes.texts(), (QStringList{timeOver, timeOver, timeOver, timeOver}));
    for (const SeenBox& b : rig.boxes.boxes) {
        QCOMPARE(b.title, QStringLiteral("Message"));
        QCOMPARE(b.buttons, QStringList{QStringLiteral("OK")});
        QVERIFY(b.critical);
    }
    // Each of the 4 handshakes polls 51 times at 30 ms: 4 × 51 = 204 calls and 204 × 30 = 6120 ms.
    QCOMPARE(rig.platform.sleepCalls, 4 * 51);
    QCOMPARE(rig.platform.sleptMs, int64_t(4 * 51 * 30));
    // An unknown chip still leaves the port open and the buttons enabled as for a known chip.
    QCOMPARE(probe.ui()->lineEdit_McuType->text(), QStringLiteral("unknown"));
    QCOMPARE(probe.chipId(), kChipUnknown);
    QVERIFY(probe.serial()->isOpen());
    QCOMPARE(probe.ui()->pushButton_OpenCom->text(), QStringLiteral("Close Comm"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("11101111"));
    // One request per candidate, in order.
    QTRY_COMPARE(rig.framesOf('K').size(), 4);
}

void TestIdentify::handshake_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("winVersion");
    QTest::addColumn<char>("mode");
    QTest::addColumn<uint>("word");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("bootType");  // before: -1
    QTest::addColumn<int>("delayUs");   // before: 77
    QTest::addColumn<int>("bootMode");  // before: 9
    QTest::addColumn<QStringList>("lines");

    const QString kv340a = QStringLiteral("KV340A");
    const QString kv340b = QStringLiteral("KV340B");
    const QStringList none;
    const QStringList b340b{QStringLiteral("KV340B Boot_Version:20190521")};
    auto sim = [](const QString& chip, const char* kind) {
        return QStringList{"--chip", chip, "--boot-kind", kind};
    };
    // The boot-kind word sets the write delay. 0080 gives 125 µs. 0081 gives 50 µs under 0xC0 but
    // 125 µs under 0xA0. 0020 gives bootType 2 in mode '1'. Any other word leaves the delay at 77.
    QTest::newRow("0080") << sim(kv340b, "0xEEBA0080") << 0xC0 << '1' << uint(kChipKV340B) << 0 << 1
                          << 125 << 9 << none;
    QTest::newRow("0081 win10") << sim(kv340b, "0xEEBA0081") << 0xC0 << '1' << uint(kChipKV340B)
                                << 0 << 1 << 50 << 9 << none;
    QTest::newRow("0081 other") << sim(kv340b, "0xEEBA0081") << 0xA0 << '1' << uint(kChipKV340B)
                                << 0 << 1 << 125 << 9 << none;
    QTest::newRow("0020 mode 1") << sim(kv340b, "0xEEBA0020") << 0xC0 << '1' << uint(kChipKV340B)
                                 << 0 << 2 << 125 << 9 << none;
    QTest::newRow("other kind") << sim(kv340b, "0x12345678") << 0xC0 << '1' << uint(kChipKV340B)
                                << 0 << 1 << 77 << 9 << none;
    QTest::newRow("0020 mode 0 KV340B") << sim(kv340b, "0xEEBA0020") << 0xC0 << '0'
                                        << uint(kChipKV340B) << 0 << 2 << 125 << 9 << b340b;
    // Mode '0' on the KV340A word always ends with bootType 1.
    QTest::newRow("0020 mode 0 KV340A")
        << sim(kv340a, "0xEEBA0020") << 0xC0 << '0' << uint(kChipKV340A) << 0 << 1 << 125 << 9
        << QStringList{QStringLiteral("KV340A Boot_Version:20190521")};
    QTest::newRow("0020 mode 1 KV340A") << sim(kv340a, "0xEEBA0020") << 0xC0 << '1'
                                        << uint(kChipKV340A) << 0 << 2 << 125 << 9 << none;
    // On the KV5120, the mcu boot sets bootMode 1 and bootType 1, while the flash boot sets
    // bootMode 2 and leaves bootType at -1.
    QTest::newRow("KV5120 mcu mode 1") << QStringList{"--chip", "KV5120"} << 0xC0 << '1'
                                       << uint(kChipKV5120) << 0 << 1 << 77 << 1 << none;
    QTest::newRow("KV5120 flash mode 0")
        << QStringList{"--chip", "KV5120", "--kv5120-boot", "flash"} << 0xC0 << '0'
        << uint(kChipKV5120) << 0 << -1 << 77 << 2
        << QStringList{QStringLiteral("KV5120 update flash Boot_Version:20180613")};
    QTest::newRow("KV5120 flash mode 2")
        << QStringList{"--chip", "KV5120", "--kv5120-boot", "flash"} << 0xC0 << '2'
        << uint(kChipKV5120) << 0 << -1 << 77 << 2 << none;
    // Failures change nothing.
    QTest::newRow("wrong word") << QStringList{"--chip", "KV340B"} << 0xC0 << '1'
                                << uint(kChipKV340A) << -3 << -1 << 77 << 9 << none;
    // A spoilt check returns -3 with no log line, as the wrong word does; a refused 'K' returns -1
    // and logs the error line.
    QTest::newRow("spoilt check") << QStringList{"--chip", "KV340B", "--spoil-check"} << 0xC0 << '1'
                                  << uint(kChipKV340B) << -3 << -1 << 77 << 9 << none;
    QTest::newRow("refused") << QStringList{"--chip", "KV340B", "--refuse", "K"} << 0xC0 << '1'
                             << uint(kChipKV340B) << -1 << -1 << 77 << 9
                             << QStringList{
                                    QStringLiteral("Connect device,and return error command")};
}

void TestIdentify::handshake() {
    QFETCH(QStringList, args);
    QFETCH(int, winVersion);
    QFETCH(char, mode);
    QFETCH(uint, word);
    QFETCH(int, result);
    QFETCH(int, bootType);
    QFETCH(int, delayUs);
    QFETCH(int, bootMode);
    QFETCH(QStringList, lines);
    SimRig rig;
    rig.platform.winVersion = winVersion;
    QVERIFY(rig.startIdentified(args));
    WindowProbe& probe = *rig.probe;
    rig.markLog();
    rig.boxes.clear();
    // The three fields are preset to values no handshake sets, so a field the call leaves alone
    // still reads -1, 77 or 9.
    probe.bootType() = -1;
    probe.writeDelayUs() = 77;
    probe.bootMode() = 9;
    // connectDevice is called directly on a link already identified at start.
    QCOMPARE(probe.connectDevice(mode, word), result);
    QCOMPARE(probe.bootType(), bootType);
    QCOMPARE(probe.writeDelayUs(), delayUs);
    QCOMPARE(probe.bootMode(), bootMode);
    QCOMPARE(rig.log(), lines);
    QVERIFY(rig.boxes.boxes.isEmpty());
    // The second byte of the last 'K' frame carries the mode character.
    QCOMPARE(rig.framesOf('K').last().at(1), mode);
}

void TestIdentify::requestIsSentAsBuilt() {
    SimRig rig;
    QVERIFY(rig.startSim({"--chip", "KV340A"}));
    rig.makeWindow();
    rig.probe->timerEvent();
    // At 2026-03-15 10:20:30.456 the KV340A candidate is asked with this frame, and no other.
    const QByteArray expected =
        QByteArray::fromHex("4b304b563efc430036b84caa") + QByteArray(52, '\0');
    QTRY_COMPARE(rig.sim.frames(), QList<QByteArray>{expected});
    QCOMPARE(rig.probe->rxLength(), 64);  // one reply, delivered once
}

QTEST_MAIN(TestIdentify)
#include "tst_identify.moc"
