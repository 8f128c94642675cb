// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// A pool's serial numbers without a board: blocks taken from the line's database (the test
// server), kept in the state file, fetched ahead, refused when used up or the database away.
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>

#include "pgtest.h"
#include "station/engine/linedb.h"
#include "station/engine/recipe.h"
#include "station/engine/serialnumbers.h"
#include "station/engine/stationoptions.h"
#include "testdata.h"

namespace {
// Limits the waits for the onChange count and for fetching() to end.
constexpr int kFetchMs = 20000;  // a block fetched in the background, on a loaded machine
// A server that is not there: libpq finds no socket and the database counts as away.
const QString kNoServer = QStringLiteral("host=/nonexistent-kvzazo-socket port=5 dbname=none");

// Returns empty when the file cannot be opened, so a missing state file reads as empty.
QByteArray readFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opens its own LineDb for each query and logs any failure as a warning. When the connect fails,
// out stays empty, so the failure shows up as a mismatching list.
QVector<QStringList> rows(const QString& conninfo, const QString& sql,
                          const QStringList& params = {}) {
    LineDb db(conninfo);
    QVector<QStringList> out;
    LineDb::Outcome o = db.connect();
    if (o.ok()) {
        o = db.query(sql, params, &out);
    }
    if (!o.ok()) {
        qWarning("%s", qPrintable(o.message));
    }
    return out;
}

// The blocks the database gave `pool`: "station first count" each, in order.
QStringList blocksOf(const QString& conninfo, const QString& pool) {
    // Each row is joined with spaces, e.g. st-a 1000 4 for a four-number block from 1000 taken by
    // st-a.
    QStringList out;
    for (const QStringList& r :
         rows(conninfo,
              QStringLiteral("select station, first, count from serial_blocks where pool = $1 "
                             "order by first"),
              {pool})) {
        out << r.join(QLatin1Char(' '));
    }
    return out;
}

// Returns the pool's next column as text, or an empty string when no such pool exists.
QString poolNext(const QString& conninfo, const QString& pool) {
    const QVector<QStringList> r =
        rows(conninfo, QStringLiteral("select next from serial_pools where name = $1"), {pool});
    return r.isEmpty() ? QString() : r.first().value(0);
}

// The block size is held as its decimal spelling, as the options give it.
SerialSource poolSource(const QString& pool, const QString& state, int block) {
    SerialSource s;
    s.pool = pool;
    s.block = QString::number(block);
    s.state = state;
    return s;
}

// The parse error is dropped.
SerialFormat formatNamed(const QString& name) {
    QString error;
    return parseSerialFormat(name, &error);
}
}  // namespace

class SerialPoolTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void options_data();
    void options();
    void sourceKeptInLineAndRecipe();
    void blocksTakenAheadAndKept();
    void restartGoesOnFromHeldBlock();
    void otherStateRefused_data();
    void otherStateRefused();
    void poolUsedUp();
    void awayUsesHeldBlockThenRefuses();
    void twoStationsNeverShareANumber_data();
    void twoStationsNeverShareANumber();

private:
    // A pool in this test's own database; false with a message.
    bool addPool(const QString& name, const QString& format, quint64 start, quint64 step = 1,
                 qint64 end = -1);

    // Hands out a fresh database per test and its conninfo.
    PgTest pg_;
    // Set by init for the database tests; options and sourceKeptInLineAndRecipe run without it.
    QString conninfo_;
};

void SerialPoolTest::initTestCase() {
    QString why;
    // Without the test server no pool test can run, so its reason fails the whole run.
    QVERIFY2(pg_.ready(&why), qPrintable(why));
}

// Each test its own database: pools and blocks never leak from one to the next.
void SerialPoolTest::init() {
    // These two tests touch no database, so they skip the fresh database and schema.
    if (QTest::currentTestFunction() == QByteArray("options") ||
        QTest::currentTestFunction() == QByteArray("sourceKeptInLineAndRecipe")) {
        return;
    }
    QString why;
    const QString name = pg_.freshDatabase(&why);
    QVERIFY2(!name.isEmpty(), qPrintable(why));
    conninfo_ = pg_.conninfo(name);
    LineDb db(conninfo_);
    LineDb::Outcome o = db.connect(false);
    int from = -1;
    if (o.ok()) {
        // The schema is created in the fresh database; initSchema fills in from, which is not
        // checked.
        o = db.initSchema(&from);
    }
    QVERIFY2(o.ok(), qPrintable(o.message));
}

