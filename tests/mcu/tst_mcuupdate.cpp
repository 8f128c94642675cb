// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <sys/resource.h>
#include <QMessageBox>
#include <QtTest>

#include "link/chips.h"
#include "mcu/mcuframes.h"
#include "mcutestfiles.h"
#include "simrig.h"

namespace {
// The stamp line the window writes before each stage once the clock is set to 9:05:03; minutes and
// seconds get no leading zero.
const QString kStamp = QStringLiteral("Timer:9:5:3");
const QString kRefusedLine = QStringLiteral("Erease mcu flash,and return error command");
constexpr uint32_t kWrongCrcMask = 0x5A5A5A5A;  // what kvsim --wrong-crc does to its CRC

// The whole log after a successful update: a stamp before erase, program, CRC and the result, with
// an empty line before the last. It is compared in full, so an update run starts from an empty
// log, unlike Check MCU.
const QStringList kSuccessLog = {kStamp,
                                 QStringLiteral("Erase flash OK..."),
                                 kStamp,
                                 QStringLiteral("Program flash.."),
                                 kStamp,
                                 QStringLiteral("Check CRC is OK..."),
                                 kStamp,
                                 QString(),
                                 QStringLiteral("Update MCU is OK!!!!!!")};

// SimRig with the real counter, so that the 130 us pauses take real time.
struct McuRig : SimRig {
    McuRig() { platform.realCounter = true; }
};

// The enabled operation buttons, by object name.
QStringList enabledButtons(WindowProbe& probe) {
    // Names lose the "pushButton_" prefix, so pushButton_UpdateMCU is listed as UpdateMCU. The
    // order follows operationButtons.
    QStringList on;
    for (const QPushButton* b : operationButtons(probe.ui())) {
        if (b->isEnabled()) {
            on << b->objectName().mid(int(strlen("pushButton_")));
        }
    }
    return on;
}

// The enabled set expected after any run, successful or failed. A KV5120 shows flashMode in place
// of the three flash operations.
QStringList buttonsAfterRun(uint32_t chip) {
    if (chip == kChipKV5120) {  // in its MCU-update boot
        return {"OpenCom", "UpdateMCU", "CheckMCU", "flashMode", "RunApp"};
    }
    return {"OpenCom", "UpdateMCU", "CheckMCU", "UpdateFlash", "FlashInfo", "CheckFlash", "RunApp"};
}

// One block rebuilt from the device's frame log.
struct Block {
    // Start address taken from the start frame.
    uint32_t address = 0;
    // Data bytes gathered from the block's start, continuation and end frames.
    QByteArray data;
    // Frames counted for this block, checked against framesFor.
    int frames = 0;
};

// Frames a block of n bytes takes: start, continuations while more than an end frame holds, end.
int framesFor(int n, bool small) {
    // Example with large frames: a 904-byte block leaves 904 - 504 = 400, which is not above 507,
    // so 2 frames. With small frames, 2048 leaves 1992, and subtracting 62 while more than 61
    // remains ends at 8 after 32 steps, so 34 frames.
    int rest = n - qMin(n, small ? 56 : 504);
    int frames = 2;
    while (rest > (small ? 61 : 507)) {
        rest -= small ? 62 : 508;
        ++frames;
    }
    return frames;
}

// Rebuilds the blocks from the 'J' frames; an empty error when every field was as expected.
QString blocksFromFrames(const QList<QByteArray>& js, bool small, QList<Block>& blocks) {
    // A start frame opens a new block, and continuation and end frames append to the last one.
    // Small end frames carry no count, so their data length is the start frame's declared length
    // minus what has been gathered. Large end frames carry their own count.
    const int size = small ? 64 : 512;
    const int header = small ? 2 : 4;  // of continuation and end frames
    int declared = 0;
    for (const QByteArray& f : js) {
        if (f.size() != size) {
            return QStringLiteral("frame of %1 bytes").arg(f.size());
        }
        if (f[1] == '0') {
            Block b;
            b.address = le32At(f, 2);
            declared = le16At(f, 6);
            // A small start frame declares the whole block length but holds at most 56 bytes; a
            // large one declares exactly the bytes it carries.
            b.data = f.mid(8, small ? qMin(declared, 56) : declared);
            b.frames = 1;
            blocks << b;
            continue;
        }
        if (blocks.isEmpty()) {
            return QStringLiteral("no start frame");
        }
        Block& b = blocks.last();
        ++b.frames;
        if (f[1] == '1') {
            if (!small && le16At(f, 2) != 508) {
                return QStringLiteral("continuation count %1").arg(le16At(f, 2));
            }
            // A continuation's data runs to the end of the frame, so every continuation is taken
            // as full.
            b.data += f.mid(header);
            continue;
        }
        if (f[1] != '2') {
            return QStringLiteral("frame kind %1").arg(int(f[1]));
        }
        // Only an end frame can be partial, so its count must lie between 0 and the end-frame
        // capacity, and the frame must be zero after its data.
        const int rest = small ? declared - b.data.size() : le16At(f, 2);
        if (rest < 0 || rest > (small ? 61 : 507)) {
            return QStringLiteral("end frame with %1 bytes").arg(rest);
        }
        if (f.mid(header + rest) != QByteArray(size - header - rest, '\0')) {
            return QStringLiteral("end frame not zero after its data");
        }
        b.data += f.mid(header, rest);
        const int n = b.data.size();
        // A small block declares its whole length n, a large block min(n, 504). So a 400-byte
        // large block declares 400 and a 2048-byte one declares 504.
        if (declared != (small ? n : qMin(n, 504))) {
            return QStringLiteral("start frame count %1 for a block of %2").arg(declared).arg(n);
        }
        if (b.frames != framesFor(n, small)) {
            return QStringLiteral("%1 frames for a block of %2").arg(b.frames).arg(n);
        }
    }
    return QString();
}

// One character per frame, '-' for an empty one, so a run reads like "KKLJ...N".
QString opcodes(const QList<QByteArray>& frames) {
    QString ops;
    for (const QByteArray& f : frames) {
        ops += QLatin1Char(f.isEmpty() ? '-' : f[0]);
    }
    return ops;
}

// The last n lines, or all of them when there are fewer.
QStringList tail(const QStringList& lines, int n) {
    return lines.mid(qMax(0, lines.size() - n));
}

// A KV340A gets a .KV340A name; every other chip, KV5120 included, gets a .KV340B name.
QString containerName(const QString& chip) {
    return chip == QLatin1String("KV340A") ? QStringLiteral("app.KV340A")
                                           : QStringLiteral("app.KV340B");
}

// Calls back when a message box is shown, before it runs its loop.
class ShowWatch : public QObject {
public:
    // Installed on the application, so it sees the Show event of every message box, even one that
    // is about to block in its own loop. Returning false lets the event through unchanged.
    explicit ShowWatch(std::function<void()> onShow) : onShow(std::move(onShow)) {
        qApp->installEventFilter(this);
    }
    // Removing the filter here stops later boxes from calling onShow after the test's captured
    // locals are gone.
    ~ShowWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && qobject_cast<QMessageBox*>(o)) {
            onShow();
        }
        return false;
    }

