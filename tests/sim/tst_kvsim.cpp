// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvsim against hand-built frames: the handshake, on-chip and external flash
// programming, the flash commands and the KV5120's two boots.
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

#include "common/simprocess.h"
#include "simlink.h"

using namespace simtest;

namespace {

constexpr int kQuietMs = 300;  // long enough for any immediate answer to show

// Deterministic test data: a QRandomGenerator seeded with `start` gives the same bytes on every
// run, so a row's data can be rebuilt and compared with the simulator's dumps. Each byte is drawn
// from 0..255.
QByteArray pattern(int length, quint32 start) {
    QRandomGenerator gen(start);
    QByteArray bytes(length, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(gen.bounded(256));
    }
    return bytes;
}

}  // namespace

// Each test starts its own kvsim through SimProcess, talks to it over a SimLink on the port path
// SimProcess reports, and after stopping it checks the flash or memory dumps, the frame log and
// the key/value state the simulator leaves behind.
class TestKvsim : public QObject {
    Q_OBJECT

private slots:
    void crcOfCheckString();
    void handshakeWorkedExample();
    void handshake_data();
    void handshake();
    void mcuBlock_data();
    void mcuBlock();
    void extBlocks_data();
    void extBlocks();
    void flashIdModeAndErase();
    void kv5120Boots();
    void timing_data();
    void timing();
    void preloadedExternalFlash();
    void unplugOnRun_data();
    void unplugOnRun();
};

// The test's own CRC must be right before it judges the device's.
void TestKvsim::crcOfCheckString() {
    QCOMPARE(crc32("123456789"), 0x2DFD2D88u);
}

// A KV340B, mode '0', challenge 0x12345678, worked out by hand:
// request check = CRC(4B 30 4B 56 78 56 34 12 0B 34 71 19) = 0x12DE6182;
// reply check = CRC(4B 30 4B 56 78 56 34 12 0B 34 71 19 "XHRV") = 0x98F2765C.
void TestKvsim::handshakeWorkedExample() {
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));

    // The hand-written request must equal what handshakeFrame builds, so an error in the builder
    // shows up here rather than as a mismatch with the device.
    const QByteArray request =
        frame(QByteArray::fromHex("4b304b5678563412"
                                  "8261de12"));
    QCOMPARE(request, handshakeFrame('0', 0x12345678, kWordKV340B));
    link.send(request);
    const QByteArray reply = link.receive(64);
    QCOMPARE(reply.size(), 64);
    // 'K', check, boot version 0x20190521, boot kind 0xEEBA0080, zeros.
    QCOMPARE(reply, frame(QByteArray::fromHex("4b5c76f298"
                                              "00000000"
                                              "21051920"
                                              "8000baee")));
}

// Each row gives kvsim's arguments, the word the request check is built with, and what the reply
// must hold. `matches` is false where the candidate word is not the simulated chip's, so the reply
// check must differ from the one a device of that kind would give.
void TestKvsim::handshake_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<quint32>("candidate");
    QTest::addColumn<char>("mode");
    QTest::addColumn<bool>("inPieces");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<int>("bootMode");  // KV5120 reply byte 9, -1 for other chips
    QTest::addColumn<quint32>("version");
    QTest::addColumn<quint32>("kind");

    // Rows without --boot-version or --boot-kind expect these two words. The KV5120 rows pass zero
    // because their reply carries a boot mode byte in place of these words.
    const quint32 v = 0x20190521;
    const quint32 k = 0xEEBA0080;
    QTest::newRow("340B") << QStringList() << kWordKV340B << '0' << false << true << -1 << v << k;
    QTest::newRow("340B as 340A") << QStringList() << kWordKV340A << '0' << false << false << -1
                                  << v << k;
    // The same request written 10 bytes at a time with 30 ms pauses, so kvsim must assemble one
    // frame from several reads.
    QTest::newRow("340B in pieces")
        << QStringList() << kWordKV340B << '1' << true << true << -1 << v << k;
    QTest::newRow("340A update boot")
        << QStringList{"--chip",     "KV340A",         "--boot-kind",
                       "0xEEBA0020", "--boot-version", "0x20180613"}
        << kWordKV340A << '1' << false << true << -1 << 0x20180613u << 0xEEBA0020u;
    QTest::newRow("5121") << QStringList{"--chip", "KV5121"} << kWordKV5121 << '0' << false << true
                          << -1 << v << k;
    QTest::newRow("5120 mcu boot")
        << QStringList{"--chip", "KV5120"} << kWordKV5120 << '0' << false << true << 1 << 0u << 0u;
    QTest::newRow("5120 flash boot") << QStringList{"--chip", "KV5120", "--kv5120-boot", "flash"}
                                     << kWordKV5120 << '2' << false << true << 2 << 0u << 0u;
    QTest::newRow("5120 as 340B") << QStringList{"--chip", "KV5120"} << kWordKV340B << '0' << false
                                  << false << 1 << 0u << 0u;
}