// An end below 0 means no end: hasEnd is false and end is stored as 0. An end of 5 gives hasEnd
// true and end 5.
bool SerialPoolTest::addPool(const QString& name, const QString& format, quint64 start,
                             quint64 step, qint64 end) {
    SerialPool pool;
    pool.name = name;
    pool.format = format;
    pool.start = start;
    pool.step = step;
    pool.hasEnd = end >= 0;
    pool.end = quint64(qMax<qint64>(end, 0));
    LineDb db(conninfo_);
    LineDb::Outcome o = db.connect();
    if (o.ok()) {
        o = db.addPool(pool);
    }
    if (!o.ok()) {
        qWarning("%s", qPrintable(o.message));
    }
    return o.ok();
}

// options compares the problem text in full, not by contains, so each message here must match
// exactly, down to the parenthesis in 'no step'. An empty error means the arguments are accepted,
// and both accepted rows name pool line3.
void SerialPoolTest::options_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");  // empty: taken
    const QStringList step{"--db",   "host=db1 dbname=line", "update-mcu",
                           "fw.bin", "--serial-at",          "0x10"};
    QTest::newRow("pool") << QStringList{"--serial-pool", "line3"} + step << "";
    QTest::newRow("block") << QStringList{"--serial-pool=line3", "--serial-block=10000"} + step
                           << "";
    QTest::newRow("no db") << QStringList{"--serial-pool", "line3",       "update-mcu",
                                          "fw.bin",        "--serial-at", "0"}
                           << "--serial-pool needs --db: the pool is in the line's database";
    QTest::newRow("and start") << QStringList{"--serial-pool", "a", "--serial-start", "1"} + step
                               << "--serial-pool excludes --serial-start and --serial-list";
    QTest::newRow("and list") << QStringList{"--serial-pool", "a", "--serial-list", "n.txt"} + step
                              << "--serial-pool excludes --serial-start and --serial-list";
    QTest::newRow("and step") << QStringList{"--serial-pool", "a", "--serial-step", "2"} + step
                              << "--serial-step and --serial-end belong to --serial-start";
    QTest::newRow("block alone") << QStringList{"--serial-start", "1", "--serial-block", "5"} + step
                                 << "--serial-block belongs to --serial-pool";
    QTest::newRow("block 0") << QStringList{"--serial-pool", "a", "--serial-block", "0"} + step
                             << "--serial-block wants a number from 1 to 10000: 0";
    QTest::newRow("block big") << QStringList{"--serial-pool", "a", "--serial-block", "10001"} +
                                      step
                               << "--serial-block wants a number from 1 to 10000: 10001";
    QTest::newRow("block word") << QStringList{"--serial-pool", "a", "--serial-block", "ten"} + step
                                << "--serial-block wants a number from 1 to 10000: ten";
    QTest::newRow("no step") << QStringList{"--serial-pool", "a",          "--db",
                                            "dbname=line",   "update-mcu", "fw.bin"}
                             << "serial numbers need a step with --serial-at (update-mcu or "
                                "update-flash)";
}

// The station's options: a pool instead of a counter or a list, its block size bounded.
void SerialPoolTest::options() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QString problem;
    // The arguments are only parsed; nothing is started.
    const StationOptions o = parseStationArguments(args, &problem);
    QCOMPARE(problem, error);
    if (error.isEmpty()) {
        QVERIFY(o.serial.active());
        QCOMPARE(o.serial.pool, QStringLiteral("line3"));
    }
}

