// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The Flash.ini line parser and its field converters.
#include <QFile>
#include <QtTest>

#include "flash/flashtable.h"

// Checks the Flash.ini helpers on their own, without a window or a device. flashIniLineText turns
// one raw line into text, and isFlashIniSectionLine decides which lines are skipped.
// parseFlashIniLine matches a line against an id and yields the size and name, and parseHexField
// is tested as a separate converter. flashImageFits bounds an image length by a part size. The
// last test runs the shipped table through the sequence of line text, section skip and first
// match.
class FlashTableTest : public QObject {
    Q_OBJECT

private slots:
    void hexField_data();
    void hexField();
    void parseLine_data();
    void parseLine();
    void sectionLine_data();
    void sectionLine();
    void lineEnds();
    void imageFits_data();
    void imageFits();
    void shippedTable_data();
    void shippedTable();
};

// A length fits when it is at most the part size. An unknown part size of 0 fits nothing, and 2
// GiB exceeds even kLargestFlashPart.
void FlashTableTest::imageFits_data() {
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<bool>("fits");
    QTest::newRow("smaller") << qint64(5000) << qint64(16777216) << true;
    QTest::newRow("whole part") << qint64(16777216) << qint64(16777216) << true;
    QTest::newRow("one over") << qint64(16777217) << qint64(16777216) << false;
    QTest::newRow("part unknown") << qint64(1) << qint64(0) << false;
    QTest::newRow("2 GiB") << (qint64(1) << 31) << qint64(kLargestFlashPart) << false;
    QTest::newRow("largest part") << qint64(kLargestFlashPart) << qint64(kLargestFlashPart) << true;
}

void FlashTableTest::imageFits() {
    QFETCH(qint64, length);
    QFETCH(qint64, partSize);
    QFETCH(bool, fits);
    QCOMPARE(flashImageFits(length, partSize), fits);
}

// The first two characters are skipped unchecked, so "zz12" reads as 0x12. More than ten
// characters give 0, and an x among the digits counts as digit 0, making "0x1x2" 0x102.
void FlashTableTest::hexField_data() {
    QTest::addColumn<QByteArray>("chars");
    QTest::addColumn<uint>("value");
    QTest::newRow("0x1F") << QByteArray("0x1F") << 31u;
    QTest::newRow("0X1f") << QByteArray("0X1f") << 31u;
    QTest::newRow("eight digits") << QByteArray("0x89abcdef") << 0x89abcdefu;
    QTest::newRow("leading zeros") << QByteArray("0x00ef4018") << 0xef4018u;
    QTest::newRow("only 0x") << QByteArray("0x") << 0u;
    QTest::newRow("eleven chars") << QByteArray("0x123456789") << 0u;
    QTest::newRow("x as digit") << QByteArray("0x1x2") << 0x102u;
    QTest::newRow("head unexamined") << QByteArray("zz12") << 0x12u;
}

void FlashTableTest::hexField() {
    QFETCH(QByteArray, chars);
    QFETCH(uint, value);
    QCOMPARE(parseHexField(chars.constData(), chars.size()), value);
}

// Each row pairs a line with the id looked for. The size is the product of the second and third
// fields, and the name is the fourth field with blanks removed.
void FlashTableTest::parseLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "0xef4018,256,65536,W25Q128JV," << 0xef4018u << true << 16777216
                           << "W25Q128JV";
    QTest::newRow("blanks dropped")
        << "0xEF4018 , 256 , 65536 , PART A ," << 0xef4018u << true << 16777216 << "PARTA";
    QTest::newRow("upper X") << "0XEF4018,1,2,N," << 0xef4018u << true << 2 << "N";
    QTest::newRow("other id") << "0xef4018,256,65536,W25Q128JV," << 0xef4017u << false << 0 << "";
    // EF4018 read as decimal gives 0, so it matches only id 0.
    QTest::newRow("no prefix is decimal 0") << "EF4018,1,1,N," << 0xef4018u << false << 0 << "";
    QTest::newRow("no prefix matches 0") << "EF4018,1,1,N," << 0u << true << 1 << "N";
    // 15679512 is 0xef4018 written in decimal.
    QTest::newRow("decimal id") << "15679512,256,65536,W," << 0xef4018u << true << 16777216 << "W";
    QTest::newRow("1e3 is 0") << "0x5,1e3,7,N," << 5u << true << 0 << "N";
    QTest::newRow("0x only") << "0x,2,3,N," << 0u << true << 6 << "N";
    QTest::newRow("eleven chars") << "0x123456789,2,3,N," << 0x23456789u << false << 0 << "";
    // 0x1000 × 0x1000 = 16777216: the factor fields accept hex too.
    QTest::newRow("hex factors") << "0x1c2017,0x1000,0x1000,EN," << 0x1c2017u << true << 16777216
                                 << "EN";
    // 16M gives 16, while 1e3 above and "256bytes" below give 0.
    QTest::newRow("16M counts 16") << "0x1,16M,1,N," << 1u << true << 16 << "N";
    QTest::newRow("letters in factor") << "0x1,2 5 6 bytes,1,N," << 1u << true << 0 << "N";
    // A last field without a trailing comma is dropped. Here the name is empty; the size is 0 when
    // the third field lacks a comma, and there is no match when the id field does.
    QTest::newRow("name without comma")
        << "0xEF4017,256,32768,PARTA" << 0xef4017u << true << 8388608 << "";
    QTest::newRow("factor without comma") << "0x1,256" << 1u << true << 0 << "";
    QTest::newRow("id without comma") << "0x1" << 1u << false << 0 << "";
    QTest::newRow("blank line") << "" << 0u << false << 0 << "";
    QTest::newRow("fifth field ignored") << "0x1,2,3,AB,CD,EF" << 1u << true << 6 << "AB";
    // Tabs, other control characters and characters above 0x7f are dropped from the name; 0x7f
    // itself is kept.
    QTest::newRow("name characters") << QString::fromLatin1(
                                            "0x1,1,1,A\tB\x01"
                                            "C\x7f"
                                            "D\xe9"
                                            "E,")
                                     << 1u << true << 1
                                     << QString::fromLatin1(
                                            "ABC\x7f"
                                            "DE");
    // A character outside Latin-1 becomes a single '?'.
    QTest::newRow("outside Latin-1") << QString::fromUtf8(
                                            "0x1,1,1,A\xe4\xb8\xad"
                                            "B,")
                                     << 1u << true << 1 << "A?B";
    // 65536 × 65536 = 2^32, which wraps to 0.
    QTest::newRow("product wraps") << "0x1,65536,65536,BIG," << 1u << true << 0 << "BIG";
    QTest::newRow("minus dropped") << "0x1,-5,1,N," << 1u << true << 5 << "N";
    // Only the first 255 characters of a field are kept.
    QTest::newRow("name field limit")
        << QStringLiteral("0x1,1,1,%1,").arg(QString(300, QLatin1Char('A'))) << 1u << true << 1
        << QString(255, QLatin1Char('A'));
    // The 256th kept character and later ones are dropped: only zeros remain.
    QTest::newRow("id field limit")
        << QString(300, QLatin1Char('0')) + QStringLiteral("5,1,1,N,") << 0u << true << 1 << "N";
    // A comment line has no comma, so it matches nothing, not even id 0.
    QTest::newRow("comment line") << "; Winbond parts" << 0u << false << 0 << "";
}

