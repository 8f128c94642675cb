// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>

#include "mcu/mcuframes.h"
#include "testdata.h"

// The erase, CRC, program and preload frames, byte for byte.
class TestMcuFrames : public QObject {
    Q_OBJECT
private slots:
    void eraseFrame();
    void crcFrame();
    void programFrames_data();
    void programFrames();
    void preloadFrames();
};

// An erase frame is 64 bytes: 'L', then the start address at 1..4 and the length at 5..8, both
// little-endian, then zeros.
void TestMcuFrames::eraseFrame() {
    const QByteArray f = buildMcuEraseFrame(0, 0x60000);
    QByteArray expected(64, '\0');
    expected[0] = 'L';
    expected[7] = 0x06;  // 0x00060000 at offsets 5..8
    QCOMPARE(f, expected);
    // Distinct byte patterns fix the byte order: 0x12345678 is stored as 78 56 34 12 and
    // 0x0A0B0C0D as 0d 0c 0b 0a.
    const QByteArray g = buildMcuEraseFrame(0x12345678, 0x0A0B0C0D);
    QCOMPARE(g.mid(1, 8), QByteArray::fromHex("785634120d0c0b0a"));
}

// A CRC frame is 64 bytes: 'N' first, bytes 1..3 zero, the length at 4..7 and the expected CRC at
// 8..11, both little-endian. 5000 is 0x1388, stored as 88 13 00 00.
void TestMcuFrames::crcFrame() {
    const QByteArray f = buildMcuCrcFrame(5000, 0xCA6598D0u);
    QByteArray expected(64, '\0');
    expected[0] = 'N';
    expected.replace(4, 8, QByteArray::fromHex("88130000d09865ca"));
    QCOMPARE(f, expected);
}

// Small frames are 64 bytes. A start frame holds up to 56 data bytes after an 8-byte header, and
// each later frame up to 62 after a 2-byte header. So 2048 = 56 + 32 × 62 + 8 takes 34 frames.
void TestMcuFrames::programFrames_data() {
    QTest::addColumn<bool>("small");
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("counts");  // start frame's length/count, then each frame's data
    // For small frames the start frame's field is the whole block length; the list gives
    // the data bytes each frame carries, the end frame last.
    QTest::addColumn<QList<int>>("data");
    QList<int> data2048Small{56};
    for (int i = 0; i < 32; ++i) {
        data2048Small << 62;
    }
    data2048Small << 8;
    QTest::newRow("64/2048") << true << 2048 << QList<int>{2048} << data2048Small;
    // 56 bytes fill the start frame exactly, so an end frame with no data still follows; 57 bytes
    // leave 1 byte for the end frame.
    QTest::newRow("64/56") << true << 56 << QList<int>{56} << QList<int>{56, 0};
    QTest::newRow("64/8") << true << 8 << QList<int>{8} << QList<int>{8, 0};
    QTest::newRow("64/57") << true << 57 << QList<int>{57} << QList<int>{56, 1};
    // A small end frame holds at most 61 bytes. 117 = 56 + 61 ends in one, while 118 leaves 62:
    // those go into a continuation frame, followed by an empty end frame.
    QTest::newRow("64/117") << true << 117 << QList<int>{117} << QList<int>{56, 61};
    QTest::newRow("64/118") << true << 118 << QList<int>{118} << QList<int>{56, 62, 0};
    // Large frames are 512 bytes. The start frame's 16-bit field counts only the bytes it carries,
    // at most 504. Later frames have a 2-byte count after the kind byte, then up to 508 data
    // bytes, or at most 507 in an end frame. So 2048 = 504 + 3 × 508 + 20.
    QTest::newRow("512/2048") << false << 2048 << QList<int>{504, 508, 508, 508, 20}
                              << QList<int>{504, 508, 508, 508, 20};
    // 1012 = 504 + 508 fills a continuation exactly, so an empty end frame follows. 1011 puts its
    // last 507 bytes straight into the end frame.
    QTest::newRow("512/1012") << false << 1012 << QList<int>{504, 508, 0}
                              << QList<int>{504, 508, 0};
    QTest::newRow("512/1011") << false << 1011 << QList<int>{504, 507} << QList<int>{504, 507};
    QTest::newRow("512/8") << false << 8 << QList<int>{8, 0} << QList<int>{8, 0};
    QTest::newRow("512/904") << false << 904 << QList<int>{504, 400} << QList<int>{504, 400};
}

void TestMcuFrames::programFrames() {
    QFETCH(bool, small);
    QFETCH(int, length);
    QFETCH(QList<int>, counts);
    QFETCH(QList<int>, data);
    const QByteArray block = patternImage(length, 11);
    // The address is checked only in the start frame.
    const uint32_t address = 0x0001F800;
    const QList<QByteArray> frames = buildMcuProgramFrames(
        small, int32_t(address), reinterpret_cast<const uint8_t*>(block.constData()), length);
    QCOMPARE(frames.size(), data.size());

    const int size = small ? 64 : 512;
    QByteArray joined;
    for (int i = 0; i < frames.size(); ++i) {
        const QByteArray& f = frames[i];
        QCOMPARE(f.size(), size);
        QCOMPARE(f[0], 'J');
        // Frame kinds are '0' for the first frame, '2' for the last and '1' in between, so a
        // two-frame block has no '1'.
        const char kind = i == 0 ? '0' : (i + 1 == frames.size() ? '2' : '1');
        QCOMPARE(f[1], kind);
        // Header sizes: 8 in the start frame (opcode, kind, 32-bit address, 16-bit count). Large
        // continuation and end frames have 4 (opcode, kind, 16-bit count). Small ones have 2 and
        // carry no count.
        int header = 2;
        if (i == 0) {
            QCOMPARE(le32At(f, 2), address);
            QCOMPARE(le16At(f, 6), counts[0]);
            header = 8;
        } else if (!small) {
            QCOMPARE(le16At(f, 2), counts[i]);
            header = 4;
        }
        joined += f.mid(header, data[i]);
        // Past the data the frame is zero.
        QCOMPARE(f.mid(header + data[i]), QByteArray(size - header - data[i], '\0'));
    }
    // Joining each frame's data in order must give back the block exactly.
    QCOMPARE(joined, block);
}

// The KV5120 preload is two 64-byte frames, each a 4-byte header followed by little-endian words.
// Word w sits in frame w / 15 at offset 4 + 4 × (w % 15). The second frame's data ends before byte
// 32, and the rest of it is zero.
void TestMcuFrames::preloadFrames() {
    const QList<QByteArray> frames = buildKv5120PreloadFrames();
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[0].left(4), QByteArray::fromHex("490f001f"));
    QCOMPARE(frames[1].left(4), QByteArray::fromHex("49073c1f"));
    QCOMPARE(frames[0].mid(4, 8), QByteArray::fromHex("017ffff7441f8000"));
    QCOMPARE(le32At(frames[0], 4 + 4 * 14), 0x00801F68u);
    QCOMPARE(le32At(frames[1], 4), 0x4012001Bu);
    QCOMPARE(le32At(frames[1], 4 + 4 * 6), 0xBEBEBEBEu);
    QCOMPARE(frames[1].mid(32), QByteArray(32, '\0'));
    for (int w = 0; w < kKv5120PreloadWordCount; ++w) {
        const QByteArray& f = frames[w / 15];
        QCOMPARE(le32At(f, 4 + 4 * (w % 15)), kv5120PreloadWords[w]);
    }
}

// No QApplication is created, since building frames needs none.
QTEST_APPLESS_MAIN(TestMcuFrames)
#include "tst_mcuframes.moc"
