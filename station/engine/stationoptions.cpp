// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/stationoptions.h"

#include <QRegularExpression>

#include "station/engine/linedb.h"

namespace {
// Reads the value of option `name` from args[*i]: the text after "name=" in the same argument, or
// else the next argument. In the second case *i is moved onto that argument, so the caller's loop
// steps past both. Example: {"--log-dir", "logs", "run"} at *i 0 sets "logs" and leaves *i at 1.
bool takeValue(const QStringList& args, int* i, const QString& name, QString* value,
               QString* error) {
    const QString& arg = args.at(*i);
    if (arg.startsWith(name + QLatin1Char('='))) {
        *value = arg.mid(name.size() + 1);
    } else if (arg == name && *i + 1 < args.size()) {
        *value = args.at(++*i);
    }
    // An empty value fails here whether it was written as "--results=" or the option was the last
    // argument and had none.
    if (value->isEmpty()) {
        *error = QStringLiteral("option %1 needs a value").arg(name);
        return false;
    }
    return true;
}

// Matches the option alone or with "=value" attached, but not a longer option that shares its
// start: "--db-pause-scale" is not taken as "--db", although the --db branch is tested first.
bool named(const QString& arg, const char* name) {
    return arg == QLatin1String(name) || arg.startsWith(QLatin1String(name) + QLatin1Char('='));
}
}  // namespace

// The pattern is anchored and wants exactly four hex digits on each side of one colon, and the
// outputs are written only on a match. Example: "1FC9:0083" gives vid "1fc9" and pid "0083", while
// "1fc9:83" returns false.
bool parseUsbId(const QString& text, QString* vid, QString* pid) {
    // Static, so the expression is built once, on the first call.
    static const QRegularExpression kUsbId(QStringLiteral("^([0-9a-fA-F]{4}):([0-9a-fA-F]{4})$"));
    const QRegularExpressionMatch m = kUsbId.match(text);
    if (!m.hasMatch()) {
        return false;
    }
    *vid = m.captured(1).toLower();
    *pid = m.captured(2).toLower();
    return true;
}

QString usbIdWanted() {
    return QStringLiteral("wants VVVV:PPPP in hex, such as 1fc9:0083");
}

// An empty `db` means no database was asked for, so there is nothing to refuse. The build's
// database support is checked before the connection string itself.
QString dbOptionProblem(const QString& db) {
    if (db.isEmpty()) {
        return QString();
    }
    if (!lineDbBuiltIn()) {
        return QStringLiteral("this build has no PostgreSQL support");
    }
    return conninfoProblem(db);
}

