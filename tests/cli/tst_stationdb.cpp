// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-cli station with the line's database (the test server, tests/pg): every record on the
// disk reaches the database once, while it is away the boards go on, and a station killed
// before its upload sends it at the next start. Boards are kvsims, the fixture a folder of links.
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

#include "filesizelimit.h"
#include "pgtest.h"
#include "simprocess.h"
#include "station/engine/linedb.h"
#include "station/engine/records.h"
#include "stationfixture.h"
#include "stationrecords.h"
#include "testdata.h"

namespace {
constexpr int kBoardMs = 90000;   // one board's whole run, on a loaded machine
constexpr int kArriveMs = 30000;  // a record's way to the database once it is back
constexpr int kImageBytes = 20000;
const char* const kPauseScale = "0.05";  // the tries' pauses: 50 ms up to 1.5 s

// The station's own options for the database, and its name.
QStringList dbOptions(const QString& conninfo) {
    return {"--db", conninfo, "--station", "line-4", "--db-pause-scale", kPauseScale};
}

// Rows of `sql` in the database, or an empty list with a warning when it cannot be asked.
QVector<QStringList> rowsOf(const QString& conninfo, const QString& sql) {
    LineDb db(conninfo);
    QVector<QStringList> rows;
    const LineDb::Outcome outcome = db.connect(false);
    const LineDb::Outcome asked = outcome.ok() ? db.query(sql, {}, &rows) : outcome;
    if (!asked.ok()) {
        qWarning("%s", qPrintable(asked.message));
    }
    return rows;
}

// The boards' ids in the database, each as often as it is there.
QStringList storedIds(const QString& conninfo) {
    QStringList ids;
    for (const QStringList& row : rowsOf(conninfo, QStringLiteral("select id::text from boards"))) {
        ids << row.value(0);
    }
    ids.sort();
    return ids;
}

QStringList fileIds(const QString& results) {
    QStringList ids;
    for (const QJsonObject& r : records(results)) {
        ids << r.value("id").toString();
    }
    ids.sort();
    return ids;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// JSON Lines events of kind `event` in `text`.
QList<QJsonObject> eventsOf(const QByteArray& text, const QString& event) {
    QList<QJsonObject> list;
    for (const QByteArray& line : text.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("event").toString() == event) {
            list << o;
        }
    }
    return list;
}

// A fresh database with this tool's schema; empty (with a warning) when it cannot be made.
QString initialised(PgTest& pg) {
    QString why;
    const QString name = pg.freshDatabase(&why);
    const QString conninfo = pg.conninfo(name);
    LineDb db(conninfo);
    int from = -1;
    const LineDb::Outcome connected =
        name.isEmpty() ? LineDb::Outcome{LineDb::Status::Failed, why} : db.connect(false);
    const LineDb::Outcome outcome = connected.ok() ? db.initSchema(&from) : connected;
    if (!outcome.ok()) {
        qWarning("%s", qPrintable(outcome.message));
    }
    return outcome.ok() ? conninfo : QString();
}
}  // namespace

class StationDbTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void recordsArriveOnce();
    void awayMidShift();
    void killedBeforeUpload();
    void olderFileCaughtUp();
    void notRecordedNotSent();
    void refused_data();
    void refused();
    void usage_data();
    void usage();

private:
    PgTest pg_;
};

void StationDbTest::initTestCase() {
    QVERIFY(QFile::exists(QStringLiteral(KVZAZO_CLI_PATH)));
    QString why;
    QVERIFY2(pg_.ready(&why), qPrintable(why));
    pg_.setEnv();
}

// A private server's pass file goes with it: the shared server's again.
void StationDbTest::init() {
    pg_.setEnv();
}