void FlashTableTest::parseLine() {
    QFETCH(QString, line);
    QFETCH(uint, id);
    QFETCH(bool, matches);
    QFETCH(int, size);
    QFETCH(QString, name);
    const std::optional<FlashPart> part = parseFlashIniLine(line, id);
    QCOMPARE(part.has_value(), matches);
    if (part) {
        QCOMPARE(part->size, size);
        QCOMPARE(part->name, name);
    }
}

// Only a line that starts exactly with upper-case [FLASH] is a section line, and any text after
// the header on that line is skipped with it.
void FlashTableTest::sectionLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("skipped");
    QTest::newRow("exact") << "[FLASH]" << true;
    QTest::newRow("with tail") << "[FLASH]0x1,1,1,N," << true;
    QTest::newRow("lower case") << "[flash]" << false;
    QTest::newRow("indented") << " [FLASH]" << false;
    QTest::newRow("other section") << "[NAND]" << false;
}

void FlashTableTest::sectionLine() {
    QFETCH(QString, line);
    QFETCH(bool, skipped);
    QCOMPARE(isFlashIniSectionLine(line), skipped);
}

// Both kinds of line end are cut. Each byte becomes the character with the same Latin-1 code, so
// 0xe9 stays 0xe9.
void FlashTableTest::lineEnds() {
    QCOMPARE(flashIniLineText("0x1,1,1,N,\r\n"), QStringLiteral("0x1,1,1,N,"));
    QCOMPARE(flashIniLineText("0x1,1,1,N,\n"), QStringLiteral("0x1,1,1,N,"));
    QCOMPARE(flashIniLineText("0x1,1,1,N,"), QStringLiteral("0x1,1,1,N,"));
    QCOMPARE(flashIniLineText("\xe9"), QString(QChar(0xe9)));
}

// The sample table shipped with the tool: parts of 16, 32 and 128 MiB, as Flash Info shows them.
void FlashTableTest::shippedTable_data() {
    QTest::addColumn<uint>("id");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("name");
    QTest::newRow("W25Q128JV") << 0xef4018u << 0x1000000 << "W25Q128JV";
    QTest::newRow("W25Q256JV") << 0xef4019u << 0x2000000 << "W25Q256JV";
    QTest::newRow("MX66L1G45G") << 0xc2201bu << 0x8000000 << "MX66L1G45G";
    QTest::newRow("MT25QL01GBBB") << 0x20ba21u << 0x8000000 << "MT25QL01GBBB";
    QTest::newRow("W25N01GV") << 0xefaa21u << 0x8000000 << "W25N01GV";
}

void FlashTableTest::shippedTable() {
    QFETCH(uint, id);
    QFETCH(int, size);
    QFETCH(QString, name);
    // KV_FLASH_INI is the path of the shipped table, given to the build.
    QFile file(QStringLiteral(KV_FLASH_INI));
    QVERIFY(file.open(QIODevice::ReadOnly));
    std::optional<FlashPart> found;
    QStringList ids;
    while (!file.atEnd()) {
        const QString line = flashIniLineText(file.readLine());
        if (isFlashIniSectionLine(line)) {
            continue;
        }
        // No comment line may pass for an entry of id 0.
        QVERIFY2(!parseFlashIniLine(line, 0), qPrintable(line));
        // Only the first matching line counts, as in the "first match wins" lookup.
        if (!found) {
            found = parseFlashIniLine(line, id);
        }
    }
    QVERIFY(found);
    QCOMPARE(found->size, size);
    QCOMPARE(found->name, name);
}

QTEST_GUILESS_MAIN(FlashTableTest)
#include "tst_flashtable.moc"