private:
    std::function<void()> onShow;
};

// CPU time of this process so far, user and system, in milliseconds.
double cpuMs() {
    // User plus system CPU time from getrusage: seconds times 1e3, plus microseconds divided by
    // 1e3.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
}  // namespace

// Update MCU and Check Mcu CRC end to end against the simulated boot device.
class TestMcuUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void updates_data();
    void updates();
    void sizeLimits_data();
    void sizeLimits();
    void failures_data();
    void failures();
    void failedRunEndsCleanly();
    void updateWithoutPort();
    void refusedBeforeRun_data();
    void refusedBeforeRun();
    void checkBeforeImage();
    void checkAfterChoosingContainer();
    void checkAfterUpdate();
    void checkWithoutPort();
    void checkHandshakeFails();
    void largestKv340bImage();
};

void TestMcuUpdate::initTestCase() {
    // Keeps the application running when a window or message box closes between rows.
    QApplication::setQuitOnLastWindowClosed(false);
#ifndef KVSIM_PATH
    // Every row needs the kvsim device, so without KVSIM_PATH the whole test is skipped.
    QSKIP("kvsim is not built");
#endif
}

// Three chips, each with a raw 5000-byte image, a 5000-byte container and a 30000-byte container.
void TestMcuUpdate::updates_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<uint>("word");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<int>("size");
    const struct {
        const char* name;
        uint32_t word;
    } chips[] = {{"KV340A", kChipKV340A}, {"KV340B", kChipKV340B}, {"KV5120", kChipKV5120}};
    for (const auto& c : chips) {
        QTest::addRow("%s bin", c.name) << c.name << uint(c.word) << true << 5000;
        QTest::addRow("%s container", c.name) << c.name << uint(c.word) << false << 5000;
        // Stored above 23552 bytes: the block at 800 sits at the end of the file.
        QTest::addRow("%s moved", c.name) << c.name << uint(c.word) << false << 30000;
    }
}

