// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The records file on its own: the mend of its last line at open, the reader tests and
// benchmarks share, and the records of boards a stopped station left in progress.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/appendfile.h"
#include "station/engine/inprogress.h"
#include "station/engine/records.h"
#include "station/engine/stationengine.h"
#include "testdata.h"

namespace {
// Returns an empty array when the file cannot be opened, so a file that is missing compares equal
// to an expected empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// kFirst ends with its newline. kWhole has none, and its reason holds an escaped newline
// (backslash then n), which is not a line break in the file.
const QByteArray kFirst = "{\"slot\":\"/dev/ttyACM0\",\"ok\":true}\n";
const QByteArray kWhole = "{\"slot\":\"/dev/ttyACM1\",\"ok\":false,\"reason\":\"a\\nb\"}";
const QByteArray kNext = "{\"slot\":\"/dev/ttyACM2\",\"ok\":true}\n";
}  // namespace

// Each slot whose name ends in _data fills the rows for the test slot of the same name. QtTest
// then runs that test once for each row.
class StationRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void mendAtOpen_data();
    void mendAtOpen();
    void reader_data();
    void reader();
    void leftInProgress();
    void startRecordsWhatWasLeft();
};

void StationRecordsTest::mendAtOpen_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");  // before the next record is appended
    // A whole record of more than 9000 bytes. Cut to its first 8000 bytes (rows "long torn" and
    // "long torn alone"), it has no end and must be dropped.
    const QByteArray longWhole = "{\"log\":\"" + QByteArray(9000, 'x') + "\"}";
    QTest::newRow("whole") << kFirst + kWhole << kFirst + kWhole + '\n';
    QTest::newRow("whole alone") << kWhole << kWhole + '\n';
    // The first 30 bytes of kWhole end partway through the record, so the mend cuts the file back
    // to the end of kFirst (34 bytes).
    QTest::newRow("torn") << kFirst + kWhole.left(30) << kFirst;
    QTest::newRow("torn alone") << kWhole.left(1) << QByteArray();
    // The line ends in a closing brace, but that brace closes the inner object and leaves the
    // outer one open.
    QTest::newRow("torn at a brace") << kFirst + "{\"a\":{\"b\":1}" << kFirst;
    // This is valid JSON but not an object, so it is dropped the same way as a torn line.
    QTest::newRow("not an object") << kFirst + "[1,2]" << kFirst;
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The file already ends in a newline, so nothing is added and nothing is dropped.
    QTest::newRow("newline") << QByteArray("\n") << QByteArray("\n");
    QTest::newRow("whole lines") << kFirst + kWhole + '\n' << kFirst + kWhole + '\n';
    QTest::newRow("long whole") << kFirst + longWhole << kFirst + longWhole + '\n';
    QTest::newRow("long torn") << kFirst + longWhole.left(8000) << kFirst;
    QTest::newRow("long torn alone") << longWhole.left(8000) << QByteArray();
}

// A last line without its newline stays when it is a whole record (and gets its newline), goes
// when it is not, and its going is said; the next record then starts on a line of its own.
void StationRecordsTest::mendAtOpen() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("boards.jsonl"));
    QVERIFY(writeFile(path, before));
    AppendFile file;
    QString error;
    QStringList notes;
    QVERIFY2(openRecords(file, path, &error, &notes), qPrintable(error));
    QCOMPARE(readAll(path), after);
    // Whether bytes were dropped is judged by size alone. A mend that only adds a newline makes
    // the file longer and gives no note. In "torn", 34 + 30 bytes before against 34 after gives
    // one note.
    const bool dropped = after.size() < before.size();
    QCOMPARE(notes.size(), dropped ? 1 : 0);
    if (dropped) {
        // The note must quote up to 20 bytes of what went, taken from before at the offset where
        // after ends.
        QVERIFY2(notes.first().contains(QStringLiteral("dropped")) &&
                     notes.first().contains(QString::fromUtf8(before.mid(after.size(), 20))),
                 qPrintable(notes.first()));
    }
    // The append must land on a line of its own straight after the mended text, even when the mend
    // added the newline.
    QVERIFY2(file.append(kNext, &error), qPrintable(error));
    QCOMPARE(readAll(path), after + kNext);
}

