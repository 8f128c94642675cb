// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Serial numbers without a board: the formats' spellings and bytes, the step options, and the
// state file that keeps every number taken (counter, list, another counter's file).
#include <QTemporaryDir>
#include <QtTest>

#include "cli/options.h"
#include "station/engine/serialformat.h"
#include "station/engine/serialnumbers.h"
#include "testdata.h"

namespace {
// Exercises the serial-number code directly, without a board. parseSerialFormat and
// parseSerialValue turn a format name and a spelled value into a number, spellSerialValue and
// serialBytes render it back, and patchSerial writes those bytes into an image at an offset. Step
// options are parsed from a command line and round-tripped through stepArguments and parseSteps.
// SerialNumbers, opened on a SerialSource, hands out numbers with take and keeps a state file, so
// a later open on that file continues; it refuses a list with repeats or a state written by a
// different counter. readFileBytes returns empty bytes when the file cannot be opened.
QByteArray readFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

// Slots without a _data partner run once; each _data slot feeds rows to the slot of the same name.
class SerialFormatTest : public QObject {
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void refused_data();
    void refused();
    void stepOptions_data();
    void stepOptions();
    void counterGoesOnAcrossRuns();
    void listUsedInOrderThenUsedUp();
    void stateOfAnotherCounterRefused();
};

void SerialFormatTest::formats_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("spelled");
    QTest::addColumn<QByteArray>("bytes");
    // An empty format name means u32le: 0x12345678 is read as hex, spelled back in decimal as
    // 305419896, and stored low byte first.
    QTest::newRow("u32le") << ""
                           << "0x12345678"
                           << "305419896" << QByteArray::fromHex("78563412");
    QTest::newRow("u32be") << "u32be"
                           << "305419896"
                           << "305419896" << QByteArray::fromHex("12345678");
    QTest::newRow("u16le") << "u16le"
                           << "65535"
                           << "65535" << QByteArray::fromHex("ffff");
    // Hex input 0x0102 is 258 in decimal, stored big-endian as 01 02.
    QTest::newRow("u16be") << "u16be"
                           << "0x0102"
                           << "258" << QByteArray::fromHex("0102");
    // The largest u64 value, 2^64-1, round-trips without loss.
    QTest::newRow("u64le") << "u64le"
                           << "18446744073709551615"
                           << "18446744073709551615" << QByteArray::fromHex("ffffffffffffffff");
    QTest::newRow("u64be") << "u64be"
                           << "1"
                           << "1" << QByteArray::fromHex("0000000000000001");
    // MAC input may mix cases. The spelled form is upper case with colons, and the bytes keep the
    // given order.
    QTest::newRow("mac48") << "mac48"
                           << "02:1a:ff:00:00:0B"
                           << "02:1A:FF:00:00:0B" << QByteArray::fromHex("021aff00000b");
    // ascii:8 stores eight decimal digits as their characters, with leading zeros kept.
    QTest::newRow("ascii") << "ascii:8"
                           << "00001234"
                           << "00001234" << QByteArray("00001234");
}

void SerialFormatTest::formats() {
    QFETCH(QString, format);
    QFETCH(QString, given);
    QFETCH(QString, spelled);
    QFETCH(QByteArray, bytes);
    QString error;
    const SerialFormat f = parseSerialFormat(format, &error);
    QVERIFY2(f.isValid(), qPrintable(error));
    quint64 value = 0;
    QVERIFY2(parseSerialValue(f, given, &value, &error), qPrintable(error));
    QCOMPARE(spellSerialValue(f, value), spelled);
    QCOMPARE(serialBytes(f, value), bytes);
    // The field lands at its offset and nowhere else; one byte further would not fit.
    QByteArray image(bytes.size() + 3, '\x5a');
    QVERIFY(patchSerial(image.data(), image.size(), 3, f, value));
    QCOMPARE(image, QByteArray(3, '\x5a') + bytes);
    // A field that would run past the end is refused, and serialFitProblem describes the same case
    // in words.
    QVERIFY(!patchSerial(image.data(), image.size(), 4, f, value));
    QVERIFY(!serialFitProblem(4, f, image.size()).isEmpty());
}

