// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The line's database through LineDb against a real PostgreSQL server (tests/pg/pgserver):
// the schema, connection outcomes, records stored once, numbers taken in blocks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QElapsedTimer>

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

#include "pgtest.h"
#include "station/engine/linedb.h"

namespace {
constexpr int kBlockThreads = 2;
constexpr int kBlockSize = 7;
constexpr int kSilentTimeoutSeconds = 2;  // libpq's least connect_timeout
constexpr int kClockSlackMs = 250;
constexpr int kBacklog = 4;

// What describes the schema: every column with its type and nullability, every index and
// constraint, the version rows.
const char kSchemaDump[] =
    "SELECT 'column ' || table_name || '.' || column_name || ' ' || data_type || "
    "coalesce('(' || numeric_precision || ')', '') || ' ' || is_nullable || ' ' || "
    "coalesce(column_default, '') FROM information_schema.columns WHERE table_schema = 'public' "
    "UNION ALL SELECT 'index ' || indexdef FROM pg_indexes WHERE schemaname = 'public' "
    "UNION ALL SELECT 'constraint ' || conname || ' ' || pg_get_constraintdef(oid) "
    "FROM pg_constraint WHERE connamespace = 'public'::regnamespace "
    "UNION ALL SELECT 'version ' || version FROM kvzazo_schema ORDER BY 1";

QStringList column(const QVector<QStringList>& rows, int c = 0) {
    QStringList values;
    for (const QStringList& row : rows) {
        values << row.value(c);
    }
    return values;
}

// A board's record as the station writes it.
QJsonObject boardRecord(const QString& id, bool ok) {
    QJsonArray steps{QJsonObject{{"command", "erase"}, {"ok", true}, {"code", 0}},
                     QJsonObject{{"command", "write"}, {"ok", ok}, {"code", ok ? 0 : 1}}};
    return {{"id", id},
            {"slot", "/dev/ttyACM0"},
            {"serial", "KV0042"},
            {"chip", "KV340A"},
            {"serial_number", "0x00012345"},
            {"serial_format", "u32le"},
            {"steps", steps},
            {"ok", ok},
            {"code", ok ? 0 : 1},
            {"reason", ok ? QJsonValue() : QJsonValue("write failed")},
            {"started", "2026-12-13T10:00:00.000Z"},
            {"finished", "2026-12-13T10:00:12.500Z"},
            {"seconds", 12.5}};
}
}  // namespace

class LineDbTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void initTwiceChangesNothing();
    void initAtOnce();
    void newerSchemaRefused();
    void connectOutcome_data();
    void connectOutcome();
    void silentServerIsAway();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void recordsStoredOnce();
    void stationSeenAgain();
    void queryKeepsNulls();
    void recordColumns_data();
    void recordColumns();
    void poolsAddedOnce();
    void blocksNeverShared_data();
    void blocksNeverShared();
    void blockOfUnknownPool();
    void connectionLostIsAway();

private:
    // A fresh database with the schema in it.
    QString initialised();

    PgTest pg_;
};

void LineDbTest::initTestCase() {
    QString why;
    QVERIFY2(lineDbBuiltIn(), "this build has no libpq");
    QVERIFY2(pg_.ready(&why), qPrintable(why));
}

QString LineDbTest::initialised() {
    QString why;
    const QString db = pg_.freshDatabase(&why);
    if (db.isEmpty()) {
        qWarning("%s", qPrintable(why));
        return {};
    }
    LineDb line(pg_.conninfo(db));
    int from = -1;
    const LineDb::Outcome o = line.initSchema(&from);
    if (!o.ok()) {
        qWarning("%s", qPrintable(o.message));
        return {};
    }
    return db;
}

