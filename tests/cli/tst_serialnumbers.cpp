// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Serial numbers end to end against kvsim: the single-board command and the station, each
// number read back at its offset in the simulated flash and matched with its record.
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QtTest>
#include <memory>
#include <vector>

#include "clirun.h"
#include "simprocess.h"
#include "stationfixture.h"
#include "stationrecords.h"
#include "testdata.h"

using namespace clirun;

namespace {
// Sets the limit for every QTRY wait on a record count and on the slow board's frames, and for the
// station's own exit in badOptions.
constexpr int kBoardMs = 90000;  // one board's whole run, on a loaded machine
// Size of every pattern image except the 30000-byte one in killedStationGoesOn. The past-end cases
// are measured against it: a four-byte number at 11997 would end at 12001, and one at 11999 at
// 12003, both past 12000.
constexpr int kImageBytes = 12000;
// 0x1F00 is 7936. The flash mac row passes it in decimal, so hex and decimal spellings of
// --serial-at must both land here, and serial_offset is checked as this integer either way.
constexpr int kOffset = 0x1F00;

// The image with `field` at `offset`, as a board should hold it.
QByteArray withField(QByteArray image, int offset, const QByteArray& field) {
    // Replacing field.size() bytes with as many leaves the size unchanged, so the result lines up
    // byte for byte with the image. The image arrives by value, so the caller's copy stays
    // unpatched.
    return image.replace(offset, field.size(), field);
}

// Returns the first record whose slot matches, or an empty object. On an empty object every
// value() is undefined, so a missing record shows up as a failed compare (ok reads false,
// serial_number empty) rather than a crash.
QJsonObject recordOf(const QString& path, const QString& slot) {
    for (const QJsonObject& r : records(path)) {
        if (r.value("slot").toString() == slot) {
            return r;
        }
    }
    return QJsonObject();
}
}  // namespace

class SerialNumbersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void singleBoard_data();
    void singleBoard();
    void threeBoardsAtOnce_data();
    void threeBoardsAtOnce();
    void failedBoardKeepsItsNumber();
    void killedStationGoesOn();
    void twoStationsOneState();
    void listUsedUp();
    void badOptions_data();
    void badOptions();
};

// Every test runs the CLI binary at KVZAZO_CLI_PATH, so its absence fails the run up front instead
// of in each case.
void SerialNumbersTest::initTestCase() {
    QVERIFY(QFile::exists(QStringLiteral(KVZAZO_CLI_PATH)));
}

// Each row gives the expected bytes of its number. 1234 is 0x04D2, written d2 04 00 00 by the
// default format, four bytes little-endian. The MAC goes in as its six bytes, and 48879 is 0xBEEF
// in u16be. At 11997 a four-byte number would end at 12001, so that row is refused.
void SerialNumbersTest::singleBoard_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QStringList>("serial");
    QTest::addColumn<QByteArray>("field");  // empty: refused, nothing written
    QTest::newRow("mcu") << "update-mcu"
                         << "KV340A"
                         << QStringList{"--serial-at", "0x1F00", "--serial-value", "1234"}
                         << QByteArray::fromHex("d2040000");
    QTest::newRow("flash mac") << "update-flash"
                               << "KV340B"
                               << QStringList{"--serial-at", "7936",           "--serial-format",
                                              "mac48",       "--serial-value", "02:00:5E:10:00:01"}
                               << QByteArray::fromHex("02005e100001");
    // A container: the offset counts in the image written, its CRC trailer left out.
    QTest::newRow("container") << "update-mcu"
                               << "KV340B"
                               << QStringList{"--serial-at", "0x1F00",         "--serial-format",
                                              "u16be",       "--serial-value", "48879"}
                               << QByteArray::fromHex("beef");
    QTest::newRow("past end") << "update-mcu"
                              << "KV340A"
                              << QStringList{"--serial-at", "11997", "--serial-value", "1"}
                              << QByteArray();
}