void StationRecordsTest::reader_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("problems");
    QTest::addColumn<QByteArray>("tail");
    // A value of -1 stands for the file's size.
    QTest::addColumn<qint64>("end");  // -1: the file's size
    QTest::newRow("lines") << kFirst + kNext << qint64(0) << 2 << 0 << QByteArray() << qint64(-1);
    QTest::newRow("whole last") << kFirst + kWhole << qint64(0) << 2 << 0 << QByteArray()
                                << qint64(-1);
    // Only kFirst counts as a record. The 9 torn bytes come back as tail, and end stops at 34,
    // where a later read can resume.
    QTest::newRow("torn last") << kFirst + kWhole.left(9) << qint64(0) << 1 << 0 << kWhole.left(9)
                               << qint64(kFirst.size());
    // A blank line is counted as a problem, not a record; end still reaches the whole file.
    QTest::newRow("blank") << kFirst + '\n' + kNext << qint64(0) << 2 << 1 << QByteArray()
                           << qint64(-1);
    QTest::newRow("garbage") << kFirst + "oops\n" + kNext << qint64(0) << 2 << 1 << QByteArray()
                             << qint64(-1);
    // Starting at offset 34 skips kFirst, so only kNext is read.
    QTest::newRow("from") << kFirst + kNext << qint64(kFirst.size()) << 1 << 0 << QByteArray()
                          << qint64(-1);
    // An empty file still opens, unlike the missing file checked below.
    QTest::newRow("empty") << QByteArray() << qint64(0) << 0 << 0 << QByteArray() << qint64(0);
}

// Every line is a record or a problem said, a last line cut short is handed back untaken.
void StationRecordsTest::reader() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, from);
    QFETCH(int, records);
    QFETCH(int, problems);
    QFETCH(QByteArray, tail);
    QFETCH(qint64, end);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("boards.jsonl"));
    QVERIFY(writeFile(path, text));
    const RecordsRead read = readRecords(path, from);
    QVERIFY(read.opened);
    QCOMPARE(read.records.size(), records);
    QCOMPARE(read.problems.size(), problems);
    QCOMPARE(read.tail, tail);
    QCOMPARE(read.end, end < 0 ? qint64(text.size()) : end);
    for (const QJsonObject& r : read.records) {
        QVERIFY(r.value("slot").toString().startsWith("/dev/ttyACM"));
    }
    // This call leaves from at its default. A missing file gives opened false, which is not the
    // same as an empty result.
    QVERIFY(!readRecords(dir.filePath(QStringLiteral("none"))).opened);
}

