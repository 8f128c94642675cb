// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-cli end to end against kvsim: every command, bad input, frames as the window's,
// several boards at once, JSON Lines, Ctrl-C.
#include <signal.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "clirun.h"
#include "flash/loaderfile.h"
#include "simrig.h"

namespace {
using namespace clirun;
// The operator's config.ini: its boxes must not leak into a command, nor may the file change.
const QByteArray kConfig = "EWHOLE:1\nNFLASH:1\n/elsewhere/mcu.bin\n/elsewhere/flash.bin\n";

// A frame with the handshake's time-derived bytes (challenge and request check) blanked.
QByteArray timeless(QByteArray frame) {
    // Only frames starting with 'K' are treated as handshakes. replace(4, 8, …) sets the eight
    // bytes from offset 4 to zero, so two runs' frames compare equal. Any other frame, and an
    // empty one, is returned unchanged.
    if (!frame.isEmpty() && frame[0] == 'K') {
        frame.replace(4, 8, QByteArray(8, '\0'));
    }
    return frame;
}

QByteArray kv340Container(const QByteArray& image) {
    // The CRC is appended after the image, least significant byte first. A CRC of 0x11223344 adds
    // the bytes 44 33 22 11, so the file is image.size() + 4 bytes long.
    const uint32_t crc = crcOf(image);
    QByteArray file = image;
    for (int i = 0; i < 4; ++i) {
        file.append(char(crc >> (8 * i)));
    }
    return file;
}
}  // namespace

class CliTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void helpAndVersion();
    void ports();
    void commands_data();
    void commands();
    void mcuUpdateThenCheck();
    void badInput_data();
    void badInput();
    void framesAsWindow_data();
    void framesAsWindow();
    void threeBoards();
    void boardsSummary();
    void deadWorker();
    void ctrlC_data();
    void ctrlC();
    void flashIniSearch_data();
    void flashIniSearch();

private:
    QTemporaryDir xdg_;  // no per-user folder and no installed Flash.ini unless a test makes one
};

void CliTest::initTestCase() {
    // As in the window tests: closing the window in framesAsWindow's rig must not end the event
    // loop for the remaining functions.
    QApplication::setQuitOnLastWindowClosed(false);
    qputenv(kSimLoadersVariable, "1");  // every board here is kvsim: the placeholder loaders
    // The machine's own ~/.config/kvzazo or installed Flash.ini must not reach the commands.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg_.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(xdg_.filePath(QStringLiteral("share"))));
}

void CliTest::helpAndVersion() {
    QTemporaryDir dir;
    // Each run starts in an empty temporary directory, with no config.ini or Flash.ini around.
    const CliRun version = runCli({"--version"}, dir.path());
    QCOMPARE(version.code, 0);
    // KVZAZO_VERSION is a string literal joined at compile time, so the expected first line
    // follows the build's own version.
    QVERIFY(version.out.startsWith(QStringLiteral("kvzazo-cli " KVZAZO_VERSION "\n")));
    const CliRun help = runCli({"--help"}, dir.path());
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.startsWith(QLatin1String("Usage: kvzazo-cli [OPTION]... COMMAND [FILE]")));
    // Each keyword only has to appear somewhere in the help. 130 is the exit status that ctrlC
    // expects from an interrupted run.
    for (const char* word :
         {"Commands:", "Options:", "Exit status:", "ports", "identify", "update-mcu FILE",
          "check-mcu FILE", "update-flash FILE", "check-flash FILE", "flash-info", "flash-mode",
          "run", "--port PATH", "--json", "--log FILE", "--quiet", "130"}) {
        QVERIFY2(help.out.contains(QLatin1String(word)), word);
    }
    // Help goes to stdout only; stderr must stay empty.
    QVERIFY(help.err.isEmpty());
}

// The list as the window builds it; the exit code says whether the board's port is there.
void CliTest::ports() {
    QTemporaryDir dir;
    const CliRun text = runCli({"ports"}, dir.path());
    // For the text form only a normal exit is required here; its code is compared with the JSON
    // run's code at the end.
    QVERIFY(text.normalExit);
    QVERIFY(text.out.contains(QLatin1String("PORT")));
    QVERIFY(text.out.contains(QLatin1String("VID")));
    const CliRun json = runCli({"ports", "--json"}, dir.path());
    const QList<QJsonObject> objects = jsonLines(json.out);
    QVERIFY(!objects.isEmpty());
    bool board = false;
    // mid(0, size - 1) leaves out the last object, which must be the result event.
    for (const QJsonObject& o : objects.mid(0, objects.size() - 1)) {
        if (o.value("event").toString() == QLatin1String("port")) {
            QVERIFY(o.contains("vid") && o.contains("pid") && o.contains("serial"));
            // board becomes true as soon as any listed port carries a true board field.
            board = board || o.value("board").toBool();
        }
    }
    QCOMPARE(objects.last().value("event").toString(), QStringLiteral("result"));
    // No simulator runs here, so the ports found depend on the machine. The expected code is
    // therefore taken from the output: 0 when a board was flagged, 3 when none was.
    QCOMPARE(json.code, board ? 0 : 3);
    QCOMPARE(text.code, json.code);
}

