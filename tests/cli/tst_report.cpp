// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-cli report from a records file: the figures, groups, failures, numbers and gaps of a
// small line of two stations, the three renderings, the bounds, and the files it refuses.
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "clirun.h"
#ifdef KV_PGSERVER_ENV
#include "pgtest.h"
#endif
#include "testdata.h"

using namespace clirun;

namespace {
// Runs the command-line tool's report command as a child process on a records file built from a
// fixed line of nine boards, and checks its JSON, table and CSV output against exact figures.
// recordOf turns each Board row into a record, lineOf and lineFile join the records into JSON
// lines, and report runs the tool in a temporary directory with TZ set, so hour and day groups
// follow local time. Further tests cover the --since and --until bounds, how the gap step is
// chosen, unwritable output, and refused arguments and files. When a database server is
// configured, they also check that the file and database reports agree.
constexpr int kRefusedMs = 20000;  // a refused file is said at once; a hang would run out
// Hours and days are the local ones: a zone an hour off UTC shows whether they are.
const char* const kZone = "Europe/Berlin";

// One board's result as a station would record it. The empty-string markers decide which JSON
// fields recordOf writes as null or leaves out. The fields feed the report's groups, yields,
// numbers, gaps and timings.
struct Board {
    const char* station;
    const char* number;      // "" : none
    const char* usb;         // "" : none
    const char* failedStep;  // "" : passed; "-": failed before any step
    const char* reason;
    const char* finished;  // UTC
    // Duration in seconds, from which the expected means follow. North's 4+6.5+4.25+4+4 = 22.75
    // over 5 boards gives 4.55, south's 13.5 over 4 gives 3.375, and all nine sum to 36.25, a mean
    // of 4.028.
    double seconds;
    const char* id;
};

// Two stations on 2026-12-13 (UTC; an hour later in Berlin): a failed board, a board retried
// on the same USB serial, number 1001 on two boards, 1003 and 1004 never used, a board that
// failed before its first step, and one that finished past midnight in Berlin.
const Board kLine[] = {
    {"north", "1000", "U1", "", "", "2026-12-13T07:59:30.000Z", 4.0,
     "a0000000-0000-4000-8000-000000000001"},
    {"north", "1001", "U2", "update-mcu", "wrong CRC", "2026-12-13T08:05:00.000Z", 6.5,
     "a0000000-0000-4000-8000-000000000002"},
    {"north", "1002", "U3", "", "", "2026-12-13T08:20:00.000Z", 4.25,
     "a0000000-0000-4000-8000-000000000003"},
    {"south", "", "S9", "check-mcu", "CRC mismatch", "2026-12-13T08:30:00.000Z", 3.0,
     "a0000000-0000-4000-8000-000000000004"},
    {"south", "", "S9", "", "", "2026-12-13T08:40:00.000Z", 5.0,
     "a0000000-0000-4000-8000-000000000005"},
    {"south", "1001", "U6", "", "", "2026-12-13T09:10:00.000Z", 4.5,
     "a0000000-0000-4000-8000-000000000006"},
    {"north", "1005", "U7", "", "", "2026-12-13T09:30:00.000Z", 4.0,
     "a0000000-0000-4000-8000-000000000007"},
    {"south", "", "", "-", "no chip answered", "2026-12-13T10:15:00.000Z", 1.0,
     "a0000000-0000-4000-8000-000000000008"},
    {"north", "1006", "U9", "", "", "2026-12-13T23:30:00.000Z", 4.0,
     "a0000000-0000-4000-8000-000000000009"},
};

// Maps an empty C string to JSON null and anything else to its UTF-8 text, so absent serials and
// reasons appear as null rather than as empty strings.
QJsonValue orNull(const char* text) {
    return *text ? QJsonValue(QString::fromUtf8(text)) : QJsonValue();
}

// A record as the station writes it.
QJsonObject recordOf(const Board& b) {
    // A board passed only when it names no failed step; the "-" marker counts as failed.
    const bool ok = !*b.failedStep;
    QJsonArray steps;
    // A board that failed before any step ("-") gets an empty steps array. Otherwise identify
    // comes first, then either update-mcu with ok true or the named failed step with ok false.
    if (std::strcmp(b.failedStep, "-") != 0) {
        steps.append(QJsonObject{{"command", "identify"}, {"file", QJsonValue()}, {"ok", true}});
        steps.append(QJsonObject{
            {"command", ok ? "update-mcu" : b.failedStep}, {"file", "fw.bin"}, {"ok", ok}});
    }
    // Started and finished both take the Board's finished time, so bounds and hour groups rest on
    // that one instant. The host name is derived from the station.
    QJsonObject o{{"slot", "1"},
                  {"serial", orNull(b.usb)},
                  {"chip", "KV340B"},
                  {"steps", steps},
                  {"ok", ok},
                  {"code", ok ? 0 : 1},
                  {"reason", orNull(b.reason)},
                  {"started", QString::fromUtf8(b.finished)},
                  {"finished", QString::fromUtf8(b.finished)},
                  {"seconds", b.seconds},
                  {"host", QStringLiteral("%1-host").arg(QString::fromUtf8(b.station))},
                  {"station", QString::fromUtf8(b.station)},
                  {"id", QString::fromUtf8(b.id)}};
    // The serial-number fields are written only for boards that have a number, so the other boards
    // take no part in numbers, gaps or duplicates.
    if (*b.number) {
        o.insert("serial_number", QString::fromUtf8(b.number));
        o.insert("serial_offset", 256);
        o.insert("serial_format", "u32le");
    }
    return o;
}

// Compact JSON plus a newline gives one record per line, the layout of the records file.
QByteArray lineOf(const QJsonObject& record) {
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

// Concatenates all nine rows in table order; several tests append further lines to this text.
QByteArray lineFile() {
    QByteArray text;
    for (const Board& b : kLine) {
        text += lineOf(recordOf(b));
    }
    return text;
}

// Runs the report subcommand in dir with the inherited environment, but with TZ forced to kZone so
// local hours are one off UTC. timeoutMs bounds the wait.
CliRun report(const QStringList& args, const QString& dir, int timeoutMs = kRunMs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QString::fromUtf8(kZone));
    return runProgram(QStringLiteral(KVZAZO_CLI_PATH), QStringList{QStringLiteral("report")} + args,
                      dir, timeoutMs, env);
}

// Parses the captured standard output. Output that is not a JSON object yields an empty object,
// which then fails the comparisons.
QJsonObject jsonOf(const CliRun& r) {
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// "name:boards/passed/yield" for each group.
QString groupsText(const QJsonObject& report) {
    // Empty groups give empty text. A null first_pass_yield prints as "-", and QString::number
    // drops trailing zeros, so a yield of 1 reads "1" and 0.5 reads "0.5".
    QStringList parts;
    for (const QJsonValue& v : report.value("groups").toArray()) {
        const QJsonObject g = v.toObject();
        parts << QStringLiteral("%1:%2/%3/%4")
                     .arg(g.value("name").toString())
                     .arg(g.value("boards").toInt())
                     .arg(g.value("passed").toInt())
                     .arg(g.value("first_pass_yield").isNull()
                              ? QStringLiteral("-")
                              : QString::number(g.value("first_pass_yield").toDouble()));
    }
    return parts.join(QLatin1Char(' '));
}

// The whole report of kLine by station, as --json gives it.
const char* const kLineJson = R"({
 "boards": 9, "passed": 6, "failed": 3, "distinct_boards": 7, "first_pass": 4,
 "first_pass_yield": 0.5714, "duplicates": 1, "mean_seconds": 4.028, "longest_seconds": 6.5,
 "by": "station", "since": null, "until": null,
 "groups": [
  {"name": "north", "boards": 5, "passed": 4, "failed": 1, "distinct_boards": 5,
   "first_pass": 4, "first_pass_yield": 0.8, "duplicates": 0, "mean_seconds": 4.55,
   "longest_seconds": 6.5},
  {"name": "south", "boards": 4, "passed": 2, "failed": 2, "distinct_boards": 3,
   "first_pass": 1, "first_pass_yield": 0.3333, "duplicates": 0, "mean_seconds": 3.375,
   "longest_seconds": 5}],
 "failures": [
  {"step": "-", "reason": "no chip answered", "count": 1},
  {"step": "check-mcu", "reason": "CRC mismatch", "count": 1},
  {"step": "update-mcu", "reason": "wrong CRC", "count": 1}],
 "numbers": {"count": 5, "first": "1000", "last": "1006"},
 "gaps": [{"from": "1003", "to": "1004", "count": 2, "station": ""}],
 "duplicated": [{"number": "1001", "records": 2}]
})";
}  // namespace

