// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Step lists (STEP [+ STEP]...): parsing, the worker's arguments, the check against the chip,
// and the station's records file that keeps only whole lines.
#include <QTemporaryDir>
#include <QtTest>

#include "cli/options.h"
#include "link/chips.h"
#include "platform/appendfile.h"
#include "station/engine/recipe.h"
#include "station/engine/stationoptions.h"
#include "station/engine/stepplan.h"
#include "testdata.h"

// Each slot named with _data fills a table with QTest::addColumn and QTest::newRow, and QtTest
// then runs the slot of the same name once per row, with QFETCH reading that row's columns by
// name.
class StepsTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void workerArgumentsRoundTrip();
    void plan_data();
    void plan();
    void budgetGrowsWithTheFile();
    void recordsFileKeepsWholeLines();
    void usbId_data();
    void usbId();
    void expectCrc32_data();
    void expectCrc32();
};

// An error row expects an empty step list. A step's expected text is its name, a space and its
// file, then " E" for eraseWhole and " N" for nand. So a step with no file keeps the space:
// flash-mode with --nand gives "flash-mode  N", with two spaces, and run gives "run ".
void StepsTest::parse_data() {
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("names");  // with the file and flags: "update-flash spi.bin E"
    QTest::newRow("one") << QStringList{"update-mcu", "fw.bin"} << ""
                         << QStringList{"update-mcu fw.bin"};
    QTest::newRow("three") << QStringList{"flash-mode", "--nand",        "+", "update-flash",
                                          "spi.bin",    "--erase-whole", "+", "run"}
                           << "" << QStringList{"flash-mode  N", "update-flash spi.bin E", "run "};
    QTest::newRow("no command") << QStringList{} << "no command given" << QStringList{};
    // A "+" at either end, or two "+" in a row, leave an empty command between them and get one
    // message.
    QTest::newRow("trailing +") << QStringList{"run", "+"} << "\"+\" needs a command on either side"
                                << QStringList{};
    QTest::newRow("double +") << QStringList{"run", "+", "+", "run"}
                              << "\"+\" needs a command on either side" << QStringList{};
    QTest::newRow("unknown") << QStringList{"run", "+", "flash"} << "unknown command flash"
                             << QStringList{};
    QTest::newRow("no file") << QStringList{"update-mcu", "+", "run"} << "update-mcu needs a FILE"
                             << QStringList{};
    QTest::newRow("extra") << QStringList{"run", "fw.bin"} << "unexpected argument fw.bin"
                           << QStringList{};
    // A step flag after a command it does not belong to is refused, and the message names the
    // command it belongs to.
    QTest::newRow("flag elsewhere") << QStringList{"update-mcu", "--nand", "fw.bin"}
                                    << "--nand belongs to flash-mode" << QStringList{};
}

void StepsTest::parse() {
    QFETCH(QStringList, tokens);
    QFETCH(QString, error);
    QFETCH(QStringList, names);
    QString problem;
    // parseSteps reports a refusal through the pointer, and the expected-names column of every
    // refused row is empty.
    const QVector<Step> steps = parseSteps(tokens, &problem);
    QCOMPARE(problem, error);
    QStringList got;
    for (const Step& s : steps) {
        got << s.name + QLatin1Char(' ') + s.file + (s.eraseWhole ? QStringLiteral(" E") : "") +
                   (s.nand ? QStringLiteral(" N") : "");
    }
    QCOMPARE(got, names);
}

