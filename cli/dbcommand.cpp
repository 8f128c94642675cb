// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/dbcommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVector>
#include <algorithm>

#include "cli/output.h"
#include "station/engine/linedb.h"
#include "station/engine/serialformat.h"
#include "station/engine/steps.h"

namespace {
// Base for the "0x" form of --serial-step in parseStride.
constexpr int kHexBase = 16;

// The db subcommand's arguments after parse(): the bare words name the command, and the valued
// options keep their text as typed. Each is checked later by the command that uses it.
struct DbOptions {
    QStringList words;  // init | pool add NAME | pool list
    QString db;
    QString start;
    QString step;
    QString end;
    QString format;
    bool json = false;
    bool help = false;
};

// "--name=value" or "--name value".
bool optionValue(const QStringList& args, int* i, const char* name, QString* value,
                 QString* error) {
    // The bare form takes the next argument whatever it is, so "--db --json" makes "--json" the
    // connection string; i is moved past it, and the caller's loop resumes after it.
    const QString& arg = args.at(*i);
    const QString prefix = QLatin1String(name) + QLatin1Char('=');
    if (arg.startsWith(prefix)) {
        *value = arg.mid(prefix.size());
    } else if (*i + 1 < args.size()) {
        *value = args.at(++*i);
    } else {
        // With no word left after a bare option the value is cleared, so the empty check below
        // reports it instead of keeping a value from an earlier use of the same option.
        value->clear();
    }
    // An empty value, from --db= or an empty next argument, is refused like a missing one; a
    // repeated option simply overwrites the earlier value.
    if (value->isEmpty()) {
        *error = QStringLiteral("option %1 needs a value").arg(QLatin1String(name));
        return false;
    }
    return true;
}

// Matches the exact option or its =value form only, so --dbname is not taken for --db and ends at
// the unknown-option error.
bool named(const QString& arg, const char* name) {
    return arg == QLatin1String(name) || arg.startsWith(QLatin1String(name) + QLatin1Char('='));
}

// Two passes: the loop sorts each argument into a flag, a valued option or a bare word, stopping
// at the first bad option. The words and options are then checked together, and the first failing
// rule sets the error. The result is meant to be used only when error stays empty or help is set.
DbOptions parse(const QStringList& args, QString* error) {
    DbOptions o;
    // Each valued option is paired with the DbOptions member it fills, through a pointer to
    // member, so one loop handles all five.
    const struct {
        const char* name;
        QString DbOptions::*field;
    } valued[] = {{"--db", &DbOptions::db},
                  {"--serial-start", &DbOptions::start},
                  {"--serial-step", &DbOptions::step},
                  {"--serial-end", &DbOptions::end},
                  {"--serial-format", &DbOptions::format}};
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // Help is only recorded here; after the loop it skips every check below, so --help with
        // otherwise bad words still shows help. An unknown option before --help returns first,
        // with help still false.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            o.help = true;
            continue;
        }
        if (arg == QLatin1String("--json")) {
            o.json = true;
            continue;
        }
        bool taken = false;
        for (const auto& v : valued) {
            if (named(arg, v.name)) {
                // optionValue may advance i past the value it consumed, so the outer loop's ++i
                // lands on the word after it.
                if (!optionValue(args, &i, v.name, &(o.*v.field), error)) {
                    return o;
                }
                taken = true;
            }
        }
        if (taken) {
            continue;
        }
        // Anything dash-led that is not a known option is refused, but a lone "-" is kept as a
        // bare word like any other.
        if (arg.startsWith(QLatin1String("--")) ||
            (arg.startsWith(QLatin1Char('-')) && arg.size() > 1)) {
            *error = QStringLiteral("unknown option %1").arg(arg);
            return o;
        }
        o.words << arg;
    }
    if (o.help) {
        return o;
    }
    // The words rejoined, used only in error messages.
    const QString what = o.words.join(QLatin1Char(' '));
    // Exactly three shapes are accepted: init, pool list, and pool add with one name; a fourth
    // word makes any of them an unknown command.
    const bool init = o.words == QStringList{QStringLiteral("init")};
    const bool list = o.words == QStringList{QStringLiteral("pool"), QStringLiteral("list")};
    const bool add = o.words.size() == 3 && o.words.at(0) == QLatin1String("pool") &&
                     o.words.at(1) == QLatin1String("add");
    // The checks run in this order, so the most basic problem is the one reported: "pool add" with
    // no name and no --db reports the missing name, not the missing --db.
    if (o.words.isEmpty()) {
        *error = QStringLiteral("no db command given (init, pool add NAME, pool list)");
    } else if (o.words.size() == 2 && o.words.at(0) == QLatin1String("pool") &&
               o.words.at(1) == QLatin1String("add")) {
        *error = QStringLiteral("pool add needs the pool's NAME");
    } else if (!init && !list && !add) {
        *error = QStringLiteral("unknown db command: %1").arg(what);
    } else if (o.db.isEmpty()) {
        *error = QStringLiteral("db %1 needs --db CONNINFO")
                     .arg(add ? QStringLiteral("pool add") : what);
    } else if (!add && (!o.start.isEmpty() || !o.step.isEmpty() || !o.end.isEmpty() ||
                        !o.format.isEmpty())) {
        *error = QStringLiteral(
            "--serial-start, --serial-step, --serial-end and "
            "--serial-format belong to pool add");
    } else if (add && o.start.isEmpty()) {
        *error = QStringLiteral("pool add needs --serial-start N");
    }
    return o;
}