// The window edits the source as one line and saves it in the recipe: both keep the pool.
void SerialPoolTest::sourceKeptInLineAndRecipe() {
    // A pool name with a space must be quoted in the line and come back whole.
    SerialSource source;
    source.pool = QStringLiteral("line 3");
    source.block = QStringLiteral("50");
    const QString line = serialSourceToLine(source);
    QCOMPARE(line, QStringLiteral("--serial-pool \"line 3\" --serial-block 50"));
    SerialSource back;
    QString error;
    QVERIFY2(serialSourceFromLine(line, &back, &error), qPrintable(error));
    QCOMPARE(back.pool, source.pool);
    QCOMPARE(back.block, source.block);

    QTemporaryDir dir;
    // The recipe gets an update-mcu step on an image that exists before its JSON round trip
    // relative to dir.path().
    QVERIFY(writeFile(dir.filePath("fw.bin"), patternImage(256)));
    Recipe recipe;
    recipe.steps = parseSteps({"update-mcu", dir.filePath("fw.bin"), "--serial-at", "16"}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    recipe.serial = back;
    Recipe loaded;
    QVERIFY2(recipeFromJson(recipeToJson(recipe, dir.path()), dir.path(), &loaded, &error),
             qPrintable(error));
    QCOMPARE(loaded.serial.pool, source.pool);
    QCOMPARE(loaded.serial.block, source.block);
}

// The first block is taken at the open; each number is in the state file when take()
// returns; at half a block the next comes in the background, and the numbers run on.
void SerialPoolTest::blocksTakenAheadAndKept() {
    // A pool from 1000 in steps of 1 with no end, taken in blocks of 4.
    QVERIFY(addPool("p", "u32le", 1000));
    QTemporaryDir dir;
    const QString state = dir.filePath("a.serial");
    // Atomic because onChange may fire from the background fetch while the test thread reads the
    // count.
    std::atomic<int> changes{0};
    SerialNumbers numbers;
    numbers.setLine(conninfo_, QStringLiteral("st-a"));
    numbers.setOnChange([&changes] { ++changes; });
    QString error;
    // An empty SerialFormat takes the pool's format, which is u32le here.
    QVERIFY2(numbers.open(poolSource("p", state, 4), SerialFormat(), QString(), &error),
             qPrintable(error));
    QCOMPARE(numbers.format().name, QStringLiteral("u32le"));
    QCOMPARE(numbers.left(), qint64(4));
    QCOMPARE(serialCountersText(&numbers), QStringLiteral("pool p: next 1000, 4 left in block"));
    // The state file holds the first block before any take, with used 0.
    QVERIFY(
        readFileBytes(state).contains("kind pool\npool p\nformat u32le\n"
                                      "block 1000 step 1 count 4 used 0\n"));
    // The take is in the state file before take() returns: used goes from 0 to 1.
    QCOMPARE(numbers.take().spelled, QStringLiteral("1000"));
    QVERIFY(readFileBytes(state).contains("block 1000 step 1 count 4 used 1\n"));
    QCOMPARE(changes.load(), 0);  // a quarter used: no fetch yet
    QCOMPARE(numbers.take().spelled, QStringLiteral("1001"));
    QVERIFY(readFileBytes(state).contains("block 1000 step 1 count 4 used 2\n"));
    // Two of four used is half the block, which starts the background fetch; the callback fires
    // once when the new block is stored.
    QTRY_COMPARE_WITH_TIMEOUT(changes.load(), 1, kFetchMs);
    QVERIFY2(readFileBytes(state).contains("block 1000 step 1 count 4 used 2\n"
                                           "block 1004 step 1 count 4 used 0\n"),
             readFileBytes(state).constData());
    // A retry before the counters heard of that block takes no second one beside it.
    numbers.retry();
    // Once the retry has finished, changes is still 1: no second block came.
    QTRY_VERIFY_WITH_TIMEOUT(!numbers.fetching(), kFetchMs);
    QCOMPARE(changes.load(), 1);
    // refresh picks up the fetched block: 2 left in the first block plus 4 in the second make 6.
    numbers.refresh();
    QCOMPARE(numbers.left(), qint64(6));
    QCOMPARE(blocksOf(conninfo_, "p"), (QStringList{"st-a 1000 4", "st-a 1004 4"}));
    QStringList got;
    // Ten takes need more than the six left, so another block must arrive during the loop, and
    // every take must still succeed.
    for (int i = 0; i < 10; ++i) {
        const SerialTake t = numbers.take();
        QVERIFY2(t.ok, qPrintable(t.error));
        got << t.spelled;
    }
    QCOMPARE(got.first(), QStringLiteral("1002"));
    QCOMPARE(got.last(), QStringLiteral("1011"));
    // 12 numbers were taken in all, 2 before the loop and 10 in it, ending at 1011.
    QVERIFY(readFileBytes(state).contains("taken 12\nlast 1011\n"));
}

// A station started again takes from the block it holds, not a new one.
void SerialPoolTest::restartGoesOnFromHeldBlock() {
    // A pool from 500 in steps of 5; a block of 10 spans 500 to 545.
    QVERIFY(addPool("p", "ascii:6", 500, 5));
    QTemporaryDir dir;
    const SerialSource source = poolSource("p", dir.filePath("a.serial"), 10);
    QString error;
    {
        // Destroyed at the end of its scope after three takes, which leaves 7 in its block.
        SerialNumbers first;
        first.setLine(conninfo_, QStringLiteral("st-a"));
        QVERIFY2(first.open(source, SerialFormat(), QString(), &error), qPrintable(error));
        for (const char* want : {"000500", "000505", "000510"}) {
            QCOMPARE(first.take().spelled, QString::fromLatin1(want));
        }
    }
    // 550 is 500 plus 10 numbers of step 5: the block is reserved whole, not number by number.
    QCOMPARE(poolNext(conninfo_, "p"), QStringLiteral("550"));
    SerialNumbers again;
    again.setLine(conninfo_, QStringLiteral("st-a"));
    // The explicit ascii:6 matches the pool's own format, so the open is accepted.
    QVERIFY2(again.open(source, formatNamed("ascii:6"), QString(), &error), qPrintable(error));
    // Goes on at the fourth number, 515, with 7 left.
    QCOMPARE(again.next(), QStringLiteral("000515"));
    QCOMPARE(again.left(), qint64(7));
    QCOMPARE(again.take().spelled, QStringLiteral("000515"));
    // Still one block and next unchanged: the restart took no new block.
    QCOMPARE(blocksOf(conninfo_, "p"), QStringList{"st-a 500 10"});
    QCOMPARE(poolNext(conninfo_, "p"), QStringLiteral("550"));
}

// An empty kind writes no state file first, yet 'first read' is still refused because pool a is
// u32le and the step asks for mac48. In 'counter here', a counter opens a pool's state file.
void SerialPoolTest::otherStateRefused_data() {
    QTest::addColumn<QString>("kind");    // what the state file belongs to: pool a or a counter
    QTest::addColumn<QString>("pool");    // the station's pool; empty: a counter
    QTest::addColumn<QString>("format");  // the step's; empty: none given
    QTest::addColumn<QString>("error");
    QTest::newRow("other pool") << "pool"
                                << "b"
                                << ""
                                << "belongs to pool a, not to pool b";
    QTest::newRow("other format") << "pool"
                                  << "a"
                                  << "u16be"
                                  << "the step's --serial-format u16be is not the format of "
                                     "pool a (u32le)";
    QTest::newRow("first read") << ""
                                << "a"
                                << "mac48"
                                << "the step's --serial-format mac48 is not the format of "
                                   "pool a (u32le)";
    QTest::newRow("a counter's") << "counter"
                                 << "a"
                                 << ""
                                 << "belongs to a counter, not to pool a";
    QTest::newRow("counter here") << "pool"
                                  << ""
                                  << "u32le"
                                  << "belongs to another pool";
}

// A state file is tied to its pool and format: another is refused and the file left alone.
void SerialPoolTest::otherStateRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, pool);
    QFETCH(QString, format);
    QFETCH(QString, error);
    // Both pools exist, so each refusal comes from the state file or the format, not from a
    // missing pool.
    QVERIFY(addPool("a", "u32le", 1));
    QVERIFY(addPool("b", "u32le", 1));
    QTemporaryDir dir;
    const QString state = dir.filePath("s.serial");
    QString problem;
    // A pool's state file is made by opening pool a and taking one number; a counter's by opening
    // a counter from 1.
    if (kind == QLatin1String("pool")) {
        SerialNumbers first;
        first.setLine(conninfo_, QStringLiteral("st-a"));
        QVERIFY2(first.open(poolSource("a", state, 5), SerialFormat(), QString(), &problem),
                 qPrintable(problem));
        QVERIFY(first.take().ok);
    } else if (kind == QLatin1String("counter")) {
        SerialSource counter;
        counter.start = QStringLiteral("1");
        counter.state = state;
        SerialNumbers first;
        QVERIFY2(first.open(counter, formatNamed("u32le"), QString(), &problem),
                 qPrintable(problem));
    }
    // The file's bytes before the refused open; for 'first read' there is no file, so this is
    // empty.
    const QByteArray before = readFileBytes(state);
    SerialSource source = poolSource(pool, state, 5);
    // An empty pool means the second opener is a counter from 1 on the same file.
    if (pool.isEmpty()) {
        source = SerialSource();
        source.start = QStringLiteral("1");
        source.state = state;
    }
    SerialNumbers other;
    other.setLine(conninfo_, QStringLiteral("st-b"));
    QVERIFY(!other.open(source, format.isEmpty() ? SerialFormat() : formatNamed(format), QString(),
                        &problem));
    QVERIFY2(problem.contains(error), qPrintable(problem));
    // The refusal leaves the file byte for byte as it was.
    QCOMPARE(readFileBytes(state), before);
}

