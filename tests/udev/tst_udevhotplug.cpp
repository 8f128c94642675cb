// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The window on the real Linux platform: libudev lists the board's port and follows it
// as it comes and goes, in a umockdev testbed, with kvsim behind /dev/ttyACM0.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPortInfo>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <memory>

#include "link/chips.h"
#include "link/devicemapentry.h"
#include "messageboxwatcher.h"
#include "platform/platform.h"
#include "ptydevice.h"
#include "simprocess.h"
#include "simrig.h"
#include "testdata.h"
#include "udevtestbed.h"
#include "windowprobe.h"

namespace {
constexpr int kFirstScanMs = 1000;     // the window scans a second after start
constexpr int kScanSlackMs = 5000;     // scheduling on a busy machine (sanitizers)
constexpr int kRescanMs = 500;         // after a removal or an arrival
constexpr int kEventMs = 3000;         // a uevent reaching the window
constexpr int kUpdateMs = 30000;       // an update, or its time-out after an unplug
constexpr int kBlockUs = 500000;       // kvsim's time per block: the unplug lands mid-update
constexpr int kImageBytes = 8 * 2048;  // eight blocks
constexpr int kFewErrors = 100;        // port error signals after a hang-up
constexpr int kCliMs = 30000;          // kvzazo-cli listing the ports
const QString kBoardOn = QStringLiteral("11101111");  // KV340B buttons
const QString kAllOff = QStringLiteral("00000000");

// The name of value `index` in the system's device map.
QString valueName(int index) {
    QString name;
    for (uint16_t unit : systemPlatform().deviceMapValue(index).name) {
        name += QChar(unit);
    }
    return name;
}

// Another USB serial device, in the hub's second port.
UsbSerialDevice secondDevice(const QString& tty, const QString& driver) {
    UsbSerialDevice other;
    other.tty = tty;
    other.driver = driver;
    other.vendorId = QStringLiteral("0403");
    other.productId = QStringLiteral("6001");
    other.serial = QStringLiteral("A9X1");
    other.hubPort = 2;
    return other;
}

// The window on the system platform, a testbed with the board, kvsim behind its node.
class UdevRig {
public:
    TempWorkDir dir;  // first in, last out: the window writes config.ini here
    UdevTestbed testbed;
    UsbSerialDevice board = boardDevice();
    std::unique_ptr<SimProcess> sim;
    MessageBoxWatcher boxes;
    std::unique_ptr<MainWindow> window;  // before the testbed goes: its monitor lives there
    std::unique_ptr<WindowProbe> probe;
    QElapsedTimer sinceStart;

    ~UdevRig() {
        probe.reset();
        window.reset();
    }

    // A fresh kvsim, its terminal plugged in as the board's port.
    bool plugBoard(const QStringList& args = {QStringLiteral("--chip"), QStringLiteral("KV340B")}) {
        sim = std::make_unique<SimProcess>();
        if (!sim->start(args)) {
            qWarning("%s", qPrintable(sim->errorString()));
            return false;
        }
        if (!testbed.plug(board, sim->portPath())) {
            qWarning("%s", qPrintable(testbed.errorString()));
            return false;
        }
        return true;
    }

    // As the kernel does it: the terminal hangs up (kvsim ends), then udev removes the
    // devices. Without the hang-up only the uevents tell the window.
    void unplugBoard(bool hangUp) {
        if (hangUp) {
            sim->stop();
        }
        testbed.unplug(board);
    }

