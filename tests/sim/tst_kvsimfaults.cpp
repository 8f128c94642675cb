// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvsim's command line, its fault options and how it survives a broken stream.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "common/simprocess.h"
#include "simlink.h"

using namespace simtest;

namespace {

constexpr int kQuietMs = 300;  // long enough for any immediate answer to show
// --wrong-crc answers with the true CRC XORed with this mask. An empty range has CRC 0 (initial
// value 0, no final inversion), so the 'N' row over zero bytes expects the mask itself.
constexpr quint32 kWrongCrcMask = 0x5A5A5A5A;

// One fixed KV340B handshake used throughout, so its reply check can be recomputed with
// expectedReplyCheck.
QByteArray handshake() {
    return handshakeFrame('0', 0x00C0FFEE, kWordKV340B);
}

}  // namespace

// Each test either runs kvsim directly through QProcess to check its exit code and output, or
// starts it through SimProcess with one fault option and checks what the link sees and what the
// state records.
class TestKvsimFaults : public QObject {
    Q_OBJECT

private slots:
    void help_data();
    void help();
    void badArguments_data();
    void badArguments();
    void startFailureIsReported();
    void oneExchange_data();
    void oneExchange();
    void spoiledCheck();
    void drop();
    void delayKeepsReading();
    void split();
    void silentAfter();
    void unplugAfter();
    void pathFileAndReopen();
    void partialFrameThrownAway();
};

void TestKvsimFaults::help_data() {
    QTest::addColumn<QString>("option");
    // Every option listed here must appear in the --help text; each becomes its own row.
    const char* const options[] = {
        "--chip",           "--boot-kind",       "--boot-version", "--kv5120-boot",
        "--mcu-flash-size", "--flash-id",        "--flash-id2",    "--flash-size",
        "--erase-ms",       "--crc-progress",    "--crc-double",   "--frame-log",
        "--dump-dir",       "--dump-ext-size",   "--path-file",    "--silent",
        "--refuse",         "--spoil-check",     "--wrong-crc",    "--drop",
        "--delay-ms",       "--split",           "--unplug-after", "--silent-after",
        "--help",           "--crc-progress-ms", "--faults-after", "--oversize-reply",
        "--noise-after",    "--split-ms",        "--unplug-on-run"};
    for (const char* option : options) {
        QTest::newRow(option) << QString(option);
    }
}

void TestKvsimFaults::help() {
    QFETCH(QString, option);
    QProcess process;
    process.start(KVSIM_PATH, {"--help"});
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString text = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Each option on a line of its own, with an explanation after it.
    const QRegularExpression line("^  " + QRegularExpression::escape(option) + "\\b.*\\S\\s\\s+\\S",
                                  QRegularExpression::MultilineOption);
    // The pattern needs two leading spaces, the option at a word boundary, then somewhere a
    // non-space, two or more whitespace characters and another non-space: a column gap before the
    // explanation. The whole text is printed on failure.
    QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
}

void TestKvsimFaults::badArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown") << QStringList{"--bogus"};
    QTest::newRow("bad chip") << QStringList{"--chip", "KV999"};
    QTest::newRow("no value") << QStringList{"--chip"};
    QTest::newRow("bad number") << QStringList{"--flash-size", "16M"};
    // One more than a 32-bit word holds.
    QTest::newRow("word too big") << QStringList{"--boot-kind", "0x100000000"};
    // A count of zero is rejected.
    QTest::newRow("drop zero") << QStringList{"--drop", "0:K"};
    QTest::newRow("bad opcode") << QStringList{"--refuse", "LL"};
    // --silent takes no value.
    QTest::newRow("flag value") << QStringList{"--silent=1"};
}

void TestKvsimFaults::badArguments() {
    QFETCH(QStringList, args);
    QProcess process;
    process.start(KVSIM_PATH, args);
    QVERIFY(process.waitForFinished(5000));
    // Every bad row must exit with code 2, write to stderr and write nothing to stdout.
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty());  // no port was opened
    QVERIFY(!process.readAllStandardError().isEmpty());
}