// The pool's end: a short last block, then "used up" for every take after.
void SerialPoolTest::poolUsedUp() {
    // Pool 1 to 5 in steps of 1 with blocks of 2: 1-2, 3-4, then a short block holding only 5.
    QVERIFY(addPool("p", "u16be", 1, 1, 5));
    QTemporaryDir dir;
    SerialNumbers numbers;
    numbers.setLine(conninfo_, QStringLiteral("st-a"));
    QString error;
    QVERIFY2(numbers.open(poolSource("p", dir.filePath("a.serial"), 2), formatNamed("u16be"),
                          QString(), &error),
             qPrintable(error));
    QStringList got;
    for (int i = 0; i < 5; ++i) {
        const SerialTake t = numbers.take();
        QVERIFY2(t.ok, qPrintable(t.error));
        got << t.spelled;
    }
    QCOMPARE(got, (QStringList{"1", "2", "3", "4", "5"}));
    // Each take past the end is refused the same way, with usedUp set.
    for (int i = 0; i < 2; ++i) {
        const SerialTake none = numbers.take();
        QVERIFY(!none.ok && none.usedUp);
        QCOMPARE(none.error, QStringLiteral("serial numbers used up"));
    }
    QCOMPARE(serialCountersText(&numbers), QStringLiteral("serial numbers used up"));
    // Three blocks, the last with count 1.
    QCOMPARE(blocksOf(conninfo_, "p"), (QStringList{"st-a 1 2", "st-a 3 2", "st-a 5 1"}));
}