void TestMcuUpdate::updates() {
    QFETCH(QString, chip);
    QFETCH(uint, word);
    QFETCH(bool, raw);
    QFETCH(int, size);
    McuRig rig;
    // Fixes the clock so that every stamp line reads kStamp.
    rig.platform.setClock(9, 5, 3);
    // The device comes up as the named chip, and the window's chip word must match it.
    QVERIFY(rig.startIdentified({"--chip", chip}));
    WindowProbe& probe = *rig.probe;
    QCOMPARE(probe.chipId(), uint32_t(word));
    // The chip word is used as the pattern's second argument, so each chip writes different bytes.
    const QByteArray image = patternImage(size, int(word));
    const uint32_t crc = crcOf(image);
    // The name decides how the window reads the file: "app.bin" raw, a container name decoded. A
    // non-empty return means the image was taken.
    QVERIFY(!rig.setMcuImage(raw ? QStringLiteral("app.bin") : containerName(chip),
                             raw ? image : mcutest::container(image))
                 .isEmpty());
    // Frames already in the log before the click are skipped when the run is checked.
    const int framesBefore = rig.sim.frames().size();

    // While the run talks to the device, the operation buttons are off and the rest usable.
    int lockedSamples = 0;
    QStringList unlockedWhileBusy;
    QTimer sampler;
    // Fires every 5 ms inside the event loop the update spins while it waits. It looks only while
    // busy() is 1, and records a sample whenever an operation button is on or either chooser or
    // Exit is off.
    connect(&sampler, &QTimer::timeout, [&] {
        if (probe.busy() != 1) {
            return;
        }
        const QStringList on = enabledButtons(probe);
        if (!on.isEmpty() || !probe.ui()->pushButton_InputMCUCode->isEnabled() ||
            !probe.ui()->pushButton_InputFlashCode->isEnabled() ||
            !probe.ui()->pushButton_Exit->isEnabled()) {
            unlockedWhileBusy << on.join(',');
        }
        ++lockedSamples;
    });
    sampler.start(5);
    // Records every progress change. For 5000 bytes, 2048/5000 truncates to 40, 4096/5000 to 81,
    // then 100.
    QSignalSpy progress(probe.ui()->progressBar, &QProgressBar::valueChanged);
    // click returns only after the whole update, so everything below sees the final state.
    probe.ui()->pushButton_UpdateMCU->click();
    sampler.stop();

    QCOMPARE(rig.boxes.texts(), QStringList());
    QCOMPARE(probe.logLines(), kSuccessLog);
    QVERIFY(lockedSamples > 0);
    QCOMPARE(unlockedWhileBusy, QStringList());
    QCOMPARE(probe.busy(), 0);
    QCOMPARE(enabledButtons(probe), buttonsAfterRun(word));
    QCOMPARE(probe.ui()->progressBar->value(), 100);
    if (size == 5000) {
        QList<int> values;
        for (const QList<QVariant>& v : progress) {
            values << v.at(0).toInt();
        }
        QCOMPARE(values, (QList<int>{40, 81, 100}));
    }
    QCOMPARE(probe.codeData(), nullptr);
    QCOMPARE(probe.mcuImageLength(), size);
    QCOMPARE(probe.mcuImageCrc(), crc);
    QCOMPARE(probe.ui()->label_MCUCRC->text(),
             QStringLiteral("Mcu code,CRC = 0x%1  Len: %2").arg(crc, 0, 16).arg(size));

    // The device's flash holds exactly the image; the rest stays erased.
    const QByteArray flash = rig.mcuFlash();
    QCOMPARE(flash.left(size), image);
    QCOMPARE(flash.mid(size), QByteArray(flash.size() - size, char(0xFF)));
    // The device saw no malformed frame during the run.
    QCOMPARE(rig.sim.state().value("protocol_errors"), QStringLiteral("0"));

    // Handshakes '0' and '1', the preload on a KV5120 only, erase, blocks, CRC.
    const QList<QByteArray> frames = rig.sim.frames().mid(framesBefore);
    const QString ops = opcodes(frames);
    // A KV5120 sends two 'I' preload frames between the handshakes and the erase.
    const QString head = word == kChipKV5120 ? QStringLiteral("KKIIL") : QStringLiteral("KKL");
    QVERIFY2(QRegularExpression(QStringLiteral("^%1J+N$").arg(head)).match(ops).hasMatch(),
             qPrintable(ops.left(16)));
    // The two 'K' handshakes are told apart by their second byte.
    QCOMPARE(frames[0][1], '0');
    QCOMPARE(frames[1][1], '1');
    // The erase frame is the last frame of the head. It asks for address 0 and exactly the image
    // length.
    const QByteArray erase = frames[head.size() - 1];
    QCOMPARE(le32At(erase, 1), 0u);
    QCOMPARE(int(le32At(erase, 5)), size);
    // The final 'N' frame carries the length at offset 4 and the image CRC at offset 8.
    QCOMPARE(int(le32At(frames.last(), 4)), size);
    QCOMPARE(le32At(frames.last(), 8), crc);
    // The preload words must land at 0x1F00 in device memory, little-endian, 88 bytes in all.
    if (word == kChipKV5120) {
        QByteArray words;
        for (uint32_t w : kv5120PreloadWords) {
            for (int i = 0; i < 4; ++i) {
                words.append(char(w >> (8 * i)));
            }
        }
        QCOMPARE(rig.sim.memory().mid(0x1F00, 88), words);
    }

    // The blocks, rebuilt from the frame log, are the image in 2048-byte steps.
    const bool small = word != kChipKV340B;
    QList<QByteArray> js;
    for (const QByteArray& f : frames) {
        if (f[0] == 'J') {
            js << f;
        }
    }
    QList<Block> blocks;
    const QString error = blocksFromFrames(js, small, blocks);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Rounds up to whole blocks: 5000 bytes give 3 blocks, 30000 give 15.
    QCOMPARE(blocks.size(), (size + 2047) / 2048);
    QByteArray written;
    for (int k = 0; k < blocks.size(); ++k) {
        QCOMPARE(blocks[k].address, uint32_t(k * 2048));
        written += blocks[k].data;
    }
    QCOMPARE(written, image);
    if (size == 5000) {
        // 5000 = 2048 + 2048 + 904. Small frames need 34 per full block and 15 for 904 bytes;
        // large frames need 5 and 2.
        const QList<int> counts = small ? QList<int>{34, 34, 15} : QList<int>{5, 5, 2};
        QCOMPARE((QList<int>{blocks[0].frames, blocks[1].frames, blocks[2].frames}), counts);
    }
}

