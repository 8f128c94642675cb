// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>

#include "link/chips.h"
#include "mcu/crc32.h"
#include "mcu/image.h"
#include "mcutestfiles.h"

using mcutest::container;

// CRC-32 check values, the container format and its decoding.
class TestMcuImage : public QObject {
    Q_OBJECT
private slots:
    void crcCheckValues_data();
    void crcCheckValues();
    void crcTableEntries_data();
    void crcTableEntries();
    void crcContinues();
    void rawPathTest_data();
    void rawPathTest();
    void restoreOrder_data();
    void restoreOrder();
    void decode_data();
    void decode();
    void limits();
    void fit_data();
    void fit();
    void labels();
};

// The register starts at zero and is not inverted at the end, so an empty input and any run of
// zero bytes both give 0.
void TestMcuImage::crcCheckValues_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("crc");
    QTest::newRow("digits") << QByteArray("123456789") << 0x2DFD2D88u;
    QTest::newRow("abc") << QByteArray("abc") << 0xCA6598D0u;
    QTest::newRow("nothing") << QByteArray() << 0u;
    QTest::newRow("zeros") << QByteArray(5000, '\0') << 0u;
}

void TestMcuImage::crcCheckValues() {
    QFETCH(QByteArray, bytes);
    QFETCH(uint, crc);
    QCOMPARE(imageCrc32(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())),
             uint32_t(crc));
}

void TestMcuImage::crcTableEntries_data() {
    // From a zero register one byte b gives exactly table entry b.
    QTest::addColumn<int>("index");
    QTest::addColumn<uint>("entry");
    // Entry 128 is 0xEDB88320, the reflected CRC-32 polynomial: the single set bit of 128 reaches
    // the bottom after seven shifts, and the eighth shifts it out.
    QTest::newRow("1") << 1 << 0x77073096u;
    QTest::newRow("128") << 128 << 0xEDB88320u;
    QTest::newRow("255") << 255 << 0x2D02EF8Du;
}

void TestMcuImage::crcTableEntries() {
    QFETCH(int, index);
    QFETCH(uint, entry);
    const uint8_t byte = uint8_t(index);
    QCOMPARE(imageCrc32(&byte, 1), uint32_t(entry));
}

// Splitting at byte 1234 and passing the first part's result to imageCrc32Update must equal a
// single pass. The register is therefore carried between calls with no extra conditioning.
void TestMcuImage::crcContinues() {
    const QByteArray all = patternImage(3000);
    const auto* p = reinterpret_cast<const uint8_t*>(all.constData());
    QCOMPARE(imageCrc32Update(imageCrc32(p, 1234), p + 1234, 3000 - 1234), imageCrc32(p, 3000));
}

// Only a name whose final suffix is lowercase ".bin" counts as raw. The test is case-sensitive,
// and a bare ".bin" qualifies too.
void TestMcuImage::rawPathTest_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("raw");
    QTest::newRow("bin") << "/x/app.bin" << true;
    QTest::newRow("upper BIN") << "/x/IMAGE.BIN" << false;
    QTest::newRow("mixed Bin") << "app.Bin" << false;
    QTest::newRow("KV340A") << "app.KV340A" << false;
    QTest::newRow("bin inside") << "app.bin.KV340B" << false;
    QTest::newRow("no dot") << "appbin" << false;
    QTest::newRow("only ext") << ".bin" << true;
}

void TestMcuImage::rawPathTest() {
    QFETCH(QString, path);
    QFETCH(bool, raw);
    QCOMPARE(isRawImagePath(path), raw);
}

// At exactly 23552 bytes nothing is moved. From 23553 bytes on, the stored file has the 512 bytes
// of offset 800 at its end, and restoreContainerOrder must put them back.
void TestMcuImage::restoreOrder_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("moved");
    QTest::newRow("23552 in order") << 23552 << false;
    QTest::newRow("23553 moved") << 23553 << true;
    // 59396 = 59392 + 4, the KV340A limit plus the trailer.
    QTest::newRow("59396 moved") << 59396 << true;
}

void TestMcuImage::restoreOrder() {
    QFETCH(int, size);
    QFETCH(bool, moved);
    const QByteArray logical = patternImage(size, 3);
    // The same rearrangement as mcutest::container, applied here to a file without a trailer.
    QByteArray stored =
        moved ? logical.left(800) + logical.mid(1312) + logical.mid(800, 512) : logical;
    QCOMPARE(stored.size(), size);
    restoreContainerOrder(reinterpret_cast<uint8_t*>(stored.data()), size);
    QCOMPARE(stored, logical);
}

