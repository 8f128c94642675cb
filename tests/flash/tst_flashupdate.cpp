// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Update Flash end to end against kvsim: whole runs, block loop, size check, failures, Exit.
#include <QElapsedTimer>
#include <QtTest>

#include "simrig.h"

namespace {
// Drives the flash-update button of a window built by SimRig against the kvsim simulator, then
// checks both sides. On the tool's side it checks the log lines, message boxes and widget state;
// on the simulator's side, after stop(), the frames, flash contents and counters. Each test
// follows one order: write a Flash.ini table, start and identify a chip from command-line
// arguments, load an image, set the erase box, then click. The checks run right after the click,
// so the update has finished by the time the click returns. Helpers build expected log tails and
// rebuild, from raw frames, the blocks the device received.
const QString kStamp = QStringLiteral("Timer:9:5:3");  // the clock set to 9:05:03
const QString kOk = QStringLiteral("Update flash is OK!!!!!!");
// Ends the log of a failed or refused run, normally after an empty line.
const QString kFail = QStringLiteral("Update flash is fail.....");
const QString kKv5120Boot = QStringLiteral("KV5120 update flash Boot_Version:20180613");
const QString kKv340bBoot = QStringLiteral("KV340B Boot_Version:20190521");
// Rows append --flash-id and --flash-size to these; without them the simulator's default part is
// used, which the row names call 16M.
const QStringList kKv5120Flash{"--chip", "KV5120", "--kv5120-boot", "flash"};
const QStringList kKv340b{"--chip", "KV340B"};

// Lines from "Start to update flash ..." to the end of a successful run.
QStringList successTail() {
    // The empty line before kOk is part of the expected log. Rows put the boot line and any
    // address-mode or erase lines in front of this tail.
    return {kStamp,
            "Start to update flash ...",
            "End to update flash",
            kStamp,
            "Start to get flash crc...",
            "Check flash CRC pass.",
            kStamp,
            "",
            kOk};
}

// Placed between the boot or address-mode lines and successTail, only in rows whose expected erase
// count is 1.
QStringList eraseLines() {
    return {kStamp, "Start to erase flash ...", "Erase_whole_Flash ok"};
}

// One block as the device received it: address, parity and length.
struct Block {
    uint32_t address;
    // In the expected data parity alternates 0, 1, 0 from one block to the next.
    int parity;
    int length;
    // Field-wise equality lets QCOMPARE compare whole QList<Block> values.
    bool operator==(const Block& o) const {
        return address == o.address && parity == o.parity && length == o.length;
    }
};

// A 'j' frame opens a block: address little-endian at offset 1, parity at offset 5, first chunk's
// length at offset 6. Each later 'k' or 'l' frame adds its own length, read at offset 1, to the
// last block. Other frame types are ignored, and a 'k' or 'l' before any 'j' is dropped.
QList<Block> receivedBlocks(const QList<QByteArray>& frames) {
    QList<Block> blocks;
    for (const QByteArray& f : frames) {
        // A 64-byte frame carries lengths in one byte, any other size in two little-endian bytes;
        // update() expects 64-byte frames for the KV5120 and 512 for the others.
        const bool small = f.size() == 64;
        if (f[0] == 'j') {
            blocks << Block{le32At(f, 1), int(f[5]), small ? int(uint8_t(f[6])) : le16At(f, 6)};
        } else if ((f[0] == 'k' || f[0] == 'l') && !blocks.isEmpty()) {
            blocks.last().length += small ? int(uint8_t(f[1])) : le16At(f, 1);
        }
    }
    return blocks;
}

// Reads the table at the build-given KV_FLASH_INI path; if it cannot be opened the tests write an
// empty table.
QByteArray shippedTable() {
    QFile file(QStringLiteral(KV_FLASH_INI));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

// Lets Block, and so QList<Block>, be stored in QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(Block)
QT_BEGIN_NAMESPACE
inline char* toString(const Block& b) {
    return qstrdup(qPrintable(
        QStringLiteral("{0x%1, %2, %3}").arg(b.address, 0, 16).arg(b.parity).arg(b.length)));
}
QT_END_NAMESPACE

class FlashUpdateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void update_data();
    void update();
    void blockLoop_data();
    void blockLoop();
    void emptyImage();
    void partSize_data();
    void partSize();
    void failures_data();
    void failures();
    void refusedBeforeDevice_data();
    void refusedBeforeDevice();
    void exitDuringErase();
    void exitDuringBlocks();
};

// Keeps the application running when one test's rig window closes, so later tests still run.
void FlashUpdateTest::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
}