void TestMcuUpdate::sizeLimits_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<qint64>("setWord");  // -1: keep the identified device
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("box");  // empty: accepted
    const QString over = QStringLiteral("This file is over than mcu to update!");
    // Each limit fits and one byte over is refused. The full KV340B size is run by
    // largestKv340bImage, so only its over row is here.
    QTest::newRow("340A 59392") << "KV340A" << qint64(-1) << 59392 << QString();
    QTest::newRow("340A 59393") << "KV340A" << qint64(-1) << 59393 << over;
    QTest::newRow("340B 393217") << "KV340B" << qint64(-1) << 393217 << over;
    QTest::newRow("5120 64512") << "KV5120" << qint64(-1) << 64512 << QString();
    QTest::newRow("5120 64513") << "KV5120" << qint64(-1) << 64513 << over;
    // 7 bytes is below the 8-byte minimum, whatever the chip.
    QTest::newRow("7 bytes") << "KV340A" << qint64(-1) << 7
                             << QStringLiteral("There aren't any datas to update!");
    QTest::newRow("8 bytes 340A") << "KV340A" << qint64(-1) << 8 << QString();
    QTest::newRow("8 bytes 340B") << "KV340B" << qint64(-1) << 8 << QString();
    // KV5121, an unknown chip word and chip word 0 all have limit 0, so even 8 bytes are refused
    // as too large.
    QTest::newRow("5121") << "KV5121" << qint64(-1) << 8 << over;
    QTest::newRow("unknown") << "KV5121" << qint64(kChipUnknown) << 8 << over;
    QTest::newRow("none") << "KV340A" << qint64(0) << 8 << over;
}

void TestMcuUpdate::sizeLimits() {
    QFETCH(QString, chip);
    QFETCH(qint64, setWord);
    QFETCH(int, size);
    QFETCH(QString, box);
    McuRig rig;
    rig.platform.setClock(9, 5, 3);
    QVERIFY(rig.startIdentified({"--chip", chip}));
    WindowProbe& probe = *rig.probe;
    if (setWord >= 0) {
        probe.chipId() = uint32_t(setWord);
    }
    const QByteArray image = patternImage(size, 5);
    QVERIFY(!rig.setMcuImage(QStringLiteral("edge.bin"), image).isEmpty());
    const int framesBefore = rig.sim.frames().size();
    probe.ui()->pushButton_UpdateMCU->click();
    // The label shows the file's length and CRC even when the update is refused, so it is set
    // before the size check.
    QCOMPARE(probe.ui()->label_MCUCRC->text(),
             QStringLiteral("Mcu code,CRC = 0x%1  Len: %2").arg(crcOf(image), 0, 16).arg(size));
    QCOMPARE(probe.codeData(), nullptr);
    if (!box.isEmpty()) {
        QCOMPARE(rig.boxes.texts(), QStringList{box});
        QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Message"));
        QCOMPARE(tail(probe.logLines(), 2), (QStringList{"", "Update MCU is fail....."}));
        QCOMPARE(rig.sim.frames().size(), framesBefore);  // nothing went to the device
        // A refused run still leaves the after-run button set for the current chip word.
        QCOMPARE(enabledButtons(probe), buttonsAfterRun(probe.chipId()));
        return;
    }
    QCOMPARE(rig.boxes.texts(), QStringList());
    QCOMPARE(probe.logLines(), kSuccessLog);
    QCOMPARE(rig.mcuFlash().left(size), image);
    if (size == 8) {
        // One last block of 8 bytes at address 0: a start frame and an empty end frame.
        QList<QByteArray> js = rig.framesOf('J');
        QCOMPARE(js.size(), 2);
        QCOMPARE(le32At(js[0], 2), 0u);
        QCOMPARE(le16At(js[0], 6), 8);
        QCOMPARE(js[0].mid(8, 8), image);
        // The end frame holds only its kind '2' after the opcode, then zeros.
        QCOMPARE(js[1].mid(1), QByteArray("2") + QByteArray(js[1].size() - 2, '\0'));
    }
}