void CliTest::commands_data() {
    QTest::addColumn<QStringList>("simArgs");  // @IMAGE: the image file
    QTest::addColumn<QStringList>("args");     // command line before --port; @IMAGE likewise
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("flashIni");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("out");  // "!text": not on stdout
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<QString>("written");  // "mcu", "ext" or empty
    QTest::addColumn<QStringList>("state");
    QTest::addColumn<bool>("onlyIdentified");  // the board got the identification frames only

    const QStringList kv340a{"--chip", "KV340A"};
    const QStringList kv340b{"--chip", "KV340B"};
    const QStringList kv5120mcu{"--chip", "KV5120"};
    const QStringList kv5120flash{"--chip", "KV5120", "--kv5120-boot", "flash"};
    // Read from the installed Flash.ini. An empty array here would make the table-based rows fail,
    // not skip.
    const QByteArray table = shippedTable();
    // 5000 bytes, which the progress line shows as 4.9 KiB (5000 / 1024 ≈ 4.88).
    const QByteArray small = patternImage(5000, 1);
    const QStringList update{"update-mcu", "@IMAGE"};

    // onlyIdentified is true, so commands() checks that every frame this board got starts with
    // 'K'.
    QTest::newRow("identify KV340A")
        << kv340a << QStringList{"identify"} << QByteArray() << QByteArray() << 0
        << QStringList{"KV340A Boot_Version:20190521", "chip: KV340A (0x1971340a)",
                       "boot version: 20190521", "boot type: 1", "result: ok, exit 0, chip KV340A"}
        << QStringList() << "" << QStringList() << true;
    QTest::newRow("identify KV5120 flash boot")
        << kv5120flash << QStringList{"identify"} << QByteArray() << QByteArray() << 0
        << QStringList{"chip: KV5120", "boot mode: 2 (flash boot)"} << QStringList() << ""
        << QStringList() << true;
    // With no board answering, the run ends with exit 3, and both the timeout and the no-chip
    // message go to stderr.
    QTest::newRow("identify silent")
        << QStringList{"--silent"} << QStringList{"identify"} << QByteArray() << QByteArray() << 3
        << QStringList{"result: FAILED, exit 3"}
        << QStringList{"error: Time over!", "error: no chip answered the handshake"} << ""
        << QStringList() << true;
    // The update runs to the end, and the simulator's MCU flash must then start with the 5000
    // image bytes (written = "mcu").
    QTest::newRow("update-mcu") << kv340a << update << small << QByteArray() << 0
                                << QStringList{"Erase flash OK...", "Program flash..",
                                               "progress 100% 4.9 KiB/4.9 KiB",
                                               "Check CRC is OK...", "Update MCU is OK!!!!!!"}
                                << QStringList() << "mcu" << QStringList{"mcu_blocks=3"} << false;
    // The board refuses the erase, so nothing is programmed (mcu_blocks=0). written is empty, so
    // flash contents are not compared.
    QTest::newRow("update-mcu erase refused")
        << kv340a + QStringList{"--refuse", "L"} << update << small << QByteArray() << 1
        << QStringList{"Erase flash NG!!!", "Update MCU is fail....."} << QStringList() << ""
        << QStringList{"mcu_blocks=0"} << false;
    // The image is written in full but the board answers with a wrong CRC. written is "mcu", so
    // the flash must hold the image even though the run exits 1.
    QTest::newRow("update-mcu wrong CRC")
        << kv340b + QStringList{"--wrong-crc"} << update << small << QByteArray() << 1
        << QStringList{"Check CRC is NG...", "Update MCU is fail....."} << QStringList() << "mcu"
        << QStringList() << false;
    // Exit 2 with only handshake frames sent: this size is refused after the chip has been
    // identified, unlike badInput's 393217 bytes, which no frame precedes.
    QTest::newRow("update-mcu too large")
        << kv340a << update << patternImage(59393) << QByteArray() << 2
        << QStringList{"Update MCU is fail....."}
        << QStringList{"error: This file is over than mcu to update!"} << "" << QStringList()
        << true;
    // Answers the identification, then nothing: the operation's own handshake times out.
    QTest::newRow("check-mcu silent after identify")
        << kv340a + QStringList{"--silent-after", "1"} << QStringList{"check-mcu", "@IMAGE"}
        << small << QByteArray() << 1 << QStringList{"result: FAILED, exit 1"}
        << QStringList{"error: Time over!", "error: Fail to Connect a KV340 device"} << ""
        << QStringList() << false;
    // Nothing was written to this board before the check, so the CRC comparison reports NG and the
    // run exits 1.
    QTest::newRow("check-mcu erased")
        << kv340b << QStringList{"check-mcu", "@IMAGE"} << small << QByteArray() << 1
        << QStringList{"Check MCU CRC is NG..."} << QStringList() << "" << QStringList() << false;
    // config.ini checks "Erase whole flash": without --erase-whole nothing is erased.
    QTest::newRow("update-flash") << kv5120flash << QStringList{"update-flash", "@IMAGE"} << small
                                  << table << 0
                                  << QStringList{"Start to update flash ...",
                                                 "progress 100% 4.9 KiB/4.9 KiB",
                                                 "Check flash CRC pass.",
                                                 "Update flash is OK!!!!!!",
                                                 "!Start to erase flash ..."}
                                  << QStringList() << "ext"
                                  << QStringList{"ext_erase_count=0", "last_go=0x00018000"}
                                  << false;
    // --erase-whole on a KV340B brings exactly one whole-chip erase before a 40000-byte image is
    // written to the external flash.
    QTest::newRow("update-flash erase-whole")
        << kv340b << QStringList{"update-flash", "--erase-whole", "@IMAGE"}
        << patternImage(40000, 2) << table << 0
        << QStringList{"Erase_whole_Flash ok", "Update flash is OK!!!!!!"} << QStringList() << "ext"
        << QStringList{"ext_erase_count=1"} << false;
    // The only part in this table has an ID other than the simulated flash's 0xef4018, so no block
    // is written and the run exits 1.
    QTest::newRow("update-flash part unknown")
        << kv5120flash << QStringList{"update-flash", "@IMAGE"} << small
        << QByteArray("0x123456,256,65536,OTHER,\n") << 1
        << QStringList{"Update flash is fail....."} << QStringList() << ""
        << QStringList{"ext_blocks=0"} << false;
    // Without any Flash.ini the input is refused before the port is even opened.
    QTest::newRow("update-flash no Flash.ini")
        << kv5120flash << QStringList{"update-flash", "@IMAGE"} << small << QByteArray() << 2
        << QStringList{"!Update flash is fail....."} << QStringList{"error: no Flash.ini"} << ""
        << QStringList{"frames=0"} << false;
    // The ID matches the simulated flash, but the part entry is too small for the 5000-byte image.
    // The run stops with exit 2 before any block is written.
    QTest::newRow("update-flash over the part")
        << kv5120flash << QStringList{"update-flash", "@IMAGE"} << small
        << QByteArray("0xef4018,1,4096,TINY,\n") << 2 << QStringList{"Update flash is fail....."}
        << QStringList{"error: The file is over than the flash ic's size"} << ""
        << QStringList{"ext_blocks=0"} << false;
    // The simulator starts with the image as its external flash content, so the check passes. The
    // next row adds --wrong-crc to the same setup to make it fail.
    QTest::newRow("check-flash") << kv5120flash + QStringList{"--ext-image", "@IMAGE"}
                                 << QStringList{"check-flash", "@IMAGE"} << small << QByteArray()
                                 << 0 << QStringList{"Check flash CRC pass."} << QStringList() << ""
                                 << QStringList() << false;
    QTest::newRow("check-flash wrong CRC")
        << kv5120flash + QStringList{"--ext-image", "@IMAGE", "--wrong-crc"}
        << QStringList{"check-flash", "@IMAGE"} << small << QByteArray() << 1
        << QStringList{"Check flash CRC fail,return CRC Value: 0x"} << QStringList() << ""
        << QStringList() << false;
    // The board refuses the CRC request, and the run exits 1 with the error text on stdout.
    QTest::newRow("check-flash refused")
        << kv5120flash + QStringList{"--refuse", "n"} << QStringList{"check-flash", "@IMAGE"}
        << small << QByteArray() << 1 << QStringList{"Get flash crc,and return error command"}
        << QStringList() << "" << QStringList() << false;
    // The flash answered; its part is not in the table.
    QTest::newRow("flash-info part unknown")
        << kv340b << QStringList{"flash-info"} << QByteArray() << QByteArray() << 0
        << QStringList{"flash id: 0xef4018", "flash part: not in Flash.ini", "!flash size:"}
        << QStringList() << "" << QStringList() << false;
    // With the shipped table the part is found, and the size is printed in bytes.
    QTest::newRow("flash-info") << kv340b << QStringList{"flash-info"} << QByteArray() << table << 0
                                << QStringList{"flash id: 0xef4018", "flash size: 16777216",
                                               "flash name: W25Q128JV"}
                                << QStringList() << "" << QStringList() << false;
    // The board refuses the ID request, so the run exits 1 even though a table is present.
    QTest::newRow("flash-info refused")
        << kv340b + QStringList{"--refuse", "m"} << QStringList{"flash-info"} << QByteArray()
        << table << 1 << QStringList{"Get flash id,and return error command"} << QStringList() << ""
        << QStringList() << false;
    // config.ini checks "KV5120 NandFlash": without --nand the NOR loader goes.
    QTest::newRow("flash-mode") << kv5120mcu << QStringList{"flash-mode"} << QByteArray()
                                << QByteArray() << 0
                                << QStringList{"Download zazo norflash code", "progress 100%",
                                               "boot mode: 2 (flash boot)"}
                                << QStringList() << ""
                                << QStringList{"loader_words=1224", "boot_mode=2"} << false;
    // --nand picks the NAND loader: the board counts 1208 loader words here, against 1224 for the
    // NOR loader in the row above.
    QTest::newRow("flash-mode nand")
        << kv5120mcu << QStringList{"flash-mode", "--nand"} << QByteArray() << QByteArray() << 0
        << QStringList{"Download zazo nandflash code"} << QStringList() << ""
        << QStringList{"loader_words=1208"} << false;
    // Every loader frame refused: the chip stays in its MCU-update boot.
    QTest::newRow("flash-mode loader refused")
        << kv5120mcu + QStringList{"--refuse", "I"} << QStringList{"flash-mode"} << QByteArray()
        << QByteArray() << 1 << QStringList{"Download zazo norflash code", "result: FAILED, exit 1"}
        << QStringList{"error: the KV5120 did not come up in its flash boot"} << ""
        << QStringList{"loader_words=0", "boot_mode=1"} << false;
    // flash-mode is refused on a KV340A with exit 2, once identification has shown the chip.
    QTest::newRow("flash-mode not a KV5120")
        << kv340a << QStringList{"flash-mode"} << QByteArray() << QByteArray() << 2 << QStringList()
        << QStringList{"error: \"KV5120 enter flash mode\" is not offered"} << "" << QStringList()
        << true;
    QTest::newRow("run") << kv340a << QStringList{"run"} << QByteArray() << QByteArray() << 0
                         << QStringList{"result: ok"} << QStringList() << ""
                         << QStringList{"last_go=0x08008000"} << false;
    // --boot-kind makes the board report an update boot. run refuses it with exit 1 and sends no
    // go (go_count=0).
    QTest::newRow("run update boot")
        << kv340a + QStringList{"--boot-kind", "0xEEBA0020"} << QStringList{"run"} << QByteArray()
        << QByteArray() << 1 << QStringList()
        << QStringList{"error: Connect to a boot update device,error to run"} << ""
        << QStringList{"go_count=0"} << false;
}