// addrMode and erases are compared with the simulator's addr_mode and ext_erase_count. mib32 is 32
// x 1024 x 1024 = 33554432 bytes and mib128 is 128 x 1024 x 1024 = 134217728.
void FlashUpdateTest::update_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("erase");
    QTest::addColumn<int>("length");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("addrMode");
    QTest::addColumn<int>("erases");
    const QStringList mib32{"--flash-id", "0xef4019", "--flash-size", "33554432"};
    const QStringList mib128{"--flash-id", "0xc2201b", "--flash-size", "134217728"};

    // With the erase box off there are no erase lines and the simulator counts no erase.
    QTest::newRow("KV5120 16M") << kKv5120Flash << false << 5000
                                << (QStringList{kKv5120Boot} + successTail()) << "0" << 0;
    QTest::newRow("KV340B 16M, erase")
        << kKv340b << true << 70000 << (QStringList{kKv340bBoot} + eraseLines() + successTail())
        << "0" << 1;
    // A 32 MiB part adds two address-mode lines ahead of the erase lines and leaves the simulator
    // in addr_mode 1.
    QTest::newRow("KV5120 32M, erase")
        << kKv5120Flash + mib32 << true << 5000
        << (QStringList{kKv5120Boot, "Set 32bits Addr ok", "Set 32 bits Address!"} + eraseLines() +
            successTail())
        << "1" << 1;
    QTest::newRow("KV340B 32M")
        << kKv340b + mib32 << false << 70000
        << (QStringList{kKv340bBoot, "Set 32bits Addr ok", "Set 32 bits Address!"} + successTail())
        << "1" << 0;
    // 128 MiB: no address-mode command on a KV5120 and never an erase.
    QTest::newRow("KV5120 128M, erase") << kKv5120Flash + mib128 << true << 5000
                                        << (QStringList{kKv5120Boot} + successTail()) << "0" << 0;
    // On a KV340B the 128 MiB part still gets the address-mode command, with one log line and
    // addr_mode 2, but no erase even though the box is checked.
    QTest::newRow("KV340B 128M, erase")
        << kKv340b + mib128 << true << 70000
        << (QStringList{kKv340bBoot, "Set 32bits Addr ok"} + successTail()) << "2" << 0;
}