// Each _data slot supplies rows to the slot of the same name after it. The database pair is
// compiled only when KV_PGSERVER_ENV is defined.
class ReportTest : public QObject {
    Q_OBJECT

private slots:
    void wholeReport_data();
    void wholeReport();
    void groupsAndBounds_data();
    void groupsAndBounds();
    void gapsStep_data();
    void gapsStep();
    void table();
    void csv();
    void outputNotWritten();
    void refused_data();
    void refused();
#ifdef KV_PGSERVER_ENV
    void sameFromDatabase_data();
    void sameFromDatabase();
    void databaseRefused_data();
    void databaseRefused();
#endif
};

// The whole report, exact; a torn last line (a station killed mid-write) changes nothing.
void ReportTest::wholeReport_data() {
    // The tail is appended after the last full line. The torn row ends mid-value with no newline,
    // and both rows expect the same JSON, so the unfinished line must add no board.
    QTest::addColumn<QByteArray>("tail");
    QTest::newRow("whole") << QByteArray();
    QTest::newRow("torn last line") << QByteArray(R"({"slot":"2","serial":"U8","ok":tr)");
}

void ReportTest::wholeReport() {
    QFETCH(QByteArray, tail);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("results.jsonl"), lineFile() + tail));
    const CliRun r = report({"--results", "results.jsonl", "--json"}, dir.path());
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // --json prints exactly one line: a single JSON document ending in a newline.
    QCOMPARE(r.out.count(QLatin1Char('\n')), 1);
    // Object comparison ignores key order and spacing, so kLineJson may be laid out freely. Its
    // yields equal first_pass over distinct_boards: 4/7 ≈ 0.5714 overall, 4/5 = 0.8 for north and
    // 1/3 ≈ 0.3333 for south.
    QCOMPARE(jsonOf(r), QJsonDocument::fromJson(kLineJson).object());
}