// One given number at its offset; the chip's CRC check covers it; the JSON result says it.
void SerialNumbersTest::singleBoard() {
    QFETCH(QString, command);
    QFETCH(QString, chip);
    QFETCH(QStringList, serial);
    QFETCH(QByteArray, field);
    QTemporaryDir dir;
    const QByteArray image = patternImage(kImageBytes, 4);
    // Only the container row names its file after the chip and appends the image's CRC-32; the
    // flash is still compared with the image alone.
    const bool container = QTest::currentDataTag() == QByteArray("container");
    const uint32_t crc = crcOf(image);
    // The CRC is laid out least significant byte first: a CRC of 0x11223344 becomes 44 33 22 11.
    const char trailer[4] = {char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
    const QString file = container ? QStringLiteral("fw.KV340B") : QStringLiteral("fw.bin");
    QVERIFY(writeFile(dir.filePath(file), container ? image + QByteArray(trailer, 4) : image));
    // Flash.ini is copied beside the image, into the directory the CLI runs in.
    QVERIFY(QFile::copy(QStringLiteral(KV_FLASH_INI), dir.filePath("Flash.ini")));
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", chip}), qPrintable(sim.errorString()));
    // --json and --port precede the command; the row's serial options follow the image file.
    const CliRun run =
        runCli(QStringList{"--json", "--port", sim.portPath(), command, file} + serial, dir.path());
    // The simulator is stopped before its flash or state is read, here and in every test below.
    QVERIFY(sim.stop());
    // A refused row must exit 2 with the message and leave the simulator at zero frames, so the
    // check has to happen before any frame is sent.
    if (field.isEmpty()) {
        QCOMPARE(run.code, 2);
        QVERIFY2((run.out + run.err).contains("reaches past the end of the 12000-byte image"),
                 qPrintable(run.out + run.err));
        QCOMPARE(sim.state().value("frames"), QStringLiteral("0"));
        return;
    }
    QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
    // update-mcu lands in the MCU flash, update-flash in the external flash.
    const QByteArray held =
        command == QLatin1String("update-mcu") ? sim.mcuFlash() : sim.extFlash();
    // Only the first 12000 bytes are compared, since the flash may hold more than the image.
    QCOMPARE(held.left(image.size()), withField(image, kOffset, field));
    // The last JSON line holds the run's result.
    const QJsonObject result = jsonLines(run.out).last();
    // The number is reported as spelled on the command line, which is the last element of the
    // row's serial options.
    QCOMPARE(result.value("serial_number").toString(), serial.last());
    QCOMPARE(result.value("serial_offset").toInt(), kOffset);
}

// start is the --serial-start spelling, spelled lists the three numbers as records report them,
// and fields holds each number's bytes. The rows cover a hex start (0x10 is 16), a big-endian
// start (258 is 0x0102), a carry across bytes (02:00:00:00:00:FF plus one is 02:00:00:00:01:00)
// and zero-padded ASCII gaining a digit (000999 to 001000).
void SerialNumbersTest::threeBoardsAtOnce_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("spelled");
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::newRow("u32le") << "u32le"
                           << "0x10" << QStringList{"16", "17", "18"}
                           << QList<QByteArray>{QByteArray::fromHex("10000000"),
                                                QByteArray::fromHex("11000000"),
                                                QByteArray::fromHex("12000000")};
    QTest::newRow("u16be") << "u16be"
                           << "258" << QStringList{"258", "259", "260"}
                           << QList<QByteArray>{QByteArray::fromHex("0102"),
                                                QByteArray::fromHex("0103"),
                                                QByteArray::fromHex("0104")};
    QTest::newRow("u64be") << "u64be"
                           << "1" << QStringList{"1", "2", "3"}
                           << QList<QByteArray>{QByteArray::fromHex("0000000000000001"),
                                                QByteArray::fromHex("0000000000000002"),
                                                QByteArray::fromHex("0000000000000003")};
    QTest::newRow("mac48") << "mac48"
                           << "02:00:00:00:00:FF"
                           << QStringList{"02:00:00:00:00:FF", "02:00:00:00:01:00",
                                          "02:00:00:00:01:01"}
                           << QList<QByteArray>{QByteArray::fromHex("0200000000ff"),
                                                QByteArray::fromHex("020000000100"),
                                                QByteArray::fromHex("020000000101")};
    QTest::newRow("ascii") << "ascii:6"
                           << "000998" << QStringList{"000998", "000999", "001000"}
                           << QList<QByteArray>{"000998", "000999", "001000"};
}