// A whole run with the shipped Flash.ini: the log line for line, the flash byte for byte.
void FlashUpdateTest::update() {
    QFETCH(QStringList, args);
    QFETCH(bool, erase);
    QFETCH(int, length);
    QFETCH(QStringList, log);
    QFETCH(QString, addrMode);
    QFETCH(int, erases);
    SimRig rig;
    rig.writeFlashIni(shippedTable());
    rig.platform.setClock(9, 5, 3);
    QVERIFY(rig.startIdentified(args));
    // Taken from the identified chip, not the row; it selects the 64-byte frame size and the
    // restart checks below.
    const bool kv5120 = rig.probe->chipId() == 0x51202018u;
    // 5000 bytes make many 64-byte frames; 70000 is more than two 32768-byte blocks, as blockLoop
    // shows.
    const QByteArray image = patternImage(length, 3);
    rig.setFlashImage(image);
    rig.ui()->checkBox_EraseWhole->setChecked(erase);
    // The expected log has no such line, so after the run the probe's log must not carry this
    // earlier text.
    rig.ui()->textEdit->append(QStringLiteral("earlier line"));

    rig.ui()->pushButton_UpdateFlash->click();

    // Exact match: every stamp set by setClock and the empty line before the verdict must be
    // there.
    QCOMPARE(rig.probe->logLines(), log);
    QVERIFY(rig.boxes.boxes.isEmpty());
    QCOMPARE(rig.ui()->progressBar->value(), 100);
    QCOMPARE(rig.probe->busy(), 0);
    // No code data is held once the run is over.
    QCOMPARE(rig.probe->codeData(), nullptr);
    QCOMPARE(rig.probe->flashImageLength(), length);
    // For example, a 5000-byte image must leave the label ending in "  Len: 5000".
    QVERIFY(rig.ui()->label_FlashCRC->text().endsWith(QStringLiteral("  Len: %1").arg(length)));
    QVERIFY(rig.ui()->pushButton_UpdateFlash->isEnabled());
    // A KV5120 restarts at 0x18000 and its port is closed; the others stay connected.
    QCOMPARE(rig.probe->serial()->isOpen(), !kv5120);

    // Stops the simulator so its flash, state and frame log can be read.
    QVERIFY(rig.sim.stop());
    QCOMPARE(rig.sim.extFlash(), image);
    const QMap<QString, QString> state = rig.sim.state();
    QCOMPARE(state.value("addr_mode"), addrMode);
    // 1 only in rows where the box was checked and the expected log shows an erase.
    QCOMPARE(state.value("ext_erase_count"), QString::number(erases));
    QCOMPARE(state.value("parity_errors"), QStringLiteral("0"));
    QCOMPARE(state.value("protocol_errors"), QStringLiteral("0"));
    // Only the data frames 'j', 'k' and 'l' must have the chip's frame size; other frames are not
    // checked.
    const QList<QByteArray> frames = rig.sim.frames();
    const int frameSize = kv5120 ? 64 : 512;
    for (const QByteArray& f : frames) {
        if (f[0] == 'j' || f[0] == 'k' || f[0] == 'l') {
            QCOMPARE(f.size(), frameSize);
        }
    }
    if (kv5120) {
        // The last frame is an 'O' frame whose bytes 4 to 7, read least significant first, give
        // 0x00018000, the address reported as last_go.
        QCOMPARE(frames.last().left(8), QByteArray("O\0\0\0\x00\x80\x01\x00", 8));
        QCOMPARE(state.value("last_go"), QStringLiteral("0x00018000"));
    } else {
        // Other chips never get an 'O' frame.
        QCOMPARE(rig.framesOf('O').size(), 0);
    }
}

// A KV5120 splits 1000 bytes into 512 and 488. A KV340B uses 32768-byte blocks, so 70000 gives
// 32768, 32768 and 70000 - 65536 = 4464, at addresses 0, 32768 and 65536.
void FlashUpdateTest::blockLoop_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<Block>>("blocks");
    QTest::newRow("KV5120 1000") << kKv5120Flash << 1000
                                 << QList<Block>{{0, 0, 512}, {512, 1, 488}};
    QTest::newRow("KV340B 65536") << kKv340b << 65536
                                  << QList<Block>{{0, 0, 32768}, {32768, 1, 32768}};
    QTest::newRow("KV340B 70000") << kKv340b << 70000
                                  << QList<Block>{
                                         {0, 0, 32768}, {32768, 1, 32768}, {65536, 0, 4464}};
}

// Block addresses, parities and lengths as the device saw them.
void FlashUpdateTest::blockLoop() {
    QFETCH(QStringList, args);
    QFETCH(int, length);
    QFETCH(QList<Block>, blocks);
    SimRig rig;
    rig.writeFlashIni(shippedTable());
    QVERIFY(rig.startIdentified(args));
    rig.setFlashImage(patternImage(length));
    rig.ui()->checkBox_EraseWhole->setChecked(false);
    rig.ui()->pushButton_UpdateFlash->click();
    // Only the verdict is checked here; update() checks the whole log.
    QCOMPARE(rig.probe->logLines().last(), kOk);
    QVERIFY(rig.sim.stop());
    QCOMPARE(receivedBlocks(rig.sim.frames()), blocks);
    QCOMPARE(rig.sim.extFlash(), patternImage(length));
    // The CRC request carries the image's length and CRC.
    const QList<QByteArray> crc = rig.framesOf('n');
    QCOMPARE(crc.size(), 1);
    // The length is read at offset 5 and the CRC at offset 9, both little-endian. The CRC must
    // equal the one the tool computed for the image.
    QCOMPARE(int(le32At(crc.at(0), 5)), length);
    QCOMPARE(le32At(crc.at(0), 9), rig.probe->flashImageCrc());
}

