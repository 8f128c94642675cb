// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-station: the production station as a window, for operators who do not use a terminal.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "platform/signalpipe.h"
#include "station/engine/steps.h"
#include "station/window/stationwindow.h"

namespace {
// Returned as one string and written to stdout by main before any QApplication exists, so --help
// works where no display is available.
QString windowHelpText() {
    return QStringLiteral(
        "Usage: kvzazo-station [OPTION]... [STEP [+ STEP]...]\n"
        "The production station as a window: plug boards, each is programmed once with the\n"
        "recipe's steps by its own kvzazo-cli worker, its tile turns PASS or FAIL.\n"
        "Steps and options are those of kvzazo-cli station; steps given here fill the recipe.\n"
        "\n"
        "Options:\n"
        "  --recipe FILE    load a recipe file (JSON) first; options and steps given here\n"
        "                   replace its own\n"
        "  --start          press Start at once (a desktop shortcut for a ready station)\n"
        "  --results FILE   append one JSON record per board\n"
        "  --log-dir DIR    keep one time-stamped log per board in DIR\n"
        "  --watch GLOB     boards are the port paths matching GLOB (in its last part)\n"
        "  --usb VVVV:PPPP  boards are the USB serial ports of this vendor and product ID\n"
        "  --erase-whole    update-flash steps erase the whole flash first\n"
        "  --nand           flash-mode steps download the NAND flash loader\n"
        "  --loader FILE    flash-mode steps send this loader (as kvzazo-cli --loader)\n"
        "  --db CONNINFO    send every record to the line's database too (the recipe's\n"
        "                   Database; a libpq string, its password in ~/.pgpass)\n"
        "  --station NAME   the station's name in its records; default: the host name\n"
        "  -h, --help       show this help and exit\n"
        "      --version    show the version and exit\n"
        "\n"
        "The boards are programmed by kvzazo-cli, looked for next to kvzazo-station.\n");
}

// kvzazo-cli beside this program: installed side by side in bin/, or in the build tree.
QString findWorker() {
    // applicationDirPath is read from the running QCoreApplication, so this only gives the
    // program's folder once main has built the QApplication, which it has by the time the window
    // is made.
    const QDir here(QCoreApplication::applicationDirPath());
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("kvzazo-cli.exe");
#else
    const QString name = QStringLiteral("kvzazo-cli");
#endif
    // The side-by-side install is tried before the build tree's sibling cli folder; the first
    // executable candidate wins, and cleanPath removes the "../" from the second.
    for (const QString& candidate :
         {here.filePath(name), here.filePath(QStringLiteral("../cli/") + name)}) {
        if (QFileInfo(candidate).isExecutable()) {
            return QDir::cleanPath(candidate);
        }
    }
    // With neither candidate executable, the side-by-side path is still returned, so Start can
    // refuse with a concrete path the operator can look at.
    return here.filePath(name);
}

}  // namespace

int main(int argc, char** argv) {
    // --help, --version and usage errors need no display: read before the application.
    QStringList words;
    // argv[0], the program's own path, is skipped; each argument is decoded from the local 8-bit
    // encoding.
    for (int i = 1; i < argc; ++i) {
        words << QString::fromLocal8Bit(argv[i]);
    }
    QString error;
    const StationWindowArguments args = parseWindowArguments(words, &error);
    // Version is tested before help and both before the usage error, so this order decides which
    // one answers when several are set together.
    if (args.version) {
        std::printf("kvzazo-station %s\n", KVZAZO_VERSION);
        return kExitOk;
    }
    if (args.help) {
        std::fputs(windowHelpText().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    // Reached only when neither version nor help was asked for; nothing of the window exists yet,
    // so exiting here leaves nothing to clean up.
    if (!error.isEmpty()) {
        std::fprintf(stderr,
                     "kvzazo-station: %s\nTry 'kvzazo-station --help' for more information.\n",
                     qPrintable(error));
        return kExitUsage;
    }

    // Built only once the arguments are known to be good, so usage errors never need a display
    // connection.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvzazo-station"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kvzazo.kvzazo-station"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("kvzazo-station")));
    StationWindow window(args.recipe, findWorker(), args.budgetScale);
    window.setScreenshotPath(args.screenshot);
    window.setStationName(args.station);
    window.setDbPauseScale(args.dbPauseScale);
    window.show();
    // A zero-delay single shot presses Start once the event loop runs, after the window is shown,
    // so a refusal's message box has a visible parent.
    if (args.start) {
        QTimer::singleShot(0, &window, &StationWindow::start);
    }
    // Ended by the session or a terminal: the shift ends as Stop now ends it, then the window.
    bool quitting = false;
    // With no shift the signal quits at once; with a shift, stopNow ends the running boards
    // immediately and the application quits only after the shift has ended.
    const auto endAndQuit = [&](int) {
        if (!window.shiftRunning()) {
            QCoreApplication::quit();
            return;
        }
        if (!quitting) {
            quitting = true;
            // Queued, so quit runs after endShift has returned and released the engine and the
            // board source.
            QObject::connect(&window, &StationWindow::shiftEnded, &app, &QCoreApplication::quit,
                             Qt::QueuedConnection);
        }
        window.stopNow();
    };
#ifdef SIGHUP
    // SIGHUP exists only where the platform defines it; elsewhere only interrupt and terminate end
    // the shift.
    signalpipe::watch({SIGINT, SIGTERM, SIGHUP}, endAndQuit);
#else
    signalpipe::watch({SIGINT, SIGTERM}, endAndQuit);
#endif
    return app.exec();
}