// For each row: write config.ini, the image and Flash.ini into a fresh directory, start the
// simulator, and run the CLI on its port. Then compare the exit code, output, config.ini, flash
// contents, simulator state and frames.
void CliTest::commands() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, flashIni);
    QFETCH(int, code);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QString, written);
    QFETCH(QStringList, state);
    QFETCH(bool, onlyIdentified);

    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    // Every box is checked and both paths point elsewhere, so the row's outcome shows that none of
    // this reached the command. The file is compared byte for byte at the end.
    QVERIFY(writeFile(dir.filePath("config.ini"), kConfig));
    // isNull and not isEmpty: a row with QByteArray() writes no file, while QByteArray("") would
    // still create an empty one.
    if (!image.isNull()) {
        QVERIFY(writeFile(imagePath, image));
    }
    if (!flashIni.isNull()) {
        QVERIFY(writeFile(dir.filePath("Flash.ini"), flashIni));
    }
    // Both lists get the same absolute path, so the simulator and the CLI name the same image.
    simArgs.replaceInStrings(QStringLiteral("@IMAGE"), imagePath);
    args.replaceInStrings(QStringLiteral("@IMAGE"), imagePath);
    SimProcess sim;
    QVERIFY2(sim.start(simArgs), qPrintable(sim.errorString()));

    // --port always comes after the row's own arguments.
    const CliRun run = runCli(args + QStringList{"--port", sim.portPath()}, dir.path());

    QVERIFY(run.normalExit);
    QCOMPARE(run.code, code);
    // Words are checked as substrings, so a row can give just a prefix, such as "progress 100%" or
    // "return CRC Value: 0x".
    for (const QString& word : out) {
        if (word.startsWith(QLatin1Char('!'))) {
            QVERIFY2(!run.out.contains(word.mid(1)), qPrintable(run.out));
        } else {
            QVERIFY2(run.out.contains(word),
                     qPrintable(word + QStringLiteral(" not in:\n") + run.out));
        }
    }
    for (const QString& word : err) {
        QVERIFY2(run.err.contains(word), qPrintable(word + QStringLiteral(" not in:\n") + run.err));
    }
    // Stderr must be empty only on a clean success with no expected errors. Otherwise it may hold
    // more than the listed words.
    if (err.isEmpty() && code == 0) {
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    }
    QCOMPARE(readAll(dir.filePath("config.ini")), kConfig);

    QVERIFY(sim.stop());
    if (written == QLatin1String("mcu")) {
        // Only the first image.size() bytes of MCU flash are compared, while the external flash
        // must equal the image with nothing after it.
        QCOMPARE(sim.mcuFlash().left(image.size()), image);
    } else if (written == QLatin1String("ext")) {
        QCOMPARE(sim.extFlash(), image);
    }
    const QMap<QString, QString> simState = sim.state();
    for (const QString& pair : state) {
        // Each pair is split on '=' into key and expected value. Values are compared as strings,
        // so "0x00018000" must match the simulator's own formatting exactly.
        const QStringList kv = pair.split(QLatin1Char('='));
        QCOMPARE(simState.value(kv[0]), kv[1]);
    }
    // Every frame must start with 'K'; a run that sent no frame at all also passes.
    if (onlyIdentified) {
        for (const QByteArray& frame : sim.frames()) {
            QCOMPARE(frame.left(1), QByteArray("K"));
        }
    }
}

