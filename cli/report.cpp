// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/report.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include "cli/output.h"
#include "station/engine/linedb.h"
#include "station/engine/records.h"
#include "station/engine/report.h"
#include "station/engine/steps.h"

namespace {
// Beyond 10 lines, the rest are reported as one count.
constexpr int kNotesShown = 10;  // lines of the file that are no record, said one by one

struct ReportOptions {
    bool help = false;
    QString db;
    QString results;
    ReportQuery query;
    bool json = false;
    bool csv = false;
};

// The loop stops at the first error. Since an empty value is refused, a non-empty field means the
// option was already given, which is how duplicates are found. The lambda's return value is not
// used; failures arrive through *error. Help returns at once, before the checks that need the full
// argument list.
ReportOptions parseReportArguments(const QStringList& args, QString* error) {
    ReportOptions o;
    const auto value = [&](int* i, QString* into) {
        const QString option = args.at(*i);
        // The option was the last argument, with no value after it.
        if (*i + 1 >= args.size()) {
            *error = QStringLiteral("%1 needs a value").arg(option);
            return false;
        }
        if (!into->isEmpty()) {
            *error = QStringLiteral("%1 is given twice").arg(option);
            return false;
        }
        *into = args.at(++*i);
        // Refusing an empty value also keeps the given-twice check sound.
        if (into->isEmpty()) {
            *error = QStringLiteral("%1 needs a value").arg(option);
            return false;
        }
        return true;
    };
    QString by;
    for (int i = 0; i < args.size() && error->isEmpty(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
            return o;
        }
        if (a == QLatin1String("--db")) {
            value(&i, &o.db);
        } else if (a == QLatin1String("--results")) {
            value(&i, &o.results);
        } else if (a == QLatin1String("--by")) {
            value(&i, &by);
        } else if (a == QLatin1String("--since")) {
            value(&i, &o.query.sinceText);
        } else if (a == QLatin1String("--until")) {
            value(&i, &o.query.untilText);
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--csv")) {
            o.csv = true;
        } else {
            *error = QStringLiteral("unknown argument: %1").arg(a);
        }
    }
    if (!error->isEmpty()) {
        return o;
    }
    // True when both --db and --results are given, or neither is.
    if (o.db.isEmpty() == o.results.isEmpty()) {
        *error = QStringLiteral("give either --db CONNINFO or --results FILE");
    } else if (o.json && o.csv) {
        *error = QStringLiteral("--json and --csv: give one of them");
    } else if (!by.isEmpty() && by != QLatin1String("station") && by != QLatin1String("hour") &&
               by != QLatin1String("day")) {
        *error = QStringLiteral("--by takes station, hour or day, not %1").arg(by);
    } else if (!o.query.sinceText.isEmpty() &&
               !parseReportBound(o.query.sinceText, false, &o.query.sinceMs, error)) {
        // parseReportBound has written its message; the prefix names the option it came from.
        error->prepend(QStringLiteral("--since "));
    } else if (!o.query.untilText.isEmpty() &&
               !parseReportBound(o.query.untilText, true, &o.query.untilMs, error)) {
        error->prepend(QStringLiteral("--until "));
    }
    // Grouping defaults to station.
    o.query.by = by.isEmpty() ? QStringLiteral("station") : by;
    o.query.hasSince = !o.query.sinceText.isEmpty();
    o.query.hasUntil = !o.query.untilText.isEmpty();
    return o;
}

void say(const QString& message) {
    writeStderr(QStringLiteral("kvzazo-cli report: %1\n").arg(message).toLocal8Bit());
}

// Checks that the file can be read before parsing. The report takes only the lines that parsed as
// records. Lines that are no record are named up to 10: with 14, ten are shown, then "4 more". The
// serial step hint comes from FILE.serial beside it.
bool fromFile(const ReportOptions& o, Report* report) {
    const QString problem = readableFileProblem(o.results);
    if (!problem.isEmpty()) {
        say(problem);
        return false;
    }
    const RecordsRead read = readRecords(o.results);
    if (!read.opened) {
        say(QStringLiteral("%1: cannot be read").arg(o.results));
        return false;
    }
    for (int i = 0; i < read.problems.size() && i < kNotesShown; ++i) {
        say(QStringLiteral("left out: %1").arg(read.problems.at(i)));
    }
    if (read.problems.size() > kNotesShown) {
        say(QStringLiteral("left out: %1 more lines that are no record")
                .arg(read.problems.size() - kNotesShown));
    }
    *report = reportFromRecords(read.records, o.query,
                                readSerialStepHint(o.results + QStringLiteral(".serial")));
    return true;
}

// Returns an exit code. Missing PostgreSQL support, a refusal and a schema problem are usage
// errors. Any other failure to connect, and a failed query, are device errors.
int fromDatabase(const ReportOptions& o, Report* report) {
    if (!lineDbBuiltIn()) {
        say(QStringLiteral("--db: this build has no PostgreSQL support"));
        return kExitUsage;
    }
    LineDb db(o.db);
    const LineDb::Outcome connected = db.connect(true);
    if (!connected.ok()) {
        say(QStringLiteral("%1: %2").arg(conninfoShown(o.db), connected.message));
        return connected.status == LineDb::Status::Refused ||
                       connected.status == LineDb::Status::Schema
                   ? kExitUsage
                   : kExitDevice;
    }
    QString error;
    if (!reportFromDatabase(db, o.query, report, &error)) {
        say(QStringLiteral("%1: %2").arg(conninfoShown(o.db), error));
        return kExitDevice;
    }
    return kExitOk;
}
}  // namespace

