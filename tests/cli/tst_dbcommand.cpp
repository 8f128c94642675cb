// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-cli db init|pool add|pool list as a script runs them, against the test server.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "clirun.h"
#include "pgtest.h"
#include "station/engine/linedb.h"

using namespace clirun;

namespace {
const char kSchemaDump[] =
    "SELECT table_name || '.' || column_name || ' ' || data_type FROM "
    "information_schema.columns WHERE table_schema = 'public' UNION ALL SELECT indexdef FROM "
    "pg_indexes WHERE schemaname = 'public' UNION ALL SELECT 'version ' || version || ' ' || "
    "upgraded FROM kvzazo_schema ORDER BY 1";

QStringList dump(const QString& conninfo, const QString& sql) {
    LineDb line(conninfo);
    QVector<QStringList> rows;
    const LineDb::Outcome o = line.query(sql, {}, &rows);
    if (!o.ok()) {
        return {QStringLiteral("failed: ") + o.message};
    }
    QStringList lines;
    for (const QStringList& row : rows) {
        lines << row.join(QLatin1Char('|'));
    }
    return lines;
}
}  // namespace

class DbCommandTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void help();
    void initTwice();
    void poolAddAndList();
    void refused_data();
    void refused();

private:
    QString freshInitialised();

    PgTest pg_;
    QTemporaryDir dir_;
};

void DbCommandTest::initTestCase() {
    QString why;
    QVERIFY2(pg_.ready(&why), qPrintable(why));
    QVERIFY(dir_.isValid());
}

QString DbCommandTest::freshInitialised() {
    QString why;
    const QString db = pg_.freshDatabase(&why);
    if (db.isEmpty()) {
        qWarning("%s", qPrintable(why));
        return {};
    }
    const CliRun r = runCli({"db", "init", "--db", pg_.conninfo(db)}, dir_.path());
    if (r.code != 0) {
        qWarning("%s", qPrintable(r.err));
        return {};
    }
    return db;
}

void DbCommandTest::help() {
    const CliRun r = runCli({"db", "--help"}, dir_.path());
    QCOMPARE(r.code, 0);
    for (const char* word : {"db init", "pool add NAME", "pool list", "--db CONNINFO",
                             "--serial-start", "~/.pgpass", "Exit status"}) {
        QVERIFY2(r.out.contains(QLatin1String(word)), word);
    }
    const CliRun main = runCli({"--help"}, dir_.path());
    QVERIFY(main.out.contains("db init|pool add NAME|pool list"));
}

void DbCommandTest::initTwice() {
    QString why;
    const QString db = pg_.freshDatabase(&why);
    QVERIFY2(!db.isEmpty(), qPrintable(why));
    const QString conninfo = pg_.conninfo(db);
    CliRun r = runCli({"db", "init", "--db", conninfo}, dir_.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.startsWith("created the schema (version 1)"), qPrintable(r.out));
    QVERIFY(r.err.isEmpty());
    const QStringList before = dump(conninfo, QString::fromLatin1(kSchemaDump));
    QVERIFY2(before.size() > 30, qPrintable(before.join('\n')));

    r = runCli({"db", "init", "--db", conninfo}, dir_.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.startsWith("the schema is up to date (version 1)"), qPrintable(r.out));
    QVERIFY2(r.out.trimmed().endsWith("nothing changed"), qPrintable(r.out));
    QCOMPARE(dump(conninfo, QString::fromLatin1(kSchemaDump)), before);

    r = runCli({"db", "init", "--json", "--db", conninfo}, dir_.path());
    QCOMPARE(r.code, 0);
    const QList<QJsonObject> objects = jsonLines(r.out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects.first().value("schema").toInt(), kLineDbSchemaVersion);
    QCOMPARE(objects.first().value("from").toInt(), kLineDbSchemaVersion);
    QCOMPARE(objects.first().value("changed").toBool(), false);
    QCOMPARE(dump(conninfo, QString::fromLatin1(kSchemaDump)), before);
}

void DbCommandTest::poolAddAndList() {
    const QString db = freshInitialised();
    QVERIFY(!db.isEmpty());
    const QString conninfo = pg_.conninfo(db);
    const QList<QStringList> adds{
        {"pool", "add", "north", "--serial-start", "1000", "--serial-end", "1099"},
        {"pool", "add", "macs", "--serial-format", "mac48", "--serial-start", "00:1A:2B:00:00:00",
         "--serial-step", "0x10"},
        {"pool", "add", "labels", "--serial-format=ascii:6", "--serial-start=000100",
         "--serial-end=000199", "--serial-step=3"},
    };
    for (const QStringList& add : adds) {
        const CliRun r =
            runCli(QStringList{"db"} + add + QStringList{"--db", conninfo}, dir_.path());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith("added pool " + add.at(2)), qPrintable(r.out));
    }
    // Taken from by a station: next and left follow.
    {
        LineDb line(conninfo);
        SerialBlock block;
        const LineDb::Outcome o = line.takeBlock("north", "st1", 30, &block);
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(block.count, 30);
    }

    CliRun r = runCli({"db", "pool", "list", "--db", conninfo}, dir_.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QStringList rows;
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
        rows << line.simplified();
    }
    const QStringList expected{
        "name format start step end next left",
        "labels ascii:6 000100 3 000199 000100 34",
        "macs mac48 00:1A:2B:00:00:00 16 - 00:1A:2B:00:00:00 17585161633792",
        "north u32le 1000 1 1099 1030 70",
    };
    QCOMPARE(rows, expected);

    r = runCli({"db", "pool", "list", "--json", "--db", conninfo}, dir_.path());
    QCOMPARE(r.code, 0);
    const QList<QJsonObject> objects = jsonLines(r.out);
    QCOMPARE(objects.size(), 1);
    const QJsonArray pools = objects.first().value("pools").toArray();
    QCOMPARE(pools.size(), 3);
    const QJsonObject north = pools.at(2).toObject();
    QCOMPARE(north.value("name").toString(), QString("north"));
    QCOMPARE(north.value("next").toString(), QString("1030"));
    QCOMPARE(north.value("left").toString(), QString("70"));
    QVERIFY(pools.at(1).toObject().value("end").isNull());
}