// A step as typed: decimal or 0x hex, above 0.
bool parseStride(const QString& text, quint64* step) {
    // ok stays false when neither branch runs, so an empty string, a sign or a leading space is
    // refused and *step is left untouched; toULongLong also clears ok on overflow or stray
    // characters. Example: "0x10" gives 16 and "10" gives 10, while "0" and "0x0" parse but fail
    // the above-0 test.
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        *step = text.mid(2).toULongLong(&ok, kHexBase);
    } else if (!text.isEmpty() && text.at(0).isDigit()) {
        *step = text.toULongLong(&ok, 10);
    }
    return ok && *step > 0;
}

// Numbers a pool still gives (0 when used up).
quint64 numbersLeft(const SerialPool& p) {
    // The format's own maximum also caps the range, so a pool without --serial-end stops at its
    // format's largest value; a format that does not parse leaves only the end as a cap.
    QString error;
    const SerialFormat format = parseSerialFormat(p.format, &error);
    const quint64 last =
        std::min(p.hasEnd ? p.end : ~quint64(0), format.isValid() ? format.maximum() : ~quint64(0));
    // Example: next 100, last 110 and step 5 give (110 - 100) / 5 + 1 = 3 numbers: 100, 105 and
    // 110. A zero step counts as nothing left instead of being divided by.
    if (p.usedUp || p.next > last || p.step == 0) {
        return 0;
    }
    return (last - p.next) / p.step + 1;
}

// Human-readable lines go to stdout in the local 8-bit encoding, one line per call.
void say(const QString& line) {
    writeStdout((line + QLatin1Char('\n')).toLocal8Bit());
}

// Every error line carries the "kvzazo-cli db:" prefix, and the code is passed through so that
// callers can return fail(...) directly.
int fail(const QString& message, int code) {
    writeStderr(QStringLiteral("kvzazo-cli db: %1\n").arg(message).toLocal8Bit());
    return code;
}

// A database's no, as the exit status says it: a refused connection or a schema this tool
// does not take is the caller's to mend (2); a server away or a failed statement is 1.
int failed(const LineDb::Outcome& o, const QString& db) {
    // The connection string appears in the message as conninfoShown gives it, not as typed.
    const bool usage = o.status == LineDb::Status::Refused || o.status == LineDb::Status::Schema;
    return fail(QStringLiteral("%1: %2").arg(conninfoShown(db), o.message),
                usage ? kExitUsage : kExitDevice);
}

