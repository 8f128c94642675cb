// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/options.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "flash/loaderfile.h"

namespace {
// "--name=value" or "--name value"; false with an error when the value is missing.
bool takeValue(const QStringList& args, int* i, const QString& name, QString* value,
               QString* error) {
    // Unlike the db parser, a bare option given as the last argument is its own error. The bare
    // form takes the next argument whatever it is, so "--port --json" makes "--json" the port.
    const QString& arg = args.at(*i);
    if (arg.startsWith(name + QLatin1Char('='))) {
        *value = arg.mid(name.size() + 1);
    } else if (*i + 1 < args.size()) {
        *value = args.at(++*i);
    } else {
        *error = QStringLiteral("option %1 needs a value").arg(name);
        return false;
    }
    // An empty value, from --log= or an empty next argument, is refused too.
    if (value->isEmpty()) {
        *error = QStringLiteral("option %1 needs a value").arg(name);
        return false;
    }
    return true;
}

// Exact name or name=value only, so --portx is an unknown option, not --port.
bool isOption(const QString& arg, const char* name) {
    return arg == QLatin1String(name) || arg.startsWith(QLatin1String(name) + QLatin1Char('='));
}
}  // namespace

// Options are gathered in one pass, and every other word is kept in order as a positional word for
// parseSteps; the steps and options are then checked against each other. The first error returns
// at once, leaving the rest of Options partly filled.
Options parseArguments(const QStringList& args, QString* error) {
    Options o;
    QStringList positional;
    bool optionsEnd = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // Positional words are any word after "--", any word without a leading dash, and a lone
        // "-".
        if (optionsEnd || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            positional << arg;
        } else if (arg == QLatin1String("--")) {
            optionsEnd = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            o.help = true;
        } else if (arg == QLatin1String("--version")) {
            o.version = true;
        } else if (arg == QLatin1String("--json")) {
            o.json = true;
        } else if (arg == QLatin1String("--quiet") || arg == QLatin1String("-q")) {
            o.quiet = true;
        } else if (arg == QLatin1String("--erase-whole")) {
            o.eraseWhole = true;
        } else if (arg == QLatin1String("--nand")) {
            o.nand = true;
        } else if (isOption(arg, "--serial-at") || isOption(arg, "--serial-format") ||
                   isOption(arg, "--serial-value")) {
            // A step's own option: it stays with the step it follows.
            positional << arg;
            // In the =value form the value is already in the word; otherwise the next argument
            // goes with it. A trailing option with nothing after it is passed on alone for
            // parseSteps to judge.
            if (!arg.contains(QLatin1Char('=')) && i + 1 < args.size()) {
                positional << args.at(++i);
            }
        } else if (arg == QLatin1String("--worker")) {
            o.worker = true;
        } else if (isOption(arg, "--port")) {
            QString port;
            if (!takeValue(args, &i, QStringLiteral("--port"), &port, error)) {
                return o;
            }
            // Ports keep their order, and a path given twice is refused; paths are compared as
            // typed.
            if (o.ports.contains(port)) {
                *error = QStringLiteral("port %1 given twice").arg(port);
                return o;
            }
            o.ports << port;
        } else if (isOption(arg, "--log")) {
            // A repeated --log or --loader keeps the last value.
            if (!takeValue(args, &i, QStringLiteral("--log"), &o.logFile, error)) {
                return o;
            }
        } else if (isOption(arg, "--loader")) {
            if (!takeValue(args, &i, QStringLiteral("--loader"), &o.loaderFile, error)) {
                return o;
            }
        } else if (isOption(arg, "--expect-crc32")) {
            QString crc;
            if (!takeValue(args, &i, QStringLiteral("--expect-crc32"), &crc, error)) {
                return o;
            }
            // Exactly eight hex digits, stored lower case and in order; further down they are
            // matched by count to the steps that take a file.
            if (!QRegularExpression(QStringLiteral("^[0-9a-fA-F]{8}$")).match(crc).hasMatch()) {
                *error = QStringLiteral("--expect-crc32 wants eight hex digits");
                return o;
            }
            o.expectCrc32 << crc.toLower();
        } else {
            *error = QStringLiteral("unknown option %1").arg(arg);
            return o;
        }
    }
    // --help and --version skip every later check, so they work without a command.
    if (o.help || o.version) {
        return o;
    }
    if (positional.isEmpty()) {
        *error = QStringLiteral("no command given");
        return o;
    }
    o.steps = parseSteps(positional, error);
    if (!error->isEmpty()) {
        return o;
    }
    // Options before the command apply to every step they belong to.
    bool erasing = false;
    bool loading = false;
    for (Step& step : o.steps) {
        // Global flags reach only the steps they concern: --erase-whole the update-flash steps and
        // --nand the flash-mode steps. The |= keeps a flag a step already has from parseSteps.
        step.eraseWhole |= o.eraseWhole && step.command == Command::UpdateFlash;
        step.nand |= o.nand && step.command == Command::FlashMode;
        erasing |= step.command == Command::UpdateFlash;
        loading |= step.command == Command::FlashMode;
    }
    // One CRC per step with a file. Example: flash-mode + update-flash spi.bin + run has one file
    // step, so exactly one --expect-crc32 is accepted.
    if (!o.expectCrc32.isEmpty()) {
        int files = 0;
        for (const Step& step : o.steps) {
            files += commandTakesFile(step.command) ? 1 : 0;
        }
        if (o.expectCrc32.size() != files) {
            *error = QStringLiteral("--expect-crc32 is given once per step with a file");
            return o;
        }
    }
    // The single-command fields mirror the first step.
    const Step& first = o.steps.first();
    o.commandName = first.name;
    o.command = first.command;
    o.file = first.file;
    // ports takes no other step and no --port.
    if (o.steps.size() > 1 && o.command == Command::Ports) {
        *error = QStringLiteral("ports runs on its own");
        return o;
    }
    if (o.command == Command::Ports && !o.ports.isEmpty()) {
        *error = QStringLiteral("ports takes no --port");
        return o;
    }
    // erasing and loading tell whether any step could take the flag, so --erase-whole with no
    // update-flash step anywhere is refused.
    if (o.eraseWhole && !erasing) {
        *error = QStringLiteral("--erase-whole belongs to update-flash");
        return o;
    }
    if (o.nand && !loading) {
        *error = QStringLiteral("--nand belongs to flash-mode");
        return o;
    }
    if (!o.loaderFile.isEmpty() && !loading) {
        *error = QStringLiteral("--loader belongs to flash-mode");
        return o;
    }
    // A serial number is written only with a value to write, and one value fits one board, so
    // --serial-value is refused when several ports are given.
    for (const Step& step : o.steps) {
        if (!step.serialAt.isEmpty() && step.serialValue.isEmpty()) {
            *error = QStringLiteral(
                "--serial-at needs --serial-value here (a station takes its numbers from "
                "--serial-start or --serial-list)");
            return o;
        }
        if (!step.serialValue.isEmpty() && o.ports.size() > 1) {
            *error = QStringLiteral("--serial-value is for one board: give one --port");
            return o;
        }
    }
    // The top-level flags end as the first step's own. With --erase-whole flash-mode +
    // update-flash f, the update-flash step keeps the flag, but o.eraseWhole ends false because
    // flash-mode comes first.
    o.eraseWhole = first.eraseWhole;
    o.nand = first.nand;
    return o;
}