void FlashUpdateTest::partSize_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");
    // The table below gives the part 4096 bytes, so on each chip 4096 fits and 4097 is one byte
    // over.
    QTest::newRow("KV5120 exactly") << kKv5120Flash << 4096 << true;
    QTest::newRow("KV5120 one more") << kKv5120Flash << 4097 << false;
    QTest::newRow("KV340B exactly") << kKv340b << 4096 << true;
    QTest::newRow("KV340B one more") << kKv340b << 4097 << false;
}

// An empty image: no block; the CRC check has a budget of one poll and so times out.
void FlashUpdateTest::emptyImage() {
    SimRig rig;
    rig.writeFlashIni(shippedTable());
    rig.platform.setClock(9, 5, 3);
    QVERIFY(rig.startIdentified(kKv340b));
    rig.setFlashImage(QByteArray());
    rig.ui()->checkBox_EraseWhole->setChecked(false);
    rig.ui()->pushButton_UpdateFlash->click();
    // The timeout is the only message box shown.
    QCOMPARE(rig.boxes.texts(), QStringList{"Time over!"});
    QCOMPARE(rig.probe->logLines().mid(rig.probe->logLines().size() - 5),
             QStringList({"End to update flash", kStamp, "Start to get flash crc...", "", kFail}));
    QVERIFY(rig.sim.stop());
    // An empty image sends no block at all.
    QVERIFY(rig.framesOf('j').isEmpty());
    const QList<QByteArray> crc = rig.framesOf('n');
    QCOMPARE(crc.size(), 1);
    // All of bytes 1 to 12 are zero, which includes the length field at offset 5 that blockLoop
    // reads.
    QCOMPARE(crc.at(0).mid(1, 12), QByteArray(12, '\0'));
}

// An image of exactly the part's size is written; one byte more is refused.
void FlashUpdateTest::partSize() {
    QFETCH(QStringList, args);
    QFETCH(int, length);
    QFETCH(bool, accepted);
    SimRig rig;
    // A one-line table for the simulated part 0x123456 with 4096 bytes; the window must show its
    // name and size taken from it.
    rig.writeFlashIni("[FLASH]\n0x123456,4096,1,TINY,\n");
    QVERIFY(
        rig.startIdentified(args + QStringList{"--flash-id", "0x123456", "--flash-size", "4096"}));
    rig.setFlashImage(patternImage(length));
    // Erase is on so the 'h' count shows whether the size check comes before the erase request.
    rig.ui()->checkBox_EraseWhole->setChecked(true);
    rig.ui()->pushButton_UpdateFlash->click();
    QCOMPARE(rig.ui()->lineEdit_FlashName->text(), QStringLiteral("TINY"));
    QCOMPARE(rig.ui()->lineEdit_FlashSize->text(), QStringLiteral("4096"));
    QCOMPARE(rig.probe->logLines().last(), accepted ? kOk : kFail);
    QCOMPARE(rig.boxes.texts(),
             accepted ? QStringList{} : QStringList{"The file is over than the flash ic's size"});
    QVERIFY(rig.sim.stop());
    // A refused image sends neither the 'h' frame nor any block, so the size is checked before the
    // erase request.
    QCOMPARE(rig.framesOf('h').size(), accepted ? 1 : 0);
    QCOMPARE(rig.framesOf('j').isEmpty(), !accepted);
    if (accepted) {
        QCOMPARE(rig.sim.extFlash(), patternImage(length));
    }
}

