// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// External-flash frames, the CRC reply reader, the update rules and the embedded loaders.
#include <QFile>
#include <QtTest>
#include <cstring>

#include "flash/flashframes.h"
#include "flash/loaderimages.h"
#include "link/chips.h"

namespace {
using Plan = QList<QPair<char, int>>;  // opcode and load of each frame

// A fixed block of `length` bytes: 31 is odd, so the values i*31+7 repeat only every 256
// positions, and a load taken from a wrongly shifted offset fails the final comparison unless the
// shift is a multiple of 256.
QByteArray pattern(int length) {
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[i] = char(i * 31 + 7);
    }
    return bytes;
}

// Reads a frame's load count: one byte in 64-byte frames, two bytes low byte first in 512-byte
// frames, so bytes 0xFD, 0x01 give 509.
int count(const QByteArray& f, bool small, int at) {
    return small ? uint8_t(f[at]) : uint8_t(f[at]) | uint8_t(f[at + 1]) << 8;
}

// Builds the value from the highest byte down, so the byte at `at` ends lowest: 00 45 23 01 gives
// 0x01234500.
uint32_t le32(const QByteArray& f, int at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | uint8_t(f[at + i]);
    }
    return v;
}
}  // namespace

Q_DECLARE_METATYPE(Plan)

class FlashFramesTest : public QObject {
    Q_OBJECT

private slots:
    void blockFrames_data();
    void blockFrames();
    void commandFrames();
    void blockSizeAndAddressMode_data();
    void blockSizeAndAddressMode();
    void crcPolls_data();
    void crcPolls();
    void progress();
    void crcReply_data();
    void crcReply();
    void loaderImages_data();
    void loaderImages();
};

// After the count, 64-byte frames carry 57 bytes in 'j' and 62 in each 'k'; 512-byte frames carry
// 504 and 509. Each whole middle load goes in a 'k', and the remainder, possibly empty, goes in
// the closing 'l'. For 488: 488 - 57 = 431 = 6 * 62 + 59.
void FlashFramesTest::blockFrames_data() {
    QTest::addColumn<bool>("small");
    QTest::addColumn<int>("length");
    QTest::addColumn<Plan>("plan");
    // Builds `n` 'k' entries, each with the same load.
    const auto middles = [](int n, int load) {
        Plan p;
        for (int i = 0; i < n; ++i) {
            p << qMakePair('k', load);
        }
        return p;
    };
    QTest::newRow("64/0") << true << 0 << Plan{{'j', 0}, {'l', 0}};
    QTest::newRow("64/57") << true << 57 << Plan{{'j', 57}, {'l', 0}};
    QTest::newRow("64/58") << true << 58 << Plan{{'j', 57}, {'l', 1}};
    QTest::newRow("64/118") << true << 118 << Plan{{'j', 57}, {'l', 61}};
    QTest::newRow("64/119") << true << 119 << Plan{{'j', 57}, {'k', 62}, {'l', 0}};
    QTest::newRow("64/488") << true << 488 << (Plan{{'j', 57}} + middles(6, 62) + Plan{{'l', 59}});
    QTest::newRow("64/512") << true << 512 << (Plan{{'j', 57}} + middles(7, 62) + Plan{{'l', 21}});
    QTest::newRow("512/504") << false << 504 << Plan{{'j', 504}, {'l', 0}};
    QTest::newRow("512/1012") << false << 1012 << Plan{{'j', 504}, {'l', 508}};
    QTest::newRow("512/1013") << false << 1013 << Plan{{'j', 504}, {'k', 509}, {'l', 0}};
    // 32768 - 504 = 32264 = 63 * 509 + 197.
    QTest::newRow("512/32768") << false << 32768
                               << (Plan{{'j', 504}} + middles(63, 509) + Plan{{'l', 197}});
}

// Frame loads follow the plan, and the loads put together give the block back.
void FlashFramesTest::blockFrames() {
    QFETCH(bool, small);
    QFETCH(int, length);
    QFETCH(Plan, plan);
    const QByteArray data = pattern(length);
    // Four distinct bytes, so a swapped byte order in the frame's address fails the le32 check
    // below.
    const int32_t address = 0x01234500;
    const QList<QByteArray> frames = buildFlashBlockFrames(
        reinterpret_cast<const uint8_t*>(data.constData()), address, length, 1, small);
    QCOMPARE(frames.size(), plan.size());
    QByteArray joined;
    for (int i = 0; i < frames.size(); ++i) {
        const QByteArray& f = frames.at(i);
        // Every frame is padded to its full size, even the empty closing 'l'.
        QCOMPARE(f.size(), small ? 64 : 512);
        QCOMPARE(f[0], plan.at(i).first);
        const bool first = i == 0;
        // Only the first frame has the address and byte 5 ahead of its count, so its count sits at
        // 6 and the others' at 1.
        const int countAt = first ? 6 : 1;
        const int n = count(f, small, countAt);
        QCOMPARE(n, plan.at(i).second);
        const int dataAt = countAt + (small ? 1 : 2);
        // Keeps mid() inside the frame, so a count too large for the frame fails here rather than
        // adding too few bytes.
        QVERIFY(dataAt + n <= f.size());
        joined += f.mid(dataAt, n);
        if (first) {
            QCOMPARE(le32(f, 1), uint32_t(address));
            // The 1 passed to buildFlashBlockFrames comes back as byte 5 of the first frame.
            QCOMPARE(int(f[5]), 1);
        }
    }
    QCOMPARE(joined, data);
}

