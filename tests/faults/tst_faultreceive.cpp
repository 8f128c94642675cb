// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The receive path under stress: answers longer than the 516-byte buffer, bursts
// of noise, answers that come after their time-out, and a board that is unplugged
// while the tool is idle and then comes back.
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <functional>

#include "faultcase.h"
#include "ptydevice.h"

using namespace faulttest;

namespace {

const QString TO = QStringLiteral("Time over!");
const QString B = QStringLiteral("KV340B Boot_Version:20190521");
const QString T = QStringLiteral("Timer:10:20:30");
const QString MR = QStringLiteral("Erease mcu flash,and return error command");
const QString UMF = QStringLiteral("Update MCU is fail.....");
const QString GC = QStringLiteral("Start to get flash crc...");
const QString PASS = QStringLiteral("Check flash CRC pass.");
constexpr int kLateReplyMs = 300;  // kvsim --delay-ms in the late-answer cases

// Takes every message box from its first showing (before MessageBoxWatcher can
// press it) and presses OK once `release` allows it, running `onRelease` first.
class HoldingBoxes : public QObject {
public:
    QStringList texts;
    std::function<bool()> release = [] { return true; };
    std::function<void()> onRelease = [] {};

    HoldingBoxes() {
        qApp->installEventFilter(this);
        connect(&timer, &QTimer::timeout, this, &HoldingBoxes::poll);
        timer.start(kPollMs);
    }
    ~HoldingBoxes() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show && !box->property("kvSeen").toBool()) {
            box->setProperty("kvSeen", true);  // MessageBoxWatcher leaves it alone now
            texts << box->text();
        }
        return false;
    }

private:
    static constexpr int kPollMs = 5;

    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && release()) {
            onRelease();
            box->button(QMessageBox::Ok)->click();
        }
    }

    QTimer timer;
};

}  // namespace

class TestFaultReceive : public QObject {
    Q_OBJECT

private slots:
    void stress_data();
    void stress();
    void bytesDuringReceive();
    void lateAnswer_data();
    void lateAnswer();
    void unplugWhileIdle();
    void simRejects_data();
    void simRejects();
};

// Each row: a board with an oversized answer or a noise burst, the operation it
// disturbs, what the operator sees, and an operation that works right after.
void TestFaultReceive::stress_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("log");  // lines since the click
    QTest::addColumn<bool>("fullChunk");   // some read filled the whole buffer
    QTest::addColumn<QString>("next");     // works afterwards on the same board; empty: none
    QTest::addColumn<QList<int>>("bar");   // progress bar values; empty: not checked

    const QStringList kv340b{"--chip", "KV340B", "--faults-after", "2"};
    const QStringList mcuDone{
        T,  "Erase flash OK...",     T, "Program flash..", T, "Check CRC is OK...", T,
        "", "Update MCU is OK!!!!!!"};

    // Oversized answers: the first 516 bytes are kept and byte 0 decides.
    QTest::newRow("oversize/checkmcu")
        << kv340b + QStringList{"--oversize-reply", "N:600"} << "checkmcu" << QStringList()
        << QStringList{B, "Check MCU CRC is OK..."} << true << "flashinfo" << QList<int>();
    QTest::newRow("oversize/updatemcu")
        << kv340b + QStringList{"--oversize-reply", "J:600"} << "updatemcu" << QStringList()
        << mcuDone << true << "checkmcu" << QList<int>();
    QTest::newRow("oversize/flashinfo")
        << kv340b + QStringList{"--oversize-reply", "m:600"} << "flashinfo" << QStringList()
        << QStringList() << true << "checkflash" << QList<int>();
    // Stated behaviour: a read of more than 64 bytes holds two CRC answers, and the
    // later one (here noise) is taken: a refusal.
    QTest::newRow("oversize/checkflash")
        << kv340b + QStringList{"--oversize-reply", "n:1000"} << "checkflash" << QStringList()
        << QStringList{T, GC, "Get flash crc,and return error command"} << true << "flashinfo"
        << QList<int>();

    // Noise ahead of the erase answer is taken for it: a refusal, not a success.
    QTest::newRow("noise/erase") << kv340b + QStringList{"--noise-after", "5:1000"} << "updatemcu"
                                 << QStringList()
                                 << QStringList{T, MR, "Erase flash NG!!!", "", UMF} << true
                                 << "updatemcu" << QList<int>();
    // Noise between the frames of a block ends the block's wait as soon as the
    // last frame is out (stated behaviour): refused.
    QTest::newRow("noise/block") << kv340b + QStringList{"--noise-after", "7:1000"} << "updatemcu"
                                 << QStringList() << QStringList{T,  "Erase flash OK...",
                                                                 T,  "Program flash..",
                                                                 MR, "UPDATE_FLASH NG, Addr : 0x0",
                                                                 "", UMF}
                                 << true << "updatemcu" << QList<int>();
    // Noise while no command runs (after the go frame, which is not answered): the
    // next command clears the flag before it writes and gets its own answer.
    QTest::newRow("noise/idle") << QStringList{"--chip", "KV340B", "--noise-after", "4:3000"}
                                << "runapp" << QStringList() << QStringList() << true << "checkmcu"
                                << QList<int>();

    // Progress reports 100 ms apart each arrive in a read of their own.
    QTest::newRow("progress/checkflash")
        << kv340b + QStringList{"--crc-progress", "3"} << "checkflash" << QStringList()
        << QStringList{T, GC, PASS, T} << false << "flashinfo" << QList<int>{25, 50, 75, 100};
}