void TestKvsim::handshake() {
    QFETCH(QStringList, args);
    QFETCH(quint32, candidate);
    QFETCH(char, mode);
    QFETCH(bool, inPieces);
    QFETCH(bool, matches);
    QFETCH(int, bootMode);
    QFETCH(quint32, version);
    QFETCH(quint32, kind);

    SimProcess sim;
    QVERIFY2(sim.start(args), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));

    const QByteArray request = handshakeFrame(mode, 0xA5C30F01, candidate);
    if (inPieces) {
        link.sendInPieces(request, 10, 30);
    } else {
        link.send(request);
    }
    const QByteArray reply = link.receive(64);
    QCOMPARE(reply.size(), 64);
    QCOMPARE(reply.at(0), 'K');
    // Compares whether the check matches rather than the check itself, so one line serves both the
    // rows where it must match and the rows where it must not.
    QCOMPARE(readLe32(reply, 1) == expectedReplyCheck(request, candidate), matches);
    // KV5120 replies hold the boot mode in byte 9 and zeros from byte 10 on. The other chips hold
    // the version at bytes 9..12 and the kind at 13..16, then 47 zeros up to byte 64.
    if (bootMode >= 0) {
        QCOMPARE(int(reply.at(9)), bootMode);
        QCOMPARE(reply.mid(10), QByteArray(54, '\0'));
    } else {
        QCOMPARE(readLe32(reply, 9), version);
        QCOMPARE(readLe32(reply, 13), kind);
        QCOMPARE(reply.mid(17), QByteArray(47, '\0'));
    }

    QVERIFY(sim.stop());
    // The log must hold just the one request, and the state must count one handshake with no
    // protocol error. The mode is recorded as a character and the word as "0x" plus eight
    // lower-case hex digits.
    QCOMPARE(sim.frames(), QList<QByteArray>{request});
    const auto state = sim.state();
    QCOMPARE(state.value("handshakes"), QString("1"));
    QCOMPARE(state.value("last_handshake_mode"), QString(QChar::fromLatin1(mode)));
    QCOMPARE(state.value("last_handshake_word"), QString("0x%1").arg(candidate, 8, 16, QChar('0')));
    QCOMPARE(state.value("protocol_errors"), QString("0"));
}

// Erase, one program block, a partial erase over it and the flash CRC; the
// dump must hold exactly the block with the erased hole.
void TestKvsim::mcuBlock_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("flashSize");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("frames");
    QTest::addColumn<char>("answer");

    // Each row fixes the chip, its on-chip flash size, the block's address and length, the number
    // of frames mcuBlockFrames must produce, and the opcode the device answers with. The KV340B
    // and KV5121 use 512-byte frames; the others use 64.
    QTest::newRow("340B 2048") << "KV340B" << 393216 << 0x800u << 2048 << 5 << 'J';
    QTest::newRow("340B 1012") << "KV340B" << 393216 << 0u << 1012 << 3 << 'J';
    QTest::newRow("5121 300") << "KV5121" << 65536 << 0x100u << 300 << 2 << 'J';
    QTest::newRow("5120 2048") << "KV5120" << 65536 << 0u << 2048 << 34 << 'J';
    QTest::newRow("340A 118") << "KV340A" << 65536 << 0x40u << 118 << 3 << 'J';
    QTest::newRow("340A 56") << "KV340A" << 65536 << 0u << 56 << 2 << 'J';
    // Address 65536 - 16 = 65520 with 56 bytes would run 40 bytes past the end of the flash. The
    // device answers '?', and the dump and mcu_blocks show that nothing was written.
    QTest::newRow("340A past end") << "KV340A" << 65536 << 65536u - 16 << 56 << 2 << '?';
}