// Each command is a 64-byte frame: an opcode, its arguments, then zeros to the end.
void FlashFramesTest::commandFrames() {
    const QByteArray id = buildFlashIdFrame(1);
    QCOMPARE(id.size(), 64);
    QCOMPARE(id.left(3), QByteArray("m\x01\x01", 3));
    QCOMPARE(id.mid(3), QByteArray(61, '\0'));
    // Only byte 2 follows the argument; byte 1 stays 1 for both 1 and 0.
    QCOMPARE(buildFlashIdFrame(0).left(3), QByteArray("m\x01\x00", 3));

    const QByteArray mode = buildAddressModeFrame(2);
    QCOMPARE(mode.left(2), QByteArray("o\x02"));
    QCOMPARE(mode.mid(2), QByteArray(62, '\0'));

    const QByteArray erase = buildEraseFlashFrame(0);
    QCOMPARE(erase.size(), 64);
    QCOMPARE(erase, QByteArray("h") + QByteArray(63, '\0'));

    const QByteArray crc = buildFlashCrcFrame(1000001, 0x1A2B3C4D);
    QCOMPARE(crc.size(), 64);
    QCOMPARE(crc[0], 'n');
    // The CRC request puts a zero word at 1, then the length at 5 and the CRC at 9, each low byte
    // first.
    QCOMPARE(le32(crc, 1), 0u);
    QCOMPARE(le32(crc, 5), 1000001u);
    QCOMPARE(le32(crc, 9), 0x1A2B3C4Du);
    QCOMPARE(crc.mid(13), QByteArray(51, '\0'));
}

// The block size depends on the chip alone, while the address mode and whether a command is sent
// depend on chip and flash size together. For example, 128M gives mode 2 on every chip listed
// here, but only KV340B sends the command.
void FlashFramesTest::blockSizeAndAddressMode_data() {
    QTest::addColumn<uint>("chip");
    QTest::addColumn<int>("flashSize");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("command");
    QTest::newRow("KV5120 16M") << uint(kChipKV5120) << 0x1000000 << 512 << 0 << false;
    QTest::newRow("KV5120 32M") << uint(kChipKV5120) << 0x2000000 << 512 << 1 << true;
    QTest::newRow("KV5120 128M") << uint(kChipKV5120) << 0x8000000 << 512 << 2 << false;
    QTest::newRow("KV340A 32M") << uint(kChipKV340A) << 0x2000000 << 512 << 1 << true;
    QTest::newRow("KV340A 128M") << uint(kChipKV340A) << 0x8000000 << 512 << 2 << false;
    QTest::newRow("KV340B 128M") << uint(kChipKV340B) << 0x8000000 << 32768 << 2 << true;
    QTest::newRow("KV340B 64M") << uint(kChipKV340B) << 0x4000000 << 32768 << 0 << false;
    QTest::newRow("KV5121 128M") << uint(kChipKV5121) << 0x8000000 << 32768 << 2 << false;
}

void FlashFramesTest::blockSizeAndAddressMode() {
    QFETCH(uint, chip);
    QFETCH(int, flashSize);
    QFETCH(int, blockSize);
    QFETCH(int, mode);
    QFETCH(bool, command);
    QCOMPARE(flashBlockSize(chip), blockSize);
    const AddressModeChoice choice = addressModeFor(flashSize, chip);
    QCOMPARE(choice.mode, mode);
    QCOMPARE(choice.sendCommand, command);
}

// The rows fit one poll plus 100 for each started million bytes. 0x7FFFFFFF starts 2148 millions,
// so it needs 1 + 214800 = 214801 polls.
void FlashFramesTest::crcPolls_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("polls");
    QTest::newRow("empty") << 0 << 1;
    QTest::newRow("1 byte") << 1 << 101;
    QTest::newRow("1000000") << 1000000 << 101;
    QTest::newRow("1000001") << 1000001 << 201;
    QTest::newRow("largest") << 0x7FFFFFFF << 214801;
}