// The compact form keeps the object on one line, so --json output is one object per line.
void printJson(const QJsonObject& object) {
    writeStdout(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

// initSchema reports in from the schema version found before it ran, 0 when there was none. The
// three plain messages follow from it: 0 means created, another version means upgraded, and the
// current version means nothing changed.
int init(const DbOptions& o) {
    LineDb line(o.db);
    int from = 0;
    const LineDb::Outcome outcome = line.initSchema(&from);
    if (!outcome.ok()) {
        return failed(outcome, o.db);
    }
    const bool changed = from != kLineDbSchemaVersion;
    // The JSON form carries the same facts in fixed fields, whichever of the three cases happened.
    if (o.json) {
        printJson({{"db", conninfoShown(o.db)},
                   {"schema", kLineDbSchemaVersion},
                   {"from", from},
                   {"changed", changed}});
    } else if (from == 0) {
        say(QStringLiteral("created the schema (version %1) in %2")
                .arg(kLineDbSchemaVersion)
                .arg(conninfoShown(o.db)));
    } else if (changed) {
        say(QStringLiteral("upgraded the schema from version %1 to %2 in %3")
                .arg(from)
                .arg(kLineDbSchemaVersion)
                .arg(conninfoShown(o.db)));
    } else {
        say(QStringLiteral("the schema is up to date (version %1) in %2; nothing changed")
                .arg(kLineDbSchemaVersion)
                .arg(conninfoShown(o.db)));
    }
    return kExitOk;
}

// Step and left are strings, and start, end and next are spelled by the format, so 64-bit values
// reach JSON whole instead of as doubles. end is null for a pool with no end and next is null once
// nothing is left; poolList shows both nulls as "-".
QJsonObject poolJson(const SerialPool& p) {
    QString error;
    const SerialFormat format = parseSerialFormat(p.format, &error);
    const quint64 left = numbersLeft(p);
    return {{"name", p.name},
            {"format", p.format},
            {"start", spellSerialValue(format, p.start)},
            {"step", QString::number(p.step)},
            {"end", p.hasEnd ? QJsonValue(spellSerialValue(format, p.end)) : QJsonValue()},
            {"next", left > 0 ? QJsonValue(spellSerialValue(format, p.next)) : QJsonValue()},
            {"left", QString::number(left)}};
}

// Every value is checked before the database is opened, so a bad option costs no connection and
// exits with the usage status.
int poolAdd(const DbOptions& o) {
    SerialPool p;
    p.name = o.words.at(2);
    QString error;
    const SerialFormat format =
        parseSerialFormat(o.format.isEmpty() ? QStringLiteral("u32le") : o.format, &error);
    if (!format.isValid()) {
        return fail(QStringLiteral("--serial-format: %1").arg(error), kExitUsage);
    }
    // The pool records the format's name as parseSerialFormat gives it, not as typed.
    p.format = format.name;
    // Start and end are read as the chosen format spells its numbers, for example in
    // AA:BB:CC:DD:EE:FF form for mac48.
    if (!parseSerialValue(format, o.start, &p.start, &error)) {
        return fail(QStringLiteral("--serial-start: %1").arg(error), kExitUsage);
    }
    // Without --serial-step, p.step keeps SerialPool's own value.
    if (!o.step.isEmpty() && !parseStride(o.step, &p.step)) {
        return fail(QStringLiteral("--serial-step wants a number above 0: %1").arg(o.step),
                    kExitUsage);
    }
    if (!o.end.isEmpty()) {
        p.hasEnd = true;
        if (!parseSerialValue(format, o.end, &p.end, &error)) {
            return fail(QStringLiteral("--serial-end: %1").arg(error), kExitUsage);
        }
        // An end equal to the start is allowed and makes a pool of one number.
        if (p.end < p.start) {
            return fail(QStringLiteral("--serial-end %1 comes before --serial-start %2")
                            .arg(o.end, o.start),
                        kExitUsage);
        }
    }
    // A new pool hands out its start number first.
    p.next = p.start;

    LineDb line(o.db);
    // The name is checked against the existing pools before addPool, so a duplicate becomes a
    // usage error naming the existing pool's format and start, and the pools are left as they
    // were. Names are compared exactly, case included.
    QVector<SerialPool> pools;
    LineDb::Outcome outcome = line.pools(&pools);
    if (!outcome.ok()) {
        return failed(outcome, o.db);
    }
    for (const SerialPool& existing : pools) {
        if (existing.name == p.name) {
            return fail(QStringLiteral("a pool named %1 exists already (%2 from %3); nothing "
                                       "changed")
                            .arg(p.name, existing.format,
                                 spellSerialValue(parseSerialFormat(existing.format, &error),
                                                  existing.start)),
                        kExitUsage);
        }
    }
    outcome = line.addPool(p);
    if (!outcome.ok()) {
        return failed(outcome, o.db);
    }
    // The JSON form reuses poolJson, so an added pool and a listed pool have the same fields.
    if (o.json) {
        printJson({{"added", poolJson(p)}});
    } else {
        say(QStringLiteral("added pool %1: %2 from %3, step %4%5")
                .arg(p.name, p.format, spellSerialValue(format, p.start))
                .arg(p.step)
                .arg(p.hasEnd ? QStringLiteral(", up to %1").arg(spellSerialValue(format, p.end))
                              : QString()));
    }
    return kExitOk;
}

// With --json the pools go out as one array; otherwise they form an aligned table whose header row
// is all that prints when no pool exists.
int poolList(const DbOptions& o) {
    LineDb line(o.db);
    QVector<SerialPool> pools;
    const LineDb::Outcome outcome = line.pools(&pools);
    if (!outcome.ok()) {
        return failed(outcome, o.db);
    }
    if (o.json) {
        QJsonArray array;
        for (const SerialPool& p : pools) {
            array.append(poolJson(p));
        }
        printJson({{"pools", array}});
        return kExitOk;
    }
    // The whole table, header included, is built as strings first so that the column widths can
    // count every row.
    QVector<QStringList> table{{"name", "format", "start", "step", "end", "next", "left"}};
    for (const SerialPool& p : pools) {
        const QJsonObject j = poolJson(p);
        QStringList row;
        for (const char* key : {"name", "format", "start", "step", "end", "next", "left"}) {
            const QJsonValue v = j.value(QLatin1String(key));
            // Every poolJson value is a string or null, so toString suffices, and null is shown as
            // "-".
            row << (v.isNull() ? QStringLiteral("-") : v.toString());
        }
        table << row;
    }
    // Each width is the longest cell in its column, header included: a pool named line-two widens
    // the name column from 4 to 8.
    QVector<int> widths(table.first().size(), 0);
    for (const QStringList& row : table) {
        for (int c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], int(row.at(c).size()));
        }
    }
    for (const QStringList& row : table) {
        QString line;
        for (int c = 0; c < row.size(); ++c) {
            // Every column but the last is padded to its width plus two spaces; the last is left
            // bare, so lines carry no trailing spaces.
            line += c + 1 < row.size() ? row.at(c).leftJustified(widths[c] + 2) : row.at(c);
        }
        say(line);
    }
    return kExitOk;
}
}  // namespace