// Three boards plugged together: three numbers, each at the offset of its own board's flash,
// each record's number, bytes and CRC those of what that board holds.
void SerialNumbersTest::threeBoardsAtOnce() {
    // Which board gets which number is not fixed, so each record's number is looked up in spelled
    // to pick its expected bytes.
    QFETCH(QString, format);
    QFETCH(QString, start);
    QFETCH(QStringList, spelled);
    QFETCH(QList<QByteArray>, fields);
    Station station;
    const QByteArray image = patternImage(kImageBytes, 7);
    QVERIFY(writeFile(station.file("fw.bin"), image));
    std::vector<std::unique_ptr<SimProcess>> sims;
    // Three simulators on slots 1 to 3, all plugged before the station starts.
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        QVERIFY2(sims.back()->start({"--chip", "KV340A"}), qPrintable(sims.back()->errorString()));
        QVERIFY(station.plug(i + 1, *sims.back()));
    }
    station.start({"--serial-start", start, "update-mcu", "fw.bin", "--serial-at",
                   QString::number(kOffset), "--serial-format", format});
    // Waits until there is a record for each of the three boards.
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 3, kBoardMs);
    // Exit 0 because all three boards passed; in failedBoardKeepsItsNumber one failure gives 1.
    QCOMPARE(station.stop(), 0);
    QStringList numbers;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject r = recordOf(station.results(), station.slot(i + 1));
        // A failed record fails the test with its reason shown.
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
        QCOMPARE(r.value("serial_format").toString(), format);
        QCOMPARE(r.value("serial_offset").toInt(), kOffset);
        const QString number = r.value("serial_number").toString();
        numbers << number;
        const int which = spelled.indexOf(number);
        // A number outside the three expected fails the test, showing the number.
        QVERIFY2(which >= 0, qPrintable(number));
        QVERIFY(sims.at(i)->stop());
        const QByteArray want = withField(image, kOffset, fields.at(which));
        QCOMPARE(sims.at(i)->mcuFlash().left(image.size()), want);
        // The first step's byte count and CRC-32 are those of the image with its number in it
        // (want), not of the plain image.
        const QJsonObject step = r.value("steps").toArray().at(0).toObject();
        QCOMPARE(step.value("bytes").toInt(), image.size());
        // crc32 is a string in the record, compared with zlibCrc32's text for want.
        QCOMPARE(step.value("crc32").toString(), zlibCrc32(want));
    }
    // Once sorted, the three numbers must equal the three expected: none repeated and none
    // skipped.
    numbers.sort();
    QStringList expected = spelled;
    expected.sort();
    QCOMPARE(numbers, expected);
}

// A board that fails keeps the number it was given; the next board gets the next one.
void SerialNumbersTest::failedBoardKeepsItsNumber() {
    // Board one is silent and fails. Board two is plugged only after board one's record exists, so
    // the numbers are handed out in slot order.
    Station station;
    const QByteArray image = patternImage(kImageBytes, 2);
    QVERIFY(writeFile(station.file("fw.bin"), image));
    SimProcess silent;
    SimProcess good;
    QVERIFY2(silent.start({"--chip", "KV340A", "--silent"}), qPrintable(silent.errorString()));
    QVERIFY2(good.start({"--chip", "KV340A"}), qPrintable(good.errorString()));
    QVERIFY(station.plug(1, silent));
    // A counter from 500 in steps of 10, written at offset 0 in the default four-byte
    // little-endian form.
    station.start({"--serial-start", "500", "--serial-step", "10", "update-mcu", "fw.bin",
                   "--serial-at", "0"});
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 1, kBoardMs);
    QVERIFY(station.plug(2, good));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 2, kBoardMs);
    // Exit 1 because one board failed.
    QCOMPARE(station.stop(), 1);
    const QJsonObject failed = recordOf(station.results(), station.slot(1));
    QCOMPARE(failed.value("ok").toBool(), false);
    QCOMPARE(failed.value("serial_number").toString(), QStringLiteral("500"));
    const QJsonObject passed = recordOf(station.results(), station.slot(2));
    QVERIFY2(passed.value("ok").toBool(), qPrintable(passed.value("reason").toString()));
    QCOMPARE(passed.value("serial_number").toString(), QStringLiteral("510"));
    QVERIFY(good.stop());
    // 510 is 0x1FE, so the bytes fe 01 00 00 sit at offset 0.
    QCOMPARE(good.mcuFlash().left(4), QByteArray::fromHex("fe010000"));
    // The counter's state file has the results' name plus .serial. next is 520, which is 510 plus
    // the step, because both numbers stay used.
    QVERIFY(readAll(station.results() + ".serial").contains("next 520\n"));
}