void TestMcuUpdate::failures_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("salt");
    QTest::addColumn<QString>("ffOpcode");  // the dropped frame, after which waits go fast
    QTest::addColumn<int>("ffNth");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("logTail");
    QTest::addColumn<int>("progress");

    const QString timeOver = QStringLiteral("Time over!");
    const QString noConnect = QStringLiteral("Fail to Connect a 340A device");
    const QString eraseNg = QStringLiteral("Erase flash NG!!!");
    const QString crcNg = QStringLiteral("Check CRC is NG...");
    const QString program = QStringLiteral("Program flash..");
    const QString at1000 = QStringLiteral("UPDATE_FLASH NG, Addr : 0x1000");
    // Result codes seen here: -1 handshake, -2 erase, -3 a full block, -4 the last, partial block,
    // -5 CRC. Progress shows the blocks finished before the failure, e.g. 4096 of 8192 bytes gives
    // 50.
    QTest::newRow("handshake 340B")
        << "KV340B" << QStringList{"--drop", "3:K"} << 5000 << 0 << "K" << 3 << -1
        << QStringList{timeOver, noConnect} << QStringList{"KV340B Boot_Version:20190521"} << 0;
    QTest::newRow("handshake 5120")
        << "KV5120" << QStringList{"--drop", "5:K"} << 5000 << 0 << "K" << 5 << -1
        << QStringList{timeOver, noConnect}
        << QStringList{"If KV5120 update the nand flash, need to select first!",
                       "KV5120 update mcu Boot_Version:20180613"}
        << 0;
    QTest::newRow("erase refused")
        << "KV340B" << QStringList{"--refuse", "L"} << 5000 << 0 << "" << 0 << -2 << QStringList()
        << QStringList{kStamp, kRefusedLine, eraseNg} << 0;
    QTest::newRow("erase silent") << "KV340B" << QStringList{"--drop", "1:L"} << 5000 << 0 << "L"
                                  << 1 << -2 << QStringList{timeOver}
                                  << QStringList{kStamp, eraseNg} << 0;
    QTest::newRow("block refused")
        << "KV340B" << QStringList{"--refuse", "J"} << 5000 << 0 << "" << 0 << -3 << QStringList()
        << QStringList{program, kRefusedLine, "UPDATE_FLASH NG, Addr : 0x0"} << 0;
    // On a KV340B full blocks take 5 frames, so for 8192 bytes the 15th 'J' is the end frame of
    // the third block, at 0x1000.
    QTest::newRow("full block 0x1000")
        << "KV340B" << QStringList{"--drop", "15:J"} << 8192 << 0 << "J" << 15 << -3
        << QStringList{timeOver} << QStringList{program, at1000} << 50;
    // 5000 bytes split into 5, 5 and 2 frames, so the 12th 'J' is the end frame of the last block,
    // at 0x1000.
    QTest::newRow("last block 0x1000")
        << "KV340B" << QStringList{"--drop", "12:J"} << 5000 << 0 << "J" << 12 << -4
        << QStringList{timeOver} << QStringList{program, at1000} << 81;
    // With small frames the first two blocks take 34 frames each, so frames 69 to 83 are the last
    // block's, and the 83rd is its end frame.
    QTest::newRow("last block 0x1000 small")
        << "KV340A" << QStringList{"--drop", "83:J"} << 5000 << 0 << "J" << 83 << -4
        << QStringList{timeOver} << QStringList{program, at1000} << 81;
    QTest::newRow("crc refused") << "KV340B" << QStringList{"--refuse", "N"} << 5000 << 0 << "" << 0
                                 << -5 << QStringList() << QStringList{kStamp, kRefusedLine, crcNg}
                                 << 100;
    QTest::newRow("crc silent") << "KV340B" << QStringList{"--drop", "1:N"} << 5000 << 0 << "N" << 1
                                << -5 << QStringList{timeOver} << QStringList{kStamp, crcNg} << 100;
    // The device's CRC is written in lower-case hexadecimal without leading zeros.
    for (bool high : {true, false}) {
        int salt = 0;
        uint32_t device = 0;
        // Tries salts until the changed CRC has its top bit set, printing eight hex digits, or is
        // below 0x10000000, printing seven or fewer. The check below confirms the digit count.
        for (;; ++salt) {
            device = crcOf(patternImage(5000, salt)) ^ kWrongCrcMask;
            if (high ? device >= 0x80000000u : device < 0x10000000u) {
                break;
            }
        }
        const QString hex = QString::number(device, 16);
        QVERIFY(high ? hex.size() == 8 : hex.size() < 8);
        QTest::newRow(high ? "crc wrong high" : "crc wrong low")
            << "KV340B" << QStringList{"--wrong-crc"} << 5000 << salt << "" << 0 << -5
            << QStringList() << QStringList{kStamp, "Error CRC, return CRC = 0x" + hex, crcNg}
            << 100;
    }
}