// The database away: the held block is used to its end, then the next board is refused
// with nothing taken; with the database back the next block comes.
void SerialPoolTest::awayUsesHeldBlockThenRefuses() {
    // A pool from 70 in blocks of 3: 70 to 72, then 73 to 75.
    QVERIFY(addPool("p", "u32le", 70));
    QTemporaryDir dir;
    const SerialSource source = poolSource("p", dir.filePath("a.serial"), 3);
    QString error;
    {
        // Opening alone takes and stores the first block. No number is taken, so 70 is still
        // first.
        SerialNumbers taker;
        taker.setLine(conninfo_, QStringLiteral("st-a"));
        QVERIFY2(taker.open(source, SerialFormat(), QString(), &error), qPrintable(error));
    }
    std::atomic<int> changes{0};
    {
        SerialNumbers away;
        // This station uses the block held in the state file while no server answers.
        away.setLine(kNoServer, QStringLiteral("st-a"));
        away.setOnChange([&changes] { ++changes; });
        // The open succeeds from the block already in the state file.
        QVERIFY2(away.open(source, SerialFormat(), QString(), &error), qPrintable(error));
        QCOMPARE(away.take().spelled, QStringLiteral("70"));
        QCOMPARE(away.take().spelled, QStringLiteral("71"));  // the fetch ahead fails
        // The failed fetch is reported once through onChange and sets databaseAway.
        QTRY_COMPARE_WITH_TIMEOUT(changes.load(), 1, kFetchMs);
        QVERIFY(away.databaseAway());
        // 72 still comes from the held block.
        QCOMPARE(away.take().spelled, QStringLiteral("72"));
        // The state file's bytes after the last good take; the refused takes must leave them
        // unchanged.
        const QByteArray held = readFileBytes(source.state);
        for (int i = 0; i < 2; ++i) {
            const SerialTake t = away.take();
            // Not usedUp: the pool itself is not exhausted, only out of reach.
            QVERIFY(!t.ok && !t.usedUp);
            QCOMPARE(t.error, QStringLiteral(
                                  "serial numbers: the block is used up and the database is away"));
            QCOMPARE(readFileBytes(source.state), held);
        }
        QCOMPARE(serialCountersText(&away),
                 QStringLiteral("pool p: block used up, the database is away"));
    }
    // With the database back, a fresh open fetches the next block and goes on at 73.
    SerialNumbers back;
    back.setLine(conninfo_, QStringLiteral("st-a"));
    QVERIFY2(back.open(source, SerialFormat(), QString(), &error), qPrintable(error));
    QCOMPARE(back.take().spelled, QStringLiteral("73"));
    // One block from the first open and one from the last; the away station added none.
    QCOMPARE(blocksOf(conninfo_, "p"), (QStringList{"st-a 70 3", "st-a 73 3"}));
}