void TestFaultReceive::stress() {
    QFETCH(QStringList, args);
    QFETCH(QString, op);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, log);
    QFETCH(bool, fullChunk);
    QFETCH(QString, next);
    QFETCH(QList<int>, bar);

    FaultCase rig;
    QVERIFY(rig.start(args));
    WindowProbe& probe = *rig.probe;
    probe.timerEvent();
    QVERIFY(probe.serial()->isOpen());
    // Runs after the window's own receive slot, which was connected at the open.
    int reads = 0;
    int longest = 0;
    QObject::connect(probe.serial(), &QSerialPort::readyRead, [&] {
        ++reads;
        longest = qMax(longest, probe.rxLength());
    });
    QSignalSpy barSpy(probe.ui()->progressBar, &QProgressBar::valueChanged);
    rig.boxes.clear();
    rig.markLog();

    rig.run(op);

    QCOMPARE(rig.boxes.texts(), boxes);
    const QString mismatch = matchLines(rig.log(), log);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(probe.busy(), 0);
    if (!bar.isEmpty()) {
        QList<int> values;
        for (const QList<QVariant>& v : barSpy) {
            values << v.at(0).toInt();
        }
        QCOMPARE(values, bar);
    }
    if (!next.isEmpty()) {
        if (op == QLatin1String("runapp")) {
            // The noise has come in while nothing waited for it.
            QTRY_COMPARE(probe.rxReady(), 1);
            QCOMPARE(probe.rxData()[0], uint8_t(0xA5));
        }
        QTest::qWait(50);  // whatever is still on its way arrives before the next command
        rig.boxes.clear();
        rig.run(next);
        const QString failure = rig.succeeded(next, rig.sim);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    QVERIFY(reads > 0);
    QVERIFY(longest <= kRxBufferSize);
    QCOMPARE(longest == kRxBufferSize, fullChunk);
}