void ReportTest::groupsAndBounds_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("boards");
    QTest::addColumn<int>("passed");
    QTest::addColumn<QString>("groups");
    // Berlin's hours: 07:59:30Z is 08:59, 23:30Z is past midnight on the 14th.
    QTest::newRow("hour") << QStringList{"--by", "hour"} << 9 << 6
                          << "2026-12-13 08:00:1/1/1 2026-12-13 09:00:4/2/0.3333 "
                             "2026-12-13 10:00:2/2/1 2026-12-13 11:00:1/0/0 "
                             "2026-12-14 00:00:1/1/1";
    // Berlin is UTC+1 here, so 08:05Z to 08:40Z fall in the 09:00 hour: 4 records, 2 passed, 1
    // first pass of 3 distinct boards. By day, the first eight boards share one local day with
    // yield 0.5, and the 23:30Z board stands alone on the next.
    QTest::newRow("day") << QStringList{"--by", "day"} << 9 << 6
                         << "2026-12-13:8/5/0.5 2026-12-14:1/1/1";
    // --since takes its minute in, --until leaves its minute out.
    QTest::newRow("since") << QStringList{"--since", "2026-12-13T09:30"} << 6 << 4
                           << "north:2/2/1 south:4/2/0.3333";
    // Local 09:30 is again 08:30Z, now excluded. North's first three boards remain, with 2 passed,
    // and the yield 2/3 prints as 0.6667.
    QTest::newRow("until") << QStringList{"--until", "2026-12-13 09:30"} << 3 << 2
                           << "north:3/2/0.6667";
    // A bare date as --until keeps that whole local day. Only the 23:30Z board drops out, since in
    // Berlin it already falls on the next day.
    QTest::newRow("until a day") << QStringList{"--until", "2026-12-13"} << 8 << 5
                                 << "north:4/3/0.75 south:4/2/0.3333";
    QTest::newRow("since a day") << QStringList{"--since", "2026-12-14", "--by", "day"} << 1 << 1
                                 << "2026-12-14:1/1/1";
    // The bounds run from 08:05Z inclusive to 09:30Z exclusive and keep five records. The form
    // with seconds is accepted alongside the minute-only form.
    QTest::newRow("both") << QStringList{"--since", "2026-12-13T09:05",
                                         "--until", "2026-12-13T10:30:00",
                                         "--by",    "hour"}
                          << 5 << 3 << "2026-12-13 09:00:4/2/0.3333 2026-12-13 10:00:1/1/1";
    // A bound past every record leaves zero boards and no groups, so the groups text is empty.
    QTest::newRow("none in range") << QStringList{"--since", "2027-01-01"} << 0 << 0 << "";
}