// A KV340 container written, then checked against itself and against another image.
void CliTest::mcuUpdateThenCheck() {
    QTemporaryDir dir;
    const QByteArray image = patternImage(9000, 5);
    // The container holds 9000 image bytes followed by their 4-byte CRC, 9004 bytes in all.
    QVERIFY(writeFile(dir.filePath("fw.KV340A"), kv340Container(image)));
    QVERIFY(writeFile(dir.filePath("other.bin"), patternImage(9000, 6)));
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", "KV340A"}), qPrintable(sim.errorString()));
    const QStringList port{"--port", sim.portPath()};

    // All three runs use the same simulator, so the checks see what update-mcu left in its flash.
    QCOMPARE(runCli(QStringList{"update-mcu", "fw.KV340A"} + port, dir.path()).code, 0);
    const CliRun same = runCli(QStringList{"check-mcu", "fw.KV340A"} + port, dir.path());
    QCOMPARE(same.code, 0);
    QVERIFY(same.out.contains(QLatin1String("Check MCU CRC is OK...")));
    const CliRun other =
        runCli(QStringList{"check-mcu", "other.bin", "--quiet"} + port, dir.path());
    QCOMPARE(other.code, 1);
    // Quiet: the final result, after the last lines of the step that failed.
    const QStringList quiet = other.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Here --quiet leaves four non-empty lines: the third is the NG line of the failed step, and
    // the fourth is the result.
    QCOMPARE(quiet.size(), 4);
    QCOMPARE(quiet[2], QStringLiteral("Check MCU CRC is NG..."));
    // The result line goes on after the chip name, so only its start is fixed.
    QVERIFY(quiet[3].startsWith(QLatin1String("result: FAILED, exit 1, chip KV340A, ")));

    QVERIFY(sim.stop());
    // The failed check with other.bin left the flash as update-mcu wrote it.
    QCOMPARE(sim.mcuFlash().left(image.size()), image);
}

