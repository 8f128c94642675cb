// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// How each of the window's operations ends, against kvsim: the result the command line
// turns into its exit code, beside the boxes the operator sees.
#include <QtTest>

#include "flash/loaderfile.h"
#include "simrig.h"

namespace {
// Turns the result into its enumerator's name, so a failed QCOMPARE against the row's string
// prints a readable value; a value outside the switch gives "?".
const char* resultName(OpResult result) {
    switch (result) {
        case OpResult::Ok:
            return "Ok";
        case OpResult::InputRefused:
            return "InputRefused";
        case OpResult::NoBoard:
            return "NoBoard";
        case OpResult::DeviceFailed:
            return "DeviceFailed";
        case OpResult::Stopped:
            return "Stopped";
    }
    return "?";
}
}  // namespace

class TestOpResult : public QObject {
    Q_OBJECT

private slots:
    // every board here is kvsim: the placeholder loaders
    void initTestCase() { qputenv(kSimLoadersVariable, "1"); }
    void operations_data();
    void operations();
    void bootVersion_data();
    void bootVersion();
};

void TestOpResult::operations_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("operation");
    // An empty string in this column leaves the port open and Exit unpressed.
    QTest::addColumn<QString>("before");  // "close": the port closed; "exit": Exit pressed
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("flashIni");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("boxes");

    // Each list is passed to kvsim: the chip it plays, and for the KV5120 whether it boots into
    // flash mode.
    const QStringList kv340a{"--chip", "KV340A"};
    const QStringList kv5120mcu{"--chip", "KV5120"};
    const QStringList kv5120flash{"--chip", "KV5120", "--kv5120-boot", "flash"};
    const QByteArray small = patternImage(5000, 3);
    const QByteArray table("0xef4018,4096,4096,W25Q128JV,\n");  // 16 MiB
    const QStringList none;
    // The box a closed port raises; rows expect it once per time it is shown.
    const QStringList closed{"Please open the port!"};

    QTest::newRow("update-mcu") << kv340a << "updateMcu"
                                << "" << small << QByteArray() << "Ok" << none;
    // No wait of the MCU update stops on Exit: it runs to its verified end.
    QTest::newRow("update-mcu after Exit") << kv340a << "updateMcu"
                                           << "exit" << small << QByteArray() << "Ok" << none;
    QTest::newRow("update-mcu no file") << kv340a << "updateMcu"
                                        << "" << QByteArray() << QByteArray() << "InputRefused"
                                        << QStringList{"Please input mcu code file"};
    // A 64513-byte image is refused on a KV5120 board before anything is sent.
    QTest::newRow("update-mcu over the KV5120")
        << kv5120mcu << "updateMcu"
        << "" << patternImage(64513) << QByteArray() << "InputRefused"
        << QStringList{"This file is over than mcu to update!"};
    QTest::newRow("update-mcu port closed")
        << kv340a << "updateMcu"
        << "close" << small << QByteArray() << "NoBoard" << closed;
    // kvsim refusing the erase ends the update as DeviceFailed with no box for the operator.
    QTest::newRow("update-mcu erase refused")
        << kv340a + QStringList{"--refuse", "L"} << "updateMcu"
        << "" << small << QByteArray() << "DeviceFailed" << none;
    QTest::newRow("check-mcu port closed")
        << kv340a << "checkMcu"
        << "close" << small << QByteArray() << "NoBoard" << closed;
    QTest::newRow("update-flash") << kv5120flash << "updateFlash"
                                  << "" << small << table << "Ok" << none;
    // Unlike the MCU update, the flash update and check stop on Exit, ending as Stopped with no
    // box.
    QTest::newRow("update-flash after Exit") << kv5120flash << "updateFlash"
                                             << "exit" << small << table << "Stopped" << none;
    // The same flash id listed with another Flash.ini entry makes the 5000-byte image over the
    // part, so it is refused as input.
    QTest::newRow("update-flash over the part")
        << kv5120flash << "updateFlash"
        << "" << small << QByteArray("0xef4018,1,4096,TINY,\n") << "InputRefused"
        << QStringList{"The file is over than the flash ic's size"};
    QTest::newRow("update-flash port closed") << kv5120flash << "updateFlash"
                                              << "close" << small << table << "NoBoard" << closed;
    QTest::newRow("check-flash after Exit") << kv5120flash << "checkFlash"
                                            << "exit" << small << table << "Stopped" << none;
    QTest::newRow("check-flash wrong CRC")
        << kv5120flash + QStringList{"--wrong-crc"} << "checkFlash"
        << "" << small << table << "DeviceFailed" << none;
    QTest::newRow("check-flash port closed") << kv5120flash << "checkFlash"
                                             << "close" << small << table << "NoBoard" << closed;
    // The flash answered though Flash.ini does not know it.
    QTest::newRow("flash-info part unknown") << kv340a << "flashInfo"
                                             << "" << QByteArray() << QByteArray() << "Ok" << none;
    QTest::newRow("flash-info refused") << kv340a + QStringList{"--refuse", "m"} << "flashInfo"
                                        << "" << QByteArray() << table << "DeviceFailed" << none;
    // Flash Info with the port closed shows the closed-port box twice.
    QTest::newRow("flash-info port closed")
        << kv340a << "flashInfo"
        << "close" << QByteArray() << table << "NoBoard" << closed + closed;
    QTest::newRow("flash-mode") << kv5120mcu << "flashMode"
                                << "" << QByteArray() << QByteArray() << "Ok" << none;
    QTest::newRow("flash-mode not a KV5120") << kv340a << "flashMode"
                                             << "" << QByteArray() << QByteArray() << "InputRefused"
                                             << QStringList{"Update Flash Mode is only for KV5120"};
    QTest::newRow("run") << kv340a << "runApplication"
                         << "" << QByteArray() << QByteArray() << "Ok" << none;
    // A board reporting this boot kind cannot run its application: DeviceFailed, with the box
    // below.
    QTest::newRow("run update boot")
        << kv340a + QStringList{"--boot-kind", "0xEEBA0020"} << "runApplication"
        << "" << QByteArray() << QByteArray() << "DeviceFailed"
        << QStringList{"Connect to a boot update device,error to run"};
    QTest::newRow("run port closed")
        << kv340a << "runApplication"
        << "close" << QByteArray() << QByteArray() << "NoBoard" << closed;
    QTest::newRow("identify") << kv5120flash << "identify"
                              << "" << QByteArray() << QByteArray() << "Ok" << none;
    // Identify with the port closed returns NoBoard without showing any box.
    QTest::newRow("identify port closed")
        << kv340a << "identify"
        << "close" << QByteArray() << QByteArray() << "NoBoard" << none;
}