// SIGKILL of the station mid-board: the number that board took stays taken, and the next
// start goes on after it.
void SerialNumbersTest::killedStationGoesOn() {
    Station station;
    // 30000 bytes over a line slowed to 11520 bps keep the board busy long enough to kill the
    // station mid-write.
    QVERIFY(writeFile(station.file("fw.bin"), patternImage(30000, 3)));
    SimProcess slow;
    SimProcess next;
    QVERIFY2(slow.start({"--chip", "KV340A", "--line-bps", "11520"}),
             qPrintable(slow.errorString()));
    QVERIFY2(next.start({"--chip", "KV340A"}), qPrintable(next.errorString()));
    QVERIFY(station.plug(1, slow));
    const QStringList args{"--serial-start", "7", "update-mcu", "fw.bin", "--serial-at", "16"};
    station.start(args);
    // More than eight frames seen means the board's write has begun, so its number is already
    // taken.
    QTRY_VERIFY_WITH_TIMEOUT(slow.frames().size() > 8, kBoardMs);
    // QProcess::kill sends SIGKILL, so the station gets no chance to write the board's record.
    station.process.kill();
    QVERIFY(station.process.waitForFinished());
    QCOMPARE(station.recordCount(), 0);
    // slot(1) is a file path, and it is removed before the station in the same directory starts
    // again.
    QVERIFY(QFile::remove(station.slot(1)));

    // Uses the killed station's directory, so its state file and results carry over.
    Station again(station.path());
    QVERIFY(again.plug(2, next));
    again.start(args);
    // The killed board's interrupted record keeps its number; the next board gets the next.
    // This shift's own board passed: exit 0.
    QTRY_COMPARE_WITH_TIMEOUT(again.recordCount(), 2, kBoardMs);
    QCOMPARE(again.stop(), 0);
    // The second station shares the first one's directory, so the first one's slot(1) names the
    // same slot.
    const QJsonObject cut = recordOf(again.results(), station.slot(1));
    QCOMPARE(cut.value("interrupted").toBool(), true);
    QCOMPARE(cut.value("serial_number").toString(), QStringLiteral("7"));
    QCOMPARE(recordOf(again.results(), again.slot(2)).value("serial_number").toString(),
             QStringLiteral("8"));
    QVERIFY(next.stop());
    // 8 is written as four bytes little-endian at offset 16.
    QCOMPARE(next.mcuFlash().mid(16, 4), QByteArray::fromHex("08000000"));
}

// Two stations on one state file, two boards in each at once: four different numbers.
void SerialNumbersTest::twoStationsOneState() {
    // The state file lives outside both stations' directories and is passed to each with
    // --serial-state.
    QTemporaryDir shared;
    const QString state = shared.filePath("line3.serial");
    Station a;
    Station b;
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 4; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        QVERIFY2(sims.back()->start({"--chip", "KV340B"}), qPrintable(sims.back()->errorString()));
    }
    // Both stations start before any board is plugged. Both count from 100, and the final next of
    // 104 shows a step of 1.
    for (Station* s : {&a, &b}) {
        QVERIFY(writeFile(s->file("fw.bin"), patternImage(kImageBytes, 1)));
        s->start({"--serial-start", "100", "--serial-state", state, "update-mcu", "fw.bin",
                  "--serial-at", "32"});
    }
    QVERIFY(a.process.waitForStarted());
    QVERIFY(b.process.waitForStarted());
    // Boards are plugged only once the shared state file exists.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state), kBoardMs);
    for (int i = 0; i < 4; ++i) {
        // Slots 1 and 2 go to station a, and slots 3 and 4 to station b.
        QVERIFY((i < 2 ? a : b).plug(i + 1, *sims.at(size_t(i))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(a.recordCount() + b.recordCount(), 4, kBoardMs);
    QCOMPARE(a.stop(), 0);
    QCOMPARE(b.stop(), 0);
    QSet<QByteArray> held;
    for (int i = 0; i < 4; ++i) {
        QVERIFY(sims.at(size_t(i))->stop());
        // Takes each board's four bytes at offset 32; four distinct values in the set mean no
        // number was given twice.
        held.insert(sims.at(size_t(i))->mcuFlash().mid(32, 4));
    }
    QCOMPARE(held.size(), 4);
    // Four numbers taken from 100 leave next at 104.
    QVERIFY(readAll(state).contains("next 104\n"));
}

// A list is used in order; once used up the next board is refused before anything is
// written, and recorded without a number; the station stays up.
void SerialNumbersTest::listUsedUp() {
    Station station;
    QVERIFY(writeFile(station.file("fw.bin"), patternImage(kImageBytes, 5)));
    // The list holds a comment line, two numbers and a blank line between them. Only 00000042 and
    // 00000017 count, in file order.
    QVERIFY(writeFile(station.file("serials.txt"), "# line 3\n00000042\n\n00000017\n"));
    SimProcess sims[3];
    for (SimProcess& sim : sims) {
        QVERIFY2(sim.start({"--chip", "KV340A"}), qPrintable(sim.errorString()));
    }
    // ascii:8 writes the eight characters of each number at offset 100.
    station.start({"--serial-list", "serials.txt", "update-mcu", "fw.bin", "--serial-at", "100",
                   "--serial-format", "ascii:8"});
    // Each board is plugged only after the previous board's record, so the list order maps onto
    // slots 1 to 3.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(station.plug(i + 1, sims[i]));
        QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), i + 1, kBoardMs);
    }
    // Still running after the refusal: a used-up list fails one board, not the station.
    QVERIFY(station.process.state() == QProcess::Running);
    // Exit 1 because the third board failed.
    QCOMPARE(station.stop(), 1);
    const QStringList want{"00000042", "00000017"};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject r = recordOf(station.results(), station.slot(i + 1));
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
        QCOMPARE(r.value("serial_number").toString(), want.at(i));
        QVERIFY(sims[i].stop());
        QCOMPARE(sims[i].mcuFlash().mid(100, 8), want.at(i).toLatin1());
    }
    const QJsonObject refused = recordOf(station.results(), station.slot(3));
    QCOMPARE(refused.value("ok").toBool(), false);
    QCOMPARE(refused.value("reason").toString(), QStringLiteral("serial numbers used up"));
    // isNull rather than a missing key: the record carries serial_number as an explicit JSON null.
    QVERIFY(refused.value("serial_number").isNull());
    // No steps here and zero frames at the simulator show the refusal came before any write.
    QCOMPARE(refused.value("steps").toArray().size(), 0);
    QVERIFY(sims[2].stop());
    QCOMPARE(sims[2].state().value("frames"), QStringLiteral("0"));
}