void CliTest::badInput_data() {
    QTest::addColumn<QStringList>("args");  // @PORT: the simulator's port
    QTest::addColumn<QString>("fileName");  // written into the working directory
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");

    // @PORT is replaced with the simulator's port in badInput(); rows without it never name the
    // simulator.
    const QStringList port{"--port", "@PORT"};
    QTest::newRow("unknown command")
        << QStringList{"frobnicate"} << "" << QByteArray() << 2 << "unknown command frobnicate";
    QTest::newRow("unknown option")
        << QStringList{"--speed", "9", "identify"} << "" << QByteArray() << 2 << "unknown option";
    QTest::newRow("no command") << port << "" << QByteArray() << 2 << "no command given";
    QTest::newRow("no file") << QStringList{"update-mcu"} + port << "" << QByteArray() << 2
                             << "update-mcu needs a FILE";
    QTest::newRow("extra argument") << QStringList{"identify", "x.bin"} + port << "" << QByteArray()
                                    << 2 << "unexpected argument x.bin";
    QTest::newRow("option of another command")
        << QStringList{"update-mcu", "f.bin", "--erase-whole"} + port << "f.bin"
        << patternImage(100) << 2 << "--erase-whole belongs to update-flash";
    // port + port names the same simulator port twice.
    QTest::newRow("same port twice")
        << QStringList{"identify"} + port + port << "" << QByteArray() << 2 << "given twice";
    QTest::newRow("missing file") << QStringList{"update-flash", "nope.bin"} + port << ""
                                  << QByteArray() << 2 << "nope.bin: no such file";
    QTest::newRow("directory") << QStringList{"update-mcu", "."} + port << "" << QByteArray() << 2
                               << "is a directory";
    // An empty but non-null array: writeFile still creates the file, with zero length.
    QTest::newRow("empty file") << QStringList{"update-flash", "f.bin"} + port << "f.bin"
                                << QByteArray("") << 2 << "the file is empty";
    QTest::newRow("not a container")
        << QStringList{"update-mcu", "f.KV340B"} + port << "f.KV340B" << patternImage(3000) << 2
        << "error: This isn't a KV340A/B's file";
    QTest::newRow("too large for every chip")
        << QStringList{"update-mcu", "f.bin"} + port << "f.bin" << patternImage(393217) << 2
        << "error: This file is over than mcu to update!";
    // Seven bytes, one short of the 8 named in the row.
    QTest::newRow("image under 8 bytes")
        << QStringList{"check-mcu", "f.bin"} + port << "f.bin" << QByteArray("1234567") << 2
        << "error: There aren't any datas to update!";
    // The log's directory does not exist, so the run is refused before any port is opened.
    QTest::newRow("log not writable")
        << QStringList{"identify", "--log", "/nonexistent/dir/run.log"} + port << "" << QByteArray()
        << 2 << "cannot write the log file /nonexistent/dir/run.log";
    // Exit 3, the same code as a board that does not answer, not the input-error code 2.
    QTest::newRow("no such port") << QStringList{"identify", "--port", "/dev/kvzazo-none"} << ""
                                  << QByteArray() << 3 << "/dev/kvzazo-none: no such port";
    // With /dev/null as a second port, the missing file is still refused with exit 2, and the
    // simulator sees no frame.
    QTest::newRow("several boards, missing file")
        << QStringList{"update-mcu", "nope.bin", "--port", "/dev/null"} + port << "" << QByteArray()
        << 2 << "nope.bin: no such file";
}

// Refused before the port is touched: a clear message, a code, and not one frame sent.
void CliTest::badInput() {
    QFETCH(QStringList, args);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(QString, err);
    QTemporaryDir dir;
    if (!fileName.isEmpty()) {
        QVERIFY(writeFile(dir.filePath(fileName), bytes));
    }
    SimProcess sim;
    // A KV340B simulator is started even for rows that never name @PORT, so frames() can show that
    // no frame was sent.
    QVERIFY2(sim.start({"--chip", "KV340B"}), qPrintable(sim.errorString()));
    args.replaceInStrings(QStringLiteral("@PORT"), sim.portPath());

    const CliRun run = runCli(args, dir.path());

    QVERIFY(run.normalExit);
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(err), qPrintable(run.err));
    QVERIFY(sim.stop());
    // The core of the test: whatever the error, the board received nothing.
    QCOMPARE(sim.frames().size(), 0);
}

void CliTest::framesAsWindow_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("length");
    QTest::newRow("Update MCU, KV340B") << QStringList{"--chip", "KV340B"} << "update-mcu" << 70000;
    QTest::newRow("Update MCU, KV5120") << QStringList{"--chip", "KV5120"} << "update-mcu" << 5000;
    QTest::newRow("Update Flash, KV5120")
        << QStringList{"--chip", "KV5120", "--kv5120-boot", "flash"} << "update-flash" << 5000;
    QTest::newRow("Update Flash, KV340B")
        << QStringList{"--chip", "KV340B"} << "update-flash" << 70000;
}