// Each row runs a 3000-byte image; blocksSent says whether any 'j' frame should reach the
// simulator.
void FlashUpdateTest::failures_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<bool>("erase");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("blocksSent");
    const QByteArray table = shippedTable();
    // A table without the identified part ends the run right after the boot line, with no erase or
    // block.
    QTest::newRow("part not listed") << kKv340b << QByteArray("0x1,1,1,N,\n") << false
                                     << QStringList{kKv340bBoot, "", kFail} << false;
    // --refuse o makes the simulator refuse the address-mode command; the run stops there although
    // erase is checked.
    QTest::newRow("address mode refused")
        << kKv5120Flash +
               QStringList{"--flash-id", "0xef4019", "--flash-size", "33554432", "--refuse", "o"}
        << table << true
        << QStringList{kKv5120Boot, "Set 32bits Addr,and return error command", "", kFail} << false;
    // A refused erase does not stop the update.
    QTest::newRow("erase refused") << kKv340b + QStringList{"--refuse", "h"} << table << true
                                   << (QStringList{kKv340bBoot, kStamp, "Start to erase flash ...",
                                                   "Erase_whole_Flash,and return error command"} +
                                       successTail())
                                   << true;
    const uint32_t spoiled = 0x5A5A5A5Au;  // kvsim's --wrong-crc mask
    QByteArray image = patternImage(3000, 3);
    // The expected reported CRC is the image's CRC XORed with the mask. QString::number prints it
    // in hex without leading zeros.
    const uint32_t wrong = crcOf(image) ^ spoiled;
    QTest::newRow("crc differs") << kKv5120Flash + QStringList{"--wrong-crc"} << table << false
                                 << QStringList{kKv5120Boot,
                                                kStamp,
                                                "Start to update flash ...",
                                                "End to update flash",
                                                kStamp,
                                                "Start to get flash crc...",
                                                "Check flash CRC fail,return CRC Value: 0x" +
                                                    QString::number(wrong, 16),
                                                "",
                                                kFail}
                                 << true;
}

void FlashUpdateTest::failures() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, table);
    QFETCH(bool, erase);
    QFETCH(QStringList, log);
    QFETCH(bool, blocksSent);
    SimRig rig;
    rig.writeFlashIni(table);
    rig.platform.setClock(9, 5, 3);
    QVERIFY(rig.startIdentified(args));
    rig.setFlashImage(patternImage(3000, 3));
    rig.ui()->checkBox_EraseWhole->setChecked(erase);
    rig.ui()->pushButton_UpdateFlash->click();
    QCOMPARE(rig.probe->logLines(), log);
    QVERIFY(rig.boxes.boxes.isEmpty());
    // Even after a failure no image data is held, nothing is busy and the button is enabled again.
    QCOMPARE(rig.probe->codeData(), nullptr);
    QCOMPARE(rig.probe->busy(), 0);
    QVERIFY(rig.ui()->pushButton_UpdateFlash->isEnabled());
    QVERIFY(rig.probe->serial()->isOpen());  // no restart after a failure
    QVERIFY(rig.sim.stop());
    QCOMPARE(!rig.framesOf('j').isEmpty(), blocksSent);
    // A failed run never sends the restart 'O' frame.
    QCOMPARE(rig.framesOf('O').size(), 0);
}

// The rows show the order of the checks. An empty path comes first; then a file that cannot be
// opened, which wins over the idle window's closed port; and the port only once the file opens.
void FlashUpdateTest::refusedBeforeDevice_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("log");
    // Only the box appears; the log keeps just the seeded line.
    QTest::newRow("no path") << "" << QStringList{"Please input flash code file"}
                             << QStringList{"before"};
    // The path is echoed to the log before the file is tried.
    QTest::newRow("cannot open") << "missing.bin" << QStringList{"Read fail,please check the path!"}
                                 << QStringList{"before", "missing.bin"};
    // The pane was cleared: the empty line goes into its first, empty paragraph.
    QTest::newRow("port closed") << "image.bin" << QStringList{"Please open the port!"}
                                 << QStringList{kFail};
}

void FlashUpdateTest::refusedBeforeDevice() {
    QFETCH(QString, path);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, log);
    SimRig rig;
    // A window with no identified chip; the "port closed" row shows its port is closed.
    rig.makeIdleWindow();
    rig.setFlashImage(patternImage(100));
    rig.ui()->lineEdit_Flash->setText(path);
    // Cleared and seeded with "before" so each row shows what the refusal adds to or removes from
    // the pane.
    rig.ui()->textEdit->clear();
    rig.ui()->textEdit->append(QStringLiteral("before"));
    // Enabled directly so the click reaches the update code in this idle window.
    rig.ui()->pushButton_UpdateFlash->setEnabled(true);
    rig.ui()->pushButton_UpdateFlash->click();
    QCOMPARE(rig.boxes.texts(), boxes);
    QCOMPARE(rig.probe->logLines(), log);
    // A refusal leaves no image data held.
    QCOMPARE(rig.probe->codeData(), nullptr);
}