void TestKvsim::mcuBlock() {
    QFETCH(QString, chip);
    QFETCH(int, flashSize);
    QFETCH(quint32, address);
    QFETCH(int, length);
    QFETCH(int, frames);
    QFETCH(char, answer);
    const bool wide = chip == "KV340B" || chip == "KV5121";
    const int frameSize = wide ? 512 : 64;

    SimProcess sim;
    QVERIFY2(sim.start({"--chip", chip}), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));

    QList<QByteArray> sent;
    // Every frame sent is appended to `sent` in order, so the simulator's frame log can be
    // compared whole at the end. Each exchange then reads exactly one 64-byte answer.
    auto exchange = [&](const QList<QByteArray>& frames) {
        link.sendAll(frames);
        sent += frames;
        return link.receive(64);
    };

    // Erases the whole flash from address 0 before programming. This is the first of the two
    // erases that erase_count must show.
    QByteArray reply = exchange({frame("L" + le32(0) + le32(flashSize))});
    QCOMPARE(reply, frame("L"));

    // Seeded from address + length so that different rows get different data.
    const QByteArray data = pattern(length, address + length);
    const QList<QByteArray> block = mcuBlockFrames(wide, address, data);
    QCOMPARE(block.size(), frames);
    for (const QByteArray& f : block) {
        QCOMPARE(f.size(), frameSize);
    }
    reply = exchange(block);
    QCOMPARE(reply, frame(QByteArray(1, answer)));

    // What the flash should hold now, then with a 16-byte hole erased.
    QByteArray flash(flashSize, '\xff');
    // A refused block leaves the model all 0xFF.
    if (answer == 'J') {
        flash.replace(address, length, data);
    }
    // The hole starts 8 bytes into the block and is clipped to the flash. In the past-end row
    // holeAt = 65528, so holeInFlash = qBound(0, 65536 - 65528, 16) = 8, and only those 8 bytes
    // are reset.
    const quint32 holeAt = address + 8;
    const int holeLength = 16;
    reply = exchange({frame("L" + le32(holeAt) + le32(holeLength))});
    QCOMPARE(reply, frame("L"));
    const int holeInFlash = qBound(0, flashSize - int(holeAt), holeLength);
    flash.replace(holeAt, holeInFlash, QByteArray(holeInFlash, '\xff'));

    // The CRC covers address 0 up to the block's end, clipped to the flash: in the past-end row
    // 65520 + 56 = 65576 becomes 65536. The request carries the expected CRC, and the answer must
    // carry the CRC of the modelled flash.
    const quint32 checked = qMin<quint32>(address + length, flashSize);
    const quint32 crc = crc32(flash.left(checked));
    reply = exchange({frame(QByteArray("N\0\0\0", 4) + le32(checked) + le32(crc))});
    QCOMPARE(reply, frame("N" + le32(crc)));

    QVERIFY(sim.stop());
    QCOMPARE(sim.mcuFlash().size(), flashSize);
    // The dump must equal the model byte for byte, including the hole and the untouched 0xFF
    // remainder.
    QVERIFY(sim.mcuFlash() == flash);
    QCOMPARE(sim.frames(), sent);
    const auto state = sim.state();
    QCOMPARE(state.value("erase_count"), QString("2"));
    QCOMPARE(state.value("mcu_blocks"), QString(answer == 'J' ? "1" : "0"));
    QCOMPARE(state.value("protocol_errors"), QString("0"));
}