// For a raw path the whole file is the image, trailer bytes and all. For a container the last 4
// bytes are the CRC trailer, and they are checked against the decoded image.
void TestMcuImage::decode_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<QByteArray>("image");  // the decoded bytes expected in front of the buffer

    const QByteArray small = patternImage(5000);
    const QByteArray edge = patternImage(23548);   // container of exactly 23552 bytes
    const QByteArray above = patternImage(23549);  // container of 23553 bytes
    const QByteArray big = patternImage(59392);
    QTest::newRow("raw whole file") << container(small) << true << true << true << container(small);
    QTest::newRow("raw empty") << QByteArray() << true << true << true << QByteArray();
    QTest::newRow("container small") << container(small) << false << true << true << small;
    QTest::newRow("container 23552") << container(edge) << false << true << true << edge;
    QTest::newRow("container 23553") << container(above) << false << true << true << above;
    QTest::newRow("container big") << container(big) << false << true << true << big;
    // A wrong trailer makes the result invalid but still measured, with the length and CRC of the
    // decoded bytes.
    QTest::newRow("trailer wrong") << container(small, true) << false << false << true << small;
    QTest::newRow("big trailer wrong") << container(big, true) << false << false << true << big;
    QTest::newRow("trailer only") << container(QByteArray()) << false << true << true
                                  << QByteArray();
    // Fewer than 4 bytes cannot hold a trailer, so nothing is measured.
    QTest::newRow("3 bytes") << QByteArray("abc") << false << false << false << QByteArray();
    QTest::newRow("empty container") << QByteArray() << false << false << false << QByteArray();
    // Stored in file order, a large container does not decode.
    QTest::newRow("big unmoved") << mcutest::withTrailer(big) << false << false << true
                                 << QByteArray();
}

void TestMcuImage::decode() {
    QFETCH(QByteArray, file);
    QFETCH(bool, raw);
    QFETCH(bool, valid);
    QFETCH(bool, measured);
    QFETCH(QByteArray, image);
    // decodeMcuImage works in place, so it gets a copy of the row's file.
    QByteArray buffer = file;
    const DecodedMcuImage d =
        decodeMcuImage(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), raw);
    QCOMPARE(d.valid, valid);
    QCOMPARE(d.measured, measured);
    if (!measured) {
        return;
    }
    // A container's length leaves out the 4 trailer bytes even when the trailer is wrong.
    QCOMPARE(d.length, raw ? file.size() : file.size() - 4);
    // The CRC covers the first length bytes of the buffer as decodeMcuImage left it, so for a
    // moved container it is the image's own CRC.
    QCOMPARE(d.crc, crcOf(buffer.left(d.length)));
    if (valid) {
        QCOMPARE(buffer.left(d.length), image);
    }
}

// Only KV340A, KV340B and KV5120 have a limit. A 0 limit makes every image of 8 bytes or more too
// large, as the fit rows show.
void TestMcuImage::limits() {
    QCOMPARE(mcuImageLimit(kChipKV340A), 59392);
    QCOMPARE(mcuImageLimit(kChipKV340B), 393216);
    QCOMPARE(mcuImageLimit(kChipKV5120), 64512);
    QCOMPARE(mcuImageLimit(kChipKV5121), 0);
    QCOMPARE(mcuImageLimit(kChipUnknown), 0);
    QCOMPARE(mcuImageLimit(0), 0);
}

// Below 8 bytes an image is too small, and this is checked before the limit, so 0 bytes with no
// device is TooSmall rather than TooLarge. Above the limit an image is TooLarge, and the limit
// itself fits.
void TestMcuImage::fit_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("fit");  // McuImageFit
    const int fits = int(McuImageFit::Fits);
    const int small = int(McuImageFit::TooSmall);
    const int large = int(McuImageFit::TooLarge);
    QTest::newRow("7 bytes") << 7 << 59392 << small;
    QTest::newRow("8 bytes") << 8 << 59392 << fits;
    QTest::newRow("at the limit") << 59392 << 59392 << fits;
    QTest::newRow("one over") << 59393 << 59392 << large;
    QTest::newRow("no device") << 8 << 0 << large;
    QTest::newRow("small, no device") << 0 << 0 << small;
    // These two rows pin largestMcuImageLimit to 393216, the KV340B limit, so 393217 bytes are too
    // large for every chip.
    QTest::newRow("largest") << 393216 << int(largestMcuImageLimit()) << fits;
    QTest::newRow("over the largest") << 393217 << int(largestMcuImageLimit()) << large;
}

// The window's update and the command line's check before the port opens share this rule.
void TestMcuImage::fit() {
    QFETCH(int, length);
    QFETCH(int, limit);
    QFETCH(int, fit);
    QCOMPARE(int(mcuImageFit(length, limit)), fit);
}

// Both labels print the CRC in lowercase hex without leading zeros, so 0x2DFD2D8 shows only seven
// digits.
void TestMcuImage::labels() {
    QCOMPARE(mcuImageLabel(0, 0), QStringLiteral("Mcu code,CRC = 0x0  Len: 0"));
    QCOMPARE(mcuImageLabel(0xCA6598D0u, 3), QStringLiteral("Mcu code,CRC = 0xca6598d0  Len: 3"));
    QCOMPARE(flashImageLabel(0x2DFD2D8u, 393216),
             QStringLiteral("Flash code,CRC = 0x2dfd2d8  Len: 393216"));
}

QTEST_APPLESS_MAIN(TestMcuImage)
#include "tst_mcuimage.moc"
