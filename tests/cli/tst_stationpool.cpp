// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// A serial pool across the line end to end: kvzazo-cli station processes on one database (the
// test server), boards in kvsim, each number read back at its offset in the simulated flash.
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QtTest>
#include <memory>
#include <vector>

#include "clirun.h"
#include "pgtest.h"
#include "simprocess.h"
#include "station/engine/linedb.h"
#include "stationfixture.h"
#include "stationrecords.h"
#include "testdata.h"

using namespace clirun;

namespace {
constexpr int kBoardMs = 90000;   // one board's whole run, on a loaded machine
constexpr int kUploadMs = 60000;  // records reach the database in the background
constexpr int kImageBytes = 12000;
constexpr int kOffset = 0x200;
constexpr int kBoardsEach = 3;

QJsonObject recordOf(const QString& path, const QString& slot) {
    for (const QJsonObject& r : records(path)) {
        if (r.value("slot").toString() == slot) {
            return r;
        }
    }
    return QJsonObject();
}

// The database's rows: "serial_number" of each board, sorted.
QStringList storedNumbers(const QString& conninfo) {
    LineDb db(conninfo);
    QVector<QStringList> rows;
    LineDb::Outcome o = db.connect();
    if (o.ok()) {
        o = db.query(QStringLiteral("select serial_number from boards"), {}, &rows);
    }
    QStringList out;
    for (const QStringList& r : rows) {
        out << r.value(0);
    }
    out.sort();
    return out;
}

// `kvzazo-cli db init` and `db pool add NAME POOLARGS` on the database `conninfo` names, as a
// line lead sets a line up; false with what they said.
bool makePool(const QString& conninfo, const QString& name, const QStringList& poolArgs,
              QString* why) {
    for (const QStringList& args :
         {QStringList{"db", "init"}, QStringList{"db", "pool", "add", name} + poolArgs}) {
        const CliRun run = runCli(args + QStringList{"--db", conninfo}, QDir::tempPath());
        if (run.code != 0) {
            *why = args.join(QLatin1Char(' ')) + QStringLiteral(": ") + run.out + run.err;
            return false;
        }
    }
    return true;
}
}  // namespace

class StationPoolTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void twoStationsOnePool();
    void usedUpWhileAway();

private:
    PgTest pg_;
};

void StationPoolTest::initTestCase() {
    QVERIFY(QFile::exists(QStringLiteral(KVZAZO_CLI_PATH)));
    QString why;
    QVERIFY2(pg_.ready(&why), qPrintable(why));
}

// Two stations, each with its own records and state file, one pool, boards plugged into both
// at once: every number once across both, each at its offset in the flash of the board its
// record names, and the database's rows hold the same numbers as the records.
void StationPoolTest::twoStationsOnePool() {
    pg_.setEnv();  // the stations find the shared server's password here
    QString why;
    const QString name = pg_.freshDatabase(&why);
    QVERIFY2(!name.isEmpty(), qPrintable(why));
    const QString conninfo = pg_.conninfo(name);
    QVERIFY2(makePool(conninfo, "line3",
                      {"--serial-start", "4000", "--serial-step", "7", "--serial-format", "u32be"},
                      &why),
             qPrintable(why));
    Station a;
    Station b;
    Station* stations[2] = {&a, &b};
    const QByteArray image = patternImage(kImageBytes, 9);
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int s = 0; s < 2; ++s) {
        QVERIFY(writeFile(stations[s]->file("fw.bin"), image));
        stations[s]->start({"--db", conninfo, "--station", s == 0 ? "st-a" : "st-b",
                            "--serial-pool", "line3", "--serial-block", "2", "update-mcu", "fw.bin",
                            "--serial-at", QString::number(kOffset)});
    }
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < kBoardsEach; ++i) {
            sims.push_back(std::make_unique<SimProcess>());
            QVERIFY2(sims.back()->start({"--chip", "KV340A"}),
                     qPrintable(sims.back()->errorString()));
            QVERIFY(stations[s]->plug(i + 1, *sims.back()));
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(a.recordCount() + b.recordCount(), 2 * kBoardsEach, kBoardMs);
    QStringList numbers;
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < kBoardsEach; ++i) {
            const QJsonObject r = recordOf(stations[s]->results(), stations[s]->slot(i + 1));
            QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
            QCOMPARE(r.value("serial_format").toString(), QStringLiteral("u32be"));
            const QString number = r.value("serial_number").toString();
            numbers << number;
            const quint64 value = number.toULongLong();
            QVERIFY2(value >= 4000 && (value - 4000) % 7 == 0, qPrintable(number));
            SimProcess& sim = *sims.at(size_t(s * kBoardsEach + i));
            QVERIFY(stations[s]->unplug(i + 1));
            QVERIFY(sim.stop());
            const QByteArray field =
                QByteArray::fromHex(QByteArray::number(value, 16).rightJustified(8, '0'));
            QCOMPARE(sim.mcuFlash().mid(kOffset, 4), field);
        }
    }
    QCOMPARE(QSet<QString>(numbers.begin(), numbers.end()).size(), 2 * kBoardsEach);
    numbers.sort();
    QTRY_COMPARE_WITH_TIMEOUT(storedNumbers(conninfo), numbers, kUploadMs);
    QCOMPARE(a.stop(), 0);
    QCOMPARE(b.stop(), 0);
}