// Two external flash blocks as an update writes them, then the device CRC
// with progress reports; the dump holds exactly the image.
void TestKvsim::extBlocks_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("imageLength");
    QTest::addColumn<int>("progress");

    // Each row gives kvsim's arguments, whether the blocks use wide acknowledged frames, the block
    // size, the image length, and how many '~0' progress reports come before the final answer.
    // That count is the --crc-progress value, or 0 where the option is not given.
    QTest::newRow("340B 32K") << QStringList{"--crc-progress", "2"} << true << 32768 << 40000 << 2;
    // 32768 + 1013 bytes make one full block and a 1013-byte tail. With --crc-double added, a
    // single final '~1' answer is still expected.
    QTest::newRow("340B double") << QStringList{"--crc-progress", "1", "--crc-double"} << true
                                 << 32768 << 32768 + 1013 << 1;
    QTest::newRow("5120 512") << QStringList{"--chip", "KV5120", "--kv5120-boot", "flash"} << false
                              << 512 << 1000 << 0;
    // 115 bytes in 57-byte blocks gives blocks at 0, 57 and 114, the last one byte long.
    QTest::newRow("340A 57") << QStringList{"--chip", "KV340A", "--crc-progress", "3"} << false
                             << 57 << 115 << 3;
}

void TestKvsim::extBlocks() {
    QFETCH(QStringList, args);
    QFETCH(bool, wide);
    QFETCH(int, blockSize);
    QFETCH(int, imageLength);
    QFETCH(int, progress);

    SimProcess sim;
    QVERIFY2(sim.start(args), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));

    const QByteArray image = pattern(imageLength, imageLength);
    quint8 parity = 0;
    int blocks = 0;
    // Parity starts at 0 and flips after each block. image.mid clips the last block: 40000 bytes
    // in 32768-byte blocks are sent as 32768 bytes, then 7232.
    for (int at = 0; at < imageLength; at += blockSize, parity ^= 1, ++blocks) {
        link.sendAll(extBlockFrames(wide, at, parity, image.mid(at, blockSize)));
        if (wide) {
            QCOMPARE(link.receive(64), frame("|"));
        } else {
            QVERIFY(link.quietFor(50));  // 64-byte blocks are not acknowledged
        }
    }

    const quint32 crc = crc32(image);
    // The request carries the start, the length and the expected CRC. The answers are read as one
    // run of 64-byte frames: the progress reports, then the final frame.
    link.send(frame("n" + le32(0) + le32(imageLength) + le32(crc)));
    const QByteArray replies = link.receive(64 * (progress + 1));
    QCOMPARE(replies.size(), 64 * (progress + 1));
    quint32 lastDone = 0;
    // Each '~0' report holds a done count in bytes 2..5. The count must rise strictly from one
    // report to the next and stay below the image length.
    for (int i = 0; i < progress; ++i) {
        const QByteArray report = replies.mid(64 * i, 64);
        QCOMPARE(report.left(2), QByteArray("~0"));
        const quint32 done = readLe32(report, 2);
        QVERIFY(done > lastDone && done < quint32(imageLength));
        lastDone = done;
    }
    QCOMPARE(replies.right(64), frame("~1" + le32(crc)));
    // No further frame may follow the final answer.
    QVERIFY(link.quietFor(50));

    QVERIFY(sim.stop());
    QVERIFY(sim.extFlash() == image);
    const auto state = sim.state();
    QCOMPARE(state.value("ext_blocks"), QString::number(blocks));
    // After the loop, parity has flipped once past the last block, so the last block used parity ^
    // 1. For example, two blocks leave parity at 0 and expect last_parity 1.
    QCOMPARE(state.value("last_parity"), QString::number(parity ^ 1));
    QCOMPARE(state.value("parity_errors"), QString("0"));
    QCOMPARE(state.value("protocol_errors"), QString("0"));
}