void TestKvsimFaults::startFailureIsReported() {
    SimProcess sim;
    QVERIFY(!sim.start({"--chip", "KV999"}));
    QVERIFY2(sim.errorString().contains("unknown chip"), qPrintable(sim.errorString()));
    // After a failed start there is no port path and no running process.
    QVERIFY(sim.portPath().isEmpty());
    QVERIFY(!sim.isRunning());

    // Pointing SimProcess at a program that does not exist also fails, with some error message.
    SimProcess missing(QDir::temp().filePath("no-such-kvsim"));
    QVERIFY(!missing.start());
    QVERIFY(!missing.errorString().isEmpty());
}

// One frame, one answer (or none), and what the device made of it.
void TestKvsimFaults::oneExchange_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");  // empty: no answer at all
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QByteArray erase = frame("L" + le32(0) + le32(4096));
    const QByteArray extCrc = frame("n" + le32(0) + le32(16) + le32(0));
    const quint32 erasedCrc = crc32(QByteArray(16, '\xff'));

    // Under --silent the handshake gets no answer and is not counted as a handshake.
    QTest::newRow("silent") << QStringList{"--silent"} << handshake() << QByteArray()
                            << "handshakes"
                            << "0";
    QTest::newRow("refuse L") << QStringList{"--refuse", "L"} << erase << frame("?")
                              << "erase_count"
                              << "0";
    // The opcode is given in hex. A refused frame is still logged as one frame.
    QTest::newRow("refuse K") << QStringList{"--refuse", "0x4b"} << handshake() << frame("?")
                              << "frames"
                              << "1";
    QTest::newRow("refuse n") << QStringList{"--refuse", "0x6e"} << extCrc << frame("?")
                              << "ext_crc_requests"
                              << "0";
    // Refusing 'N' leaves 'L' untouched: the erase is answered and counted.
    QTest::newRow("refuse other") << QStringList{"--refuse", "N"} << erase << frame("L")
                                  << "erase_count"
                                  << "1";
    // An unknown opcode gets no answer but is still logged.
    QTest::newRow("unknown opcode") << QStringList() << frame("Z") << QByteArray() << "frames"
                                    << "1";
    QTest::newRow("wrong crc N") << QStringList{"--wrong-crc"}
                                 << frame(QByteArray("N\0\0\0", 4) + le32(0) + le32(0))
                                 << frame("N" + le32(kWrongCrcMask)) << "mcu_crc_requests"
                                 << "1";
    // The CRC of 16 erased bytes, XORed with the mask.
    QTest::newRow("wrong crc n") << QStringList{"--wrong-crc"} << extCrc
                                 << frame("~1" + le32(erasedCrc ^ kWrongCrcMask))
                                 << "ext_crc_requests"
                                 << "1";
    // The same request without the fault, as the baseline for the row above.
    QTest::newRow("right crc n") << QStringList() << extCrc << frame("~1" + le32(erasedCrc))
                                 << "ext_crc_requests"
                                 << "1";
}

void TestKvsimFaults::oneExchange() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QString, key);
    QFETCH(QString, value);

    SimProcess sim;
    QVERIFY2(sim.start(args), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    link.send(request);
    // An empty answer means nothing may arrive within kQuietMs. Otherwise, after the one answer,
    // 50 ms of silence shows no second answer follows.
    if (answer.isEmpty()) {
        QVERIFY(link.quietFor(kQuietMs));
    } else {
        QCOMPARE(link.receive(64), answer);
        QVERIFY(link.quietFor(50));
    }
    QVERIFY(sim.stop());
    QCOMPARE(sim.frames(), QList<QByteArray>{request});
    QCOMPARE(sim.state().value(key), value);
}