// What the station hands its worker parses back to the same steps, as does a whole command line.
void StepsTest::workerArgumentsRoundTrip() {
    QString error;
    const QStringList tokens{"flash-mode",    "--nand",  "+", "update-flash",
                             "--erase-whole", "a b.bin", "+", "run"};
    const QVector<Step> steps = parseSteps(tokens, &error);
    // The worker's command line is the worker flag, a port, "--" and then the tokens stepArguments
    // makes from the parsed steps.
    const Options o = parseArguments(
        QStringList{"--worker", "--port", "/dev/ttyACM0", "--"} + stepArguments(steps), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(o.steps.size(), 3);
    // The command is the first step's, and the global nand flag comes from that step's --nand. The
    // third step, run, does not carry it.
    QCOMPARE(o.command, Command::FlashMode);
    QVERIFY(o.nand && o.steps[0].nand && !o.steps[2].nand);
    // "a b.bin" keeps its space across stepArguments and parseArguments, so it stays one token.
    QCOMPARE(o.steps[1].file, QStringLiteral("a b.bin"));
    QVERIFY(o.steps[1].eraseWhole);
    const QStringList expected = QStringList{"--nand", "--"} + stepArguments(steps);
    // From its fourth entry on, workerArguments gives the global --nand, the separator and the
    // same step tokens that were fed in.
    QCOMPARE(workerArguments(o, QStringLiteral("/dev/ttyACM0")).mid(3), expected);
    // Global flags reach every step they belong to, and only those.
    const Options g =
        parseArguments({"--erase-whole", "update-mcu", "f", "+", "update-flash", "f"}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // A global --erase-whole before the first command reaches update-flash but not update-mcu.
    QVERIFY(!g.steps[0].eraseWhole && g.steps[1].eraseWhole);
    // A global --nand with no flash-mode step among the steps is refused with the same message as
    // a misplaced step flag.
    parseArguments({"--nand", "update-mcu", "f", "+", "run"}, &error);
    QCOMPARE(error, QStringLiteral("--nand belongs to flash-mode"));
}

// In this table boot is always 0 for the KV340A. For the KV5120 the messages pair boot 1 with its
// MCU-update boot and boot 2 with its flash boot. Steps are numbered from 1 in every message.
void StepsTest::plan_data() {
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<uint>("chip");
    QTest::addColumn<int>("boot");
    QTest::addColumn<QString>("problem");
    const uint a = kChipKV340A;
    const uint k = kChipKV5120;
    QTest::newRow("kv340a every command")
        << QStringList{"update-mcu",  "f", "+", "update-flash", "f", "+",
                       "check-flash", "f", "+", "run"}
        << a << 0 << "";
    QTest::newRow("kv340a flash-mode") << QStringList{"update-mcu", "f", "+", "flash-mode"} << a
                                       << 0 << "step 2 (flash-mode) is not offered for a KV340A";
    // Here flash-mode sits between update-mcu and the flash steps, and this order is accepted from
    // boot 1. The same two kinds of step with flash first are refused in the next row.
    QTest::newRow("kv5120 into flash boot")
        << QStringList{"update-mcu",   "f", "+", "flash-mode", "+",
                       "update-flash", "f", "+", "flash-info"}
        << k << 1 << "";
    QTest::newRow("kv5120 flash first")
        << QStringList{"update-flash", "f", "+", "flash-mode"} << k << 1
        << "step 1 (update-flash) is not offered for a KV5120 in its MCU-update boot";
    QTest::newRow("kv5120 mcu in flash boot")
        << QStringList{"flash-info", "+", "update-mcu", "f"} << k << 2
        << "step 2 (update-mcu) is not offered for a KV5120 in its flash boot";
    // A step after run is refused for any chip, here a KV340A.
    QTest::newRow("after run") << QStringList{"run", "+", "identify"} << a << 0
                               << "step 2 (identify) follows run, which leaves the boot loader";
}

void StepsTest::plan() {
    QFETCH(QStringList, tokens);
    QFETCH(uint, chip);
    QFETCH(int, boot);
    QFETCH(QString, problem);
    QString error;
    const QVector<Step> steps = parseSteps(tokens, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The name is used only in messages, and any chip value other than kChipKV5120 is shown as
    // KV340A.
    const QString name = chip == kChipKV5120 ? QStringLiteral("KV5120") : QStringLiteral("KV340A");
    // An empty problem means the plan is accepted.
    QCOMPARE(stepPlanProblem(steps, chip, boot, name), problem);
}

void StepsTest::budgetGrowsWithTheFile() {
    Step flash{Command::UpdateFlash, QStringLiteral("update-flash"), QStringLiteral("f"), false,
               false};
    Step run{Command::Run, QStringLiteral("run"), QString(), false, false};
    // 16 MiB on the 115200 line takes about 1456 s: the budget is well above it.
    QVERIFY(stepBudgetSeconds(flash, 16 * 1024 * 1024) > 3 * 1456);
    // Even with no file, a flash step gets more time than run, and run never gets less than a
    // minute.
    QVERIFY(stepBudgetSeconds(flash, 0) > stepBudgetSeconds(run, 0));
    QVERIFY(stepBudgetSeconds(run, 0) >= 60);
}

// A line cut short (a power cut mid-write) goes when the file is opened again, so the next
// record starts a line of its own; appends add whole lines only.
void StepsTest::recordsFileKeepsWholeLines() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("boards.jsonl"));
    // The file starts with one whole line and a second line cut off with no newline.
    QVERIFY(writeFile(path, "{\"a\":1}\n{\"b\":"));
    AppendFile file;
    QString error;
    QVERIFY2(file.open(path, &error), qPrintable(error));
    QVERIFY2(file.append("{\"c\":3}\n", &error), qPrintable(error));
    file.close();
    QFile check(path);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("{\"a\":1}\n{\"c\":3}\n"));
    // With no newline at all, the open keeps nothing of the old text, and the file ends up as just
    // the appended "x\n".
    QVERIFY(writeFile(path, "no newline at all"));
    QVERIFY(file.open(path, &error));
    QVERIFY(file.append("x\n", &error));
    // The same object opens other paths with no close in between. A missing file is created, but a
    // missing folder is not, and that error names the path.
    QVERIFY(file.open(dir.filePath(QStringLiteral("new.jsonl")), &error));  // made when missing
    QVERIFY(!file.open(dir.filePath(QStringLiteral("no/such/dir.jsonl")), &error));
    QVERIFY(error.contains(QLatin1String("no/such/dir.jsonl")));
    // check is closed and opened again so that readAll reads the rewritten file from its start.
    check.close();
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("x\n"));
}