void TestKvsim::flashIdModeAndErase() {
    // Sets --erase-ms, the duration of the full erase timed below.
    constexpr int kEraseMs = 400;
    SimProcess sim;
    QVERIFY2(sim.start({"--flash-id", "0xC84018", "--flash-id2", "0x1C2017", "--erase-ms",
                        QString::number(kEraseMs), "--flash-size", "134217728"}),
             qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));

    // The third byte selects which of the two configured ids comes back in the '}' answer.
    link.send(frame(QByteArray("m\x01\x00", 3)));
    QCOMPARE(link.receive(64), frame("}" + le32(0xC84018)));
    link.send(frame(QByteArray("m\x01\x01", 3)));
    QCOMPARE(link.receive(64), frame("}" + le32(0x1C2017)));

    // The value 2 sent here shows up as addr_mode 2 in the final state.
    link.send(frame(QByteArray("o\x02", 2)));
    QCOMPARE(link.receive(64), frame(QByteArray(1, '\x7f')));

    // The 128 MiB part is held sparse: a CRC high up reads erased bytes.
    const quint32 high = 0x7FF0000;
    const int span = 65536;
    // 0x7FF0000 + 65536 = 0x8000000 = 134217728, so the range ends exactly at the end of the
    // configured flash. The expected-CRC field is 0, and the answer still carries the computed
    // CRC.
    link.send(frame("n" + le32(high) + le32(span) + le32(0)));
    QCOMPARE(link.receive(64), frame("~1" + le32(crc32(QByteArray(span, '\xff')))));

    // A block at 1 MiB: the dump runs up to its last byte.
    const quint32 at = 0x100000;
    const QByteArray data = pattern(600, 1);
    link.sendAll(extBlockFrames(true, at, 1, data));
    QCOMPARE(link.receive(64), frame("|"));
    // The dump requested here is the first (dump_seq 1). It runs to the block's last byte: 1048576
    // + 600 = 1049176 bytes, all 0xFF before the block.
    QVERIFY(sim.requestDump());
    QCOMPARE(sim.state().value("dump_seq"), QString("1"));
    QCOMPARE(sim.extFlash().size(), int(at) + data.size());
    QCOMPARE(sim.extFlash().mid(at), data);
    QCOMPARE(sim.extFlash().left(at).count('\xff'), int(at));

    QElapsedTimer timer;
    timer.start();
    // The full erase answers 'x' only after the erase time. Nothing may arrive in the first 200
    // ms, and the total must reach kEraseMs less 20 ms of timer slack.
    link.send(frame("h"));
    QVERIFY(link.quietFor(kEraseMs / 2));
    QCOMPARE(link.receive(64), frame("x"));
    QVERIFY(timer.elapsed() >= kEraseMs - 20);

    QVERIFY(sim.stop());
    // The dump written on stop is the second (dump_seq 2). It keeps the size the block reached,
    // but after the erase it is 0xFF throughout.
    const QByteArray ext = sim.extFlash();
    QCOMPARE(ext.size(), int(at) + data.size());
    QCOMPARE(ext.count('\xff'), ext.size());
    const auto state = sim.state();
    QCOMPARE(state.value("addr_mode"), QString("2"));
    QCOMPARE(state.value("ext_erase_count"), QString("1"));
    QCOMPARE(state.value("dump_seq"), QString("2"));
}