void TestOpResult::operations() {
    QFETCH(QStringList, simArgs);
    QFETCH(QString, operation);
    QFETCH(QString, before);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, flashIni);
    QFETCH(QString, result);
    QFETCH(QStringList, boxes);

    SimRig rig;
    // A null `flashIni` writes no Flash.ini; the "part unknown" row still expects Ok because the
    // flash answered.
    if (!flashIni.isNull()) {
        QVERIFY(rig.writeFlashIni(flashIni));
    }
    QVERIFY(rig.startIdentified(simArgs));
    WindowProbe& probe = *rig.probe;
    // The image is written as both the MCU and the flash image, and its length and CRC are set on
    // the probe directly, so the operation uses them without the file-choosing path; a null image
    // sets nothing, which the "no file" row relies on.
    if (!image.isNull()) {
        QVERIFY(!rig.setMcuImage(QStringLiteral("app.bin"), image).isEmpty());
        QVERIFY(!rig.setFlashImage(image).isEmpty());
        probe.mcuImageLength() = image.size();
        probe.mcuImageCrc() = crcOf(image);
        probe.flashImageLength() = image.size();
        probe.flashImageCrc() = crcOf(image);
    }
    // The port is closed or Exit is flagged after identification and before the operation, so only
    // the operation meets it.
    if (before == QLatin1String("close")) {
        probe.closeSerialPort();
    } else if (before == QLatin1String("exit")) {
        probe.exitRequested() = 1;
    }
    // Boxes shown while starting and identifying are dropped, so only the operation's boxes are
    // compared.
    rig.boxes.clear();

    QCOMPARE(QString::fromLatin1(resultName(probe.operation(operation))), result);
    QCOMPARE(rig.boxes.texts(), boxes);
    // Whatever the result, the busy count must be back to 0 when the operation returns.
    QCOMPARE(probe.busy(), 0);
    // For a passing MCU update, kvsim's MCU memory must begin with the image's bytes.
    if (operation == QLatin1String("updateMcu") && result == QLatin1String("Ok")) {
        QCOMPARE(rig.mcuFlash().left(image.size()), image);
    }
}

void TestOpResult::bootVersion_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<uint>("version");
    // KV340A and KV5120 rows pass no --boot-version, so they expect the version kvsim reports for
    // that chip; the KV340B row sets its own.
    QTest::newRow("KV340A") << QStringList{"--chip", "KV340A"} << 0x20190521u;
    QTest::newRow("KV340B other") << QStringList{"--chip", "KV340B", "--boot-version", "0x1234abcd"}
                                  << 0x1234abcdu;
    QTest::newRow("KV5120 fixed") << QStringList{"--chip", "KV5120"} << 0x20180613u;
}

// The version the identification logs, kept for the command line.
void TestOpResult::bootVersion() {
    QFETCH(QStringList, simArgs);
    QFETCH(uint, version);
    SimRig rig;
    QVERIFY(rig.startIdentified(simArgs));
    QCOMPARE(rig.probe->bootVersion(), version);
    // The log prints the version in lowercase hex with no "0x" and no padding: 0x1234abcd logs
    // "Boot_Version:1234abcd".
    QVERIFY(rig.probe->log().contains(QStringLiteral("Boot_Version:%1").arg(version, 0, 16)));
}

QTEST_MAIN(TestOpResult)
#include "tst_opresult.moc"
