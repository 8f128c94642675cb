// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/station.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#endif

#include "cli/stationengine.h"
#include "cli/stationscreen.h"
#include "cli/stationsignals.h"
#include "cli/stationsource.h"

namespace {
bool takeValue(const QStringList& args, int* i, const QString& name, QString* value,
               QString* error) {
    const QString& arg = args.at(*i);
    if (arg.startsWith(name + QLatin1Char('='))) {
        *value = arg.mid(name.size() + 1);
    } else if (arg == name && *i + 1 < args.size()) {
        *value = args.at(++*i);
    }
    if (value->isEmpty()) {
        *error = QStringLiteral("option %1 needs a value").arg(name);
        return false;
    }
    return true;
}

bool named(const QString& arg, const char* name) {
    return arg == QLatin1String(name) || arg.startsWith(QLatin1String(name) + QLatin1Char('='));
}
}  // namespace

StationOptions parseStationArguments(const QStringList& args, QString* error) {
    StationOptions o;
    bool eraseWhole = false;
    bool nand = false;
    int i = 0;
    for (; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        QString value;
        if (arg == QLatin1String("--")) {
            ++i;
            break;
        }
        if (!arg.startsWith(QLatin1Char('-'))) {
            break;
        }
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
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^([0-9a-fA-F]{4}):([0-9a-fA-F]{4})$"))
                    .match(value);
            if (!m.hasMatch()) {
                *error = QStringLiteral("--usb wants VVVV:PPPP in hex, such as 1fc9:0083");
                return o;
            }
            o.vid = m.captured(1).toLower();
            o.pid = m.captured(2).toLower();
        } else if (named(arg, "--time-scale")) {
            if (!takeValue(args, &i, QStringLiteral("--time-scale"), &value, error)) {
                return o;
            }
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
    if (!o.watch.isEmpty() && !o.vid.isEmpty()) {
        *error = QStringLiteral("--watch and --usb exclude each other");
        return o;
    }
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
        step.eraseWhole |= eraseWhole && step.command == Command::UpdateFlash;
        step.nand |= nand && step.command == Command::FlashMode;
        erasing |= step.command == Command::UpdateFlash;
        loading |= step.command == Command::FlashMode;
    }
    if (eraseWhole && !erasing) {
        *error = QStringLiteral("--erase-whole belongs to update-flash");
    } else if ((nand || !o.loader.isEmpty()) && !loading) {
        *error = QStringLiteral("%1 belongs to flash-mode")
                     .arg(nand ? QStringLiteral("--nand") : QStringLiteral("--loader"));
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
        "  --json           JSON Lines on stdout: events, the records, a summary\n"
        "  -h, --help       show this help and exit\n"
        "\n"
        "Screen: on a terminal a table, one row per slot (waiting, step i of n with its\n"
        "progress, PASS, FAIL and why, unplugged) under the counters; elsewhere one line\n"
        "per event. Ctrl-C stops taking boards and lets running boards end as the Exit\n"
        "button ends them; a second Ctrl-C ends them at once (recorded as stopped).\n"
        "\n"
        "Exit status: 0 when every recorded board passed, 1 otherwise, 2 on a usage error.\n");
}

int stationMain(int& argc, char** argv, const QStringList& args) {
    QString error;
    const StationOptions options = parseStationArguments(args, &error);
    if (options.help) {
        std::fputs(stationHelpText().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr,
                     "kvzazo-cli station: %s\nTry 'kvzazo-cli station --help' for more "
                     "information.\n",
                     error.toLocal8Bit().constData());
        return kExitUsage;
    }
    QCoreApplication app(argc, argv);

    StationSetup setup;
    setup.steps = options.steps;
    setup.program = QCoreApplication::applicationFilePath();
    setup.resultsPath = options.results;
    setup.logDir = options.logDir;
    setup.loaderFile = options.loader;
    setup.version = QStringLiteral(KVZAZO_VERSION);
    setup.budgetScale = options.budgetScale;
    StationEngine engine(setup);
    if (!engine.start(&error)) {
        std::fprintf(stderr, "kvzazo-cli station: %s\n", error.toLocal8Bit().constData());
        return kExitUsage;
    }
    const StationScreen::Mode mode = options.json                  ? StationScreen::Mode::Json
                                     : isatty(fileno(stdout)) != 0 ? StationScreen::Mode::Table
                                                                   : StationScreen::Mode::Lines;
    StationScreen screen(engine, mode);
    std::unique_ptr<BoardSource> source;
    if (!options.watch.isEmpty()) {
        source = std::make_unique<WatchSource>(options.watch);
    } else {
        source = std::make_unique<UdevSource>(options.vid, options.pid);
    }
    QObject::connect(source.get(), &BoardSource::plugged, &engine, &StationEngine::plug);
    QObject::connect(source.get(), &BoardSource::unplugged, &engine, &StationEngine::unplug);
    QObject::connect(&engine, &StationEngine::idle, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    stationsignals::install(
        [&](int count) {
            if (count == 1) {
                screen.note(QStringLiteral(
                    "taking no more boards; running boards end as the Exit button ends them; "
                    "Ctrl-C again ends them at once"));
                engine.stopTaking();
            } else if (count == 2) {
                screen.note(QStringLiteral("ending the running boards now"));
                engine.abort();
            }
        },
        [&] {
            screen.note(QStringLiteral("ending the running boards now"));
            engine.abort();
        });
    if (!source->start(&error)) {
        std::fprintf(stderr, "kvzazo-cli station: %s\n", error.toLocal8Bit().constData());
        return kExitUsage;
    }
    screen.note(QStringLiteral("waiting for boards: %1")
                    .arg(!options.watch.isEmpty() ? options.watch
                         : options.vid.isEmpty()
                             ? QStringLiteral("every USB CDC-ACM port")
                             : QStringLiteral("USB ports %1:%2").arg(options.vid, options.pid)));
    app.exec();
    source->stop();
    return screen.summary();
}