// Exit during the 'h' wait ends the erase at its next poll; one block, then the loop's check.
void FlashUpdateTest::exitDuringErase() {
    SimRig rig;
    rig.writeFlashIni(shippedTable());
    rig.platform.setClock(9, 5, 3);
    // The 4000 ms erase delay is longer than the 3000 ms limit checked below, so passing shows
    // Exit cut the wait short.
    QVERIFY(rig.startIdentified(kKv340b + QStringList{"--erase-ms", "4000"}));
    rig.setFlashImage(patternImage(70000));
    rig.ui()->checkBox_EraseWhole->setChecked(true);
    bool pressed = false;
    // Watches the log pane and queues one Exit click as soon as the log ends with the erase start
    // line.
    QObject::connect(rig.ui()->textEdit, &QTextEdit::textChanged, rig.window.get(), [&] {
        if (!pressed && rig.probe->log().endsWith(QLatin1String("Start to erase flash ..."))) {
            pressed = true;
            // Queued with a zero timer instead of clicked here, so the click runs from the event
            // loop during the erase wait, not inside the textChanged emission.
            QTimer::singleShot(0, rig.ui()->pushButton_Exit, &QPushButton::click);
        }
    });
    QElapsedTimer clock;
    clock.start();

    rig.ui()->pushButton_UpdateFlash->click();

    QVERIFY(pressed);
    QVERIFY(clock.elapsed() < 3000);  // well before the erase would have answered
    const QStringList lines = rig.probe->logLines();
    // The erase never finished.
    QVERIFY(!lines.contains("Erase_whole_Flash ok"));
    QCOMPARE(lines.mid(lines.size() - 4),
             QStringList({kStamp, "Start to update flash ...", "", kFail}));
    QVERIFY(rig.boxes.boxes.isEmpty());
    QVERIFY(rig.sim.stop());
    // One block still went out before the loop's check saw the request, and no CRC request
    // followed.
    QCOMPARE(receivedBlocks(rig.sim.frames()).size(), 1);
    QCOMPARE(rig.framesOf('n').size(), 0);
}

// Exit pressed while the blocks go out: the update stops at the check after that block.
void FlashUpdateTest::exitDuringBlocks() {
    SimRig rig;
    rig.writeFlashIni(shippedTable());
    QVERIFY(rig.startIdentified(kKv5120Flash));
    rig.setFlashImage(patternImage(100 * 1024));  // 200 blocks of 512 bytes
    rig.ui()->checkBox_EraseWhole->setChecked(false);
    bool pressed = false;
    // Clicks Exit synchronously from the progress bar's signal at the first value of 10 or more,
    // while blocks are still going out.
    QObject::connect(rig.ui()->progressBar, &QProgressBar::valueChanged, rig.window.get(),
                     [&](int value) {
                         if (!pressed && value >= 10) {
                             pressed = true;
                             rig.ui()->pushButton_Exit->click();
                         }
                     });

    rig.ui()->pushButton_UpdateFlash->click();

    QVERIFY(pressed);
    // One press only: the pressed flag keeps later value changes from clicking again.
    QCOMPARE(rig.probe->exitRequested(), 1);
    QCOMPARE(rig.probe->logLines().mid(rig.probe->logLines().size() - 3),
             QStringList({"Start to update flash ...", "", kFail}));
    // The port stays open, so an interrupted run does not restart the chip.
    QVERIFY(rig.probe->serial()->isOpen());
    QVERIFY(rig.sim.stop());
    // Block 20 set the bar to 10 (20 * 100 / 200); blocks 0 to 20 went out.
    QCOMPARE(receivedBlocks(rig.sim.frames()).size(), 21);
    // Neither the CRC request nor the restart frame was sent.
    QCOMPARE(rig.framesOf('n').size(), 0);
    QCOMPARE(rig.framesOf('O').size(), 0);
}

// A widget-capable main, since each rig builds a window.
QTEST_MAIN(FlashUpdateTest)
#include "tst_flashupdate.moc"