// Options come first. The loop stops at "--", which is skipped, or at the first argument not
// starting with '-', and everything from there on is read as steps. Each failure returns at once
// with `error` set and `o` only partly filled, so callers must look at `error` before `o`. `error`
// must be empty on entry, since after parseSteps a non-empty one counts as a failure.
StationOptions parseStationArguments(const QStringList& args, QString* error) {
    StationOptions o;
    // The global --erase-whole and --nand are only remembered here; they are folded into the
    // matching steps once the steps are parsed.
    bool eraseWhole = false;
    bool nand = false;
    int i = 0;
    for (; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        QString value;
        // Example: {"--json", "--", "run"} leaves i at 2, so the steps are read from "run".
        if (arg == QLatin1String("--")) {
            ++i;
            break;
        }
        if (!arg.startsWith(QLatin1Char('-'))) {
            break;
        }
        // Help wins over everything, even later arguments that would be errors, and the steps are
        // left unparsed.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            o.help = true;
            return o;
        } else if (arg == QLatin1String("--json")) {
            o.json = true;
        } else if (arg == QLatin1String("--erase-whole")) {
            eraseWhole = true;
        } else if (arg == QLatin1String("--nand")) {
            nand = true;
        } else if (named(arg, "--results")) {
            if (!takeValue(args, &i, QStringLiteral("--results"), &o.results, error)) {
                return o;
            }
        } else if (named(arg, "--log-dir")) {
            if (!takeValue(args, &i, QStringLiteral("--log-dir"), &o.logDir, error)) {
                return o;
            }
        } else if (named(arg, "--loader")) {
            if (!takeValue(args, &i, QStringLiteral("--loader"), &o.loader, error)) {
                return o;
            }
        } else if (named(arg, "--watch")) {
            if (!takeValue(args, &i, QStringLiteral("--watch"), &o.watch, error)) {
                return o;
            }
        } else if (named(arg, "--usb")) {
            if (!takeValue(args, &i, QStringLiteral("--usb"), &value, error)) {
                return o;
            }
            // `value` is a scratch string here; only the split, lower-case IDs are kept.
            if (!parseUsbId(value, &o.vid, &o.pid)) {
                *error = QStringLiteral("--usb ") + usbIdWanted();
                return o;
            }
        } else if (named(arg, "--serial-start") || named(arg, "--serial-step") ||
                   named(arg, "--serial-end") || named(arg, "--serial-list") ||
                   named(arg, "--serial-state") || named(arg, "--serial-pool") ||
                   named(arg, "--serial-block")) {
            // The option's name without its value, such as "--serial-step" from "--serial-step=2",
            // so that takeValue matches the form the user typed and its error names the right
            // option.
            const QString name = arg.section(QLatin1Char('='), 0, 0);
            // The last arm takes --serial-state, the only one of the seven names this branch
            // admits that is left.
            QString* target = name == QLatin1String("--serial-start")   ? &o.serial.start
                              : name == QLatin1String("--serial-step")  ? &o.serial.step
                              : name == QLatin1String("--serial-end")   ? &o.serial.end
                              : name == QLatin1String("--serial-list")  ? &o.serial.list
                              : name == QLatin1String("--serial-pool")  ? &o.serial.pool
                              : name == QLatin1String("--serial-block") ? &o.serial.block
                                                                        : &o.serial.state;
            if (!takeValue(args, &i, name, target, error)) {
                return o;
            }
        } else if (named(arg, "--db")) {
            if (!takeValue(args, &i, QStringLiteral("--db"), &o.db, error)) {
                return o;
            }
            // The connection string is judged as soon as it is read, so a bad --db stops parsing
            // before the steps.
            const QString problem = dbOptionProblem(o.db);
            if (!problem.isEmpty()) {
                *error = QStringLiteral("--db: ") + problem;
                return o;
            }
        } else if (named(arg, "--station")) {
            if (!takeValue(args, &i, QStringLiteral("--station"), &o.station, error)) {
                return o;
            }
        } else if (named(arg, "--db-pause-scale")) {
            if (!takeValue(args, &i, QStringLiteral("--db-pause-scale"), &value, error)) {
                return o;
            }
            bool ok = false;
            o.dbPauseScale = value.toDouble(&ok);
            if (!ok || o.dbPauseScale <= 0) {
                *error = QStringLiteral("--db-pause-scale wants a number above 0");
                return o;
            }
        } else if (named(arg, "--time-scale")) {
            if (!takeValue(args, &i, QStringLiteral("--time-scale"), &value, error)) {
                return o;
            }
            // Same rule as --db-pause-scale: a number above zero, such as 0.5.
            bool ok = false;
            o.budgetScale = value.toDouble(&ok);
            if (!ok || o.budgetScale <= 0) {
                *error = QStringLiteral("--time-scale wants a number above 0");
                return o;
            }
        } else {
            *error = QStringLiteral("unknown option %1").arg(arg);
            return o;
        }
    }
    // Tested after the loop, so the conflict is found in whichever order the two options were
    // given.
    if (!o.watch.isEmpty() && !o.vid.isEmpty()) {
        *error = QStringLiteral("--watch and --usb exclude each other");
        return o;
    }
    // `i` is past the options and any "--", so the rest of the arguments form the step list.
    o.steps = parseSteps(args.mid(i), error);
    if (!error->isEmpty()) {
        return o;
    }
    bool erasing = false;
    bool loading = false;
    for (Step& step : o.steps) {
        if (step.command == Command::Ports) {
            *error = QStringLiteral("ports is no step for a board");
            return o;
        }
        // The global flags are ORed into each step of the matching command, so a step's own
        // --erase-whole or --nand is kept either way. Example: --erase-whole with "update-flash
        // a.bin + check-flash a.bin" sets eraseWhole on the first step only.
        step.eraseWhole |= eraseWhole && step.command == Command::UpdateFlash;
        step.nand |= nand && step.command == Command::FlashMode;
        // Records whether any step could take the global flags, for the checks after the loop.
        erasing |= step.command == Command::UpdateFlash;
        loading |= step.command == Command::FlashMode;
    }
    // At most one error is reported, and flag misuse comes first. Only when the flags fit is the
    // serial source checked against the steps, and its answer, empty or not, becomes `error`.
    if (eraseWhole && !erasing) {
        *error = QStringLiteral("--erase-whole belongs to update-flash");
    } else if ((nand || !o.loader.isEmpty()) && !loading) {
        *error = QStringLiteral("%1 belongs to flash-mode")
                     .arg(nand ? QStringLiteral("--nand") : QStringLiteral("--loader"));
    } else {
        *error = serialSourceProblem(o.serial, o.steps);
    }
    // Runs only when nothing before failed, so an earlier error is not overwritten.
    if (error->isEmpty() && !o.serial.pool.isEmpty() && o.db.isEmpty()) {
        *error = QStringLiteral("--serial-pool needs --db: the pool is in the line's database");
    }
    return o;
}