// The same frames reach the board from the window's button and from the command line.
void CliTest::framesAsWindow() {
    QFETCH(QStringList, simArgs);
    QFETCH(QString, command);
    QFETCH(int, length);
    const QByteArray image = patternImage(length, 9);
    const bool mcu = command == QLatin1String("update-mcu");

    QList<QByteArray> windowFrames;
    {
        // The window runs first, in its own scope, so its rig and simulator are gone before the
        // CLI's simulator starts.
        SimRig rig;
        rig.writeFlashIni(shippedTable());
        QVERIFY(rig.startIdentified(simArgs));
        if (mcu) {
            rig.setMcuImage(QStringLiteral("image.bin"), image);
            rig.ui()->pushButton_UpdateMCU->click();
        } else {
            rig.setFlashImage(image);
            rig.ui()->pushButton_UpdateFlash->click();
        }
        QVERIFY(rig.sim.stop());
        // The frames are copied out before the rig is destroyed at the end of the scope.
        windowFrames = rig.sim.frames();
    }

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("Flash.ini"), shippedTable()));
    QVERIFY(writeFile(dir.filePath("image.bin"), image));
    SimProcess sim;
    QVERIFY2(sim.start(simArgs), qPrintable(sim.errorString()));
    const CliRun run = runCli({command, "image.bin", "--port", sim.portPath()}, dir.path());
    QCOMPARE(run.code, 0);
    QVERIFY(sim.stop());
    const QList<QByteArray> cliFrames = sim.frames();

    // The frame counts must match first, so the loop below never indexes past either list.
    QCOMPARE(cliFrames.size(), windowFrames.size());
    for (int i = 0; i < cliFrames.size(); ++i) {
        // Compared as hex after timeless(), so a mismatch shows readable bytes and the handshake's
        // time-derived bytes do not count.
        QCOMPARE(timeless(cliFrames[i]).toHex(), timeless(windowFrames[i]).toHex());
    }
    // MCU flash is compared over the image's length only, and external flash in full.
    QCOMPARE(mcu ? sim.mcuFlash().left(length) : sim.extFlash(), image);
}

// Three boards at once, one of them unplugged mid-run: the other two are written whole,
// the run reports the failure, and every line of --json is one JSON object.
void CliTest::threeBoards() {
    QTemporaryDir dir;
    const QByteArray image = patternImage(40000, 4);
    QVERIFY(writeFile(dir.filePath("fw.bin"), image));
    SimProcess kv340a;
    SimProcess kv340b;
    SimProcess kv5120;
    QVERIFY2(kv340a.start({"--chip", "KV340A"}), qPrintable(kv340a.errorString()));
    QVERIFY2(kv340b.start({"--chip", "KV340B", "--unplug-after", "12"}),
             qPrintable(kv340b.errorString()));
    QVERIFY2(kv5120.start({"--chip", "KV5120"}), qPrintable(kv5120.errorString()));
    const QStringList ports{kv340a.portPath(), kv340b.portPath(), kv5120.portPath()};

    QElapsedTimer clock;
    clock.start();
    const CliRun run = runCli({"update-mcu", "fw.bin", "--json", "--log", "run.log", "--port",
                               ports[0], "--port", ports[1], "--port", ports[2]},
                              dir.path());
    QVERIFY(run.normalExit);
    // Exit 1 for the whole run, because one board failed while the other two succeeded.
    QCOMPARE(run.code, 1);
    // Under --json stderr stays empty even with a failure; errors arrive as "error" events on
    // stdout.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));

    const QList<QJsonObject> events = jsonLines(run.out);
    QVERIFY(!events.isEmpty());
    QMap<QString, QJsonObject> results;
    for (const QJsonObject& e : events) {
        // Every event carries the port it belongs to, and that port must be one of the three
        // given.
        QVERIFY(ports.contains(e.value("port").toString()));
        const QString kind = e.value("event").toString();
        QVERIFY2(QStringList({"log", "progress", "error", "result"}).contains(kind),
                 qPrintable(kind));
        if (kind == QLatin1String("result")) {
            results.insert(e.value("port").toString(), e);
        }
    }
    // Three distinct ports have a result. Together with the check below that the last three events
    // are results, that means one result per board.
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[ports[0]].value("code").toInt(), 0);
    QCOMPARE(results[ports[0]].value("chip").toString(), QStringLiteral("KV340A"));
    QCOMPARE(results[ports[1]].value("ok").toBool(), false);
    QCOMPARE(results[ports[1]].value("code").toInt(), 1);
    QCOMPARE(results[ports[2]].value("ok").toBool(), true);
    // A positive seconds value shows the result carries the board's elapsed time.
    QVERIFY(results[ports[2]].value("seconds").toDouble() > 0);
    // Results close the run, one per board.
    for (const QJsonObject& e : events.mid(events.size() - 3)) {
        QCOMPARE(e.value("event").toString(), QStringLiteral("result"));
    }
    QVERIFY(!QFile::exists(dir.filePath("config.ini")));  // no worker wrote one
    const QString log = QString::fromUtf8(readAll(dir.filePath("run.log")));
    // In the --log file, each line starts with its port, followed by a space and the message.
    QVERIFY(log.contains(ports[0] + QStringLiteral(" Update MCU is OK!!!!!!")));
    QVERIFY(log.contains(ports[1] + QStringLiteral(" Update MCU is fail.....")));

    // The unplugged simulator is waited for rather than stopped; the other two are stopped, and
    // their flash then holds the whole image.
    QVERIFY(kv340b.waitForExit());
    QVERIFY(kv340a.stop());
    QVERIFY(kv5120.stop());
    QCOMPARE(kv340a.mcuFlash().left(image.size()), image);
    QCOMPARE(kv5120.mcuFlash().left(image.size()), image);
    QVERIFY(kv340b.mcuFlash().left(image.size()) != image);
}