// The preload words, a go to the loader, flash commands in the flash boot,
// and the restart back into the MCU-update boot.
void TestKvsim::kv5120Boots() {
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", "KV5120"}), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    // Sends a KV5120 handshake and returns reply byte 9, the boot mode. A short reply gives -1, so
    // a silent device fails the comparison instead of being read out of range.
    auto bootMode = [&] {
        link.send(handshakeFrame('0', 7, kWordKV5120));
        const QByteArray reply = link.receive(64);
        return reply.size() == 64 ? int(reply.at(9)) : -1;
    };

    QCOMPARE(bootMode(), 1);
    link.send(frame(QByteArray("m\x01\x00", 3)));
    QVERIFY(link.quietFor(kQuietMs));  // the MCU boot has no flash commands

    // 22 words at 0x1F00 in two 'I' frames, then go to 0x800000 (KV5120 layout).
    const QByteArray words = pattern(88, 5120);
    // The second byte equals each frame's word count: 15 words (60 bytes), then 7 (28 bytes). The
    // second address 0x1F3C is 0x1F00 + 60, giving 22 words in all, as loader_words must show.
    link.send(frame(QByteArray("I\x0f", 2) + le16(0x1F00) + words.left(60)));
    link.send(frame(QByteArray("I\x07", 2) + le16(0x1F3C) + words.mid(60)));
    link.send(frame(QByteArray("O\0\0\0", 4) + le32(0x800000)));
    // The go to 0x800000 takes the device into boot mode 2.
    QCOMPARE(bootMode(), 2);

    link.send(frame(QByteArray("m\x01\x00", 3)));
    // In the flash boot, 'm' answers with a flash id even though none was given on the command
    // line.
    QCOMPARE(link.receive(64), frame("}" + le32(0x00EF4018)));
    link.send(frame("L" + le32(0) + le32(256)));
    QVERIFY(link.quietFor(kQuietMs));  // the loader has no MCU commands

    // A go to 0x18000 brings the device back to boot mode 1.
    link.send(frame(QByteArray("O\0\0\0", 4) + le32(0x18000)));
    QCOMPARE(bootMode(), 1);

    QVERIFY(sim.stop());
    QCOMPARE(sim.memory().size(), 65536 + 64);
    QCOMPARE(sim.memory().mid(0x1F00, 88), words);
    // The memory dump is 65536 + 64 bytes, all zero apart from the 88 loaded bytes. So the zero
    // count is the total minus 88, plus whatever zeros the words themselves hold.
    QCOMPARE(sim.memory().count('\0'), 65536 + 64 - 88 + words.count('\0'));
    const auto state = sim.state();
    QCOMPARE(state.value("loader_words"), QString("22"));
    QCOMPARE(state.value("last_go"), QString("0x00018000"));
    QCOMPARE(state.value("go_count"), QString("2"));
    QCOMPARE(state.value("boot_mode"), QString("1"));
    QCOMPARE(state.value("erase_count"), QString("0"));
    // Ten frames: three handshakes, two 'm', two 'I', two 'O' and one 'L'. The 'L' sent in the
    // loader was not executed, so erase_count stays 0.
    QCOMPARE(state.value("frames"), QString("10"));
}

// Line pacing and device times delay the answers by what they should, and the
// state counts the bytes and frames each way.
void TestKvsim::timing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<QString>("countKey");  // a frames_ or replies_ line that must say 1

    const QByteArray handshake = handshakeFrame('0', 1, kWordKV340B);
    const QList<QByteArray> block = mcuBlockFrames(true, 0, pattern(2048, 1));
    // 64 bytes out and 64 back at 11520 bytes a second: 11.1 ms.
    QTest::newRow("line") << QStringList{"--line-bps", "11520"} << QList<QByteArray>{handshake}
                          << 11 << "replies_4b";
    // 5 frames of 512 bytes: 222 ms on the line before the 'J' answer.
    QTest::newRow("line block") << QStringList{"--line-bps", "11520"} << block << 222
                                << "frames_4a32";
    // --block-us 60000 is 60 ms spent on the block before the 'J' answer. The erase row likewise
    // delays the 'L' answer by 80 ms.
    QTest::newRow("block") << QStringList{"--block-us", "60000"} << block << 60 << "replies_4a";
    QTest::newRow("erase") << QStringList{"--mcu-erase-ms", "80"}
                           << QList<QByteArray>{frame("L" + le32(0) + le32(2048))} << 80
                           << "frames_4c";
}

