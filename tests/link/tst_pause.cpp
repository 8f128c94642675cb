// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The microsecond pause between frames: the window hands it to its platform, and the precise
// Linux platform of kvzazo-cli sleeps without ever ending early or running events.
#include <QTimer>
#include <QtTest>

#include "app/mainwindow.h"
#include "fakeplatform.h"
#include "platform/platform.h"
#include "testdata.h"
#include "windowprobe.h"

namespace {
constexpr int kRepeats = 50;

// Records the pauses it is asked for.
class PauseRecorder : public FakePlatform {
public:
    QList<int64_t> pauses;
    void pauseUs(int64_t us) override { pauses << us; }
};
}  // namespace

class PauseTest : public QObject {
    Q_OBJECT

private slots:
    void windowHandsPauseToPlatform();
    void preciseNeverShort_data();
    void preciseNeverShort();
    void preciseRunsNoEvents();
};

void PauseTest::windowHandsPauseToPlatform() {
    PauseRecorder platform;
    TempWorkDir dir;
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    probe.delayUs(125);
    probe.delayUs(130);
    QCOMPARE(platform.pauses, (QList<int64_t>{125, 130}));
}

void PauseTest::preciseNeverShort_data() {
    QTest::addColumn<int>("us");
    QTest::newRow("1 us") << 1;
    QTest::newRow("5 us") << 5;
    QTest::newRow("125 us") << 125;
    QTest::newRow("130 us") << 130;
    QTest::newRow("2 ms") << 2000;
}

// Every pause lasts at least what was asked, on the platform's own counter.
void PauseTest::preciseNeverShort() {
    QFETCH(int, us);
    Platform& p = precisePlatform();
    const int64_t ticks = us * p.counterFrequency() / 1000000;
    for (int i = 0; i < kRepeats; ++i) {
        const int64_t start = p.counterNow();
        p.pauseUs(us);
        QVERIFY2(p.counterNow() - start >= ticks, qPrintable(QString::number(i)));
    }
}

void PauseTest::preciseRunsNoEvents() {
    bool ran = false;
    QTimer::singleShot(0, this, [&ran] { ran = true; });
    precisePlatform().pauseUs(2000);
    QVERIFY(!ran);
    QTRY_VERIFY(ran);
}

QTEST_MAIN(PauseTest)
#include "tst_pause.moc"