void ReportTest::groupsAndBounds() {
    QFETCH(QStringList, args);
    QFETCH(int, boards);
    QFETCH(int, passed);
    QFETCH(QString, groups);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("results.jsonl"), lineFile()));
    const CliRun r = report(QStringList{"--results", "results.jsonl", "--json"} + args, dir.path());
    QCOMPARE(r.code, 0);
    const QJsonObject o = jsonOf(r);
    // toInt(-1) makes a missing or non-numeric field fail the comparison instead of reading as
    // zero.
    QCOMPARE(o.value("boards").toInt(-1), boards);
    QCOMPARE(o.value("passed").toInt(-1), passed);
    QCOMPARE(o.value("failed").toInt(-1), boards - passed);
    QCOMPARE(groupsText(o), groups);
    // An empty range must give null yield and mean rather than zero, since there is nothing to
    // divide.
    if (boards == 0) {
        QVERIFY(o.value("first_pass_yield").isNull());
        QVERIFY(o.value("mean_seconds").isNull());
    }
}

// The file's gaps: holes in the numbers' sequence, stepping by the counter's step from the
// state beside the records, else by the smallest difference.
void ReportTest::gapsStep_data() {
    // Each row gives the contents of the state file beside the records (empty means none is
    // written) and the expected gaps as from-to:count.
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("gaps");
    // The numbers 100, 120 and 150 differ by 20 and 30. The smallest difference, 20, becomes the
    // step, so only 140 is missing.
    QTest::newRow("smallest difference") << QByteArray() << "140-140:1";
    // With the counter's step of 10 taken from the state, 110, 130 and 140 are missing; the last
    // two form one run of 2.
    QTest::newRow("counter's step")
        << QByteArray(
               "kvzazo serial state\nkind counter\nformat u32le\nstart 100\nstep 10\n"
               "end none\nnext 160\ntaken 4\nlast 150\n")
        << "110-110:1 130-140:2";
    // A list's state carries no step, so the smallest difference applies, as with no state at all.
    QTest::newRow("a list's state")
        << QByteArray("kind list\nformat u32le\nnext-entry 3\n") << "140-140:1";
}

void ReportTest::gapsStep() {
    QFETCH(QByteArray, state);
    QFETCH(QString, gaps);
    QTemporaryDir dir;
    QByteArray text;
    int n = 0;
    // 120 appears twice under distinct ids, yet the numbers count below stays 3, so the repeated
    // number is counted once.
    for (const char* number : {"100", "120", "150", "120"}) {
        // Each record copies the first board and changes only its number, so all of them share
        // station, USB serial and timestamp.
        Board b = kLine[0];
        b.number = number;
        QJsonObject o = recordOf(b);
        o.insert("id", QStringLiteral("b0000000-0000-4000-8000-00000000000%1").arg(++n));
        text += lineOf(o);
    }
    QVERIFY(writeFile(dir.filePath("results.jsonl"), text));
    if (!state.isEmpty()) {
        // The state file's name is the records file's name plus .serial, and that path is where
        // the report finds it.
        QVERIFY(writeFile(dir.filePath("results.jsonl.serial"), state));
    }
    const CliRun r = report({"--results", "results.jsonl", "--json"}, dir.path());
    QCOMPARE(r.code, 0);
    QStringList found;
    for (const QJsonValue& v : jsonOf(r).value("gaps").toArray()) {
        const QJsonObject g = v.toObject();
        found << QStringLiteral("%1-%2:%3")
                     .arg(g.value("from").toString(), g.value("to").toString())
                     .arg(g.value("count").toInt());
    }
    QCOMPARE(found.join(QLatin1Char(' ')), gaps);
    // Numbers report three distinct values, first and last by value (100 and 150), whichever state
    // file is present.
    QCOMPARE(jsonOf(r).value("numbers").toObject(),
             (QJsonObject{{"count", 3}, {"first", "100"}, {"last", "150"}}));
}