void SerialFormatTest::refused_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("error");
    QTest::newRow("u16 wide") << "u16le"
                              << "65536"
                              << "too wide";
    // 0x100000000 is 2^32 and 18446744073709551616 is 2^64, each one past its format's largest
    // value.
    QTest::newRow("u32 wide hex") << "u32be"
                                  << "0x100000000"
                                  << "too wide";
    QTest::newRow("u64 wide") << "u64le"
                              << "18446744073709551616"
                              << "too wide";
    // -1 is refused as not a value of the format rather than wrapped round.
    QTest::newRow("negative") << "u32le"
                              << "-1"
                              << "is not";
    QTest::newRow("mac short") << "mac48"
                               << "02:00:00:00:01"
                               << "is not";
    QTest::newRow("mac as number") << "mac48"
                                   << "1234"
                                   << "is not";
    // ascii:4 takes at most four characters, and only digits.
    QTest::newRow("ascii long") << "ascii:4"
                                << "12345"
                                << "digits";
    QTest::newRow("ascii letters") << "ascii:4"
                                   << "12a4"
                                   << "is not";
    // Unknown names and the ascii widths 0 and 20 fail while the format is parsed, before any
    // value is read.
    QTest::newRow("bad name") << "u24le"
                              << "1"
                              << "unknown serial format";
    QTest::newRow("ascii 0") << "ascii:0"
                             << "1"
                             << "unknown serial format";
    QTest::newRow("ascii 20") << "ascii:20"
                              << "1"
                              << "unknown serial format";
}

void SerialFormatTest::refused() {
    QFETCH(QString, format);
    QFETCH(QString, given);
    QFETCH(QString, error);
    QString problem;
    const SerialFormat f = parseSerialFormat(format, &problem);
    quint64 value = 0;
    // The row passes if either the format or the value is refused. Because of the short-circuit,
    // problem holds the format's message when the format fails, and the value's message otherwise.
    QVERIFY(!f.isValid() || !parseSerialValue(f, given, &value, &problem));
    QVERIFY2(problem.contains(error), qPrintable(problem));
}

void SerialFormatTest::stepOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // --serial-at accepts a hex offset, with its value as the next argument.
    QTest::newRow("single") << QStringList{"update-mcu", "fw.bin",         "--serial-at",
                                           "0x7F00",     "--serial-value", "12"}
                            << "";
    // The --name=value form, and options placed around the file argument, are accepted alike.
    QTest::newRow("forms") << QStringList{"update-flash",   "--serial-at=16",
                                          "spi.bin",        "--serial-format=mac48",
                                          "--serial-value", "02:00:00:00:00:01"}
                           << "";
    QTest::newRow("no value") << QStringList{"update-mcu", "fw.bin", "--serial-at", "0"}
                              << "--serial-at needs --serial-value";
    QTest::newRow("no offset") << QStringList{"update-mcu", "fw.bin", "--serial-value", "1"}
                               << "--serial-value needs --serial-at";
    QTest::newRow("not an image") << QStringList{"check-mcu", "fw.bin",         "--serial-at",
                                                 "0",         "--serial-value", "1"}
                                  << "--serial-at belongs to update-mcu and update-flash";
    // Steps are separated by +, and the serial options may sit on one step only.
    QTest::newRow("two steps")
        << QStringList{"update-mcu",   "a.bin", "--serial-at", "0", "--serial-value", "1", "+",
                       "update-flash", "b.bin", "--serial-at", "0", "--serial-value", "2"}
        << "only one step may carry --serial-at";
    QTest::newRow("wide") << QStringList{"update-mcu",      "fw.bin", "--serial-at",    "0",
                                         "--serial-format", "u16le",  "--serial-value", "70000"}
                          << "too wide for u16le";
    QTest::newRow("bad offset") << QStringList{"update-mcu", "fw.bin",         "--serial-at",
                                               "-4",         "--serial-value", "1"}
                                << "--serial-at wants a byte offset";
    // Two --port options mean more than one board, where one fixed value cannot apply.
    QTest::newRow("two ports") << QStringList{"--port",         "a",      "--port",      "b",
                                              "update-mcu",     "fw.bin", "--serial-at", "0",
                                              "--serial-value", "1"}
                               << "--serial-value is for one board";
}

// The single-board command line; the worker gets the same options back.
void SerialFormatTest::stepOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QString problem;
    const Options o = parseArguments(args, &problem);
    // A row with no expected error must parse with no problem at all, since contains("") alone
    // would accept any message.
    QVERIFY2(problem.contains(error) && (error.isEmpty() == problem.isEmpty()),
             qPrintable(problem));
    if (!error.isEmpty()) {
        return;
    }
    QString again;
    // stepArguments turns the parsed steps back into arguments. Parsing those again must give the
    // same serial offset, format and value on the first step.
    const QVector<Step> back = parseSteps(stepArguments(o.steps), &again);
    QVERIFY2(again.isEmpty(), qPrintable(again));
    QCOMPARE(back.first().serialAt, o.steps.first().serialAt);
    QCOMPARE(back.first().serialFormat, o.steps.first().serialFormat);
    QCOMPARE(back.first().serialValue, o.steps.first().serialValue);
}