    // Hangs the board's terminal up as the kernel does when a USB tty goes: the tool's
    // reads give nothing from then on, and the node stays until udev removes it. Returns
    // 0, or the errno (EPERM without CAP_SYS_ADMIN).
    int hangUpTerminal() const {
        const int fd = ::open(sim->portPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (fd < 0) {
            return errno;
        }
        // Past umockdev's ioctl wrapper, which answers ENOTTY for terminals it does not mock.
        const int error = ::syscall(SYS_ioctl, fd, TIOCVHANGUP, 0) == 0 ? 0 : errno;
        ::close(fd);
        return error;
    }

    void makeWindow() {
        sinceStart.start();
        window = std::make_unique<MainWindow>();  // the system's platform
        probe = std::make_unique<WindowProbe>(window.get());
    }

    Ui::MainWindow* ui() const { return probe->ui(); }
    QString buttons() const {
        QString states;
        for (const QPushButton* b : operationButtons(ui())) {
            states += b->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        }
        return states;
    }
    QStringList comboItems() const {
        QStringList items;
        for (int i = 0; i < ui()->comboBox_Comm->count(); ++i) {
            items << ui()->comboBox_Comm->itemText(i);
        }
        return items;
    }
    QStringList log() const { return probe->log().isEmpty() ? QStringList() : probe->logLines(); }
    int handshakes() const {
        int count = 0;
        for (const QByteArray& f : sim->frames()) {
            count += !f.isEmpty() && f[0] == 'K';
        }
        return count;
    }
    // The board is open on ttyACM0 and identified as a KV340B.
    bool boardReady() const {
        return probe->serial()->isOpen() && probe->portName() == QLatin1String("ttyACM0") &&
               ui()->lineEdit_McuType->text() == QLatin1String("KV340B") && buttons() == kBoardOn;
    }
};
}  // namespace

// The real udev glue against umockdev: port list, names, hot-plug.
class TestUdevHotplug : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startOpensBoard();
    void removeAndAddWhileIdle_data();
    void removeAndAddWhileIdle();
    void removalDuringUpdate_data();
    void removalDuringUpdate();
    void secondDeviceNeverOpened_data();
    void secondDeviceNeverOpened();
    void cliPortsShowsIds();
};

void TestUdevHotplug::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    UdevTestbed testbed;
    QVERIFY2(testbed.isMocked(), "run this test under umockdev-wrapper");
}

// A second after start the window lists ttyACM0 as "\Device\USBSER000", opens and
// identifies the board; libudev's record carries the USB IDs.
void TestUdevHotplug::startOpensBoard() {
    UdevRig rig;
    QVERIFY(rig.plugBoard());
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    QCOMPARE(int(ports.size()), 1);
    QCOMPARE(ports[0].portName(), QStringLiteral("ttyACM0"));
    QCOMPARE(ports[0].vendorIdentifier(), quint16(0x1fc9));
    QCOMPARE(ports[0].productIdentifier(), quint16(0x0083));
    QCOMPARE(ports[0].serialNumber(), QStringLiteral("KV340B0001"));

    Platform& platform = systemPlatform();
    QCOMPARE(platform.deviceMapCount(), 1);
    const DeviceMapEntry entry = decodeDeviceMapValue(platform.deviceMapValue(0));
    QCOMPARE(entry.portName, QStringLiteral("ttyACM0"));
    QVERIFY(entry.isDevicePort);
    QCOMPARE(valueName(0), kBoardPortValue);

    rig.makeWindow();
    qint64 scannedAt = -1;
    bool openAtScan = false;
    // Runs after the window's own slot: the port is opened and the board identified.
    QObject::connect(rig.probe->timer1(), &QTimer::timeout, [&] {
        if (scannedAt < 0) {
            scannedAt = rig.sinceStart.elapsed();
            openAtScan = rig.probe->serial()->isOpen();
        }
    });
    QCOMPARE(rig.buttons(), kAllOff);
    QTRY_VERIFY_WITH_TIMEOUT(scannedAt >= 0, kFirstScanMs + kScanSlackMs);
    qInfo("opened and identified %lld ms after start", scannedAt);
    QVERIFY2(scannedAt >= kFirstScanMs * 9 / 10, qPrintable(QString::number(scannedAt)));
    QVERIFY(openAtScan);
    QVERIFY(rig.boardReady());
    QCOMPARE(rig.comboItems(), QStringList{QStringLiteral("ttyACM0")});
    QCOMPARE(rig.probe->portIndex(), 0);
    QCOMPARE(rig.ui()->pushButton_OpenCom->text(), QStringLiteral("Close Comm"));
    QVERIFY(rig.handshakes() >= 1);
    QVERIFY(rig.boxes.boxes.isEmpty());
}

void TestUdevHotplug::removeAndAddWhileIdle_data() {
    QTest::addColumn<QString>("pull");
    QTest::newRow("uevent only") << "uevent";       // the port itself keeps working
    QTest::newRow("hang-up, uevent") << "hang-up";  // both wait for the window at once
    // udev takes its time: the hang-up has closed the link when the uevent comes.
    QTest::newRow("hang-up, late uevent") << "late uevent";
    // A USB tty hangs up while its node is still there: reads give nothing from then on.
    QTest::newRow("hang-up, node kept") << "node kept";
}