// Boards on two slots, one slot plugged again: each record reaches the database once, with
// the id and the station's name it has on the disk.
void StationDbTest::recordsArriveOnce() {
    const QString conninfo = initialised(pg_);
    QVERIFY(!conninfo.isEmpty());
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(kImageBytes, 3)));
    SimProcess a;
    SimProcess b;
    SimProcess c;
    for (SimProcess* sim : {&a, &b, &c}) {
        QVERIFY2(sim->start({"--chip", "KV340A"}), qPrintable(sim->errorString()));
    }
    QVERIFY(station.plug(1, a));
    QVERIFY(station.plug(2, b));
    station.start({"update-mcu", "fw.bin"}, dbOptions(conninfo));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 2, kBoardMs);
    QVERIFY(station.replug(1, c));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 3, kBoardMs);
    QTRY_COMPARE_WITH_TIMEOUT(storedIds(conninfo).size(), 3, kArriveMs);
    QCOMPARE(station.stop(), 0);

    const QList<QJsonObject> all = records(station.results());
    QCOMPARE(all.size(), 3);
    const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (const QJsonObject& r : all) {
        QVERIFY2(uuid.match(r.value("id").toString()).hasMatch(),
                 qPrintable(r.value("id").toString()));
        QCOMPARE(r.value("station").toString(), QStringLiteral("line-4"));
        QVERIFY(!r.value("host").toString().isEmpty());
    }
    QCOMPARE(storedIds(conninfo), fileIds(station.results()));
    const QVector<QStringList> rows =
        rowsOf(conninfo, QStringLiteral("select station, ok::text, record->>'slot' from boards"));
    for (const QStringList& row : rows) {
        QCOMPARE(row.value(0), QStringLiteral("line-4"));
        QCOMPARE(row.value(1), QStringLiteral("true"));
    }
    QCOMPARE(rowsOf(conninfo, QStringLiteral("select name from stations")).size(), 1);
    const QList<QJsonObject> states = eventsOf(station.out, QStringLiteral("database"));
    QVERIFY(!states.isEmpty());
    QCOMPARE(states.last().value("connected").toBool(), true);
    QCOMPARE(states.last().value("waiting").toInt(), 0);
    QCOMPARE(eventsOf(station.out, QStringLiteral("summary")).value(0).value("database_waiting"),
             QJsonValue(0));
}

// The server stopped mid-shift: the boards still program and pass, the station says the
// database is away; once it is back every record arrives, none twice.
void StationDbTest::awayMidShift() {
    PgTest own(PgTest::Server::Private);  // its own: stopping it disturbs no other test
    QString why;
    QVERIFY2(own.ready(&why), qPrintable(why));
    const QString conninfo = initialised(own);
    QVERIFY(!conninfo.isEmpty());
    Station station;
    const QByteArray image = patternImage(kImageBytes, 5);
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), image));
    SimProcess first;
    SimProcess second;
    SimProcess third;
    for (SimProcess* sim : {&first, &second, &third}) {
        QVERIFY2(sim->start({"--chip", "KV340B"}), qPrintable(sim->errorString()));
    }
    station.start({"update-mcu", "fw.bin"}, dbOptions(conninfo));
    QVERIFY(station.plug(1, first));
    QTRY_COMPARE_WITH_TIMEOUT(storedIds(conninfo).size(), 1, kBoardMs);

    QVERIFY2(own.stopServer(&why), qPrintable(why));
    QVERIFY(station.plug(2, second));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 2, kBoardMs);
    QVERIFY(station.plug(3, third));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 3, kBoardMs);
    QVERIFY2(station.awaitOutput("away since", kArriveMs), station.out.right(2000).constData());
    const QList<QJsonObject> away = eventsOf(station.out, QStringLiteral("database"));
    QCOMPARE(away.last().value("connected").toBool(), false);
    QVERIFY(!away.last().value("away_since").toString().isEmpty());
    QVERIFY(away.last().value("waiting").toInt() >= 1);
    for (const QJsonObject& r : records(station.results())) {
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
    }

    QVERIFY2(own.startServer(&why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(storedIds(conninfo).size(), 3, kArriveMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        (station.out += station.process.readAllStandardOutput()).contains("\"waiting\":0"),
        kArriveMs);
    QCOMPARE(station.stop(), 0);
    QCOMPARE(storedIds(conninfo), fileIds(station.results()));
    QCOMPARE(eventsOf(station.out, QStringLiteral("database")).last().value("connected"),
             QJsonValue(true));
    for (SimProcess* sim : {&first, &second, &third}) {
        QVERIFY(sim->stop());
        QCOMPARE(sim->mcuFlash().left(image.size()), image);
    }
}

// The station killed with a record on the disk that never reached the database (the server
// stopped): its next start sends it, once.
void StationDbTest::killedBeforeUpload() {
    PgTest own(PgTest::Server::Private);
    QString why;
    QVERIFY2(own.ready(&why), qPrintable(why));
    const QString conninfo = initialised(own);
    QVERIFY(!conninfo.isEmpty());
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(kImageBytes, 7)));
    SimProcess first;
    SimProcess second;
    for (SimProcess* sim : {&first, &second}) {
        QVERIFY2(sim->start({"--chip", "KV340A"}), qPrintable(sim->errorString()));
    }
    const QStringList steps{"update-mcu", "fw.bin"};
    station.start(steps, dbOptions(conninfo));
    QVERIFY(station.plug(1, first));
    QTRY_COMPARE_WITH_TIMEOUT(storedIds(conninfo).size(), 1, kBoardMs);
    QVERIFY2(own.stopServer(&why), qPrintable(why));
    QVERIFY(station.plug(2, second));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 2, kBoardMs);
    ::kill(pid_t(station.process.processId()), SIGKILL);
    QVERIFY(station.process.waitForFinished());
    // Out of their sockets: the next start programs nothing.
    QVERIFY(station.unplug(1));
    QVERIFY(station.unplug(2));

    QVERIFY2(own.startServer(&why), qPrintable(why));
    QCOMPARE(storedIds(conninfo).size(), 1);
    station.out.clear();
    station.start(steps, dbOptions(conninfo), QStringLiteral("lines"));
    QTRY_COMPARE_WITH_TIMEOUT(storedIds(conninfo).size(), 2, kArriveMs);
    QCOMPARE(station.stop(), 0);
    QCOMPARE(station.recordCount(), 2);
    QCOMPARE(storedIds(conninfo), fileIds(station.results()));
    // One line as the database comes, and the end's word on what waits.
    QVERIFY2(station.out.contains(" database: connected, "), station.out.constData());
    QVERIFY2(station.out.contains("station: every record is in the database\n"),
             station.out.constData());
}

