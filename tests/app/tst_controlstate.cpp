// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>

#include "app/controls.h"
#include "fakeplatform.h"
#include "link/chips.h"
#include "messageboxwatcher.h"
#include "windowprobe.h"

// The button rule, the time-stamp line and the "Message" box.
class TestControlState : public QObject {
    Q_OBJECT
private slots:
    // Each `_data` method fills a table of rows, and its test method of the same name runs once
    // per row with that row's values.
    void rule_data();
    void rule();
    void timeStamp_data();
    void timeStamp();
    void criticalBox();
};

// Columns: OpenCom UpdateMCU CheckMCU flashMode UpdateFlash FlashInfo CheckFlash RunApp
void TestControlState::rule_data() {
    // `expected` holds one character per button, in the column order above: '1' when the button
    // must end enabled, '0' when disabled.
    QTest::addColumn<bool>("enable");
    QTest::addColumn<uint>("chip");
    QTest::addColumn<int>("bootMode");
    QTest::addColumn<QString>("expected");
    // With `enable` false every ruled button ends disabled, whatever the chip and boot mode.
    QTest::newRow("disable-5120") << false << uint(kChipKV5120) << 1 << "00000000";
    QTest::newRow("disable-340a") << false << uint(kChipKV340A) << 0 << "00000000";
    // On the KV5120 the boot mode picks the set: mode 1 gives "11110001" (open, both MCU buttons,
    // flashMode, RunApp), while modes 2 and 0 give "10001110" (open and the three flash buttons
    // only).
    QTest::newRow("5120-mcuboot") << true << uint(kChipKV5120) << 1 << "11110001";
    QTest::newRow("5120-flashboot") << true << uint(kChipKV5120) << 2 << "10001110";
    QTest::newRow("5120-boot0") << true << uint(kChipKV5120) << 0 << "10001110";
    // Every other chip, 0 and kChipUnknown included, gets all buttons but flashMode, whatever the
    // boot mode.
    QTest::newRow("340a") << true << uint(kChipKV340A) << 1 << "11101111";
    QTest::newRow("340b") << true << uint(kChipKV340B) << 0 << "11101111";
    QTest::newRow("5121") << true << uint(kChipKV5121) << 1 << "11101111";
    QTest::newRow("none") << true << 0u << 0 << "11101111";
    QTest::newRow("unknown") << true << uint(kChipUnknown) << 0 << "11101111";
}

void TestControlState::rule() {
    QFETCH(bool, enable);
    QFETCH(uint, chip);
    QFETCH(int, bootMode);
    QFETCH(QString, expected);
    TempWorkDir dir;
    FakePlatform platform;
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    probe.chipId() = chip;
    probe.bootMode() = bootMode;
    // Applying the opposite state first means each button's final state comes from the last call,
    // not from how the window was built.
    probe.applyControlState(!enable);
    probe.applyControlState(enable);
    auto* ui = probe.ui();
    const QList<QPushButton*> ruled = {ui->pushButton_OpenCom,     ui->pushButton_UpdateMCU,
                                       ui->pushButton_CheckMCU,    ui->pushButton_flashMode,
                                       ui->pushButton_UpdateFlash, ui->pushButton_FlashInfo,
                                       ui->pushButton_CheckFlash,  ui->pushButton_RunApp};
    // Reading the buttons into a 0/1 string in the table's order lets a failed compare show which
    // position differs.
    QString seen;
    for (QPushButton* b : ruled) {
        seen += b->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(seen, expected);
    // Never governed by the rule.
    QVERIFY(ui->pushButton_Exit->isEnabled());
    QVERIFY(ui->pushButton_InputMCUCode->isEnabled());
    QVERIFY(ui->pushButton_InputFlashCode->isEnabled());
    QVERIFY(ui->comboBox_Comm->isEnabled());
    QVERIFY(ui->checkBox_EraseWhole->isEnabled());
    QVERIFY(ui->checkBox_NandFlash->isEnabled());
}

void TestControlState::timeStamp_data() {
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("line");
    // The fields are printed without zero padding: 9, 5 and 3 give "Timer:9:5:3", not "09:05:03".
    QTest::newRow("morning") << 9 << 5 << 3 << "Timer:9:5:3";
    QTest::newRow("afternoon") << 14 << 30 << 0 << "Timer:14:30:0";
    QTest::newRow("midnight") << 0 << 0 << 0 << "Timer:0:0:0";
}

void TestControlState::timeStamp() {
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(QString, line);
    TempWorkDir dir;
    FakePlatform platform;
    // The window reads the time from the fake platform, so the line is fixed by the row's values.
    platform.time.hour = hour;
    platform.time.minute = minute;
    platform.time.second = second;
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    probe.logTimeStamp();
    // Only the last log line is compared, so lines logged while the window starts do not matter.
    QCOMPARE(probe.logLines().last(), line);
}

void TestControlState::criticalBox() {
    TempWorkDir dir;
    FakePlatform platform;
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    MessageBoxWatcher boxes;
    // Exactly one box must appear, titled "Message", with the given text, a single OK button and
    // the critical flag set.
    probe.criticalMessage(QStringLiteral("Time over!"));
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Message"));
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Time over!"));
    QCOMPARE(boxes.boxes[0].buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(boxes.boxes[0].critical);
}

QTEST_MAIN(TestControlState)
#include "tst_controlstate.moc"