void LineDbTest::initTwiceChangesNothing() {
    QString why;
    const QString db = pg_.freshDatabase(&why);
    QVERIFY2(!db.isEmpty(), qPrintable(why));
    LineDb line(pg_.conninfo(db));
    int from = -1;
    LineDb::Outcome o = line.initSchema(&from);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(from, 0);
    QVector<QStringList> before;
    o = line.query(QString::fromLatin1(kSchemaDump), {}, &before);
    QVERIFY2(o.ok(), qPrintable(o.message));

    // The schema the station, the pools and the report rely on.
    const QStringList columns = column(before).filter(QRegularExpression("^column "));
    const QStringList expected{
        "column boards.board_key text YES ",
        "column boards.chip text YES ",
        "column boards.code integer(32) NO ",
        "column boards.failed_step text YES ",
        "column boards.finished timestamp with time zone NO ",
        "column boards.id uuid NO ",
        "column boards.ok boolean NO ",
        "column boards.reason text YES ",
        "column boards.record jsonb NO ",
        "column boards.seconds double precision(53) YES ",
        "column boards.serial_number text YES ",
        "column boards.serial_value numeric(20) YES ",
        "column boards.slot text NO ",
        "column boards.started timestamp with time zone YES ",
        "column boards.station text NO ",
        "column boards.stored timestamp with time zone NO now()",
        "column boards.usb_serial text YES ",
        "column kvzazo_schema.upgraded timestamp with time zone NO now()",
        "column kvzazo_schema.version integer(32) NO ",
        "column serial_blocks.count integer(32) NO ",
        "column serial_blocks.first numeric(20) NO ",
        "column serial_blocks.pool text NO ",
        "column serial_blocks.station text NO ",
        "column serial_blocks.step numeric(20) NO ",
        "column serial_blocks.taken timestamp with time zone NO now()",
        "column serial_pools.created timestamp with time zone NO now()",
        "column serial_pools.end numeric(20) YES ",
        "column serial_pools.format text NO ",
        "column serial_pools.name text NO ",
        "column serial_pools.next numeric(20) NO ",
        "column serial_pools.start numeric(20) NO ",
        "column serial_pools.step numeric(20) NO ",
        "column stations.first_seen timestamp with time zone NO now()",
        "column stations.host text YES ",
        "column stations.last_seen timestamp with time zone NO now()",
        "column stations.name text NO ",
        "column stations.version text YES ",
    };
    QCOMPARE(columns, expected);
    QVERIFY(column(before).contains("version 1"));
    QCOMPARE(column(before).filter(QRegularExpression("^index ")).size(), 9);

    // Again, from a second connection: nothing changes, not even the version's row.
    LineDb again(pg_.conninfo(db));
    o = again.initSchema(&from);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(from, kLineDbSchemaVersion);
    QVector<QStringList> after;
    o = again.query(QString::fromLatin1(kSchemaDump), {}, &after);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(after, before);
    o = again.connect();
    QVERIFY2(o.ok(), qPrintable(o.message));
}