// A records file of an older station, its records without ids: sent at the start, each named
// by its line's bytes, so that the next start sends none of them again. A record the database
// will not take (a finished time that is no time) holds none of the others back.
void StationDbTest::olderFileCaughtUp() {
    const QString conninfo = initialised(pg_);
    QVERIFY(!conninfo.isEmpty());
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(kImageBytes, 1)));
    const QByteArray lines[] = {
        R"({"slot":"/dev/ttyACM0","ok":true,"code":0,"started":"2026-01-05T08:00:00.000Z",)"
        R"("finished":"2026-01-05T08:00:09.000Z","seconds":9,"steps":[],"host":"old"})",
        R"({"slot":"/dev/ttyACM1","ok":false,"code":1,"reason":"update-mcu failed",)"
        R"("started":"2026-01-05T08:01:00.000Z","finished":"2026-01-05T08:01:04.000Z",)"
        R"("seconds":4,"steps":[],"host":"old"})"};
    const QByteArray unreadable =
        R"({"slot":"/dev/ttyACM2","ok":true,"code":0,"finished":"when the shift ended"})";
    const QByteArray file = lines[0] + '\n' + unreadable + '\n' + lines[1] + '\n';
    QVERIFY(writeFile(station.results(), file));
    // Once in JSON, once again on a terminal: the table's line says the same.
    for (const QString& mode : {QStringLiteral("json"), QStringLiteral("table")}) {
        station.out.clear();
        station.start({"update-mcu", "fw.bin"}, dbOptions(conninfo), mode);
        if (mode == QLatin1String("table")) {
            QTRY_VERIFY2_WITH_TIMEOUT(
                station.table().contains("database: connected, 0 records waiting, 1 refused"),
                station.table().constData(), kArriveMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                (station.out += station.process.readAllStandardOutput()).contains("\"refused\":1"),
                kArriveMs);
        }
        QCOMPARE(station.stop(), 0);
        QCOMPARE(storedIds(conninfo), sorted({lineRecordId(lines[0]), lineRecordId(lines[1])}));
        if (mode == QLatin1String("json")) {
            const QJsonObject last = eventsOf(station.out, QStringLiteral("database")).last();
            QCOMPARE(last.value("refused").toInt(), 1);
            QCOMPARE(last.value("waiting").toInt(), 0);
            QVERIFY2(last.value("text").toString().contains("1 refused"),
                     qPrintable(last.value("text").toString()));
        }
    }
    const QVector<QStringList> rows = rowsOf(
        conninfo, QStringLiteral("select record->>'id', station from boards order by finished"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).value(0), lineRecordId(lines[0]));
    QCOMPARE(rows.at(0).value(1), QStringLiteral("line-4"));
    QCOMPARE(readAll(station.results()), file);  // the file as it was
}