// Plain text with several boards: lines carry the port, a table closes the run.
void CliTest::boardsSummary() {
    QTemporaryDir dir;
    SimProcess kv340a;
    SimProcess silent;
    QVERIFY2(kv340a.start({"--chip", "KV340A"}), qPrintable(kv340a.errorString()));
    QVERIFY2(silent.start({"--silent"}), qPrintable(silent.errorString()));
    const CliRun run =
        runCli({"identify", "--port", kv340a.portPath(), "--port", silent.portPath()}, dir.path());
    // The silent board's 3 becomes the run's code; the good board does not lower it.
    QCOMPARE(run.code, 3);
    QVERIFY(run.out.contains(kv340a.portPath() + QStringLiteral(": KV340A Boot_Version:20190521")));
    QVERIFY(run.err.contains(silent.portPath() + QStringLiteral(": error: Time over!")));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 3);
    // The last three stdout lines form the table: a header starting with PORT, then here the
    // KV340A's row and then the silent board's.
    QVERIFY(lines[lines.size() - 3].startsWith(QLatin1String("PORT")));
    const QStringList good = lines[lines.size() - 2].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList bad = lines.last().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QCOMPARE(good.mid(0, 4), (QStringList{kv340a.portPath(), "KV340A", "ok", "0"}));
    // '-' fills the chip column when no chip answered.
    QCOMPARE(bad.mid(0, 4), (QStringList{silent.portPath(), "-", "FAILED", "3"}));
}

// A worker killed mid-run fails its own board only.
void CliTest::deadWorker() {
    QTemporaryDir dir;
    const QByteArray image = patternImage(30000, 7);
    QVERIFY(writeFile(dir.filePath("fw.bin"), image));
    SimProcess first;
    SimProcess second;
    // A slowed line (--line-bps 11520) keeps the update running long enough to kill a worker in
    // the middle of it.
    const QStringList paced{"--chip", "KV340A", "--line-bps", "11520"};
    QVERIFY2(first.start(paced), qPrintable(first.errorString()));
    QVERIFY2(second.start(paced), qPrintable(second.errorString()));
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(KVZAZO_CLI_PATH),
              {"update-mcu", "fw.bin", "--port", first.portPath(), "--port", second.portPath()});
    QByteArray out;
    // The output is collected across polls into out, so text read while waiting is kept for the
    // checks at the end.
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("progress"), 20000);
    // childrenOf reads /proc, so this test needs Linux. Exactly two children are expected, one
    // worker per --port.
    const QList<qint64> workers = childrenOf(cli.processId());
    QCOMPARE(workers.size(), 2);
    // The second board's worker: the one whose command line names its port.
    qint64 victim = 0;
    // Reads /proc/<pid>/cmdline, whose arguments are separated by NUL bytes, and picks the worker
    // whose argument list holds the second port exactly.
    for (qint64 pid : workers) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        if (cmdline.readAll().split('\0').contains(second.portPath().toUtf8())) {
            victim = pid;
        }
    }
    QVERIFY(victim > 0);
    ::kill(pid_t(victim), SIGKILL);

    // The CLI must notice the dead worker and end by itself within 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(cli.state(), QProcess::NotRunning, 30000);
    QCOMPARE(cli.exitCode(), 1);
    out += cli.readAllStandardOutput();
    const QByteArray err = cli.readAllStandardError();
    QVERIFY2(err.contains(second.portPath().toUtf8() +
                          ": error: the worker for this board ended without a result: it crashed"),
             err.constData());
    // The first board's worker carried on to the end despite the kill.
    QVERIFY(out.contains(first.portPath().toUtf8() + ": Update MCU is OK!!!!!!"));
    QVERIFY(first.stop());
    QCOMPARE(first.mcuFlash().left(image.size()), image);
}

void CliTest::ctrlC_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("interrupts");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("out");  // "!text": not on stdout
    // The external-flash loop stops at its next check, as after Exit.
    QTest::newRow("once, Update Flash")
        << QStringList{"--chip", "KV5120", "--kv5120-boot", "flash", "--line-bps", "11520"}
        << "update-flash" << 65536 << 1 << 130
        << QStringList{"Update flash is fail.....", "result: FAILED, exit 130",
                       "!stop came too late"};
    // No wait of the MCU update stops on Exit: it runs to its verified end and says so.
    QTest::newRow("once, Update MCU")
        << QStringList{"--chip", "KV340B", "--line-bps", "11520"} << "update-mcu" << 40000 << 1 << 0
        << QStringList{"Update MCU is OK!!!!!!", "stop came too late: update-mcu had finished",
                       "result: ok, exit 0"};
    // A second quits at once, with no result.
    QTest::newRow("twice, Update MCU")
        << QStringList{"--chip", "KV340B", "--line-bps", "11520"} << "update-mcu" << 393216 << 2
        << 130 << QStringList{"!Update MCU is", "!result:"};
}

void CliTest::ctrlC() {
    QFETCH(QStringList, simArgs);
    QFETCH(QString, command);
    QFETCH(int, length);
    QFETCH(int, interrupts);
    QFETCH(int, code);
    QFETCH(QStringList, out);
    QTemporaryDir dir;
    const QByteArray image = patternImage(length);
    QVERIFY(writeFile(dir.filePath("Flash.ini"), shippedTable()));
    QVERIFY(writeFile(dir.filePath("image.bin"), image));
    SimProcess sim;
    QVERIFY2(sim.start(simArgs), qPrintable(sim.errorString()));
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(KVZAZO_CLI_PATH), {command, "image.bin", "--port", sim.portPath()});
    QByteArray seen;
    // Waits until the run reaches 10%. The two spaces pad the percentage to three characters, as
    // in "progress 100%".
    QTRY_VERIFY_WITH_TIMEOUT((seen += cli.readAllStandardOutput()).contains("progress  10%"),
                             20000);

    QElapsedTimer clock;
    clock.start();
    QByteArray err;
    // One SIGINT per loop pass. The loop waits for the stop message on stderr before sending the
    // next, so a second signal always finds the first one already handled.
    for (int i = 0; i < interrupts; ++i) {
        ::kill(pid_t(cli.processId()), SIGINT);
        // The next one follows once this one is taken.
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += cli.readAllStandardError()).contains("error: stopping as the Exit button does"),
            5000);
    }
    // A run that ends normally gets 30 s to reach its verified end; an interrupted one gets 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(cli.state(), QProcess::NotRunning, code == 0 ? 30000 : 5000);
    if (code != 0) {
        // An interrupted run must end within 3 s of the first signal.
        QVERIFY(clock.elapsed() < 3000);
    }
    // NormalExit: the signal is turned into exit code 130, not a death by signal.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), code);
    seen += cli.readAllStandardOutput();
    for (const QString& word : out) {
        if (word.startsWith(QLatin1Char('!'))) {
            QVERIFY2(!seen.contains(word.mid(1).toUtf8()), seen.constData());
        } else {
            QVERIFY2(seen.contains(word.toUtf8()), seen.constData());
        }
    }
    QVERIFY(sim.stop());
    // At least one frame reached the board before the stop.
    QVERIFY(sim.state().value("frames").toInt() > 0);
    if (command == QLatin1String("update-flash")) {
        // Fewer external blocks were written than length / 512; for the 65536-byte row that means
        // fewer than 128.
        QVERIFY(sim.state().value("ext_blocks").toInt() < length / 512);
    }
    if (code == 0) {
        // Only a run that ended with code 0 is expected to leave the whole image in MCU flash.
        QCOMPARE(sim.mcuFlash().left(length), image);
    }
}