// Unplugged while idle, the link closes with one "Remove" line and the buttons go off;
// plugged again, the board is listed, opened and identified without a restart.
void TestUdevHotplug::removeAndAddWhileIdle() {
    QFETCH(QString, pull);
    UdevRig rig;
    QVERIFY(rig.plugBoard());
    rig.makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(rig.boardReady(), kFirstScanMs + kScanSlackMs);
    rig.ui()->textEdit->clear();
    QSignalSpy errors(rig.probe->serial(), &QSerialPort::errorOccurred);

    if (pull == QLatin1String("late uevent")) {
        rig.sim->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.probe->serial()->isOpen(), kEventMs);
    } else if (pull == QLatin1String("node kept")) {
        const int error = rig.hangUpTerminal();
        if (error == EPERM) {
            QSKIP("hanging up a terminal needs CAP_SYS_ADMIN");
        }
        QVERIFY2(error == 0, std::strerror(error));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.probe->serial()->isOpen(), kEventMs);
        QCOMPARE(rig.log(), QStringList{QStringLiteral("Remove ttyACM0")});
        // A few error signals, not a read loop spinning until udev comes.
        qInfo("%d port error signals before the link closed", int(errors.size()));
        QVERIFY2(errors.size() < kFewErrors, qPrintable(QString::number(errors.size())));
    }
    rig.unplugBoard(pull != QLatin1String("uevent"));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.probe->serial()->isOpen(), kEventMs);
    QCOMPARE(rig.buttons(), kAllOff);
    QCOMPARE(rig.ui()->pushButton_OpenCom->text(), QStringLiteral("Open Comm"));
    // The rescan that follows finds no port.
    QTRY_COMPARE_WITH_TIMEOUT(rig.comboItems(), QStringList(), kRescanMs + kScanSlackMs);
    QCOMPARE(rig.probe->portIndex(), -1);
    QCOMPARE(rig.log(), QStringList{QStringLiteral("Remove ttyACM0")});
    QCOMPARE(rig.buttons(), kAllOff);
    rig.sim->stop();

    rig.ui()->textEdit->clear();
    QVERIFY(rig.plugBoard());
    QTRY_VERIFY_WITH_TIMEOUT(rig.boardReady(), kEventMs + kRescanMs + kScanSlackMs);
    const QStringList log = rig.log();
    QCOMPARE(int(log.size()), 2);
    QCOMPARE(log[0], QStringLiteral("Insert ttyACM0"));
    QVERIFY2(log[1].startsWith(QLatin1String("KV340B Boot_Version:")), qPrintable(log[1]));
    QCOMPARE(rig.comboItems(), QStringList{QStringLiteral("ttyACM0")});
    QVERIFY(rig.handshakes() >= 1);  // the returned board was identified
    QVERIFY(rig.boxes.boxes.isEmpty());
}

// Pulled during Update MCU: no hang, the update ends as a failure, whether the board
// stays away until then or returns within the block's wait, and once the board is back
// the next update writes the image byte for byte.
void TestUdevHotplug::removalDuringUpdate_data() {
    QTest::addColumn<bool>("backEarly");
    QTest::newRow("back after it") << false;
    QTest::newRow("back during it") << true;
}