void SerialPoolTest::twoStationsNeverShareANumber_data() {
    // oneFile puts both stations on the same state file.
    QTest::addColumn<bool>("oneFile");
    QTest::newRow("own files") << false;
    QTest::newRow("one file") << true;  // two stations on one machine
}

// Two stations taking in turn from one pool, each with its own state file or both on one:
// every number once, each inside a block the database noted (for the station that gave it,
// when each has its own file).
void SerialPoolTest::twoStationsNeverShareANumber() {
    QFETCH(bool, oneFile);
    // A pool from 1 in steps of 3 with blocks of 3, so a block at 1 covers 1, 4 and 7.
    QVERIFY(addPool("p", "u32be", 1, 3));
    QTemporaryDir dir;
    const QStringList stations{"st-a", "st-b"};
    SerialNumbers numbers[2];
    QString error;
    for (int i = 0; i < 2; ++i) {
        numbers[i].setLine(conninfo_, stations.at(i));
        // Own files are named after the station; the shared one is named line.
        const QString state = dir.filePath(oneFile ? QStringLiteral("line") : stations.at(i));
        QVERIFY2(numbers[i].open(poolSource("p", state, 3), SerialFormat(), QString(), &error),
                 qPrintable(error));
    }
    QSet<quint64> seen;
    QMap<quint64, QString> byStation;
    // The stations take in turn for 25 rounds, giving 50 numbers.
    for (int round = 0; round < 25; ++round) {
        for (int i = 0; i < 2; ++i) {
            const SerialTake t = numbers[i].take();
            QVERIFY2(t.ok, qPrintable(t.error));
            // A value seen before fails the test at once, showing its spelling.
            QVERIFY2(!seen.contains(t.value), qPrintable(t.spelled));
            seen.insert(t.value);
            byStation.insert(t.value, stations.at(i));
        }
    }
    QCOMPARE(seen.size(), 50);
    const QVector<QStringList> blocks =
        rows(conninfo_, QStringLiteral("select station, first, step, count from serial_blocks "
                                       "where pool = 'p'"));
    // Each number must lie on some block's grid: first <= v < first + step*count, with v - first
    // divisible by step. With first 1, step 3 and count 3, 7 fits and 10 does not. With one file
    // any station's block counts; with own files only the blocks of the station that gave the
    // number count.
    for (auto it = byStation.cbegin(); it != byStation.cend(); ++it) {
        bool inside = false;
        for (const QStringList& b : blocks) {
            const quint64 first = b.at(1).toULongLong();
            const quint64 step = b.at(2).toULongLong();
            const quint64 count = b.at(3).toULongLong();
            inside |= (oneFile || b.at(0) == it.value()) && it.key() >= first &&
                      it.key() < first + step * count && (it.key() - first) % step == 0;
        }
        QVERIFY2(inside, qPrintable(QString::number(it.key()) + QLatin1Char(' ') + it.value()));
    }
}

QTEST_MAIN(SerialPoolTest)
#include "tst_serialpool.moc"