void SerialNumbersTest::badOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    const QStringList step{"update-mcu", "fw.bin", "--serial-at", "0x10"};
    QTest::newRow("past end") << QStringList{"--serial-start", "1",           "update-mcu",
                                             "fw.bin",         "--serial-at", "11999"}
                              << "reaches past the end of the 12000-byte image";
    QTest::newRow("too wide") << QStringList{"--serial-start", "70000"} + step +
                                     QStringList{"--serial-format", "u16le"}
                              << "--serial-start: serial number 70000 is too wide for u16le";
    QTest::newRow("end too wide") << QStringList{"--serial-start", "1", "--serial-end", "0x10000"} +
                                         step + QStringList{"--serial-format", "u16be"}
                                  << "too wide for u16be";
    QTest::newRow("no image") << QStringList{"--serial-start", "1", "run", "--serial-at", "0"}
                              << "--serial-at belongs to update-mcu and update-flash";
    QTest::newRow("no step") << QStringList{"--serial-start", "1", "update-mcu", "fw.bin"}
                             << "serial numbers need a step with --serial-at";
    QTest::newRow("no source") << step << "--serial-at needs --serial-start N or --serial-list";
    QTest::newRow("bad format") << QStringList{"--serial-start", "1"} + step +
                                       QStringList{"--serial-format", "u24le"}
                                << "unknown serial format u24le";
    QTest::newRow("other counter")
        << QStringList{"--serial-start", "5"} + step << "belongs to another counter";
    QTest::newRow("list twice") << QStringList{"--serial-list", "twice.txt"} + step
                                << "twice.txt line 3: 7 is already on line 1";
}

// Refused with exit 2 and a clear message before any board, and nothing written to the one
// plugged in.
void SerialNumbersTest::badOptions() {
    // The board is plugged before the station starts, so any write to it would show in its frame
    // count.
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    Station station;
    QVERIFY(writeFile(station.file("fw.bin"), patternImage(kImageBytes, 5)));
    QVERIFY(writeFile(station.file("twice.txt"), "7\n8\n7\n"));
    // A counter state file under the results' name, with start 1 and next 4; the 'other counter'
    // row's start 5 disagrees with it.
    QVERIFY(writeFile(station.file("boards.jsonl.serial"),
                      "kind counter\nformat u32le\nstart 1\nstep 1\nend none\nnext 4\n"));
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", "KV340A"}), qPrintable(sim.errorString()));
    QVERIFY(station.plug(1, sim));
    station.start(args);
    // The station must exit on its own with code 2; it is never stopped.
    QVERIFY(station.process.waitForFinished(kBoardMs));
    QCOMPARE(station.process.exitCode(), 2);
    const QString err = QString::fromUtf8(station.process.readAllStandardError());
    QVERIFY2(err.contains(error), qPrintable(err));
    QVERIFY(sim.stop());
    // Zero frames and zero records: nothing reached the board and nothing was recorded.
    QCOMPARE(sim.state().value("frames"), QStringLiteral("0"));
    QCOMPARE(station.recordCount(), 0);
}

QTEST_MAIN(SerialNumbersTest)
#include "tst_serialnumbers.moc"