void ReportTest::table() {
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("results.jsonl"), lineFile()));
    // The table rendering, bounded to the first local day: a totals line, the bound line, a
    // fixed-width row per station, failures ordered by step, then numbers, gaps and duplicated
    // numbers.
    const CliRun r = report({"--results", "results.jsonl", "--until", "2026-12-13"}, dir.path());
    QCOMPARE(r.code, 0);
    // Yield 0.5 prints as 50.0 %. North's mean of 18.75 s over 4 boards is 4.6875, shown as 4.7,
    // and south's 13.5 over 4 is 3.375, shown as 3.4. Four numbers remain used: 1000, 1001, 1002
    // and 1005.
    QCOMPARE(r.out,
             QStringLiteral(
                 "report: 8 boards, 5 passed, 3 failed; first-pass yield 50.0 %; mean 4.0 s, "
                 "longest 6.5 s\n"
                 "finished from the first until 2026-12-13\n"
                 "\n"
                 "station            boards   passed   failed    yield      dup   mean s  "
                 "longest\n"
                 "north                   4        3        1   75.0 %        0      4.7      "
                 "6.5\n"
                 "south                   4        2        2   33.3 %        0      3.4      "
                 "5.0\n"
                 "\n"
                 "failures:\n"
                 "  1 x -: no chip answered\n"
                 "  1 x check-mcu: CRC mismatch\n"
                 "  1 x update-mcu: wrong CRC\n"
                 "\n"
                 "numbers: 4 used, 1000 to 1005\n"
                 "  gap: 1003 to 1004 (2)\n"
                 "  on two boards: 1001 (2 records)\n"));
}

// One header, a row per group, the totals; a name with a comma and quotes stays one field.
void ReportTest::csv() {
    QTemporaryDir dir;
    // The extra board copies the first one, so it reuses U1. Its station name holds a comma and
    // quotes, and its number 1007 is new.
    Board odd = kLine[0];
    odd.station = "east, \"2\"";
    odd.number = "1007";
    odd.id = "c0000000-0000-4000-8000-000000000001";
    QVERIFY(writeFile(dir.filePath("results.jsonl"), lineFile() + lineOf(recordOf(odd))));
    const CliRun r = report({"--results", "results.jsonl", "--csv"}, dir.path());
    QCOMPARE(r.code, 0);
    // Quotes inside a field are doubled and the field is wrapped in quotes. Groups come in name
    // order, seconds print with three decimals and yields in their shortest form. For the totals,
    // 5 first passes of 8 distinct boards give 0.625, and 40.25 s over 10 boards gives 4.025.
    QCOMPARE(r.out, QStringLiteral("row,station,boards,passed,failed,distinct_boards,first_pass,"
                                   "first_pass_yield,duplicates,mean_seconds,longest_seconds\n"
                                   "group,\"east, \"\"2\"\"\",1,1,0,1,1,1,0,4.000,4.000\n"
                                   "group,north,5,4,1,5,4,0.8,0,4.550,6.500\n"
                                   "group,south,4,2,2,3,1,0.3333,0,3.375,5.000\n"
                                   "total,,10,7,3,8,5,0.625,1,4.025,6.500\n"));
}

// A report that could not be written to a full disk is no success.
void ReportTest::outputNotWritten() {
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("results.jsonl"), lineFile()));
    // Writes to /dev/full fail for lack of space. Each rendering (JSON, CSV, and the table chosen
    // with --by day) must exit 1 and say why on standard error.
    for (const char* form : {"--json", "--csv", "--by"}) {
        // A plain QProcess is used here so that standard output can be sent to the device. Only
        // the failure is checked, so no time zone is set.
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        QStringList args{"report", "--results", "results.jsonl", QString::fromLatin1(form)};
        // --by needs a value, and day keeps the default table rendering.
        if (args.last() == QLatin1String("--by")) {
            args << QStringLiteral("day");
        }
        p.start(QStringLiteral(KVZAZO_CLI_PATH), args);
        QVERIFY(p.waitForFinished(kRunMs));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(p.readAllStandardError().contains("the report could not be written: "), form);
    }
}

