// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-cli station on the real libudev path, in a umockdev testbed: USB CDC-ACM ports
// plugged and pulled with real uevents, kvsim behind each node.
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <memory>

#include "ptydevice.h"
#include "simprocess.h"
#include "stationrecords.h"
#include "testdata.h"
#include "udevtestbed.h"

namespace {
// Timeout for each wait on a new record in boards.jsonl, taken from the plug that should produce
// it.
constexpr int kBoardMs = 60000;  // one board's run on a loaded machine
// How long the station gets to exit after the SIGINT at the end of the test.
constexpr int kEndMs = 30000;

// Starts from boardDevice's CDC-ACM board (vendor 1fc9, product 0083) and gives each port its own
// tty and hub port, so the ports get separate sysfs paths; for example n = 1 gives ttyACM1 on hub
// port 2, the USB device 1-2.
UsbSerialDevice acmPort(int n, const QString& serial) {
    UsbSerialDevice port = boardDevice();
    port.tty = QStringLiteral("ttyACM%1").arg(n);
    port.serial = serial;
    port.hubPort = n + 1;
    return port;
}

}  // namespace

class TestUdevStation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void programsUsbPorts_data();
    void programsUsbPorts();
};

// The probe testbed exists only to ask isMocked; outside umockdev-wrapper every test in the class
// is skipped.
void TestUdevStation::initTestCase() {
    UdevTestbed probe;
    if (!probe.isMocked()) {
        QSKIP("not under umockdev-wrapper");
    }
}

// In each row the unwanted port differs from the boards in one way only. Without options it has
// the ftdi_sio driver instead of cdc_acm. With --usb 1FC9:0083 it keeps cdc_acm but has another
// USB ID.
void TestUdevStation::programsUsbPorts_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("otherDriver");  // a port beside the boards, left alone
    QTest::addColumn<QString>("otherId");
    QTest::newRow("every cdc-acm") << QStringList() << "ftdi_sio"
                                   << "0403:6001";
    QTest::newRow("--usb") << QStringList{"--usb", "1FC9:0083"} << "cdc_acm"
                           << "2341:0043";
}

// Two CDC-ACM ports come, are programmed and go; one comes back and runs again; a port that
// is not wanted is left alone. Records carry udev's serial numbers and USB IDs.
void TestUdevStation::programsUsbPorts() {
    QFETCH(QStringList, options);
    QFETCH(QString, otherDriver);
    QFETCH(QString, otherId);
    UdevTestbed testbed;
    QTemporaryDir dir;
    const QByteArray image = patternImage(20000, 4);
    QVERIFY(writeFile(dir.filePath("fw.bin"), image));
    const QString results = dir.filePath("boards.jsonl");
    QProcess station;
    station.setWorkingDirectory(dir.path());
    // The row's options go between the station's own options and the update-mcu command, which
    // names fw.bin relative to the working directory set above.
    station.start(QStringLiteral(KVZAZO_CLI_PATH),
                  QStringList{"station", "--json", "--results", results} + options +
                      QStringList{"update-mcu", "fw.bin"});
    QVERIFY(station.waitForStarted());
    // Collects standard output across the whole test, because the unplug count and the later
    // ttyUSB0 check read this same buffer.
    QByteArray out;
    // The monitor is up once the station says it waits.
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += station.readAllStandardOutput()).contains("waiting for boards"), 10000);

    const UsbSerialDevice first = acmPort(0, QStringLiteral("KV340B0001"));
    const UsbSerialDevice second = acmPort(1, QStringLiteral("KV340A0002"));
    // The unwanted port is hub port 3, renamed to ttyUSB0. Its IDs are split from the row's text,
    // so "0403:6001" gives vendor 0403 and product 6001.
    UsbSerialDevice other = acmPort(2, QStringLiteral("A9X1"));
    other.tty = QStringLiteral("ttyUSB0");
    other.driver = otherDriver;
    other.vendorId = otherId.left(4);
    other.productId = otherId.right(4);
    SimProcess kv340b;
    SimProcess kv340a;
    SimProcess again;
    // A pseudo-terminal the test holds for the unwanted node, so any byte the station sent there
    // would show in received().
    PtyDevice otherEnd;
    QVERIFY(otherEnd.isValid());
    QVERIFY2(kv340b.start({"--chip", "KV340B"}), qPrintable(kv340b.errorString()));
    QVERIFY2(kv340a.start({"--chip", "KV340A"}), qPrintable(kv340a.errorString()));
    QVERIFY2(again.start({"--chip", "KV340B"}), qPrintable(again.errorString()));
    // The unwanted port is plugged before any board, while the station is already waiting.
    QVERIFY(testbed.plug(other, otherEnd.path));
    QVERIFY2(testbed.plug(first, kv340b.portPath()), qPrintable(testbed.errorString()));
    // Each plug waits for its own record before the next one, so the record order matches the
    // nodes, serials and chips lists below.
    QTRY_COMPARE_WITH_TIMEOUT(records(results).size(), 1, kBoardMs);
    QVERIFY2(testbed.plug(second, kv340a.portPath()), qPrintable(testbed.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(records(results).size(), 2, kBoardMs);
    QVERIFY(kv340b.stop());
    testbed.unplug(first);
    testbed.unplug(second);
    // Waits until the station reports both unplugs in its JSON output before the first port comes
    // back on the same ttyACM0 node.
    QTRY_COMPARE_WITH_TIMEOUT(
        (out += station.readAllStandardOutput()).count("\"event\":\"unplug\""), 2, 10000);
    // Same tty and serial as the first plug, but a fresh KV340B simulator behind the node.
    QVERIFY2(testbed.plug(first, again.portPath()), qPrintable(testbed.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(records(results).size(), 3, kBoardMs);

    ::kill(pid_t(station.processId()), SIGINT);
    QVERIFY(station.waitForFinished(kEndMs));
    QCOMPARE(station.exitCode(), 0);
    const QList<QJsonObject> all = records(results);
    QCOMPARE(all.size(), 3);
    const QStringList nodes{"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM0"};
    const QStringList serials{"KV340B0001", "KV340A0002", "KV340B0001"};
    const QStringList chips{"KV340B", "KV340A", "KV340B"};
    for (int i = 0; i < all.size(); ++i) {
        const QJsonObject& r = all.at(i);
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
        QCOMPARE(r.value("slot").toString(), nodes.at(i));
        QCOMPARE(r.value("serial").toString(), serials.at(i));
        // The lower-case ID is expected in both rows, even though the --usb row names it in upper
        // case.
        QCOMPARE(r.value("vid").toString(), QStringLiteral("1fc9"));
        QCOMPARE(r.value("pid").toString(), QStringLiteral("0083"));
        QCOMPARE(r.value("chip").toString(), chips.at(i));
    }
    QVERIFY(!out.contains("ttyUSB0"));
    QCOMPARE(otherEnd.received(), QByteArray());
    QVERIFY(kv340a.stop());
    QVERIFY(again.stop());
    // Each simulator's flash must start with the whole image; only the first image.size() bytes
    // are compared.
    QCOMPARE(kv340b.mcuFlash().left(image.size()), image);
    QCOMPARE(kv340a.mcuFlash().left(image.size()), image);
    QCOMPARE(again.mcuFlash().left(image.size()), image);
    // Only first and other are still plugged at this point; second was pulled before the re-plug.
    testbed.unplug(first);
    testbed.unplug(other);
}

QTEST_MAIN(TestUdevStation)
#include "tst_udevstation.moc"
