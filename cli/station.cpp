// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/station.h"

#include "station/engine/stationoptions.h"

#include <QCoreApplication>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
// The POSIX names map to the Windows CRT's underscored functions, so the isatty(fileno(stdout))
// test below compiles on both platforms.
#define isatty _isatty
#define fileno _fileno
#endif

#include "cli/stationscreen.h"
#include "cli/stationsignals.h"
#include "cli/terminal.h"
#include "station/engine/boardsource.h"
#include "station/engine/stationengine.h"

// Arguments are parsed before any QCoreApplication exists, so help and usage errors return without
// starting Qt. The result is kExitOk, kExitUsage, or what the screen's summary returns.
int stationMain(int& argc, char** argv, const QStringList& args) {
    QString error;
    const StationOptions options = parseStationArguments(args, &error);
    if (options.help) {
        std::fputs(stationHelpText().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    // This runs only when parsing found no error of its own, so the parser's message is the one
    // shown.
    if (error.isEmpty() && !options.db.isEmpty() && options.results.isEmpty()) {
        error = QStringLiteral("--db needs --results: records are kept on the disk first");
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr,
                     "kvzazo-cli station: %s\nTry 'kvzazo-cli station --help' for more "
                     "information.\n",
                     error.toLocal8Bit().constData());
        return kExitUsage;
    }
    // The application object is built before the engine, screen and board source, whose timers and
    // signal connections run in its event loop.
    QCoreApplication app(argc, argv);

    StationSetup setup;
    setup.steps = options.steps;
    setup.program = QCoreApplication::applicationFilePath();
    setup.resultsPath = options.results;
    setup.logDir = options.logDir;
    setup.loaderFile = options.loader;
    setup.version = QStringLiteral(KVZAZO_VERSION);
    setup.budgetScale = options.budgetScale;
    setup.serial = options.serial;
    setup.db = options.db;
    setup.station = options.station;
    setup.dbPauseScale = options.dbPauseScale;
    StationEngine engine(setup);
    if (!engine.start(&error)) {
        std::fprintf(stderr, "kvzazo-cli station: %s\n", error.toLocal8Bit().constData());
        return kExitUsage;
    }
    for (const QString& note : engine.notes()) {
        std::fprintf(stderr, "kvzazo-cli station: %s\n", note.toLocal8Bit().constData());
    }
    // --json takes precedence. Otherwise a terminal on stdout gets the redrawn table, and a pipe
    // or file gets one line per event.
    const StationScreen::Mode mode = options.json                  ? StationScreen::Mode::Json
                                     : isatty(fileno(stdout)) != 0 ? StationScreen::Mode::Table
                                                                   : StationScreen::Mode::Lines;
    StationScreen screen(engine, mode);
    // reportedColumns gives 0 when the width is unknown, and setColumns ignores widths not above
    // zero, so the table keeps its 140 columns. The resize lambda holds screen by reference, and
    // screen lives until this function returns.
    if (mode == StationScreen::Mode::Table) {
        // A terminal that does not say its width keeps the table's own.
        screen.setColumns(terminal::reportedColumns());
        terminal::watchColumns([&screen](int) { screen.setColumns(terminal::reportedColumns()); });
    }
    QObject::connect(&engine, &StationEngine::notice, &screen, &StationScreen::note);
    std::unique_ptr<BoardSource> source;
    if (!options.watch.isEmpty()) {
        source = std::make_unique<WatchSource>(options.watch);
    } else {
        source = std::make_unique<UdevSource>(options.vid, options.pid);
    }
    QObject::connect(source.get(), &BoardSource::plugged, &engine, &StationEngine::plug);
    QObject::connect(source.get(), &BoardSource::unplugged, &engine, &StationEngine::unplug);
    QObject::connect(source.get(), &BoardSource::warning, &screen, &StationScreen::note);
    // The engine's idle signal ends the event loop. It is queued, so quit runs after the emitting
    // call has returned.
    QObject::connect(&engine, &StationEngine::idle, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // The first Ctrl-C stops new boards and the second aborts the running ones. A third or later
    // Ctrl-C matches neither branch and does nothing more. SIGTERM and SIGHUP abort at once.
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
    // For example, no --watch and an empty vid give "every USB CDC-ACM port". A vid of 1234 with
    // pid 5678 gives "USB ports 1234:5678".
    screen.note(QStringLiteral("waiting for boards: %1")
                    .arg(!options.watch.isEmpty() ? options.watch
                         : options.vid.isEmpty()
                             ? QStringLiteral("every USB CDC-ACM port")
                             : QStringLiteral("USB ports %1:%2").arg(options.vid, options.pid)));
    app.exec();
    // The source stops first so no plug signal reaches the engine after the loop. The uploads
    // finish next, so the summary reads the database state they leave behind.
    source->stop();
    // What waits for the database gets a few seconds; the rest goes at the next start.
    engine.finishUploads();
    return screen.summary();
}