// Builds a worker's arguments for one port: --worker and the port, the global flags that are set,
// then "--" so that every step word after it is read as positional even where one starts with a
// dash. Several steps are spelled back by stepArguments; a single step is its command name plus
// its file when the command takes one.
QStringList workerArguments(const Options& options, const QString& port) {
    QStringList args{QStringLiteral("--worker"), QStringLiteral("--port"), port};
    if (options.eraseWhole) {
        args << QStringLiteral("--erase-whole");
    }
    if (options.nand) {
        args << QStringLiteral("--nand");
    }
    if (!options.loaderFile.isEmpty()) {
        args << QStringLiteral("--loader") << options.loaderFile;
    }
    args << QStringLiteral("--");
    if (options.steps.size() > 1) {
        return args << stepArguments(options.steps);
    }
    args << options.commandName;
    if (commandTakesFile(options.command)) {
        args << options.file;
    }
    return args;
}

QString versionText() {
    QStringList embedded;
    QStringList files;
    // A loader kind counts as embedded when its built-in image has any bytes; otherwise its file
    // name is listed as one to read at run time.
    for (const LoaderKind kind : {LoaderKind::Nor, LoaderKind::Nand}) {
        if (embeddedLoader(kind).count > 0) {
            embedded << loaderKindName(kind);
        } else {
            files << loaderFileName(kind);
        }
    }
    // Three cases: both kinds embedded gives the plain word, none lists both file names, and a mix
    // names the embedded kind and the one file. With two kinds, a mix has exactly one of each,
    // which the first() calls rely on.
    QString loaders = QStringLiteral("embedded");
    if (embedded.isEmpty()) {
        loaders = QStringLiteral("not embedded; %1 are read at run time (see --help)")
                      .arg(files.join(QStringLiteral(" and ")));
    } else if (!files.isEmpty()) {
        loaders = QStringLiteral("%1 embedded; %2 is read at run time (see --help)")
                      .arg(embedded.first(), files.first());
    }
    // KVZAZO_VERSION is joined to the literals at compile time, so it has to be defined as a
    // string literal.
    return QStringLiteral("kvzazo-cli " KVZAZO_VERSION "\nKV5120 loaders: ") + loaders;
}

