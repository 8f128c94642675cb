// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>

#include "link/chips.h"
#include "link/frames.h"

namespace {
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Pads `head` with zero bytes to a whole 64-byte frame.
QByteArray frame(const QByteArray& head) {
    return head + QByteArray(kFrameSize - head.size(), '\0');
}

LocalTime at(int year, int month, int day, int hour, int minute, int second, int ms) {
    LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.milliseconds = ms;
    return t;
}
}  // namespace

Q_DECLARE_METATYPE(LocalTime)

// The link's frames and the handshake challenge and checks, worked out by hand.
class TestLinkFrames : public QObject {
    Q_OBJECT
private slots:
    void challenge_data();
    void challenge();
    void handshakeRequest_data();
    void handshakeRequest();
    void replyCheck_data();
    void replyCheck();
    void goFrame_data();
    void goFrame();
    void wordFrame();
};

void TestLinkFrames::challenge_data() {
    QTest::addColumn<LocalTime>("time");
    QTest::addColumn<int>("value");
    // Month factor 1036800; the milliseconds count once per year after 2000.
    QTest::newRow("2000 has no ms term") << at(2000, 1, 1, 0, 0, 0, 999) << 1123200;
    QTest::newRow("2026-03-15 10:20:30.456") << at(2026, 3, 15, 10, 20, 30, 456) << 4455486;
    QTest::newRow("1999 takes the ms off") << at(1999, 1, 1, 0, 0, 0, 500) << 1122700;
    // 3110400 + ... + 2998000 * 999 passes 2^31: the value turns negative.
    QTest::newRow("wraps negative") << at(3000000, 12, 31, 23, 59, 59, 999) << -1284758897;
    // 6007208399 wraps past 2^32 to 1712241103.
    QTest::newRow("wraps past 2^32") << at(6000000, 12, 31, 23, 59, 59, 999) << 1712241103;
}

void TestLinkFrames::challenge() {
    QFETCH(LocalTime, time);
    QFETCH(int, value);
    QCOMPARE(secondsChallenge(time), value);
}

void TestLinkFrames::handshakeRequest_data() {
    QTest::addColumn<char>("mode");
    QTest::addColumn<uint>("word");
    QTest::addColumn<QByteArray>("expected");
    // Challenge 4455486 = 0x0043FC3E; the check is the CRC-32 (initial value 0, no final
    // inversion) of "K", mode, "KV", the challenge and the word, all little-endian.
    QTest::newRow("KV340A mode 0")
        << '0' << uint(kChipKV340A) << frame(hex("4b304b563efc430036b84caa"));
    QTest::newRow("KV5120 mode 1")
        << '1' << uint(kChipKV5120) << frame(hex("4b314b563efc4300f9565a51"));
}

void TestLinkFrames::handshakeRequest() {
    QFETCH(char, mode);
    QFETCH(uint, word);
    QFETCH(QByteArray, expected);
    const uint32_t challenge = uint32_t(secondsChallenge(at(2026, 3, 15, 10, 20, 30, 456)));
    QCOMPARE(buildHandshakeRequest(mode, challenge, word), expected);
}

void TestLinkFrames::replyCheck_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<uint>("word");
    QTest::addColumn<uint>("check");
    // CRC-32 of request bytes 0..7, the word and the key: "XHRV", or "WQZJ" for the KV5120.
    QTest::newRow("XHRV key") << frame(hex("4b304b563efc430036b84caa")) << uint(kChipKV340A)
                              << 0x0E777208u;
    QTest::newRow("WQZJ key") << frame(hex("4b314b563efc4300f9565a51")) << uint(kChipKV5120)
                              << 0x229EB15Fu;
    // Bytes 8.. of the request do not enter the check.
    QTest::newRow("tail ignored") << frame(hex("4b304b563efc4300ffffffff")) << uint(kChipKV340A)
                                  << 0x0E777208u;
}

void TestLinkFrames::replyCheck() {
    QFETCH(QByteArray, request);
    QFETCH(uint, word);
    QFETCH(uint, check);
    QCOMPARE(expectedHandshakeCheck(request, word), uint32_t(check));
}

void TestLinkFrames::goFrame_data() {
    QTest::addColumn<uint>("chip");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("KV340A app") << uint(kChipKV340A) << 0x08008000u << frame(hex("4f00800008"));
    QTest::newRow("KV340B app") << uint(kChipKV340B) << 0x08008000u << frame(hex("4f00800008"));
    QTest::newRow("unknown app") << uint(kChipUnknown) << 0x08008000u << frame(hex("4f00800008"));
    QTest::newRow("KV5120 app") << uint(kChipKV5120) << 0x00000400u
                                << frame(hex("4f00000000040000"));
    QTest::newRow("KV5120 loader")
        << uint(kChipKV5120) << 0x00800000u << frame(hex("4f00000000008000"));
}

void TestLinkFrames::goFrame() {
    QFETCH(uint, chip);
    QFETCH(uint, address);
    QFETCH(QByteArray, expected);
    QCOMPARE(buildGoFrame(chip, address), expected);
}

void TestLinkFrames::wordFrame() {
    const uint32_t words[15] = {0x11223344, 0xA0B0C0D0, 7, 0, 0, 0, 0,         0,
                                0,          0,          0, 0, 0, 0, 0xFFFFFFFF};
    QCOMPARE(buildWordFrame(0x1234, words, 3), frame(hex("4903341244332211d0c0b0a007000000")));
    const QByteArray full = buildWordFrame(0xFF00, words, 15);
    QCOMPARE(full.size(), kFrameSize);
    QCOMPARE(full.left(4), hex("490f00ff"));
    QCOMPARE(full.right(4), hex("ffffffff"));  // word 15 ends the frame
}

QTEST_APPLESS_MAIN(TestLinkFrames)
#include "tst_linkframes.moc"