QString dbHelpText() {
    return QStringLiteral(
        "Usage: kvzazo-cli db init --db CONNINFO\n"
        "       kvzazo-cli db pool add NAME --serial-start N [--serial-step S]\n"
        "                  [--serial-end M] [--serial-format F] --db CONNINFO\n"
        "       kvzazo-cli db pool list --db CONNINFO\n"
        "The PostgreSQL database a line of stations shares.\n"
        "\n"
        "  init        create the tables, or upgrade them, in one transaction; on an\n"
        "              up-to-date schema nothing changes\n"
        "  pool add    a pool of serial numbers that stations take in blocks\n"
        "              (station --serial-pool NAME): from N, every S (default 1), up to M\n"
        "              (default the format's largest number), in format F (default u32le;\n"
        "              numbers spelled as the format spells them)\n"
        "  pool list   every pool: name, format, start, step, end, next, numbers left\n"
        "\n"
        "Options:\n"
        "  --db CONNINFO  a libpq connection string (\"host=db1 dbname=line user=kv\") or a\n"
        "                 postgresql:// URI. A password in it is refused: libpq takes it\n"
        "                 from ~/.pgpass, a file named by PGPASSFILE, a service file or\n"
        "                 PGPASSWORD\n"
        "  --json         one JSON object on stdout\n"
        "  -h, --help     show this help and exit\n"
        "\n"
        "Exit status: 0 done; 1 the database is away or a statement failed; 2 usage\n"
        "error, connection refused (password, role, database), a schema newer than this\n"
        "tool or none at all (run db init), a pool that exists already.\n");
}

// Order matters: --help wins over any parse error, then comes a parse error, then the build's
// PostgreSQL support, then conninfoProblem's check of the connection string. Only the first
// problem is reported, always with the usage status.
int dbMain(const QStringList& args) {
    QString error;
    const DbOptions o = parse(args, &error);
    if (o.help) {
        writeStdout(dbHelpText().toLocal8Bit());
        return kExitOk;
    }
    if (error.isEmpty() && !lineDbBuiltIn()) {
        error = QStringLiteral("this build has no PostgreSQL support");
    }
    if (error.isEmpty()) {
        error = conninfoProblem(o.db);
    }
    if (!error.isEmpty()) {
        writeStderr(QStringLiteral("kvzazo-cli db: %1\nTry 'kvzazo-cli db --help' for more "
                                   "information.\n")
                        .arg(error)
                        .toLocal8Bit());
        return kExitUsage;
    }
    int code = kExitOk;
    // With error empty, parse accepted only init, pool list or pool add NAME, so words has at
    // least one word, and at least two when it is not init.
    if (o.words.first() == QLatin1String("init")) {
        code = init(o);
    } else {
        code = o.words.at(1) == QLatin1String("add") ? poolAdd(o) : poolList(o);
    }
    // The database did its part; what it said could not be written.
    if (code == kExitOk && !stdoutProblem().isEmpty()) {
        writeStderr(QStringLiteral("kvzazo-cli db: the output could not be written: %1\n")
                        .arg(stdoutProblem())
                        .toLocal8Bit());
        // Only a successful run is changed to the device status; an earlier failure keeps its own
        // code.
        return kExitDevice;
    }
    return code;
}