// Markers left by a stopped station: each gives one interrupted record, the board before its
// first step and one whose marker cannot be read included; once cleared none is left.
void StationRecordsTest::leftInProgress() {
    QTemporaryDir dir;
    const QString results = dir.filePath(QStringLiteral("boards.jsonl"));
    InProgress markers(results);
    QString error;
    const QJsonObject step1{
        {"command", "update-flash"}, {"ok", true}, {"code", 0}, {"seconds", 1.5}};
    const QJsonObject step2{
        {"command", "update-mcu"}, {"ok", false}, {"code", 1}, {"seconds", 0.0}};
    // Marked during step 2 (update-mcu) with two step entries. The second entry is the one under
    // way, and its seconds must come back null.
    QVERIFY2(markers.mark("/dev/ttyACM1",
                          {{"slot", "/dev/ttyACM1"},
                           {"chip", "KV340B"},
                           {"started", "2026-01-01T00:00:02.000Z"},
                           {"steps", QJsonArray{step1, step2}}},
                          2, "update-mcu", &error),
             qPrintable(error));
    // Step 0 with no command yields the "before the first step" reason.
    QVERIFY2(markers.mark("/dev/ttyACM0",
                          {{"slot", "/dev/ttyACM0"},
                           {"started", "2026-01-01T00:00:01.000Z"},
                           {"steps", QJsonArray()}},
                          0, QString(), &error),
             qPrintable(error));
    // Marked and then cleared, as for a board whose own record was written. It must not appear
    // among those left.
    QVERIFY2(markers.mark("/dev/ttyACM2", {{"slot", "/dev/ttyACM2"}}, 0, QString(), &error),
             qPrintable(error));
    QVERIFY2(markers.clear("/dev/ttyACM2", &error), qPrintable(error));         // recorded: gone
    // Written straight into the marker folder. The file name carries the slot with its slashes
    // percent-encoded, and the torn contents leave the slot to come from the name alone.
    QVERIFY(writeFile(markers.folder() + "/%2Fdev%2FttyUSB3.json", "{\"rec"));  // torn
    // A half-written replacement beside ACM1's marker. The count of three shows that it adds no
    // record of its own.
    QVERIFY(writeFile(markers.folder() + "/%2Fdev%2FttyACM1.json.new", "{"));   // half replaced

    // The time given becomes each record's "finished". The order is by start time, with the
    // unreadable marker first.
    const QList<InProgress::Left> left = markers.leftOver("2026-01-01T00:01:00.000Z");
    QCOMPARE(left.size(), 3);
    const QJsonObject unread = left.at(0).record;  // no start time: first
    QCOMPARE(unread.value("slot").toString(), QStringLiteral("/dev/ttyUSB3"));
    const QJsonObject early = left.at(1).record;
    QCOMPARE(early.value("slot").toString(), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(early.value("reason").toString(),
             QStringLiteral("interrupted: the station stopped before the first step"));
    const QJsonObject cut = left.at(2).record;
    QCOMPARE(cut.value("reason").toString(),
             QStringLiteral("interrupted: the station stopped during step 2 (update-mcu)"));
    QCOMPARE(cut.value("chip").toString(), QStringLiteral("KV340B"));
    const QJsonArray steps = cut.value("steps").toArray();
    QCOMPARE(steps.size(), 2);
    QCOMPARE(steps.at(0).toObject(), step1);
    QVERIFY(steps.at(1).toObject().value("seconds").isNull());
    for (const InProgress::Left& l : left) {
        const QJsonObject& r = l.record;
        QCOMPARE(r.value("ok").toBool(), false);
        // Each interrupted record fails with code 1.
        QCOMPARE(r.value("code").toInt(), 1);
        QCOMPARE(r.value("interrupted").toBool(), true);
        QCOMPARE(r.value("finished").toString(), QStringLiteral("2026-01-01T00:01:00.000Z"));
        // The key set is complete even for the marker that was unreadable; missing keys still
        // appear.
        for (const char* key : {"serial", "vid", "pid", "chip", "chip_id", "steps", "started",
                                "seconds", "host", "version"}) {
            QVERIFY2(r.contains(QLatin1String(key)), key);
        }
        // Removes the marker each entry came from, the unreadable one included, so a later call
        // finds nothing.
        QVERIFY2(markers.clearLeft(l, &error), qPrintable(error));
    }
    QVERIFY(markers.leftOver("2026-01-01T00:02:00.000Z").isEmpty());
    // Once all markers are cleared, tidy removes their folder.
    markers.tidy();
    QVERIFY(!QFileInfo::exists(markers.folder()));
}

// The engine's start: one interrupted record per marker left, none for a board whose own
// record reached the disk before the stop came (its marker not yet removed); markers gone.
void StationRecordsTest::startRecordsWhatWasLeft() {
    QTemporaryDir dir;
    QString error;
    StationSetup setup;
    setup.steps = parseSteps({QStringLiteral("run")}, &error);
    setup.resultsPath = dir.filePath(QStringLiteral("boards.jsonl"));
    // ACM1's record already sits on disk with the same slot and start time as its marker below, as
    // if the stop came between writing and clearing.
    const QByteArray recorded =
        "{\"slot\":\"/dev/ttyACM1\",\"started\":\"2026-01-01T00:00:01.000Z\",\"ok\":true}\n";
    QVERIFY(writeFile(setup.resultsPath, recorded));
    InProgress markers(setup.resultsPath);
    QVERIFY(markers.mark("/dev/ttyACM1",
                         {{"slot", "/dev/ttyACM1"}, {"started", "2026-01-01T00:00:01.000Z"}}, 1,
                         "update-mcu", &error));
    QVERIFY(markers.mark("/dev/ttyACM2",
                         {{"slot", "/dev/ttyACM2"}, {"started", "2026-01-01T00:00:02.000Z"}}, 1,
                         "update-mcu", &error));
    {
        StationEngine engine(setup);
        QVERIFY2(engine.start(&error), qPrintable(error));
        // Only ACM2 is named; ACM1 gets no second record.
        QCOMPARE(engine.notes().size(), 1);
        QVERIFY2(engine.notes().first().endsWith(QStringLiteral(": /dev/ttyACM2")),
                 qPrintable(engine.notes().first()));
    }
    const RecordsRead read = readRecords(setup.resultsPath);
    // The records are the one written beforehand and ACM2's interrupted record, appended after it.
    QCOMPARE(read.records.size(), 2);
    QCOMPARE(read.records.at(1).value("slot").toString(), QStringLiteral("/dev/ttyACM2"));
    QCOMPARE(read.records.at(1).value("interrupted").toBool(), true);
    // Both markers are gone, ACM1's included, even though no record was written for it.
    QVERIFY(!QFileInfo::exists(markers.folder()));
    // Nothing left: a second start records nothing more.
    StationEngine again(setup);
    // This start sees no markers left, so it adds no note and no record.
    QVERIFY2(again.start(&error), qPrintable(error));
    QVERIFY(again.notes().isEmpty());
    QCOMPARE(readRecords(setup.resultsPath).records.size(), 2);
}

// Builds the main function, which creates the application object and runs each test slot of the
// class.
QTEST_MAIN(StationRecordsTest)
#include "tst_stationrecords.moc"