void TestKvsim::timing() {
    QFETCH(QStringList, args);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, minMs);
    QFETCH(QString, countKey);

    SimProcess sim;
    // Every row runs as a KV340B, the chip the wide block frames in the table are built for.
    QVERIFY2(sim.start(QStringList{"--chip", "KV340B"} + args), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    QElapsedTimer clock;
    clock.start();
    link.sendAll(frames);
    const QByteArray reply = link.receive(64);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(reply.size(), 64);
    // The lower bound is the modelled delay, and the upper bound allows 500 ms beyond it.
    QVERIFY2(elapsed >= minMs, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < minMs + 500, qPrintable(QString::number(elapsed)));
    // Exactly one answer is expected: nothing else may follow within kQuietMs.
    QVERIFY(link.quietFor(kQuietMs));

    QVERIFY(sim.stop());
    const auto state = sim.state();
    // bytes_in must equal all the bytes written, for example 5 × 512 = 2560 in the block rows.
    // bytes_out must equal the single 64-byte reply.
    int sent = 0;
    for (const QByteArray& f : frames) {
        sent += f.size();
    }
    QCOMPARE(state.value("bytes_in").toInt(), sent);
    QCOMPARE(state.value("bytes_out"), QString("64"));
    QCOMPARE(state.value(countKey), QString("1"));
}

// --ext-image: the external flash holds the file from address 0, and the device
// CRC covers it.
void TestKvsim::preloadedExternalFlash() {
    QTemporaryDir dir;
    const QByteArray image = pattern(70000, 7);
    const QString path = dir.filePath("image.bin");
    QFile file(path);
    // The whole image must be written before kvsim is started on the file.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
    file.close();

    SimProcess sim;
    QVERIFY2(sim.start({"--chip", "KV340B", "--ext-image", path}), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    link.send(frame("n" + le32(0) + le32(image.size()) + le32(crc32(image))));
    const QByteArray reply = link.receive(64);
    // Only the first six bytes are compared: the '~1' marker and the CRC of the whole 70000-byte
    // image.
    QCOMPARE(reply.left(6), QByteArray("~1") + le32(crc32(image)));
    QVERIFY(sim.stop());
    QCOMPARE(sim.extFlash(), image);

    SimProcess tooBig;
    // The 70000-byte image does not fit a 65536-byte external flash, so the start must fail.
    QVERIFY(!tooBig.start({"--chip", "KV340B", "--flash-size", "65536", "--ext-image", path}));
}

void TestKvsim::unplugOnRun_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QByteArray>("go");
    QTest::addColumn<bool>("leaves");
    // The KV340A go is 'O' followed directly by the address, while the KV5120 goes put three zero
    // bytes after 'O'. The KV5120 loader address 0x800000 is the one kv5120Boots uses to reach
    // boot mode 2.
    QTest::newRow("kv340a run") << "KV340A" << QByteArray("O" + le32(0x08008000)) << true;
    QTest::newRow("kv5120 run") << "KV5120" << QByteArray(QByteArray("O\0\0\0", 4) + le32(0x400))
                                << true;
    QTest::newRow("kv5120 loader")
        << "KV5120" << QByteArray(QByteArray("O\0\0\0", 4) + le32(0x800000)) << false;
}

// --unplug-on-run: the application's go takes the port away, as a real chip's USB port goes
// when its application starts; a KV5120's go to its loader does not.
void TestKvsim::unplugOnRun() {
    QFETCH(QString, chip);
    QFETCH(QByteArray, go);
    QFETCH(bool, leaves);
    SimProcess sim;
    QVERIFY2(sim.start({"--chip", chip, "--unplug-on-run"}), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    // The handshake word must match the chip under test; the table holds only these two chips.
    const quint32 word = chip == QLatin1String("KV340A") ? kWordKV340A : kWordKV5120;
    link.send(handshakeFrame('0', 7, word));
    QCOMPARE(link.receive(64).size(), 64);
    link.send(frame(go));
    if (leaves) {
        // The go must make the simulator exit by itself.
        QVERIFY(sim.waitForExit());
    } else {
        // The go to the loader keeps the port: the go gets no answer, and a fresh handshake still
        // gets its 64-byte reply.
        QVERIFY(link.quietFor(kQuietMs));
        link.send(handshakeFrame('0', 7, word));
        QCOMPARE(link.receive(64).size(), 64);  // still there
        QVERIFY(sim.stop());
    }
    // The state is read after exit in both cases. Only one go was sent, so go_count is 1.
    QCOMPARE(sim.state().value("go_count"), QString("1"));
}

QTEST_GUILESS_MAIN(TestKvsim)
#include "tst_kvsim.moc"