void TestUdevHotplug::removalDuringUpdate() {
    QFETCH(bool, backEarly);
    UdevRig rig;
    const QStringList slowBoard{QStringLiteral("--chip"), QStringLiteral("KV340B"),
                                QStringLiteral("--block-us"), QString::number(kBlockUs)};
    QVERIFY(rig.plugBoard(slowBoard));
    const QByteArray image = patternImage(kImageBytes, 5);
    QVERIFY(writeFile(rig.dir.file(QStringLiteral("mcu.bin")), image));
    rig.makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(rig.boardReady(), kFirstScanMs + kScanSlackMs);
    rig.ui()->lineEdit_MCU->setText(rig.dir.file(QStringLiteral("mcu.bin")));

    // The first block is acknowledged: pull the board while the second is written. The
    // terminal hangs up at once, udev reports the removal once the link has closed.
    QTimer puller;
    bool pulled = false;
    bool removed = false;
    bool back = false;
    QObject::connect(&puller, &QTimer::timeout, [&] {
        if (!pulled && rig.ui()->progressBar->value() > 0) {
            pulled = true;
            rig.sim->stop();
        } else if (pulled && !removed && !rig.probe->serial()->isOpen()) {
            removed = true;
            rig.unplugBoard(false);
        } else if (removed && backEarly && !back) {
            back = true;
            rig.plugBoard();
        }
    });
    puller.start(5);
    QElapsedTimer update;
    update.start();
    rig.ui()->pushButton_UpdateMCU->click();
    puller.stop();
    qInfo("failed update took %lld ms", update.elapsed());
    QVERIFY(removed);
    QVERIFY(update.elapsed() < kUpdateMs);
    const QStringList log = rig.log();
    QCOMPARE(log.mid(log.size() - 3),
             (QStringList{QStringLiteral("UPDATE_FLASH NG, Addr : 0x800"), QString(),
                          QStringLiteral("Update MCU is fail.....")}));
    QCOMPARE(int(log.count(QStringLiteral("Remove ttyACM0"))), 1);
    QCOMPARE(rig.probe->busy(), 0);
    QVERIFY(rig.probe->codeData() == nullptr);
    QCOMPARE(rig.buttons(), kBoardOn);  // as after any failed update
    if (backEarly) {
        // The rescan after the arrival opened and identified the board inside the
        // block's wait, which took the handshake's answer as a refusal.
        QVERIFY(log.contains(QStringLiteral("Insert ttyACM0")));
        QVERIFY(rig.boxes.boxes.isEmpty());
        QVERIFY(rig.boardReady());
    } else {
        // Nothing answers the block: it times out.
        QCOMPARE(rig.boxes.texts(), QStringList{QStringLiteral("Time over!")});
        QVERIFY(!rig.probe->serial()->isOpen());
        QCOMPARE(rig.ui()->pushButton_OpenCom->text(), QStringLiteral("Open Comm"));
        // Back again: opened and identified.
        QVERIFY(rig.plugBoard());
        QTRY_VERIFY_WITH_TIMEOUT(rig.boardReady(), kEventMs + kRescanMs + kScanSlackMs);
    }

    // The next update goes through.
    rig.boxes.clear();
    rig.ui()->pushButton_UpdateMCU->click();
    QCOMPARE(rig.log().last(), QStringLiteral("Update MCU is OK!!!!!!"));
    QVERIFY(rig.boxes.boxes.isEmpty());
    QVERIFY(rig.sim->requestDump());
    const QByteArray flash = rig.sim->mcuFlash();
    QCOMPARE(flash.left(image.size()), image);
    QCOMPARE(flash.mid(image.size()), QByteArray(flash.size() - image.size(), char(0xFF)));
}

void TestUdevHotplug::secondDeviceNeverOpened_data() {
    QTest::addColumn<QString>("tty");
    QTest::addColumn<QString>("driver");
    QTest::newRow("ftdi") << QStringLiteral("ttyUSB0") << QStringLiteral("ftdi_sio");
    QTest::newRow("second acm") << QStringLiteral("ttyACM1") << QStringLiteral("cdc_acm");
}