// The held block used up while the database is away (a server of the test's own, stopped):
// the next board is refused before anything is written and its record says why; with the
// server back the station takes a block again by itself.
void StationPoolTest::usedUpWhileAway() {
    PgTest own(PgTest::Server::Private);
    QString why;
    QVERIFY2(own.ready(&why), qPrintable(why));
    const QString name = own.freshDatabase(&why);
    QVERIFY2(!name.isEmpty(), qPrintable(why));
    const QString conninfo = own.conninfo(name);
    QVERIFY2(makePool(conninfo, "p", {"--serial-start", "300"}, &why), qPrintable(why));
    Station station;
    const QByteArray image = patternImage(kImageBytes, 4);
    QVERIFY(writeFile(station.file("fw.bin"), image));
    SimProcess sims[4];
    for (SimProcess& sim : sims) {
        QVERIFY2(sim.start({"--chip", "KV340A"}), qPrintable(sim.errorString()));
    }
    station.start({"--db", conninfo, "--serial-pool", "p", "--serial-block", "2", "update-mcu",
                   "fw.bin", "--serial-at", QString::number(kOffset)},
                  {}, QStringLiteral("table"));
    // The first block is taken at the start, before the server goes.
    const QString state = station.results() + QStringLiteral(".serial");
    QTRY_VERIFY_WITH_TIMEOUT(readAll(state).contains("block 300 step 1 count 2 used 0\n"),
                             kBoardMs);
    QTRY_VERIFY_WITH_TIMEOUT(station.table().contains("serial: pool p: next 300, 2 left in block"),
                             kBoardMs);
    QVERIFY2(own.stopServer(&why), qPrintable(why));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(station.plug(i + 1, sims[i]));
        QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), i + 1, kBoardMs);
    }
    for (int i = 0; i < 2; ++i) {
        const QJsonObject r = recordOf(station.results(), station.slot(i + 1));
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
        QCOMPARE(r.value("serial_number").toString(), QString::number(300 + i));
    }
    const QJsonObject refused = recordOf(station.results(), station.slot(3));
    QCOMPARE(refused.value("ok").toBool(), false);
    QCOMPARE(refused.value("reason").toString(),
             QStringLiteral("serial numbers: the block is used up and the database is away"));
    QVERIFY(refused.value("serial_number").isNull());
    QCOMPARE(refused.value("steps").toArray().size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        station.table().contains("serial: pool p: block used up, the database is away"), kBoardMs);
    QVERIFY(station.unplug(3));  // its terminal's number may come back to another program
    QVERIFY(sims[2].stop());
    QCOMPARE(sims[2].state().value("erase_count"), QStringLiteral("0"));
    QCOMPARE(sims[2].state().value("frames"), QStringLiteral("0"));
    // The server back: the station takes the next block by itself, and boards go on.
    QVERIFY2(own.startServer(&why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(readAll(state).contains("block 302 step 1 count 2 used 0\n"),
                             kBoardMs);
    QVERIFY(station.plug(4, sims[3]));
    QTRY_COMPARE_WITH_TIMEOUT(station.recordCount(), 4, kBoardMs);
    QCOMPARE(station.stop(), 1);  // the refused board failed
    const QJsonObject after = recordOf(station.results(), station.slot(4));
    QVERIFY2(after.value("ok").toBool(), qPrintable(after.value("reason").toString()));
    QCOMPARE(after.value("serial_number").toString(), QStringLiteral("302"));
    const QMap<int, uint32_t> held{{0, 300}, {1, 301}, {3, 302}};  // sim: its number
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        QVERIFY(sims[it.key()].stop());
        QCOMPARE(le32At(sims[it.key()].mcuFlash(), kOffset), it.value());
    }
}

QTEST_MAIN(StationPoolTest)
#include "tst_stationpool.moc"