// Each take is on the disk: a second run on the same state goes on after the last number
// taken, a third from another process's view too; the end is kept.
void SerialFormatTest::counterGoesOnAcrossRuns() {
    QTemporaryDir dir;
    SerialSource source;
    // Start, step and end are text spelled in the format, here six ASCII digits: 001000, 001005
    // and 001010 make three numbers.
    source.start = QStringLiteral("001000");
    source.step = QStringLiteral("5");
    source.end = QStringLiteral("001010");
    source.state = dir.filePath(QStringLiteral("n.serial"));
    QString error;
    const SerialFormat f = parseSerialFormat(QStringLiteral("ascii:6"), &error);
    QStringList got;
    {
        SerialNumbers first;
        QVERIFY2(first.open(source, f, QString(), &error), qPrintable(error));
        QCOMPARE(first.left(), qint64(3));
        got << first.take().spelled;
    }
    SerialNumbers second;
    QVERIFY2(second.open(source, f, QString(), &error), qPrintable(error));
    // next shows the coming number without taking it; the take below then returns it.
    QCOMPARE(second.next(), QStringLiteral("001005"));
    got << second.take().spelled << second.take().spelled;
    QCOMPARE(got, (QStringList{"001000", "001005", "001010"}));
    // Past the end, take fails with usedUp set and a fixed message, and left drops to 0.
    const SerialTake none = second.take();
    QVERIFY(!none.ok && none.usedUp);
    QCOMPARE(none.error, QStringLiteral("serial numbers used up"));
    QCOMPARE(second.left(), qint64(0));
    // The state records the kind, next as used-up, the last number as spelled, and how many
    // numbers were taken.
    const QByteArray state = readFileBytes(source.state);
    QVERIFY2(state.contains("kind counter\n") && state.contains("next used-up\n") &&
                 state.contains("last 001010\n") && state.contains("taken 3\n"),
             state.constData());
}

void SerialFormatTest::listUsedInOrderThenUsedUp() {
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("macs.txt"));
    // The comment line and the empty line are skipped, so two numbers remain, handed out in file
    // order rather than sorted.
    QVERIFY(writeFile(list, "# batch 7\n02:00:00:00:00:09\n\n02:00:00:00:00:03\n"));
    SerialSource source;
    source.list = list;
    QString error;
    const SerialFormat f = parseSerialFormat(QStringLiteral("mac48"), &error);
    SerialNumbers numbers;
    QVERIFY2(numbers.open(source, f, dir.filePath(QStringLiteral("r.serial")), &error),
             qPrintable(error));
    QCOMPARE(numbers.left(), qint64(2));
    QCOMPARE(numbers.take().spelled, QStringLiteral("02:00:00:00:00:09"));
    QCOMPARE(numbers.take().spelled, QStringLiteral("02:00:00:00:00:03"));
    QVERIFY(numbers.take().usedUp);
    // A list with a number twice is refused, naming both lines.
    QVERIFY(writeFile(list, "02:00:00:00:00:09\n02:00:00:00:00:03\n02:00:00:00:00:09\n"));
    SerialNumbers twice;
    // A fresh state path makes the refusal come from the list itself. The error names the repeat's
    // line and the line where the number first appeared, counting from 1.
    QVERIFY(!twice.open(source, f, dir.filePath(QStringLiteral("s.serial")), &error));
    QVERIFY2(error.contains("line 3") && error.contains("already on line 1"), qPrintable(error));
}

void SerialFormatTest::stateOfAnotherCounterRefused() {
    QTemporaryDir dir;
    SerialSource source;
    source.start = QStringLiteral("1");
    source.state = dir.filePath(QStringLiteral("n.serial"));
    QString error;
    // An empty format name gives the default u32le, as in formats.
    const SerialFormat f = parseSerialFormat(QString(), &error);
    SerialNumbers first;
    QVERIFY2(first.open(source, f, QString(), &error), qPrintable(error));
    QVERIFY(first.take().ok);
    // Only the start changes. Opening the same state file with it must fail, and the error quotes
    // both start settings.
    source.start = QStringLiteral("500");
    SerialNumbers other;
    QVERIFY(!other.open(source, f, QString(), &error));
    QVERIFY2(error.contains("belongs to another counter") && error.contains("start 1\n") &&
                 error.contains("start 500\n"),
             qPrintable(error));
    // The file is as the first station left it.
    QVERIFY(readFileBytes(source.state).contains("next 2\n"));
}

// QTEST_MAIN builds a main that creates a Qt application object before running the slots.
QTEST_MAIN(SerialFormatTest)
#include "tst_serialformat.moc"