void TestMcuUpdate::failures() {
    QFETCH(QString, chip);
    QFETCH(QStringList, faults);
    QFETCH(int, size);
    QFETCH(int, salt);
    QFETCH(QString, ffOpcode);
    QFETCH(int, ffNth);
    QFETCH(int, result);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, logTail);
    QFETCH(int, progress);
    McuRig rig;
    rig.platform.setClock(9, 5, 3);
    QVERIFY(rig.startIdentified(QStringList{"--chip", chip} + faults));
    WindowProbe& probe = *rig.probe;
    const QString path = rig.dir.file("app.bin");
    QVERIFY(writeFile(path, patternImage(size, salt)));
    // Loads the image straight from the path without the chooser; "Ready" reports success.
    QCOMPARE(probe.readMcuImage(path), QStringLiteral("Ready"));
    if (ffNth > 0) {
        // Uses the row's opcode and count, which match its --drop fault; rows without a drop leave
        // the pace as it is.
        rig.platform.setPace(Pace::AfterDrop, ffOpcode.at(0).toLatin1(), ffNth);
    }
    // Called directly with the image length, 2048-byte blocks and the identified chip, so its
    // return code can be compared.
    QCOMPARE(probe.updateMcu(probe.mcuImageLength(), 2048, probe.chipId()), result);
    probe.releaseCodeData();
    QCOMPARE(rig.boxes.texts(), boxes);
    QCOMPARE(tail(probe.logLines(), logTail.size()), logTail);
    QCOMPARE(probe.ui()->progressBar->value(), progress);
}

// A KV340A refuses the erase. The run must end idle, with the after-run buttons, and must leave
// the image members of the 3000-byte image rather than the 3004-byte file.
void TestMcuUpdate::failedRunEndsCleanly() {
    McuRig rig;
    rig.platform.setClock(9, 5, 3);
    QVERIFY(rig.startIdentified({"--chip", "KV340A", "--refuse", "L"}));
    WindowProbe& probe = *rig.probe;
    const QByteArray image = patternImage(3000);
    QVERIFY(!rig.setMcuImage("app.KV340A", mcutest::container(image)).isEmpty());
    probe.ui()->pushButton_UpdateMCU->click();
    QCOMPARE(probe.logLines(), (QStringList{kStamp, kRefusedLine, "Erase flash NG!!!", "",
                                            "Update MCU is fail....."}));
    QCOMPARE(rig.boxes.texts(), QStringList());
    QCOMPARE(probe.busy(), 0);
    QCOMPARE(probe.codeData(), nullptr);
    QCOMPARE(enabledButtons(probe), buttonsAfterRun(kChipKV340A));
    // The image values are the decoded image's, trailer excluded.
    QCOMPARE(probe.mcuImageLength(), 3000);
    QCOMPARE(probe.mcuImageCrc(), crcOf(image));
    // The erase frame's length field at offset 5 is the decoded length, 3000.
    QCOMPARE(le32At(rig.framesOf('L').value(0), 5), 3000u);
}

void TestMcuUpdate::updateWithoutPort() {
    SimRig rig;
    // The idle window has no port open.
    rig.makeIdleWindow();
    WindowProbe& probe = *rig.probe;
    // The port went away without a device-change message: Update MCU is still usable.
    probe.ui()->pushButton_UpdateMCU->setEnabled(true);
    const QByteArray image = patternImage(100);
    QVERIFY(!rig.setMcuImage("app.bin", image).isEmpty());
    // Read the label the moment the first box shows.
    QString labelAtBox;
    // Only the first box sets the value, since labelAtBox is no longer empty afterwards.
    ShowWatch watch([&] {
        if (labelAtBox.isEmpty()) {
            labelAtBox = probe.ui()->label_MCUCRC->text();
        }
    });
    probe.ui()->pushButton_UpdateMCU->click();
    const QString label = QStringLiteral("Mcu code,CRC = 0x%1  Len: 100").arg(crcOf(image), 0, 16);
    QCOMPARE(labelAtBox, label);  // the label changes before the box
    QCOMPARE(rig.boxes.texts(), QStringList{"Please open the port!"});
    QCOMPARE(tail(probe.logLines(), 2), (QStringList{"", "Update MCU is fail....."}));
    QCOMPARE(probe.codeData(), nullptr);
    QCOMPARE(probe.busy(), 0);
    // buttonsAfterRun(0) is the non-KV5120 set, so a failed run without a port enables all seven
    // buttons.
    QCOMPARE(enabledButtons(probe), buttonsAfterRun(0));
}