// Only four hex digits, a colon and four hex digits are taken, folded to lower case. Anything more
// or less, another separator, a 0x prefix, a leading space or an empty text is refused.
void StepsTest::usbId_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed");  // "vid:pid" in lower case; empty: refused
    QTest::newRow("plain") << "1fc9:0083"
                           << "1fc9:0083";
    QTest::newRow("upper") << "1FC9:00A3"
                           << "1fc9:00a3";
    QTest::newRow("short pid") << "1fc9:83"
                               << "";
    QTest::newRow("long vid") << "01fc9:0083"
                              << "";
    QTest::newRow("dash") << "1fc9-0083"
                          << "";
    QTest::newRow("not hex") << "1fg9:0083"
                             << "";
    QTest::newRow("0x") << "0x1fc9:0x0083"
                        << "";
    QTest::newRow("space") << " 1fc9:0083"
                           << "";
    QTest::newRow("empty") << ""
                           << "";
}

// One reading of a USB ID for the command line's --usb, the recipe's "usb" and the window.
void StepsTest::usbId() {
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    QString vid;
    QString pid;
    const bool ok = parseUsbId(text, &vid, &pid);
    QCOMPARE(ok, !parsed.isEmpty());
    if (ok) {
        QCOMPARE(vid + QLatin1Char(':') + pid, parsed);
    }
    QString error;
    // --usb on the station's command line fails exactly when parseUsbId does. Its message is
    // checked only for non-empty texts.
    const StationOptions o = parseStationArguments({"--usb", text, "run"}, &error);
    QCOMPARE(error.isEmpty(), ok);
    if (ok) {
        QCOMPARE(o.vid + QLatin1Char(':') + o.pid, parsed);
    } else if (!text.isEmpty()) {
        QCOMPARE(error, QStringLiteral("--usb wants VVVV:PPPP in hex, such as 1fc9:0083"));
    }
    Recipe r;
    // The text is spliced into the JSON unescaped. None of the texts here holds a quote or a
    // backslash, so the document stays valid JSON.
    const QByteArray json =
        "{\"format\": \"kvzazo-station-recipe\", \"version\": 1, "
        "\"steps\": [{\"command\": \"run\"}], \"usb\": \"" +
        text.toUtf8() + "\"}";
    // error still holds the station-arguments message on refused rows, so it is cleared before the
    // recipe is read.
    error.clear();
    // An empty "usb" is no USB ID: every port, as without one.
    QCOMPARE(recipeFromJson(json, QDir::tempPath(), &r, &error), ok || text.isEmpty());
}

void StepsTest::expectCrc32_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("crcs");
    // Two CRCs match the two steps that take a file, update-mcu and check-flash, while run takes
    // none. Mixed case comes back in lower case, and 00000000 is accepted like any other value.
    QTest::newRow("one per file") << QStringList{"--expect-crc32",
                                                 "0A1b2C3d",
                                                 "--expect-crc32",
                                                 "00000000",
                                                 "--",
                                                 "update-mcu",
                                                 "f",
                                                 "+",
                                                 "run",
                                                 "+",
                                                 "check-flash",
                                                 "g"}
                                  << "" << QStringList{"0a1b2c3d", "00000000"};
    // One CRC for two file steps is refused.
    QTest::newRow("too few") << QStringList{"--expect-crc32", "0a1b2c3d", "--",
                                            "update-mcu",     "f",        "+",
                                            "check-flash",    "g"}
                             << "--expect-crc32 is given once per step with a file"
                             << QStringList{};
    // Seven digits are refused for their length, even with no "--" before the command.
    QTest::newRow("not hex") << QStringList{"--expect-crc32", "0a1b2c3", "update-mcu", "f"}
                             << "--expect-crc32 wants eight hex digits" << QStringList{};
}

// The worker's CRC-32s: eight hex digits each, one per step that takes a file.
void StepsTest::expectCrc32() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QStringList, crcs);
    QString got;
    const Options o = parseArguments(QStringList{"--worker", "--port", "p"} + args, &got);
    QCOMPARE(got, error);
    // The CRC list is compared only when parsing succeeded.
    if (error.isEmpty()) {
        QCOMPARE(o.expectCrc32, crcs);
    }
}

// QTEST_MAIN builds the application object and runs every private slot. The moc include supplies
// the Q_OBJECT code of a class declared in this .cpp file.
QTEST_MAIN(StepsTest)
#include "tst_steps.moc"