// Flash.ini: the working directory's, else the per-user folder's, else the installed one;
// the CLI names the file it read. Update Flash without any is refused before any frame.
void CliTest::flashIniSearch_data() {
    QTest::addColumn<QStringList>("tables");  // where Flash.ini exists: cwd, user, share
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("read");  // the table read, or empty
    QTest::addColumn<QString>("out");
    QTest::newRow("cwd first") << QStringList{"cwd", "user", "share"} << "flash-info" << 0 << "cwd"
                               << "flash name: CWD";
    QTest::newRow("per-user next") << QStringList{"user", "share"} << "flash-info" << 0 << "user"
                                   << "flash name: USER";
    QTest::newRow("installed last") << QStringList{"share"} << "flash-info" << 0 << "share"
                                    << "flash name: SHARE";
    QTest::newRow("update, installed") << QStringList{"share"} << "update-flash" << 0 << "share"
                                       << "Update flash is OK!!!!!!";
    // Without any table, flash-info still succeeds and reports the part as unknown, while
    // update-flash in the next row is refused with exit 2.
    QTest::newRow("none, flash-info") << QStringList() << "flash-info" << 0 << ""
                                      << "flash part: not in Flash.ini";
    QTest::newRow("none, update") << QStringList() << "update-flash" << 2 << ""
                                  << "";
}

void CliTest::flashIniSearch() {
    QFETCH(QStringList, tables);
    QFETCH(QString, command);
    QFETCH(int, code);
    QFETCH(QString, read);
    QFETCH(QString, out);
    QTemporaryDir root;
    // The three places searched: the working directory, a kvzazo folder under the XDG_CONFIG_HOME
    // set below, and a kvzazo folder under the XDG_DATA_DIRS set below.
    const QMap<QString, QString> folders{{"cwd", root.filePath("work")},
                                         {"user", root.filePath("config/kvzazo")},
                                         {"share", root.filePath("share/kvzazo")}};
    // All three folders are made even when no table goes in them, so "work" always exists as the
    // working directory.
    for (const QString& folder : folders) {
        QVERIFY(QDir().mkpath(folder));
    }
    for (const QString& where : tables) {
        // Each table gives the simulated flash's ID a part name taken from its place; "share"
        // writes SHARE. The printed name then shows which table was read.
        QVERIFY(writeFile(QDir(folders[where]).filePath("Flash.ini"),
                          "0xef4018,256,65536," + where.toUpper().toLatin1() + ",\n"));
    }
    const QByteArray image = patternImage(5000, 3);
    QVERIFY(writeFile(QDir(folders["cwd"]).filePath("image.bin"), image));
    // Saved and restored around the run, because initTestCase pointed these at the empty xdg_
    // folder for every other test.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldData = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root.filePath("share")));
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", "KV340B"}), qPrintable(sim.errorString()));
    QStringList args{command};
    if (command == QLatin1String("update-flash")) {
        args << QStringLiteral("image.bin");
    }
    // Run with "work" as the working directory, so a table there is found first.
    const CliRun run = runCli(args + QStringList{"--port", sim.portPath()}, folders["cwd"]);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("XDG_DATA_DIRS", oldData);

    QCOMPARE(run.code, code);
    if (!read.isEmpty()) {
        const QString line =
            QStringLiteral("flash part table: ") + QDir(folders[read]).filePath("Flash.ini");
        QVERIFY2(run.out.contains(line), qPrintable(run.out));
    } else {
        // A missing table may be reported on stdout or on stderr; either is accepted.
        QVERIFY2(run.out.contains(QStringLiteral("no Flash.ini")) ||
                     run.err.contains(QStringLiteral("error: no Flash.ini")),
                 qPrintable(run.out + run.err));
    }
    QVERIFY2(run.out.contains(out), qPrintable(out + QStringLiteral(" not in:\n") + run.out));
    QVERIFY(sim.stop());
    // On an input error no frame was sent and no block written. Otherwise update-flash must have
    // left the image at the start of external flash.
    if (code == 2) {
        QCOMPARE(sim.state().value("frames"), QStringLiteral("0"));
        QCOMPARE(sim.state().value("ext_blocks"), QStringLiteral("0"));
    } else if (command == QLatin1String("update-flash")) {
        QCOMPARE(sim.extFlash().left(image.size()), image);
    }
}

QTEST_MAIN(CliTest)
#include "tst_cli.moc"