QString stationHelpText() {
    return QStringLiteral(
        "Usage: kvzazo-cli station [OPTION]... STEP [+ STEP]...\n"
        "Program every board as it is plugged in, in parallel, and keep a record of each.\n"
        "A STEP is a command with its file and options, as the commands of kvzazo-cli:\n"
        "  kvzazo-cli station --results boards.jsonl update-mcu fw.KV340B\n"
        "  kvzazo-cli station --results boards.jsonl flash-mode + update-flash spi.bin + run\n"
        "Each board: its port is opened, the chip identified, then every step in order on\n"
        "the one open port (a step the chip does not offer fails the board before anything\n"
        "is written). A board runs once per plug: unplug it and plug the next.\n"
        "\n"
        "Options:\n"
        "  --results FILE   append one JSON record per board, on the disk before the board\n"
        "                   shows PASS or FAIL\n"
        "  --log-dir DIR    keep one time-stamped log per board in DIR\n"
        "  --watch GLOB     boards are the port paths matching GLOB (in its last part),\n"
        "                   such as '/dev/serial/by-path/*usb-0:1.*' (one per hub socket)\n"
        "  --usb VVVV:PPPP  boards are the USB serial ports of this vendor and product ID;\n"
        "                   default: every USB CDC-ACM port udev reports\n"
        "  --erase-whole    update-flash steps erase the whole flash first\n"
        "  --nand           flash-mode steps download the NAND flash loader\n"
        "  --loader FILE    flash-mode steps send this loader (as kvzazo-cli --loader)\n"
        "  --station NAME   the station's name in its records and the database;\n"
        "                   default: the host name\n"
        "  --db CONNINFO    send every record to the line's PostgreSQL database too (a libpq\n"
        "                   string, such as 'host=db1 dbname=line user=station4', or a\n"
        "                   postgresql:// URI; needs --results). No password in it: libpq\n"
        "                   takes it from ~/.pgpass, PGPASSFILE, a service file or PGPASSWORD.\n"
        "                   Records go to the file first, then to the database in the\n"
        "                   background; while it is away they wait and are sent when it is\n"
        "                   back, or at the next start\n"
        "  --json           JSON Lines on stdout: events, the records, a summary\n"
        "  -h, --help       show this help and exit\n"
        "\n"
        "Serial numbers (a step with --serial-at OFFSET [--serial-format F], as\n"
        "  update-mcu fw.bin --serial-at 0x7F00): each board gets its own number.\n"
        "  --serial-start N --serial-step S --serial-end M   a counter (end inclusive)\n"
        "  --serial-list FILE   one number per line, in the format's spelling\n"
        "  --serial-pool NAME   blocks of numbers from the pool NAME in the line's database\n"
        "                   (needs --db; a step's --serial-format must be the pool's): no\n"
        "                   number goes to two boards across the line's stations\n"
        "  --serial-block K     numbers taken from the pool at a time (default 20, up to\n"
        "                   10000); the next block comes when half of one is used\n"
        "  --serial-state FILE  the numbers taken so far (default: <results>.serial); a\n"
        "                   number once taken is never given again, across crashes and\n"
        "                   stations sharing the file\n"
        "\n"
        "Screen: on a terminal a table, one row per slot (waiting, step i of n with its\n"
        "progress, PASS, FAIL and why, unplugged) under the counters; elsewhere one line\n"
        "per event. Ctrl-C stops taking boards and lets running boards end as the Exit\n"
        "button ends them; a second Ctrl-C ends them at once (recorded as stopped).\n"
        "\n"
        "Exit status: 0 when every recorded board passed, 1 otherwise, 2 on a usage error\n"
        "(a database that refuses the station, or whose schema does not match, too).\n");
}