QString reportHelpText() {
    return QStringLiteral(
        "Usage: kvzazo-cli report (--db CONNINFO | --results FILE) [--by station|hour|day]\n"
        "                         [--since T] [--until T] [--json | --csv]\n"
        "The line's report: boards, passed, failed, first-pass yield, failures by step and\n"
        "reason, mean and longest seconds, per station, hour or day; the serial numbers\n"
        "used, their gaps and the numbers found on two boards.\n"
        "\n"
        "Options:\n"
        "  --db CONNINFO      the line's database (a libpq string or postgresql:// URI; the\n"
        "                     password from ~/.pgpass, PGPASSFILE, a service file or\n"
        "                     PGPASSWORD, never in the string)\n"
        "  --results FILE     a station's records file instead (its gaps are the holes in\n"
        "                     the numbers' sequence, with the step from FILE.serial)\n"
        "  --by WHAT          groups: station (default), hour or day (local time)\n"
        "  --since T          records finished at T or later: 2026-12-13 or\n"
        "                     2026-12-13T14:00 (local time)\n"
        "  --until T          records finished before T; a date alone takes that day in\n"
        "  --json             one JSON object\n"
        "  --csv              CSV: a header, one row per group, then the totals\n"
        "  -h, --help         show this help and exit\n"
        "\n"
        "A board is counted by its serial number, or its USB serial where it has none:\n"
        "first-pass yield is the share of boards whose earliest record passed; boards,\n"
        "passed and failed count records.\n"
        "\n"
        "Exit status: 0 the report; 1 the database did not answer or a query failed;\n"
        "2 usage error, the file cannot be read (missing, not a regular file), or the\n"
        "database refused (password, role, database, schema).\n");
}

// Arguments, including the conninfo, are checked before the application object is built, so a
// usage error exits without one. Help goes to stdout and exits with kExitOk.
int reportMain(int& argc, char** argv, const QStringList& args) {
    QString error;
    const ReportOptions options = parseReportArguments(args, &error);
    if (options.help) {
        writeStdout(reportHelpText().toLocal8Bit());
        return kExitOk;
    }
    if (error.isEmpty() && !options.db.isEmpty()) {
        error = conninfoProblem(options.db);
    }
    if (!error.isEmpty()) {
        writeStderr(QStringLiteral("kvzazo-cli report: %1\nTry 'kvzazo-cli report --help' for "
                                   "more information.\n")
                        .arg(error)
                        .toLocal8Bit());
        return kExitUsage;
    }
    // argc is passed on by reference, since QCoreApplication keeps a reference to it.
    QCoreApplication app(argc, argv);
    Report report;
    if (!options.results.isEmpty()) {
        if (!fromFile(options, &report)) {
            // A results file that cannot be read is a usage error, as the help text states.
            return kExitUsage;
        }
    } else {
        const int code = fromDatabase(options, &report);
        if (code != kExitOk) {
            return code;
        }
    }
    if (options.json) {
        writeStdout(QJsonDocument(reportJson(report)).toJson(QJsonDocument::Compact) + '\n');
    } else if (options.csv) {
        // JSON and CSV go out as UTF-8; the table uses the local 8-bit encoding.
        writeStdout(reportCsv(report).toUtf8());
    } else {
        writeStdout(reportTable(report).toLocal8Bit());
    }
    // A failed write to stdout turns a finished report into a device error. A closed pipe is not
    // counted as a failure here.
    if (!stdoutProblem().isEmpty()) {  // a report half written is no report
        say(QStringLiteral("the report could not be written: %1").arg(stdoutProblem()));
        return kExitDevice;
    }
    return kExitOk;
}
