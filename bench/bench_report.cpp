// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-cli report --db over a line's worth of boards: a million rows made in the server
// (eight stations, a month of shifts, a few failures, numbers taken in blocks of 20 with a
// hole now and then), then the report end to end, best of three. Not part of the test suite.
//
//   bench_report                   a private test server, 1000000 boards
//   bench_report --boards 100000   a smaller line
//   bench_report --shared          the tests' server, started (ctest -R pg_server_start)
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cstdio>

#include "pgtest.h"
#include "station/engine/linedb.h"

namespace {
constexpr int kDefaultBoards = 1000000;
constexpr int kRuns = 3;
constexpr double kGoalSeconds = 2.0;
constexpr int kReportMs = 600000;  // a report that takes this long has failed anyway
constexpr int kBlock = 20;         // numbers per block
constexpr int kStations = 8;
constexpr int kHoleEvery = 997;  // every so many boards a number goes unused

bool run(LineDb& db, const QString& sql) {
    const LineDb::Outcome o = db.exec(sql);
    if (!o.ok()) {
        std::fprintf(stderr, "bench_report: %s\n  %s\n", qPrintable(o.message),
                     qPrintable(sql.left(200)));
    }
    return o.ok();
}

// The boards, their pool and blocks, made in the server.
bool fill(LineDb& db, int boards) {
    const qint64 numbers = qint64(boards) + boards / kHoleEvery + 1;
    const qint64 blocks = (numbers + kBlock - 1) / kBlock;
    const QString station = QStringLiteral("'st-' || ((%1) / %2 % %3 + 1)");
    // The test server commits asynchronously; a commit not yet flushed leaves the rows without
    // their hint bits, and VACUUM then leaves their pages out of the visibility map.
    return run(db, QStringLiteral("SET synchronous_commit = on")) &&
           run(db, QStringLiteral("INSERT INTO serial_pools (name, format, start, step, next) "
                                  "VALUES ('line', 'u32le', 1000000, 1, %1)")
                       .arg(1000000 + blocks * kBlock)) &&
           run(db,
               QStringLiteral("INSERT INTO serial_blocks (pool, station, first, step, count, "
                              "taken) SELECT 'line', %1, 1000000 + b * %2, 1, %2, "
                              "timestamptz '2026-11-01 00:00Z' + b * interval '50 s' "
                              "FROM generate_series(0, %3) AS b")
                   .arg(
                       station.arg(QStringLiteral("b * %1").arg(kBlock)).arg(kBlock).arg(kStations))
                   .arg(kBlock)
                   .arg(blocks - 1)) &&
           run(db,
               QStringLiteral(
                   "INSERT INTO boards (id, station, slot, usb_serial, serial_number, "
                   "serial_value, chip, ok, code, reason, failed_step, started, finished, "
                   "seconds, record) "
                   "SELECT md5(i::text)::uuid, %1, (i % 4 + 1)::text, 'U' || i, n::text, n, "
                   "'KV340B', i % 50 <> 0, CASE WHEN i % 50 = 0 THEN 1 ELSE 0 END, "
                   "CASE WHEN i % 50 = 0 THEN (ARRAY['wrong CRC', 'no chip answered', "
                   "'unplugged'])[i % 3 + 1] END, "
                   "CASE WHEN i % 50 = 0 THEN (ARRAY['update-mcu', 'check-mcu'])[i % 2 + 1] END, "
                   "t - interval '4 s', t, 4 + (i % 7) * 0.125, "
                   "jsonb_build_object('slot', (i % 4 + 1)::text, 'serial', 'U' || i, 'chip', "
                   "'KV340B', 'serial_number', n::text, 'serial_offset', 256, 'serial_format', "
                   "'u32le', 'steps', jsonb_build_array(jsonb_build_object('command', "
                   "'update-mcu', 'file', 'fw.bin', 'ok', i % 50 <> 0, 'code', 0, 'seconds', 3.9, "
                   "'bytes', 120000, 'crc32', 'a1b2c3d4')), 'ok', i % 50 <> 0, 'code', 0, "
                   "'reason', NULL, 'started', t - interval '4 s', 'finished', t, 'seconds', 4, "
                   "'host', 'host-1', 'version', '1.4.0', 'station', %1, 'id', md5(i::text)::uuid) "
                   "FROM (SELECT i, 1000000 + i + i / %2 AS n, "
                   "timestamptz '2026-11-01 00:00Z' + i * interval '2.5 s' AS t "
                   "FROM generate_series(0, %3) AS i) g")
                   .arg(station.arg(QStringLiteral("n - 1000000")).arg(kBlock).arg(kStations))
                   .arg(kHoleEvery)
                   .arg(boards - 1)) &&
           // As autovacuum leaves a table that only grows: its visibility map set.
           run(db, QStringLiteral("VACUUM ANALYZE"));
}
}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("kvzazo-cli report --db over many boards"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("boards"), QStringLiteral("Board rows to make."),
                      QStringLiteral("N"), QString::number(kDefaultBoards)});
    parser.addOption(
        {QStringLiteral("shared"), QStringLiteral("Use the tests' server, already started.")});
    parser.process(app);
    const int boards = parser.value(QStringLiteral("boards")).toInt();

    PgTest pg(parser.isSet(QStringLiteral("shared")) ? PgTest::Server::Shared
                                                     : PgTest::Server::Private);
    QString why;
    if (!pg.ready(&why)) {
        std::fprintf(stderr, "bench_report: %s\n", qPrintable(why));
        return 1;
    }
    const QString name = pg.freshDatabase(&why);
    if (name.isEmpty()) {
        std::fprintf(stderr, "bench_report: %s\n", qPrintable(why));
        return 1;
    }
    const QString conninfo = pg.conninfo(name);
    QElapsedTimer made;
    made.start();
    {
        LineDb db(conninfo);
        int from = 0;
        const LineDb::Outcome o = db.initSchema(&from);
        if (!o.ok()) {
            std::fprintf(stderr, "bench_report: db init: %s\n", qPrintable(o.message));
            return 1;
        }
        if (!fill(db, boards)) {
            return 1;
        }
    }
    std::printf("%d boards made in %.1f s\n", boards, double(made.elapsed()) / 1000.0);

    double best = -1;
    QJsonObject report;
    for (int i = 0; i < kRuns; ++i) {
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(KVZAZO_CLI_PATH), {QStringLiteral("report"), QStringLiteral("--db"),
                                                  conninfo, QStringLiteral("--json")});
        if (!p.waitForFinished(kReportMs) || p.exitCode() != 0) {
            std::fprintf(stderr, "bench_report: the report failed: %s\n",
                         p.readAllStandardError().constData());
            return 1;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        report = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        std::printf("run %d: %.3f s\n", i + 1, seconds);
        best = best < 0 ? seconds : qMin(best, seconds);
    }
    std::printf("report: %d boards, %d passed, %d gaps, %d groups\n",
                report.value(QStringLiteral("boards")).toInt(),
                report.value(QStringLiteral("passed")).toInt(),
                int(report.value(QStringLiteral("gaps")).toArray().size()),
                int(report.value(QStringLiteral("groups")).toArray().size()));
    std::printf("kvzazo-cli report --db --json, best of %d: %.3f s (goal %.1f s: %s)\n", kRuns,
                best, kGoalSeconds, best <= kGoalSeconds ? "met" : "NOT met");
    return 0;
}