void DbCommandTest::refused_data() {
    // %C: a database with the schema and the pool "north"; %H %P %D for its parts.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");

    const QString db = "--db";
    QTest::newRow("pool exists") << QStringList{"pool", "add", "north", "--serial-start",
                                                "5",    db,    "%C"}
                                 << 2 << "a pool named north exists already";
    QTest::newRow("too wide") << QStringList{"pool",  "add",
                                             "w",     "--serial-format",
                                             "u16le", "--serial-start",
                                             "70000", db,
                                             "%C"}
                              << 2 << "too wide";
    QTest::newRow("end first") << QStringList{"pool", "add",          "e", "--serial-start",
                                              "10",   "--serial-end", "9", db,
                                              "%C"}
                               << 2 << "comes before";
    QTest::newRow("step 0") << QStringList{"pool", "add",           "z", "--serial-start",
                                           "1",    "--serial-step", "0", db,
                                           "%C"}
                            << 2 << "--serial-step";
    QTest::newRow("no start") << QStringList{"pool", "add", "z", db, "%C"} << 2
                              << "--serial-start N";
    QTest::newRow("no db") << QStringList{"pool", "list"} << 2 << "needs --db";
    QTest::newRow("no command") << QStringList{db, "%C"} << 2 << "no db command";
    QTest::newRow("unknown") << QStringList{"drop", db, "%C"} << 2 << "unknown db command";
    QTest::newRow("init options") << QStringList{"init", "--serial-start", "1", db, "%C"} << 2
                                  << "belong to pool add";
    QTest::newRow("password") << QStringList{"init", db, "%C password=s3cr3t"} << 2 << "~/.pgpass";
    QTest::newRow("uri password") << QStringList{"pool", "list", db,
                                                 "postgresql://kvline:s3cr3t@/%D?host=%H&port=%P"}
                                  << 2 << "PGPASSWORD";
    QTest::newRow("wrong password")
        << QStringList{"pool", "list", db, "%C passfile=%W"} << 2 << "password authentication";
    QTest::newRow("unknown database")
        << QStringList{"init", db, "host=%H port=%P dbname=kvt_none user=kvline"} << 2
        << "does not exist";
    QTest::newRow("no schema") << QStringList{"pool", "list", db, "%N"} << 2 << "db init";
    QTest::newRow("newer schema") << QStringList{"init", db, "%V"} << 2 << "newer";
    QTest::newRow("newer, pools") << QStringList{"pool", "list", db, "%V"} << 2 << "newer";
    QTest::newRow("away") << QStringList{"pool", "list", db, "host=%E port=%P dbname=x"} << 1
                          << "No such file";
}

void DbCommandTest::refused() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, says);

    const QString db = freshInitialised();
    QVERIFY(!db.isEmpty());
    const QString conninfo = pg_.conninfo(db);
    CliRun r = runCli({"db", "pool", "add", "north", "--serial-start", "1", "--db", conninfo},
                      dir_.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QString why;
    const QString bare = pg_.freshDatabase(&why);
    QVERIFY2(!bare.isEmpty(), qPrintable(why));
    const QString newer = freshInitialised();
    QVERIFY(!newer.isEmpty());
    const LineDb::Outcome o = LineDb(pg_.conninfo(newer))
                                  .exec("INSERT INTO kvzazo_schema (version) VALUES ($1::integer)",
                                        {QString::number(kLineDbSchemaVersion + 1)});
    QVERIFY2(o.ok(), qPrintable(o.message));
    QTemporaryDir empty;  // a socket folder with no server
    QVERIFY(empty.isValid());

    const QString pools = "SELECT name, format, start, step, \"end\", next FROM serial_pools";
    const QString schema = QString::fromLatin1(kSchemaDump);
    const QStringList poolsBefore = dump(conninfo, pools);
    const QStringList bareBefore = dump(pg_.conninfo(bare), "SELECT count(*) FROM pg_class");
    const QStringList newerBefore = dump(pg_.conninfo(newer), schema);
    for (QString& arg : args) {
        arg.replace("%C", conninfo)
            .replace("%N", pg_.conninfo(bare))
            .replace("%V", pg_.conninfo(newer))
            .replace("%H", pg_.host())
            .replace("%P", pg_.port())
            .replace("%D", db)
            .replace("%W", pg_.wrongPassFile())
            .replace("%E", empty.path());
    }
    r = runCli(QStringList{"db"} + args, dir_.path());
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.startsWith("kvzazo-cli db: "), qPrintable(r.err));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QVERIFY2(!r.err.contains("s3cr3t") && !r.out.contains("s3cr3t"), qPrintable(r.err));
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    // Nothing changed anywhere.
    QCOMPARE(dump(conninfo, pools), poolsBefore);
    QCOMPARE(dump(pg_.conninfo(bare), "SELECT count(*) FROM pg_class"), bareBefore);
    QCOMPARE(dump(pg_.conninfo(newer), schema), newerBefore);
}

QTEST_GUILESS_MAIN(DbCommandTest)
#include "tst_dbcommand.moc"