// A second USB serial device is listed and never opened: not at start, not when it
// comes and goes, not when the board has gone and it is the only port left.
void TestUdevHotplug::secondDeviceNeverOpened() {
    QFETCH(QString, tty);
    QFETCH(QString, driver);
    UdevRig rig;
    QVERIFY(rig.plugBoard());
    const UsbSerialDevice other = secondDevice(tty, driver);
    PtyDevice otherEnd;  // whatever the tool wrote to it would be read here
    QVERIFY(otherEnd.isValid());
    QVERIFY(rig.testbed.plug(other, otherEnd.path));
    const QStringList both{QStringLiteral("ttyACM0"), tty};

    rig.makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(rig.boardReady(), kFirstScanMs + kScanSlackMs);
    QCOMPARE(rig.comboItems(), both);
    QCOMPARE(rig.ui()->comboBox_Comm->currentIndex(), 0);
    QCOMPARE(valueName(0), kBoardPortValue);
    QCOMPARE(valueName(1), linuxPortValueName(tty));  // USBSER001 or ttyUSB0, never the board's

    // It leaves and comes back while the board's link is open: logged, nothing else.
    rig.ui()->textEdit->clear();
    rig.testbed.unplug(other);
    QTRY_COMPARE_WITH_TIMEOUT(rig.log(), QStringList{QStringLiteral("Remove ") + tty}, kEventMs);
    QVERIFY(rig.testbed.plug(other, otherEnd.path));
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.log().size()), 2, kEventMs);
    QCOMPARE(rig.log().last(), QStringLiteral("Insert ") + tty);
    QVERIFY(!rig.probe->timer1()->isActive());
    QVERIFY(rig.boardReady());

    // The board goes: the rescan lists the other device alone and leaves it shut.
    rig.unplugBoard(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.comboItems(), QStringList{tty}, kEventMs + kRescanMs);
    QCOMPARE(rig.probe->portIndex(), -1);
    QVERIFY(!rig.probe->serial()->isOpen());
    QCOMPARE(rig.buttons(), kAllOff);
    // It arrives again while the link is closed: a rescan, which opens nothing.
    rig.testbed.unplug(other);
    QVERIFY(rig.testbed.plug(other, otherEnd.path));
    QTRY_COMPARE_WITH_TIMEOUT(rig.log().last(), QStringLiteral("Insert ") + tty, kEventMs);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.probe->timer1()->isActive(), kRescanMs + kScanSlackMs);
    QVERIFY(!rig.probe->serial()->isOpen());
    QCOMPARE(rig.comboItems(), QStringList{tty});
    QCOMPARE(rig.buttons(), kAllOff);
    QCOMPARE(otherEnd.received(), QByteArray());
    QVERIFY(rig.boxes.boxes.isEmpty());
}

// What the README has the reader run for a udev rule: `kvzazo-cli ports` shows the
// board's USB IDs from udev and marks its port, and opens nothing.
void TestUdevHotplug::cliPortsShowsIds() {
#ifdef KVZAZO_CLI_PATH
    UdevRig rig;
    QVERIFY(rig.plugBoard());
    const UsbSerialDevice other =
        secondDevice(QStringLiteral("ttyUSB0"), QStringLiteral("ftdi_sio"));
    PtyDevice otherEnd;
    QVERIFY(otherEnd.isValid());
    QVERIFY(rig.testbed.plug(other, otherEnd.path));

    QProcess cli;
    cli.start(QStringLiteral(KVZAZO_CLI_PATH), {QStringLiteral("--json"), QStringLiteral("ports")});
    QVERIFY(cli.waitForFinished(kCliMs));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);  // the board's port is listed
    QMap<QString, QJsonObject> ports;
    for (const QByteArray& line : cli.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("port")) {
            ports.insert(o.value(QStringLiteral("port")).toString(), o);
        }
    }
    QCOMPARE(ports.keys(), (QStringList{QStringLiteral("ttyACM0"), QStringLiteral("ttyUSB0")}));
    const QJsonObject board = ports.value(QStringLiteral("ttyACM0"));
    QCOMPARE(board.value(QStringLiteral("vid")).toString(), QStringLiteral("1fc9"));
    QCOMPARE(board.value(QStringLiteral("pid")).toString(), QStringLiteral("0083"));
    QCOMPARE(board.value(QStringLiteral("serial")).toString(), QStringLiteral("KV340B0001"));
    QVERIFY(board.value(QStringLiteral("board")).toBool());
    const QJsonObject second = ports.value(QStringLiteral("ttyUSB0"));
    QCOMPARE(second.value(QStringLiteral("vid")).toString(), QStringLiteral("0403"));
    QCOMPARE(second.value(QStringLiteral("pid")).toString(), QStringLiteral("6001"));
    QVERIFY(!second.value(QStringLiteral("board")).toBool());
    QCOMPARE(rig.handshakes(), 0);
    QCOMPARE(otherEnd.received(), QByteArray());
#else
    QSKIP("kvzazo-cli is not built");
#endif
}

QTEST_MAIN(TestUdevHotplug)
#include "tst_udevhotplug.moc"