// Bytes that reach the port while the receive slot runs its event loop get no
// readyRead of their own. Here the final CRC answer comes right behind a progress
// report: it is taken at once as the next chunk, instead of lying in the port
// until the wait has timed out.
void TestFaultReceive::bytesDuringReceive() {
    PtyDevice device;
    QVERIFY(device.isValid());
    FaultCase rig;
    QVERIFY(rig.startOn(device.path));
    WindowProbe& probe = *rig.probe;
    // Connected before the window's own receive slot, which the open connects.
    bool armed = false;
    const uint32_t crc = 0x1A2B3C4D;
    QObject::connect(probe.serial(), &QSerialPort::readyRead, [&] {
        if (armed) {
            armed = false;
            // Runs inside the receive slot's first event-loop run.
            // The bytes are at the port before the slot goes on.
            QTimer::singleShot(0, [&] {
                device.sendWhole(flashCrcReply('1', crc), int(probe.serial()->handle()));
            });
        }
    });
    rig.platform.setPace(Pace::Virtual);
    probe.timerEvent();  // nobody answers the identification: four quick time-outs
    QVERIFY(probe.serial()->isOpen());
    device.received();
    rig.boxes.clear();
    rig.platform.setPace(Pace::Real);
    probe.flashImageLength() = FaultCase::kErasedBytes;
    probe.flashImageCrc() = crc;
    armed = true;
    QTimer::singleShot(0, [&] { device.send(flashCrcReply('0', FaultCase::kErasedBytes / 2)); });

    QCOMPARE(probe.checkFlashCrc(), 0);
    QVERIFY(rig.boxes.boxes.isEmpty());
    QVERIFY(!armed);
    QCOMPARE(probe.ui()->progressBar->value(), 100);
}

// Flash Info asks with selector 0, then with selector 1; both answers come 300 ms
// late. The first wait runs with the fake sleep, so it times out at once.
void TestFaultReceive::lateAnswer_data() {
    QTest::addColumn<bool>("holdBox");  // keep each box open until the late answer is in
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");

    // The late answer arrives while the box is open: the next command clears the
    // flag before it writes, so it is never taken.
    QTest::newRow("during box") << true << QStringList{TO, TO} << "0"
                                << "";
    // Stated behaviour: the late answer to selector 0 arrives after the request for
    // selector 1 was written, and is taken as its answer.
    QTest::newRow("after next frame") << false << QStringList{TO} << "0xef4018"
                                      << "W25Q128";
}

void TestFaultReceive::lateAnswer() {
    QFETCH(bool, holdBox);
    QFETCH(QStringList, boxes);
    QFETCH(QString, id);
    QFETCH(QString, name);

    FaultCase rig;
    rig.writeFlashIni("[FLASH]\n0xEF4018,256,65536,W25Q128,\n0xC84018,256,65536,GD25Q128,\n");
    QVERIFY(rig.start({"--chip", "KV340B", "--faults-after", "2", "--delay-ms",
                       QString::number(kLateReplyMs), "--flash-id2", "0xC84018"}));
    WindowProbe& probe = *rig.probe;
    probe.timerEvent();
    QVERIFY(probe.serial()->isOpen());
    HoldingBoxes held;
    if (holdBox) {
        held.release = [&] { return probe.rxReady() == 1; };
    } else {
        held.onRelease = [&] { rig.platform.setPace(Pace::Real); };
    }
    rig.platform.setPace(Pace::Virtual);

    probe.ui()->pushButton_FlashInfo->click();

    QCOMPARE(held.texts, boxes);
    QCOMPARE(probe.ui()->lineEdit_FlashID->text(), id);
    QCOMPARE(probe.ui()->lineEdit_FlashName->text(), name);
    QCOMPARE(probe.busy(), 0);
    const QList<QByteArray> frames = rig.sim.frames();
    QCOMPARE(frames.last().left(3), QByteArray("m\x01\x01", 3));  // selector 1 was asked last

    // The next command's own answer decides, whatever was left over.
    rig.platform.setPace(Pace::Real);
    QTest::qWait(2 * kLateReplyMs);
    held.texts.clear();
    probe.ui()->pushButton_CheckFlash->click();
    QVERIFY(held.texts.isEmpty());
    QVERIFY(rig.log().contains(PASS));
}