QString helpText() {
    return QStringLiteral(
        "Usage: kvzazo-cli [OPTION]... COMMAND [FILE] [+ COMMAND [FILE]]...\n"
        "Program KV340A, KV340B and KV5120 boards over their USB serial port, without a "
        "window.\n"
        "Every command runs the same operation as the kvzazo window's button.\n"
        "\n"
        "Commands:\n"
        "  ports              list the serial ports with vendor ID, product ID and serial\n"
        "                     number; the board's port is marked (exit 3 when it is missing)\n"
        "  identify           open the port and identify the chip: type, boot version,\n"
        "                     boot type, KV5120 boot mode\n"
        "  update-mcu FILE    erase, write and CRC-check the chip's flash (.bin or KV340\n"
        "                     container)\n"
        "  check-mcu FILE     compare the chip's flash CRC with FILE\n"
        "  update-flash FILE  write FILE to the external flash from address 0 and check it\n"
        "  check-flash FILE   compare the external flash CRC with FILE\n"
        "  flash-info         show the external flash ID, size and name (from Flash.ini)\n"
        "  flash-mode         switch a KV5120 into its flash boot (downloads a loader)\n"
        "  run                start the application in the chip\n"
        "  station STEP [+ STEP]...  program every board as it is plugged in, in\n"
        "                     parallel, and keep a record of each ('station --help')\n"
        "  db init|pool add NAME|pool list --db CONNINFO\n"
        "                     the line's PostgreSQL database: its tables and its\n"
        "                     serial-number pools ('db --help')\n"
        "  report (--db CONNINFO | --results FILE)\n"
        "                     the line's boards, yield, failures, serial numbers and\n"
        "                     their gaps ('report --help')\n"
        "\n"
        "Options:\n"
        "  --port PATH        the board's serial port (repeat for several boards at once);\n"
        "                     default: the board's port, found as the window finds it\n"
        "  --erase-whole      update-flash: erase the whole flash first\n"
        "  --serial-at OFFSET update-mcu, update-flash: write --serial-value into the image\n"
        "                     at this byte offset (decimal or 0x hex) before sending it\n"
        "  --serial-format F  u32le (default), u32be, u16le, u16be, u64le, u64be, mac48\n"
        "                     (AA:BB:CC:DD:EE:FF) or ascii:N (N digits, zero padded)\n"
        "  --serial-value V   the board's number, spelled as its format spells it\n"
        "  --nand             flash-mode: download the NAND flash loader\n"
        "  --loader FILE      flash-mode: send FILE, the board maker's loader image\n"
        "                     (default: the loader built in, else nor_loader.bin or\n"
        "                     nand_loader.bin from ~/.local/share/kvzazo/loaders, then\n"
        "                     /usr/share/kvzazo/loaders)\n"
        "  --json             write JSON Lines only: one object per event on stdout\n"
        "  --log FILE         append every log line, with a time stamp, to FILE\n"
        "  -q, --quiet        print errors and the final result only (with the last log\n"
        "                     lines of a board that failed)\n"
        "  -h, --help         show this help and exit\n"
        "      --version      show the version and exit\n"
        "\n"
        "Steps: commands joined by \" + \" run one after the other on the one open port,\n"
        "up to the first that fails (flash-mode + update-flash spi.bin + run).\n"
        "\n"
        "Several boards: with more than one --port the command runs on every board at\n"
        "once, one worker process per board; lines carry the port, and a summary table\n"
        "ends the run.\n"
        "\n"
        "Exit status:\n"
        "  0    success (on every board)\n"
        "  1    the device refused, timed out or reported a wrong CRC\n"
        "  2    usage error, or input refused before anything was written (missing,\n"
        "       empty or unreadable file, not a regular file, image too large, not a\n"
        "       container)\n"
        "  3    no board: no port, the port would not open, or no chip answered\n"
        "  130  stopped by Ctrl-C (a second Ctrl-C quits at once)\n"
        "With several boards the status is the highest of the boards' statuses.\n"
        "\n"
        "Files: Flash.ini (flash part table) is read from the current directory, else\n"
        "~/.config/kvzazo (the window's folder when started from the menu), else the\n"
        "installed /usr/share/kvzazo/Flash.ini; update-flash refuses to start without one.\n"
        "KVZAZO_SIM_LOADERS=1 makes flash-mode send the placeholder loaders: for the\n"
        "simulator (kvsim) only, never for a real KV5120.\n"
        "Options come from the command line only, and config.ini is left untouched.\n");
}