void TestMcuUpdate::refusedBeforeRun_data() {
    QTest::addColumn<QString>("name");  // empty: no file named
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("length");  // image members afterwards
    QTest::addColumn<uint>("crc");
    const QByteArray image = patternImage(30000);
    QTest::newRow("no file") << "" << QByteArray() << "Please input mcu code file" << 0 << 0u;
    QTest::newRow("cannot open") << "missing/app.bin" << QByteArray()
                                 << "Read fail,please check the path!" << 0 << 0u;
    // A trailer that does not match still leaves the decoded length and CRC behind.
    QTest::newRow("trailer") << "app.KV340B" << mcutest::container(image, true)
                             << "This isn't a KV340A/B's file" << 30000 << uint(crcOf(image));
    // An upper-case .BIN name is not raw, so the 100 bytes are decoded as a container. The last 4
    // bytes become the trailer, and the 96 measured bytes' CRC does not match it.
    QTest::newRow("upper BIN") << "APP.BIN" << patternImage(100) << "This isn't a KV340A/B's file"
                               << 96 << uint(crcOf(patternImage(96)));
    // 3 bytes are too few for a trailer, so the members stay at 0.
    QTest::newRow("3 bytes") << "app.KV340A" << QByteArray("abc") << "This isn't a KV340A/B's file"
                             << 0 << 0u;
}

void TestMcuUpdate::refusedBeforeRun() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, box);
    QFETCH(int, length);
    QFETCH(uint, crc);
    SimRig rig;
    rig.makeIdleWindow();
    WindowProbe& probe = *rig.probe;
    QString path;
    if (!name.isEmpty()) {
        path = rig.dir.file(name);
        // A name under "missing" is never written, so opening it fails.
        if (!name.startsWith(QLatin1String("missing"))) {
            QVERIFY(writeFile(path, bytes));
        }
        // The Update button takes its path from this line edit.
        probe.ui()->lineEdit_MCU->setText(path);
    }
    const QString logBefore = probe.log();
    // The idle window has the button disabled; enabling it by hand lets the click reach the
    // checks.
    probe.ui()->pushButton_UpdateMCU->setEnabled(true);
    probe.ui()->pushButton_UpdateMCU->click();
    QCOMPARE(rig.boxes.texts(), QStringList{box});
    QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Message"));
    QVERIFY(rig.boxes.boxes[0].critical);
    // Only an unreadable file adds a line: its path.
    QCOMPARE(probe.log(),
             box.startsWith(QLatin1String("Read fail")) ? logBefore + "\n" + path : logBefore);
    // The label reads zero even where the members keep the decoded values.
    QCOMPARE(probe.ui()->label_MCUCRC->text(), QStringLiteral("Mcu code,CRC = 0x0  Len: 0"));
    QCOMPARE(probe.mcuImageLength(), length);
    QCOMPARE(probe.mcuImageCrc(), uint32_t(crc));
    QCOMPARE(probe.codeData(), nullptr);
    QCOMPARE(enabledButtons(probe), QStringList{"UpdateMCU"});  // untouched
    // No sleep was made, so the run stopped before any wait.
    QCOMPARE(rig.platform.sleepCalls, 0);
}

void TestMcuUpdate::checkBeforeImage() {
    McuRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340B"}));
    WindowProbe& probe = *rig.probe;
    const int framesBefore = rig.sim.frames().size();
    const QString logBefore = probe.log();
    probe.ui()->pushButton_CheckMCU->click();
    const QList<QByteArray> frames = rig.sim.frames().mid(framesBefore);
    // Two handshakes and then the CRC frame, with no erase or program.
    QCOMPARE(opcodes(frames), QStringLiteral("KKN"));
    QCOMPARE(frames[0][1], '0');
    QCOMPARE(frames[1][1], '1');
    QCOMPARE(frames[2], QByteArray("N") + QByteArray(63, '\0'));  // length 0, CRC 0
    // The '0' handshake adds its boot-version line; the log is not cleared.
    QCOMPARE(probe.log(), logBefore + "\nKV340B Boot_Version:20190521\nCheck MCU CRC is OK...");
    QCOMPARE(probe.busy(), 0);
    QCOMPARE(enabledButtons(probe), buttonsAfterRun(kChipKV340B));
    // Check leaves the progress bar at 0.
    QCOMPARE(probe.ui()->progressBar->value(), 0);
    QVERIFY(rig.boxes.boxes.isEmpty());
}

void TestMcuUpdate::checkAfterChoosingContainer() {
    McuRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340A"}));
    WindowProbe& probe = *rig.probe;
    const QByteArray file = mcutest::container(patternImage(30000));
    const QString path = rig.dir.file("app.KV340A");
    QVERIFY(writeFile(path, file));
    // The hook answers the chooser's dialog with the container path.
    probe.openFileHook() = [&](const QString&, const QString&, const QString&) { return path; };
    probe.ui()->pushButton_InputMCUCode->click();
    probe.ui()->pushButton_CheckMCU->click();
    // The whole file's length and CRC, trailer and moved block included.
    const QByteArray n = rig.framesOf('N').value(0);
    QCOMPARE(int(le32At(n, 4)), file.size());
    QCOMPARE(le32At(n, 8), crcOf(file));
    // The erased device's flash does not match.
    const QByteArray erased(file.size(), char(0xFF));
    QCOMPARE(tail(probe.logLines(), 2),
             (QStringList{QStringLiteral("Error CRC, return CRC = 0x%1").arg(crcOf(erased), 0, 16),
                          "Check MCU CRC is NG..."}));
}