// Two stations' admins run db init at the same moment: one creates, the other finds it done.
void LineDbTest::initAtOnce() {
    QString why;
    const QString db = pg_.freshDatabase(&why);
    QVERIFY2(!db.isEmpty(), qPrintable(why));
    std::vector<int> from(kBlockThreads, -1);
    std::vector<QString> errors(kBlockThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kBlockThreads; ++t) {
        threads.emplace_back([&, t] {
            LineDb line(pg_.conninfo(db));
            const LineDb::Outcome o = line.initSchema(&from[t]);
            errors[t] = o.ok() ? QString() : o.message;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const QString& e : errors) {
        QVERIFY2(e.isEmpty(), qPrintable(e));
    }
    std::sort(from.begin(), from.end());
    QCOMPARE(from, (std::vector<int>{0, kLineDbSchemaVersion}));
    LineDb line(pg_.conninfo(db));
    QVector<QStringList> rows;
    const LineDb::Outcome o = line.query("SELECT count(*)::text FROM kvzazo_schema", {}, &rows);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(rows.value(0).value(0), QString("1"));
}

void LineDbTest::newerSchemaRefused() {
    const QString db = initialised();
    QVERIFY(!db.isEmpty());
    {
        LineDb line(pg_.conninfo(db));
        const LineDb::Outcome o =
            line.exec(QStringLiteral("INSERT INTO kvzazo_schema (version) VALUES ($1::integer)"),
                      {QString::number(kLineDbSchemaVersion + 1)});
        QVERIFY2(o.ok(), qPrintable(o.message));
    }
    LineDb line(pg_.conninfo(db));
    LineDb::Outcome o = line.connect();
    QCOMPARE(int(o.status), int(LineDb::Status::Schema));
    QVERIFY2(o.message.contains("newer"), qPrintable(o.message));
    int from = -1;
    o = line.initSchema(&from);
    QCOMPARE(int(o.status), int(LineDb::Status::Schema));
    QCOMPARE(from, kLineDbSchemaVersion + 1);
    // Without the check the connection is fine: the report may still read what it knows.
    o = line.connect(false);
    QVERIFY2(o.ok(), qPrintable(o.message));
}

void LineDbTest::connectOutcome_data() {
    QTest::addColumn<QString>("conninfo");  // %H host, %P port, %D a database, %W wrong pass
                                            // file, %E a socket folder with no server
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("usage");  // refused by conninfoProblem, before any connection

    const int ok = int(LineDb::Status::Ok);
    const int refused = int(LineDb::Status::Refused);
    QTest::newRow("ok") << "host=%H port=%P dbname=%D user=kvline" << ok << "" << false;
    QTest::newRow("uri") << "postgresql:///%D?host=%H&port=%P&user=kvline" << ok << "" << false;
    QTest::newRow("no schema") << "host=%H port=%P dbname=%D user=kvline"
                               << int(LineDb::Status::Schema) << "db init" << false;
    QTest::newRow("wrong password") << "host=%H port=%P dbname=%D user=kvline passfile=%W"
                                    << refused << "password authentication failed" << false;
    QTest::newRow("unknown db") << "host=%H port=%P dbname=kvt_none user=kvline" << refused
                                << "\"kvt_none\" does not exist" << false;
    QTest::newRow("unknown role") << "host=%H port=%P dbname=%D user=kvnobody" << refused
                                  << "failed" << false;
    QTest::newRow("no server") << "host=%E port=%P dbname=%D user=kvline"
                               << int(LineDb::Status::Away) << "No such file" << false;
    QTest::newRow("password") << "host=%H port=%P dbname=%D user=kvline password=x" << refused
                              << "~/.pgpass" << true;
    QTest::newRow("uri password") << "postgresql://kvline:x@/%D?host=%H&port=%P" << refused
                                  << "PGPASSWORD" << true;
    QTest::newRow("not a string") << "dbname" << refused << "not a PostgreSQL connection" << true;
    QTest::newRow("unknown keyword") << "host=%H colour=blue" << refused << "\"colour\"" << true;
}

void LineDbTest::connectOutcome() {
    QFETCH(QString, conninfo);
    QFETCH(int, status);
    QFETCH(QString, says);
    QFETCH(bool, usage);

    QString why;
    const QString db =
        status == int(LineDb::Status::Schema) ? pg_.freshDatabase(&why) : initialised();
    QVERIFY2(!db.isEmpty(), qPrintable(why));
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    conninfo.replace("%H", pg_.host())
        .replace("%P", pg_.port())
        .replace("%D", db)
        .replace("%W", pg_.wrongPassFile())
        .replace("%E", empty.path());

    QCOMPARE(!conninfoProblem(conninfo).isEmpty(), usage);
    LineDb line(conninfo);
    const LineDb::Outcome o = line.connect();
    QCOMPARE(int(o.status), status);
    QVERIFY2(o.message.contains(says), qPrintable(o.message));
    QVERIFY2(!o.message.contains('\n'), qPrintable(o.message));
    QCOMPARE(line.connected(),
             status == int(LineDb::Status::Ok) || status == int(LineDb::Status::Schema));
}

// A server that takes the connection and never answers (a hung machine): away after one
// connect_timeout, without waiting that long again for a ping.
void LineDbTest::silentServerIsAway() {
    // Listening, never accepting: the kernel takes the connection and nobody answers it.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(silent >= 0);
    const auto closeSilent = qScopeGuard([silent] { close(silent); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(bind(silent, reinterpret_cast<sockaddr*>(&address), length) == 0);
    QVERIFY(listen(silent, kBacklog) == 0);
    QVERIFY(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    LineDb line(QStringLiteral("host=127.0.0.1 port=%1 dbname=x user=kvline connect_timeout=%2")
                    .arg(ntohs(address.sin_port))
                    .arg(kSilentTimeoutSeconds));
    QElapsedTimer clock;
    clock.start();
    const LineDb::Outcome o = line.connect();
    const qint64 took = clock.elapsed();
    QCOMPARE(int(o.status), int(LineDb::Status::Away));
    QVERIFY2(took >= kSilentTimeoutSeconds * 1000 - kClockSlackMs,
             qPrintable(QString::number(took)));
    QVERIFY2(took < 2 * kSilentTimeoutSeconds * 1000 - kClockSlackMs,
             qPrintable(QString::number(took)));
}

void LineDbTest::passwordNeverShown_data() {
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<QString>("shown");  // empty: refused before anything is shown

    QTest::newRow("keywords") << "host=/tmp/x port=5433 dbname=line user=kvline password=s3cr3t"
                              << "host=/tmp/x port=5433 dbname=line user=kvline";
    QTest::newRow("quoted") << "host='/tmp/a b' password='s3cr3t x' dbname=line"
                            << "host='/tmp/a b' dbname=line";
    QTest::newRow("uri") << "postgresql://kvline:s3cr3t@db.example:5433/line"
                         << "host=db.example port=5433 dbname=line user=kvline";
    QTest::newRow("uri query") << "postgresql:///line?host=/tmp/x&password=s3cr3t"
                               << "host=/tmp/x dbname=line";
    QTest::newRow("service") << "service=line sslpassword=s3cr3t"
                             << "service=line";
    QTest::newRow("broken uri") << "postgresql://kvline:s3cr3t@[::1/line"
                                << "";
    QTest::newRow("broken escape") << "postgresql://kvline:s3cr3t%zz@host/line"
                                   << "";
}

void LineDbTest::passwordNeverShown() {
    QFETCH(QString, conninfo);
    QFETCH(QString, shown);
    const QString secret = QStringLiteral("s3cr3t");
    QVERIFY(!conninfoShown(conninfo).contains(secret));
    if (!shown.isEmpty()) {
        QCOMPARE(conninfoShown(conninfo), shown);
    }
    const QString problem = conninfoProblem(conninfo);
    QVERIFY2(!problem.contains(secret), qPrintable(problem));
    if (conninfo.contains("password") || conninfo.contains(":s3cr3t@")) {
        QVERIFY2(!problem.isEmpty(), qPrintable(problem));
    }
    LineDb line(conninfo);
    const LineDb::Outcome o = line.connect();
    QVERIFY(!o.ok());
    QVERIFY2(!o.message.contains(secret), qPrintable(o.message));
}

void LineDbTest::recordsStoredOnce() {
    const QString db = initialised();
    QVERIFY(!db.isEmpty());
    LineDb line(pg_.conninfo(db));
    const QString a = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString b = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString c = QUuid::createUuid().toString(QUuid::WithoutBraces);

    LineDb::Outcome o = line.insertRecords({boardRecord(a, true), boardRecord(b, false)}, "st1");
    QVERIFY2(o.ok(), qPrintable(o.message));
    // Sent again after a lost answer, with one more: the two already there stay as they were.
    QJsonObject changed = boardRecord(a, false);
    o = line.insertRecords({changed, boardRecord(b, false), boardRecord(c, true)}, "st1");
    QVERIFY2(o.ok(), qPrintable(o.message));

    QVector<QStringList> rows;
    o = line.query("SELECT id::text, ok::text FROM boards ORDER BY id", {}, &rows);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(rows.size(), 3);
    QStringList ids{a, b, c};
    std::sort(ids.begin(), ids.end());
    QCOMPARE(column(rows), ids);
    QCOMPARE(rows.at(column(rows).indexOf(a)).value(1), QString("true"));

    QStringList stored;
    const QString missing = QUuid::createUuid().toString(QUuid::WithoutBraces);
    o = line.storedIds({missing, c, "not-a-uuid", a.toUpper()}, &stored);
    QVERIFY2(o.ok(), qPrintable(o.message));
    std::sort(stored.begin(), stored.end());
    QStringList expected{a, c};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(stored, expected);

    // A batch with a record the database refuses stores none of the batch.
    const QString d = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject bad = boardRecord(QUuid::createUuid().toString(QUuid::WithoutBraces), true);
    bad.insert("finished", "not a time");
    o = line.insertRecords({boardRecord(d, true), bad}, "st1");
    QCOMPARE(int(o.status), int(LineDb::Status::Failed));
    o = line.storedIds({d}, &stored);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QVERIFY(stored.isEmpty());
}

void LineDbTest::stationSeenAgain() {
    const QString db = initialised();
    QVERIFY(!db.isEmpty());
    LineDb line(pg_.conninfo(db));
    LineDb::Outcome o = line.registerStation("st1", "bench-a", "2.0");
    QVERIFY2(o.ok(), qPrintable(o.message));
    o = line.exec("UPDATE stations SET last_seen = last_seen - interval '1 hour'");
    QVERIFY2(o.ok(), qPrintable(o.message));
    o = line.registerStation("st1", "bench-b", "2.1");
    QVERIFY2(o.ok(), qPrintable(o.message));
    QVector<QStringList> rows;
    o = line.query("SELECT name, host, version, (last_seen > first_seen)::text FROM stations", {},
                   &rows);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(rows, (QVector<QStringList>{{"st1", "bench-b", "2.1", "true"}}));
}

// The report tells an empty text from SQL NULL.
void LineDbTest::queryKeepsNulls() {
    LineDb line(pg_.conninfo("postgres"));
    QVector<QStringList> rows;
    const LineDb::Outcome o =
        line.query("SELECT '', NULL::text, $1, $2::text IS NULL", {"it's", QString()}, &rows);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(rows.size(), 1);
    QVERIFY(!rows[0][0].isNull() && rows[0][0].isEmpty());
    QVERIFY(rows[0][1].isNull());
    QCOMPARE(rows[0][2], QString("it's"));
    QCOMPARE(rows[0][3], QString("t"));
}

void LineDbTest::recordColumns_data() {
    QTest::addColumn<QJsonObject>("change");  // over boardRecord(id, false)
    QTest::addColumn<QString>("columns");     // as the SELECT below gives them, | between

    QTest::newRow("failed") << QJsonObject()
                            << "st1|/dev/ttyACM0|KV0042|0x00012345|74565|KV340A|false|1|"
                               "write failed|write|12.5|2026-12-13 10:00:12.5+00";
    QTest::newRow("own station") << QJsonObject{{"station", "st9"}, {"ok", true}, {"code", 0}}
                                 << "st9|/dev/ttyACM0|KV0042|0x00012345|74565|KV340A|true|0|"
                                    "write failed|write|12.5|2026-12-13 10:00:12.5+00";
    QTest::newRow("mac48") << QJsonObject{{"serial_format", "mac48"},
                                          {"serial_number", "00:1A:2B:3C:4D:5E"}}
                           << "st1|/dev/ttyACM0|KV0042|00:1A:2B:3C:4D:5E|112394521950|KV340A|"
                              "false|1|write failed|write|12.5|2026-12-13 10:00:12.5+00";
    QTest::newRow("unparsable") << QJsonObject{{"serial_number", "12x"}}
                                << "st1|/dev/ttyACM0|KV0042|12x|<null>|KV340A|false|1|"
                                   "write failed|write|12.5|2026-12-13 10:00:12.5+00";
    QTest::newRow("no serials") << QJsonObject{{"serial", QJsonValue()},
                                               {"serial_number", QJsonValue()},
                                               {"steps", QJsonArray()},
                                               {"seconds", QJsonValue()}}
                                << "st1|/dev/ttyACM0|<null>|<null>|<null>|KV340A|false|1|"
                                   "write failed|<null>|<null>|2026-12-13 10:00:12.5+00";
}

void LineDbTest::recordColumns() {
    QFETCH(QJsonObject, change);
    QFETCH(QString, columns);
    static QString db;
    if (db.isEmpty()) {
        db = initialised();
    }
    QVERIFY(!db.isEmpty());
    LineDb line(pg_.conninfo(db));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject record = boardRecord(id, false);
    for (auto it = change.begin(); it != change.end(); ++it) {
        record.insert(it.key(), it.value());
    }
    LineDb::Outcome o = line.insertRecords({record}, "st1");
    QVERIFY2(o.ok(), qPrintable(o.message));
    QVector<QStringList> rows;
    o = line.exec("SET TIME ZONE 'UTC'");
    QVERIFY2(o.ok(), qPrintable(o.message));
    o = line.query(
        "SELECT station, slot, usb_serial, serial_number, serial_value::text, chip, "
        "ok::text, code::text, reason, failed_step, seconds::text, finished::text, "
        "record->>'id' FROM boards WHERE id = $1::uuid",
        {id}, &rows);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(rows.size(), 1);
    QStringList got = rows.first();
    QCOMPARE(got.takeLast(), id);  // the whole record kept as it came
    for (QString& v : got) {
        if (v.isNull()) {
            v = "<null>";
        }
    }
    QCOMPARE(got.join('|'), columns);
}

void LineDbTest::poolsAddedOnce() {
    const QString db = initialised();
    QVERIFY(!db.isEmpty());
    LineDb line(pg_.conninfo(db));
    SerialPool p;
    p.name = "boards-a";
    p.format = "u16be";
    p.start = 100;
    p.step = 3;
    p.hasEnd = true;
    p.end = 200;
    LineDb::Outcome o = line.addPool(p);
    QVERIFY2(o.ok(), qPrintable(o.message));
    SerialPool again = p;
    again.start = 5;
    o = line.addPool(again);
    QCOMPARE(int(o.status), int(LineDb::Status::Failed));
    QVERIFY2(o.message.contains("exists"), qPrintable(o.message));
    SerialPool wide = p;
    wide.name = "too-wide";
    wide.end = 70000;
    o = line.addPool(wide);
    QCOMPARE(int(o.status), int(LineDb::Status::Failed));

    QVector<SerialPool> pools;
    o = line.pools(&pools);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(pools.size(), 1);
    QCOMPARE(pools.first().name, p.name);
    QCOMPARE(pools.first().format, p.format);
    QCOMPARE(pools.first().start, p.start);
    QCOMPARE(pools.first().step, p.step);
    QVERIFY(pools.first().hasEnd);
    QCOMPARE(pools.first().end, p.end);
    QCOMPARE(pools.first().next, p.start);
    QVERIFY(!pools.first().usedUp);
}

void LineDbTest::blocksNeverShared_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<quint64>("start");
    QTest::addColumn<quint64>("step");
    QTest::addColumn<qint64>("end");  // -1: none, the format's largest number ends it
    QTest::addColumn<int>("numbers");

    QTest::newRow("end") << "u32le" << quint64(1000) << quint64(1) << qint64(1099) << 100;
    QTest::newRow("step") << "u32le" << quint64(10) << quint64(5) << qint64(502) << 99;
    QTest::newRow("format") << "u16le" << quint64(65500) << quint64(1) << qint64(-1) << 36;
    QTest::newRow("u64") << "u64be" << quint64(0xFFFFFFFFFFFFFF00ull) << quint64(0x10) << qint64(-1)
                         << 16;
}

void LineDbTest::blocksNeverShared() {
    QFETCH(QString, format);
    QFETCH(quint64, start);
    QFETCH(quint64, step);
    QFETCH(qint64, end);
    QFETCH(int, numbers);

    const QString db = initialised();
    QVERIFY(!db.isEmpty());
    {
        LineDb line(pg_.conninfo(db));
        SerialPool p;
        p.name = "line";
        p.format = format;
        p.start = start;
        p.step = step;
        p.hasEnd = end >= 0;
        p.end = quint64(end);
        const LineDb::Outcome o = line.addPool(p);
        QVERIFY2(o.ok(), qPrintable(o.message));
    }

    // Two stations take blocks at once until the pool is used up.
    std::vector<std::vector<SerialBlock>> taken(kBlockThreads);
    std::vector<QString> errors(kBlockThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kBlockThreads; ++t) {
        threads.emplace_back([&, t] {
            LineDb line(pg_.conninfo(db));
            for (;;) {
                SerialBlock block;
                const LineDb::Outcome o =
                    line.takeBlock("line", QStringLiteral("st%1").arg(t), kBlockSize, &block);
                if (!o.ok()) {
                    errors[t] = o.message;
                    return;
                }
                if (block.count == 0) {
                    return;
                }
                taken[t].push_back(block);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    QSet<quint64> all;
    int total = 0;
    for (int t = 0; t < kBlockThreads; ++t) {
        QVERIFY2(errors[t].isEmpty(), qPrintable(errors[t]));
        for (const SerialBlock& b : taken[t]) {
            QCOMPARE(b.pool, QString("line"));
            QCOMPARE(b.format, format);
            QCOMPARE(b.step, step);
            QVERIFY(b.count > 0 && b.count <= kBlockSize);
            for (int i = 0; i < b.count; ++i) {
                const quint64 n = b.first + quint64(i) * b.step;
                QVERIFY2(!all.contains(n), qPrintable(QString::number(n)));
                QVERIFY((n - start) % step == 0);
                QVERIFY(n >= start);
                QVERIFY(end < 0 || n <= quint64(end));
                all.insert(n);
                ++total;
            }
        }
    }
    QCOMPARE(total, numbers);

    // The blocks as the report sees them, and the pool used up.
    LineDb line(pg_.conninfo(db));
    QVector<QStringList> rows;
    LineDb::Outcome o = line.query(
        "SELECT sum(count)::text, count(DISTINCT station)::text FROM "
        "serial_blocks WHERE pool = 'line'",
        {}, &rows);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(rows.value(0).value(0), QString::number(numbers));
    QVector<SerialPool> pools;
    o = line.pools(&pools);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QVERIFY(pools.value(0).usedUp);
    SerialBlock block;
    o = line.takeBlock("line", "st0", kBlockSize, &block);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(block.count, 0);
}

void LineDbTest::blockOfUnknownPool() {
    const QString db = initialised();
    QVERIFY(!db.isEmpty());
    LineDb line(pg_.conninfo(db));
    SerialBlock block;
    const LineDb::Outcome o = line.takeBlock("nowhere", "st1", kBlockSize, &block);
    QCOMPARE(int(o.status), int(LineDb::Status::Failed));
    QVERIFY2(o.message.contains("nowhere"), qPrintable(o.message));
    QCOMPARE(block.count, 0);
}

void LineDbTest::connectionLostIsAway() {
    PgTest own(PgTest::Server::Private);  // stopped below: never the shared one
    QString why;
    QVERIFY2(own.ready(&why), qPrintable(why));
    const QString db = own.freshDatabase(&why);
    QVERIFY2(!db.isEmpty(), qPrintable(why));
    LineDb line(own.conninfo(db));
    int from = 0;
    LineDb::Outcome o = line.initSchema(&from);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QVERIFY(line.connected());

    QVERIFY2(own.stopServer(&why), qPrintable(why));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    o = line.insertRecords({boardRecord(id, true)}, "st1");
    QCOMPARE(int(o.status), int(LineDb::Status::Away));
    QVERIFY(!line.connected());
    o = line.connect();
    QCOMPARE(int(o.status), int(LineDb::Status::Away));

    QVERIFY2(own.startServer(&why), qPrintable(why));
    o = line.insertRecords({boardRecord(id, true)}, "st1");
    QVERIFY2(o.ok(), qPrintable(o.message));
    QStringList stored;
    o = line.storedIds({id}, &stored);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QCOMPARE(stored, QStringList{id});
    pg_.setEnv();  // the shared server's pass file again, for the tests after this one
}

QTEST_GUILESS_MAIN(LineDbTest)
#include "tst_linedb.moc"