// Files it does not read and arguments it does not take: a message, exit 2, at once.
void ReportTest::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QStringList{"--results", "none.jsonl"}
                             << "none.jsonl: no such file";
    // refused creates the fifo for every row. Opening it for reading would block until a writer
    // appears, and kRefusedMs bounds that wait.
    QTest::newRow("fifo") << QStringList{"--results", "fifo"} << "fifo: not a regular file";
    QTest::newRow("urandom") << QStringList{"--results", "/dev/urandom"}
                             << "/dev/urandom: not a regular file";
    QTest::newRow("folder") << QStringList{"--results", "."} << ".: is a directory";
    // Giving neither --results nor --db, or giving both, gets the same message.
    QTest::newRow("no source") << QStringList{"--json"} << "give either --db";
    QTest::newRow("two sources") << QStringList{"--results", "r", "--db", "dbname=x"}
                                 << "give either --db";
    // The file r does not exist, yet these rows expect the argument's message, so arguments are
    // checked before the file is read.
    QTest::newRow("by week") << QStringList{"--results", "r", "--by", "week"}
                             << "--by takes station, hour or day";
    QTest::newRow("bad since") << QStringList{"--results", "r", "--since", "yesterday"}
                               << "--since yesterday: not a date";
    // A date that is well formed but impossible is refused, not rolled over into the next month.
    QTest::newRow("bad until") << QStringList{"--results", "r", "--until", "2026-02-30"}
                               << "--until 2026-02-30: not a date";
    QTest::newRow("json and csv") << QStringList{"--results", "r", "--json", "--csv"}
                                  << "--json and --csv";
    QTest::newRow("no value") << QStringList{"--results"} << "--results needs a value";
    QTest::newRow("unknown") << QStringList{"--results", "r", "--station", "x"}
                             << "unknown argument: --station";
}