void TestKvsimFaults::spoiledCheck() {
    SimProcess sim;
    QVERIFY2(sim.start({"--spoil-check"}), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    link.send(handshake());
    const QByteArray reply = link.receive(64);
    QCOMPARE(reply.left(1), QByteArray("K"));
    // XOR of the received and expected checks. x & (x - 1) is zero only for powers of two, and the
    // nonzero test rules out an unspoiled check.
    const quint32 wrongBits = readLe32(reply, 1) ^ expectedReplyCheck(handshake(), kWordKV340B);
    QVERIFY(wrongBits != 0 && (wrongBits & (wrongBits - 1)) == 0);  // exactly one bit
    QCOMPARE(readLe32(reply, 13), 0xEEBA0080u);                     // the rest is intact
}

// Drops count every frame of their opcode, one by one.
void TestKvsimFaults::drop() {
    SimProcess sim;
    // Counts are kept per opcode: 2:K drops the answer to the second K, and 1:L drops the answer
    // to the first L.
    QVERIFY2(sim.start({"--drop", "2:K", "--drop", "1:L"}), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    const QByteArray erase = frame("L" + le32(0) + le32(64));
    // First K answered, second K dropped, first L dropped, third K answered, second L answered.
    const QList<QPair<QByteArray, bool>> steps = {{handshake(), true},
                                                  {handshake(), false},
                                                  {erase, false},
                                                  {handshake(), true},
                                                  {erase, true}};
    for (const auto& [request, answered] : steps) {
        link.send(request);
        if (answered) {
            // An answer starts with the opcode of its request.
            QCOMPARE(link.receive(64).left(1), request.left(1));
        } else {
            QVERIFY(link.quietFor(kQuietMs));
        }
    }
    QVERIFY(sim.stop());
    QCOMPARE(sim.state().value("erase_count"),
             QString("2"));  // a dropped answer, not a dropped erase
}

// Delayed answers are queued: the device reads on while one is pending.
void TestKvsimFaults::delayKeepsReading() {
    constexpr int kDelayMs = 400;
    SimProcess sim;
    QVERIFY2(sim.start({"--delay-ms", QString::number(kDelayMs)}), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    QElapsedTimer timer;
    timer.start();
    // Both frames are sent without waiting for the first answer.
    link.send(handshake());
    link.send(frame("L" + le32(0) + le32(64)));
    QVERIFY(link.quietFor(kDelayMs / 2));
    const QByteArray replies = link.receive(128, 3000);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(replies.size(), 128);
    QCOMPARE(replies.at(0), 'K');
    QCOMPARE(replies.mid(64), frame("L"));
    // Both answers must arrive within 2 × 400 - 50 = 750 ms, under the 800 ms that two delays in a
    // row would take, and after at least 380 ms.
    QVERIFY2(elapsed >= kDelayMs - 20 && elapsed < 2 * kDelayMs - 50,
             qPrintable(QString::number(elapsed)));
}

void TestKvsimFaults::split() {
    constexpr int kGapMs = 20;  // between the two writes of a split answer
    SimProcess sim;
    QVERIFY2(sim.start({"--split"}), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    QElapsedTimer timer;
    timer.start();
    link.send(handshake());
    // The first readAll takes whatever part of the split answer has arrived; receive collects the
    // rest up to 64 bytes.
    QVERIFY(link.port().waitForReadyRead(2000));
    const QByteArray head = link.port().readAll();
    QVERIFY(!head.isEmpty());
    const QByteArray reply = head + link.receive(64 - head.size());
    // The gap between the two writes must show in the elapsed time, allowing 2 ms of slack.
    QVERIFY2(timer.elapsed() >= kGapMs - 2, qPrintable(QString::number(timer.elapsed())));
    // The joined pieces form the correct reply.
    QCOMPARE(readLe32(reply, 1), expectedReplyCheck(handshake(), kWordKV340B));
}

void TestKvsimFaults::silentAfter() {
    SimProcess sim;
    QVERIFY2(sim.start({"--silent-after", "1"}), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    link.send(handshake());
    QCOMPARE(link.receive(64).left(1), QByteArray("K"));
    // The second frame is past the --silent-after count, so it gets no answer.
    link.send(frame("L" + le32(0) + le32(64)));
    QVERIFY(link.quietFor(kQuietMs));
    // Retries until the log shows both frames, since the silent frame is still logged.
    QTRY_COMPARE(sim.frames().size(), 2);
    QVERIFY(sim.stop());
    // The silenced erase was not executed.
    QCOMPARE(sim.state().value("erase_count"), QString("0"));
}

// The pseudo-terminal goes away like an unplugged board: the port reports an
// error and kvsim ends by itself with its dumps written.
void TestKvsimFaults::unplugAfter() {
    SimProcess sim;
    QVERIFY2(sim.start({"--unplug-after", "2"}), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    link.send(handshake());
    QCOMPARE(link.receive(64).left(1), QByteArray("K"));
    link.send(handshake());
    QCOMPARE(link.receive(64).left(1), QByteArray("K"));  // the last frame is still answered
    // The slave side is hung up: read() gives 0 from now on. QSerialPort calls
    // that ResourceError or ReadError depending on a stale errno, so take both.
    QTRY_VERIFY_WITH_TIMEOUT(link.port().error() == QSerialPort::ResourceError ||
                                 link.port().error() == QSerialPort::ReadError,
                             5000);
    link.port().close();
    // kvsim must exit by itself, having logged both frames and written a single dump.
    QVERIFY(sim.waitForExit());
    QCOMPARE(sim.state().value("frames"), QString("2"));
    QCOMPARE(sim.state().value("dump_seq"), QString("1"));
}

void TestKvsimFaults::pathFileAndReopen() {
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // The port file in the simulator's directory holds the same path, with surrounding whitespace
    // trimmed.
    QFile pathFile(sim.directory() + "/port");
    QVERIFY(pathFile.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(pathFile.readAll()).trimmed(), sim.portPath());

    // The tool closes and reopens its port; the board stays there.
    for (int round = 0; round < 2; ++round) {
        // Each round opens a new SimLink, which is closed when it leaves scope at the end of the
        // round.
        SimLink link;
        QVERIFY(link.open(sim.portPath()));
        link.send(handshake());
        QCOMPARE(link.receive(64).left(1), QByteArray("K"));
    }
    // A dump is requested before each state read. Both handshakes are logged, and the second dump
    // makes dump_seq 2.
    QVERIFY(sim.requestDump());
    QCOMPARE(sim.state().value("frames"), QString("2"));
    QVERIFY(sim.requestDump());
    QCOMPARE(sim.state().value("dump_seq"), QString("2"));
}

// A frame cut short (a tool closed mid-frame) is dropped after a pause, so
// the next whole frame is read from its first byte.
void TestKvsimFaults::partialFrameThrownAway() {
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    SimLink link;
    QVERIFY(link.open(sim.portPath()));
    // Only the first 10 bytes of the handshake are sent.
    link.send(handshake().left(10));
    // 1300 ms of silence. kvsim must discard the partial bytes during this pause rather than join
    // them to the next frame.
    QVERIFY(link.quietFor(1300));
    link.send(handshake());
    QCOMPARE(readLe32(link.receive(64), 1), expectedReplyCheck(handshake(), kWordKV340B));
    QVERIFY(sim.stop());
    // Only the whole handshake is logged, and the cut frame counts as one protocol error.
    QCOMPARE(sim.frames(), QList<QByteArray>{handshake()});
    QCOMPARE(sim.state().value("protocol_errors"), QString("1"));
}

QTEST_GUILESS_MAIN(TestKvsimFaults)
#include "tst_kvsimfaults.moc"