// A record that did not reach the disk (the write fails, as on a full disk) is NOT RECORDED
// and never sent: the database has the file's records and nothing else.
void StationDbTest::notRecordedNotSent() {
    const QString conninfo = initialised(pg_);
    QVERIFY(!conninfo.isEmpty());
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(12000, 4)));
    SimProcess board;
    QVERIFY2(board.start({"--chip", "KV340A"}), qPrintable(board.errorString()));
    QVERIFY(station.plug(1, board));
    constexpr rlim_t kLimitBytes = 65536;  // the records file is past it already
    const QString earlierId = newRecordId();
    const QByteArray earlier = R"({"id":")" + earlierId.toUtf8() +
                               R"(","slot":"earlier","ok":true,"code":0,)"
                               R"("finished":"2026-01-05T08:00:09.000Z","pad":")" +
                               QByteArray(int(kLimitBytes), 'x') + "\"}\n";
    QVERIFY(writeFile(station.results(), earlier));
    {
        FileSizeLimit limit(kLimitBytes);
        station.start({"update-mcu", "fw.bin"}, dbOptions(conninfo));
    }
    // Not written: the station takes no more boards and ends by itself.
    QVERIFY(station.process.waitForFinished(kBoardMs));
    QCOMPARE(station.process.exitCode(), 1);
    station.output();
    const QJsonObject record = eventsOf(station.out, QStringLiteral("record")).value(0);
    QCOMPARE(record.value("recorded").toBool(true), false);
    QVERIFY(!record.value("id").toString().isEmpty());
    QCOMPARE(storedIds(conninfo), QStringList{earlierId});
    QCOMPARE(fileIds(station.results()), QStringList{earlierId});
}

void StationDbTest::refused_data() {
    QTest::addColumn<QString>("database");  // "fresh", "none" (unknown) or "newer"
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("reason");
    QTest::newRow("password") << "fresh" << true << "password";
    QTest::newRow("unknown db") << "none" << false << "kvt_none_such";
    QTest::newRow("no schema") << "bare" << false << "db init";
    QTest::newRow("newer schema") << "newer" << false << "newer";
}

// A database that refuses the station, or whose schema does not fit: exit 2 with the reason,
// before any board is taken (the plugged board's flash untouched, no records file).
void StationDbTest::refused() {
    QFETCH(QString, database);
    QFETCH(bool, wrongPassword);
    QFETCH(QString, reason);
    QString conninfo;
    if (database == QLatin1String("none")) {
        conninfo = pg_.conninfo(QStringLiteral("kvt_none_such"));
    } else if (database == QLatin1String("bare")) {
        conninfo = pg_.conninfo(pg_.freshDatabase());
    } else {
        conninfo = initialised(pg_);
        QVERIFY(!conninfo.isEmpty());
    }
    if (database == QLatin1String("newer")) {
        LineDb db(conninfo);
        QVERIFY(db.connect(false).ok());
        QVERIFY(db.exec(QStringLiteral("insert into kvzazo_schema(version) values ($1)"),
                        {QString::number(kLineDbSchemaVersion + 1)})
                    .ok());
    }
    Station station;
    QVERIFY(writeFile(station.dir.filePath("fw.bin"), patternImage(kImageBytes, 2)));
    if (wrongPassword) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSFILE"), pg_.wrongPassFile());
        station.process.setProcessEnvironment(env);
    }
    SimProcess board;
    QVERIFY2(board.start({"--chip", "KV340A"}), qPrintable(board.errorString()));
    QVERIFY(station.plug(1, board));
    station.start({"update-mcu", "fw.bin"}, dbOptions(conninfo));
    QVERIFY(station.process.waitForFinished(kStationEndMs));
    QCOMPARE(station.process.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(station.process.readAllStandardError());
    QVERIFY2(err.startsWith(QStringLiteral("kvzazo-cli station: database ")), qPrintable(err));
    QVERIFY2(err.contains(reason, Qt::CaseInsensitive), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("password=")), qPrintable(err));
    QVERIFY(!QFile::exists(station.results()));
    QVERIFY(board.stop());
    QCOMPARE(board.state().value("frames"), QStringLiteral("0"));
}

void StationDbTest::usage_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no results") << QStringList{"--db", "dbname=line"} << "--db needs --results";
    QTest::newRow("password") << QStringList{"--results", "b.jsonl", "--db",
                                             "dbname=line password=secret"}
                              << ".pgpass";
    QTest::newRow("uri password") << QStringList{"--results", "b.jsonl", "--db",
                                                 "postgresql://kvline:secret@/line"}
                                  << ".pgpass";
}

// --db refused before anything starts: a usage error, nothing of the password said back.
void StationDbTest::usage() {
    QFETCH(QStringList, options);
    QFETCH(QString, reason);
    QProcess station;
    QTemporaryDir dir;
    station.setWorkingDirectory(dir.path());
    station.start(QStringLiteral(KVZAZO_CLI_PATH),
                  QStringList{"station"} + options + QStringList{"update-mcu", "fw.bin"});
    QVERIFY(station.waitForFinished(kStationEndMs));
    QCOMPARE(station.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(station.readAllStandardError());
    QVERIFY2(err.contains(reason), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("secret")), qPrintable(err));
    QVERIFY(!QFile::exists(dir.filePath("b.jsonl")));
}

QTEST_GUILESS_MAIN(StationDbTest)
#include "tst_stationdb.moc"