// After an update, Check sends an 'N' frame identical to the update's own. It carries the length
// and CRC of the decoded 24000-byte image, not of the moved container file.
void TestMcuUpdate::checkAfterUpdate() {
    McuRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV5120"}));
    WindowProbe& probe = *rig.probe;
    const QByteArray image = patternImage(24000, 9);
    QVERIFY(!rig.setMcuImage("app.KV340B", mcutest::container(image)).isEmpty());
    probe.ui()->pushButton_UpdateMCU->click();
    QCOMPARE(probe.logLines().last(), QStringLiteral("Update MCU is OK!!!!!!"));
    probe.ui()->pushButton_CheckMCU->click();
    const QList<QByteArray> ns = rig.framesOf('N');
    QCOMPARE(ns.size(), 2);
    QCOMPARE(ns[1], ns[0]);
    QCOMPARE(int(le32At(ns[1], 4)), image.size());
    QCOMPARE(le32At(ns[1], 8), crcOf(image));
    QCOMPARE(probe.logLines().last(), QStringLiteral("Check MCU CRC is OK..."));
    QCOMPARE(enabledButtons(probe), buttonsAfterRun(kChipKV5120));
}

void TestMcuUpdate::checkWithoutPort() {
    SimRig rig;
    rig.makeIdleWindow();
    WindowProbe& probe = *rig.probe;
    // The idle window has the button disabled; enabling it lets the click reach the port test.
    probe.ui()->pushButton_CheckMCU->setEnabled(true);
    probe.ui()->pushButton_CheckMCU->click();
    // With no port, Check shows one box and never sets busy.
    QCOMPARE(rig.boxes.texts(), QStringList{"Please open the port!"});
    QCOMPARE(probe.busy(), 0);
    QCOMPARE(enabledButtons(probe), QStringList{"CheckMCU"});  // untouched
}

void TestMcuUpdate::checkHandshakeFails() {
    McuRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340A", "--drop", "3:K"}));
    WindowProbe& probe = *rig.probe;
    const QString logBefore = probe.log();
    // Matches the --drop 3:K fault given above.
    rig.platform.setPace(Pace::AfterDrop, 'K', 3);
    // Until the handshakes are through the buttons stay as they were.
    QStringList seen;
    QTimer sampler;
    // Keeps the buttons seen at the first sample taken while busy, which falls during the
    // handshakes.
    connect(&sampler, &QTimer::timeout, [&] {
        if (probe.busy() == 1 && seen.isEmpty()) {
            seen = enabledButtons(probe);
        }
    });
    sampler.start(5);
    probe.ui()->pushButton_CheckMCU->click();
    QCOMPARE(seen, buttonsAfterRun(kChipKV340A));
    QCOMPARE(rig.boxes.texts(), (QStringList{"Time over!", "Fail to Connect a KV340 device"}));
    // Only the boot-version line from the '0' handshake is added; the failure itself is reported
    // only in boxes.
    QCOMPARE(probe.log(), logBefore + "\nKV340A Boot_Version:20190521");
    QCOMPARE(probe.busy(), 0);
    QCOMPARE(enabledButtons(probe), buttonsAfterRun(kChipKV340A));
    // No CRC frame is sent once a handshake fails.
    QVERIFY(rig.framesOf('N').isEmpty());
}

// 393216 bytes is the KV340B limit: 192 blocks of 2048 bytes, each five 512-byte frames.
void TestMcuUpdate::largestKv340bImage() {
    McuRig rig;
    rig.platform.setClock(9, 5, 3);
    QVERIFY(rig.startIdentified({"--chip", "KV340B"}));
    WindowProbe& probe = *rig.probe;
    const int size = 393216;
    const QByteArray image = patternImage(size, 77);
    QVERIFY(!rig.setMcuImage("big.bin", image).isEmpty());
    const int sleepsBefore = rig.platform.sleepCalls;
    const int64_t sleptBefore = rig.platform.sleptMs;
    // CPU and wall times are only printed, never compared, so a slow machine cannot fail the test.
    const double cpuBefore = cpuMs();
    QElapsedTimer wall;
    wall.start();
    probe.ui()->pushButton_UpdateMCU->click();
    const qint64 wallMs = wall.elapsed();
    const double cpu = cpuMs() - cpuBefore;
    QCOMPARE(probe.logLines(), kSuccessLog);
    QCOMPARE(rig.mcuFlash(), image);
    const int frames = rig.framesOf('J').size();
    qInfo(
        "393216 bytes to a KV340B: wall %lld ms, CPU %.0f ms, %d sleeps asked for %lld ms, "
        "%d program frames",
        wallMs, cpu, rig.platform.sleepCalls - sleepsBefore,
        static_cast<long long>(rig.platform.sleptMs - sleptBefore), frames);
    // 192 blocks × 5 frames = 960 'J' frames.
    QCOMPARE(frames, 192 * 5);
}

QTEST_MAIN(TestMcuUpdate)
#include "tst_mcuupdate.moc"