void FlashFramesTest::crcPolls() {
    QFETCH(int, length);
    QFETCH(int, polls);
    QCOMPARE(flashCrcPolls(length), polls);
}

// Percentages round down: 1200 * 100 / 1224 is 98.04, so 98. A total of 0 gives 0, and a count
// past the total stops at 100.
void FlashFramesTest::progress() {
    QCOMPARE(progressPercent(0, 0), 0);
    QCOMPARE(progressPercent(1200, 1224), 98);
    QCOMPARE(progressPercent(1215, 1224), 99);
    // Large images and counts that would overflow 32 bits.
    QCOMPARE(progressPercent(0x7FFFFFF0, 0x7FFFFFFF), 99);
    QCOMPARE(progressPercent(0xFFFFFFFFLL, 1), 100);
}

void FlashFramesTest::crcReply_data() {
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("kind");
    QTest::addColumn<uint>("value");
    // A reply is '~', a mark ('1' final, '0' progress), the value low byte first at 2, then zeros
    // up to `size`.
    const auto reply = [](char mark, uint32_t v, int size = 64) {
        QByteArray r(size, '\0');
        r[0] = '~';
        r[1] = mark;
        for (int i = 0; i < 4; ++i) {
            r[2 + i] = char(v >> (8 * i));
        }
        return r;
    };
    QTest::newRow("final") << reply('1', 0x1A2B3C4D) << int(FlashCrcReply::Final) << 0x1A2B3C4Du;
    QTest::newRow("progress") << reply('0', 4096) << int(FlashCrcReply::Progress) << 4096u;
    QTest::newRow("refused") << QByteArray("?") + QByteArray(63, '\0')
                             << int(FlashCrcReply::Refused) << 0u;
    // Byte 62 of the first differs from its byte 0: the second reply starts at 64.
    QTest::newRow("two at once") << reply('0', 500) + reply('1', 0xCAFEF00D)
                                 << int(FlashCrcReply::Final) << 0xCAFEF00Du;
    // Byte 62 equals byte 0: the second reply starts at 63.
    QByteArray short63 = reply('0', 500, 63) + reply('1', 0x0BADCAFE);
    short63[62] = '~';
    QTest::newRow("two, 63-byte first") << short63 << int(FlashCrcReply::Final) << 0x0BADCAFEu;
    // When a refusal follows a final reply in the same buffer, the refusal decides.
    QTest::newRow("final then refusal") << reply('1', 7) + QByteArray("?") + QByteArray(63, '\0')
                                        << int(FlashCrcReply::Refused) << 0u;
}

void FlashFramesTest::crcReply() {
    QFETCH(QByteArray, received);
    QFETCH(int, kind);
    QFETCH(uint, value);
    // The buffer is zeroed and larger than any input here (at most 128 bytes), so every byte after
    // the received data reads as 0.
    uint8_t rx[516] = {};
    std::memcpy(rx, received.constData(), size_t(received.size()));
    // The reader gets the raw buffer and the number of bytes received, as a serial read would
    // supply them.
    const FlashCrcReply r = takeFlashCrcReply(rx, received.size());
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(r.value, value);
}

void FlashFramesTest::loaderImages_data() {
    QTest::addColumn<QString>("file");
    // The table pointer travels as an integer column and is cast back in loaderImages.
    QTest::addColumn<quintptr>("image");
    QTest::addColumn<int>("words");
    QTest::addColumn<int>("expectedWords");
    QTest::newRow("nor") << "nor_loader_placeholder.bin" << quintptr(norPlaceholderImage)
                         << norPlaceholderImageWords << 1224;
    QTest::newRow("nand") << "nand_loader_placeholder.bin" << quintptr(nandPlaceholderImage)
                          << nandPlaceholderImageWords << 1208;
}

// The embedded words are the image file's bytes, least significant byte first.
void FlashFramesTest::loaderImages() {
    QFETCH(QString, file);
    QFETCH(quintptr, image);
    QFETCH(int, words);
    QFETCH(int, expectedWords);
    // The word counts are fixed, so a changed embedded image fails here before its contents are
    // compared.
    QCOMPARE(words, expectedWords);
    QFile f(QStringLiteral(KV_LOADER_DIR "/") + file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file holds exactly four bytes per embedded word, with no trailing bytes.
    QCOMPARE(bytes.size(), 4 * words);
    const auto* w = reinterpret_cast<const uint32_t*>(image);
    for (int i = 0; i < words; ++i) {
        // Decoding the file with le32 gives the expected word the same way on any host byte order.
        QCOMPARE(w[i], le32(bytes, 4 * i));
    }
}

// Only pure functions are tested here, so no widgets are needed.
QTEST_GUILESS_MAIN(FlashFramesTest)
#include "tst_flashframes.moc"