void ReportTest::refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // mkfifo creates the named pipe inside the temporary directory and returns 0 on success.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    const CliRun r = report(args, dir.path(), kRefusedMs);
    QVERIFY2(r.code == 2, qPrintable(QStringLiteral("exit %1: %2").arg(r.code).arg(r.err)));
    // Each message starts with the subcommand's prefix, and nothing may reach standard output.
    QVERIFY2(r.err.startsWith(QStringLiteral("kvzazo-cli report: ") + message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

#ifdef KV_PGSERVER_ENV
namespace {
// Takes the gaps array out of the report in place and returns it, so the rest of the two reports
// can be compared as whole objects.
QJsonArray gapsOf(QJsonObject* report) {
    const QJsonArray gaps = report->value("gaps").toArray();
    report->remove("gaps");
    return gaps;
}
}  // namespace

// The line's records stored in the database give the report the file gives; only the gaps
// differ, as they should: the database knows the blocks each station held.
void ReportTest::sameFromDatabase_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("station") << QStringList();
    QTest::newRow("hour") << QStringList{"--by", "hour"};
    QTest::newRow("day") << QStringList{"--by", "day"};
    QTest::newRow("since until") << QStringList{
        "--since", "2026-12-13T09:05", "--until", "2026-12-13T10:30:00", "--by", "hour"};
    QTest::newRow("until a day") << QStringList{"--until", "2026-12-13"};
    QTest::newRow("none in range") << QStringList{"--since", "2027-01-01"};
}

void ReportTest::sameFromDatabase() {
    QFETCH(QStringList, args);
    PgTest pg;
    QString why;
    // pg.ready explains in why when no server is usable, and each run gets a fresh database.
    QVERIFY2(pg.ready(&why), qPrintable(why));
    const QString name = pg.freshDatabase(&why);
    QVERIFY2(!name.isEmpty(), qPrintable(why));
    LineDb line(pg.conninfo(name));
    int from = -1;
    LineDb::Outcome o = line.initSchema(&from);
    QVERIFY2(o.ok(), qPrintable(o.message));
    QVector<QJsonObject> records;
    for (const Board& b : kLine) {
        records << recordOf(b);
    }
    o = line.insertRecords(records, QStringLiteral("elsewhere"));
    QVERIFY2(o.ok(), qPrintable(o.message));
    // north holds 1000..1007 (1007 still held: its newest block); south's first block went
    // unused, its second is still held.
    SerialPool pool;
    pool.name = QStringLiteral("line");
    pool.format = QStringLiteral("u32le");
    // The pool counts from 1000 in u32le, the same format the records give as serial_format.
    pool.start = 1000;
    o = line.addPool(pool);
    QVERIFY2(o.ok(), qPrintable(o.message));
    SerialBlock block;
    // Blocks are taken in this order: north 8 numbers (1000..1007), south 3 (1008..1010), then
    // south 2 (1011..1012). The database gaps expected below rely on that order.
    for (const auto& take :
         {qMakePair(QStringLiteral("north"), 8), qMakePair(QStringLiteral("south"), 3),
          qMakePair(QStringLiteral("south"), 2)}) {
        o = line.takeBlock(QStringLiteral("line"), take.first, take.second, &block);
        QVERIFY2(o.ok(), qPrintable(o.message));
    }
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("results.jsonl"), lineFile()));
    const CliRun file =
        report(QStringList{"--results", "results.jsonl", "--json"} + args, dir.path());
    // Both runs use the same arguments, directory and time zone, differing only in the source.
    const CliRun db = report(QStringList{"--db", pg.conninfo(name), "--json"} + args, dir.path());
    QCOMPARE(file.code, 0);
    QVERIFY2(db.code == 0, qPrintable(db.err));
    QJsonObject fromFile = jsonOf(file);
    QJsonObject fromDb = jsonOf(db);
    const QJsonArray fileGaps = gapsOf(&fromFile);
    const QJsonArray dbGaps = gapsOf(&fromDb);
    QCOMPARE(fromDb, fromFile);
    // The file's gaps are checked only when the range keeps all five distinct numbers. Found by
    // smallest difference, the gap then carries no owning station.
    if (fromFile.value("numbers").toObject().value("count").toInt() >= 5) {
        QCOMPARE(fileGaps, QJsonDocument::fromJson(R"([
            {"from": "1003", "to": "1004", "count": 2, "station": ""}])")
                               .array());
    }
    // The blocks are the line's whatever the range.
    QCOMPARE(dbGaps, QJsonDocument::fromJson(R"([
        {"from": "1003", "to": "1004", "count": 2, "station": "north"},
        {"from": "1008", "to": "1010", "count": 3, "station": "south"}])")
                         .array());
}

// Exit 2 where the database refuses, 1 where it does not answer.
void ReportTest::databaseRefused_data() {
    QTest::addColumn<QString>("conninfo");  // %1: the server's host and port
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // No row may echo the password's value, which is checked for every row below; this row's
    // message only has to mention the password.
    QTest::newRow("password in the string")
        << "%1 dbname=postgres user=kvline password=secret" << 2 << "password";
    QTest::newRow("unknown database") << "%1 dbname=kvt_none user=kvline" << 2 << "kvt_none";
    // A database without the tables is refused with a message naming db init.
    QTest::newRow("no schema") << "%1 dbname=postgres user=kvline" << 2 << "db init";
    // A socket directory that does not exist means no server answers, giving exit 1. The empty
    // message matches any error text.
    QTest::newRow("no server") << "host=/nonexistent port=1 dbname=x user=kvline" << 1 << "";
}

void ReportTest::databaseRefused() {
    QFETCH(QString, conninfo);
    QFETCH(int, code);
    QFETCH(QString, message);
    PgTest pg;
    QString why;
    QVERIFY2(pg.ready(&why), qPrintable(why));
    QTemporaryDir dir;
    // The host and port fill %1 in each conninfo row. The no-server row has no %1, and
    // QString::arg then leaves it as it is.
    const QString at = QStringLiteral("host=%1 port=%2").arg(pg.host(), pg.port());
    const CliRun r = report({"--db", conninfo.arg(at), "--json"}, dir.path(), kRefusedMs);
    QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1: %2").arg(r.code).arg(r.err)));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(!r.err.contains(QStringLiteral("secret")));
    QVERIFY(r.out.isEmpty());
}
#endif

// Builds a main without a GUI application, since the tests need only processes and files.
QTEST_GUILESS_MAIN(ReportTest)
#include "tst_report.moc"