// A board unplugged while nothing runs: the port reports errors, the link closes as
// on a removal message, the errors stop, and the rescan 500 ms later opens the
// board that has come back.
void TestFaultReceive::unplugWhileIdle() {
    qRegisterMetaType<QSerialPort::SerialPortError>();
    FaultCase rig;
    QVERIFY(rig.start({"--chip", "KV340B", "--unplug-after", "2"}));
    WindowProbe& probe = *rig.probe;
    QSignalSpy errors(probe.serial(), &QSerialPort::errorOccurred);
    probe.timerEvent();
    QCOMPARE(probe.ui()->lineEdit_McuType->text(), QStringLiteral("KV340B"));
    const QString gone = rig.sim.portPath();
    SimProcess back;
    QVERIFY2(back.start({"--chip", "KV340B"}), qPrintable(back.errorString()));
    rig.platform.livePorts = QStringList{gone, back.portPath()};  // the map lists what exists
    rig.markLog();

    QTRY_VERIFY_WITH_TIMEOUT(!probe.serial()->isOpen(), kUnplugCloseMs);
    QCOMPARE(rig.log(), QStringList{QStringLiteral("Remove ") + gone});
    // The removal event that follows the hang-up (udev's) logs no second line.
    DeviceEvent removal;
    removal.kind = DeviceEvent::Removal;
    removal.isPort = true;
    removal.portName = gone;
    probe.handleDeviceEvent(removal);
    QCOMPARE(rig.log(), QStringList{QStringLiteral("Remove ") + gone});
    QCOMPARE(rig.buttonStates(), QStringLiteral("00000000"));
    QCOMPARE(probe.ui()->pushButton_OpenCom->text(), QStringLiteral("Open Comm"));
    QVERIFY(probe.timer1()->isActive());
    QCOMPARE(probe.timer1()->interval(), 500);
    // ResourceError or ReadError, depending on a stale errno after the read of 0 bytes.
    const auto error = errors.last().at(0).value<QSerialPort::SerialPortError>();
    QVERIFY2(error == QSerialPort::ResourceError || error == QSerialPort::ReadError,
             qPrintable(QString::number(int(error))));
    const int errorsAtClose = errors.size();
    qInfo("port error %d, %d error signals in all", int(error), errorsAtClose);
    QTest::qWait(100);
    QCOMPARE(errors.size(), errorsAtClose);  // the closed port no longer fails again and again

    // The rescan finds only the board that came back, opens and identifies it.
    QTRY_VERIFY_WITH_TIMEOUT(probe.serial()->isOpen(), 2000);
    QCOMPARE(probe.portName(), back.portPath());
    QCOMPARE(probe.ui()->lineEdit_McuType->text(), QStringLiteral("KV340B"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("11101111"));
    QVERIFY(rig.boxes.boxes.isEmpty());
    QCOMPARE(rig.closeAndReadSettings(), rig.settings);
}

void TestFaultReceive::simRejects_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("oversize too short") << QStringList{"--oversize-reply", "K:64"};
    QTest::newRow("oversize no size") << QStringList{"--oversize-reply", "K"};
    QTest::newRow("oversize too long") << QStringList{"--oversize-reply", "K:1048577"};
    QTest::newRow("noise frame 0") << QStringList{"--noise-after", "0:5"};
    QTest::newRow("noise no bytes") << QStringList{"--noise-after", "3:0"};
    QTest::newRow("faults-after text") << QStringList{"--faults-after", "x"};
    QTest::newRow("progress gap") << QStringList{"--crc-progress-ms", "-1"};
    QTest::newRow("split gap") << QStringList{"--split-ms", "700000"};
}

// kvsim refuses malformed fault options with status 2 instead of running without them.
void TestFaultReceive::simRejects() {
    QFETCH(QStringList, args);
    QProcess process;
    process.start(QStringLiteral(KVSIM_PATH), args);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("kvsim: " + args.first().toLatin1()));
}

QTEST_MAIN(TestFaultReceive)
#include "tst_faultreceive.moc"
