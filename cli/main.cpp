// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-cli: the window's operations from a script, on one board or several at once.
#include <QApplication>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#endif

#include "cli/boards.h"
#include "cli/clidriver.h"
#include "cli/dbcommand.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/report.h"
#include "cli/station.h"
#include "cli/terminal.h"

namespace {
// Qt's own notes and warnings ("QIODevice::write (QSerialPort): device not open" once a
// board is pulled, the environment's quirks) speak to developers, not to the tool's user:
// what went wrong reaches the user as the tool's own error lines. Only a fatal one is said.
void quietQtNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        writeStderr(QStringLiteral("kvzazo-cli: %1\n").arg(message).toLocal8Bit());
    }
}
}  // namespace

int main(int argc, char* argv[]) {
    // A reader that goes away (kvzazo-cli ... | head) must not end an update half-way.
    terminal::ignoreBrokenPipes();
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    if (args.value(0) == QLatin1String("station")) {
        return stationMain(argc, argv, args.mid(1));
    }
    if (args.value(0) == QLatin1String("db")) {
        return dbMain(args.mid(1));
    }
    if (args.value(0) == QLatin1String("report")) {
        return reportMain(argc, argv, args.mid(1));
    }
    QString error;
    const Options options = parseArguments(args, &error);
    if (options.help) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::puts(versionText().toLocal8Bit().constData());
        return kExitOk;
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "kvzazo-cli: %s\nTry 'kvzazo-cli --help' for more information.\n",
                     error.toLocal8Bit().constData());
        return kExitUsage;
    }
#ifdef Q_OS_UNIX
    if (options.worker) {
        // Ctrl-C reaches a worker through its parent only, and a worker ends with its parent.
        // The station may stop it before it has set up its handler: held until then.
        interrupt::hold();
        setpgid(0, 0);
#ifdef Q_OS_LINUX
        prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    }
#endif

    // The window is never shown, but a QApplication needs a platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qInstallMessageHandler(quietQtNotes);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    Output::Mode mode;
    mode.json = options.json || options.worker;
    mode.quiet = options.quiet;
    mode.multi = options.ports.size() > 1;
    mode.tty = terminal::stdoutIsTerminal();
    if (mode.tty) {
        mode.columns = terminal::columns();
    }
    Output out(mode);
    if (mode.tty) {
        terminal::watchColumns([&out](int columns) { out.setColumns(columns); });
    }
    if (!options.logFile.isEmpty() && !out.openLog(options.logFile, &error)) {
        std::fprintf(stderr, "kvzazo-cli: %s\n", error.toLocal8Bit().constData());
        return kExitUsage;
    }
    if (mode.multi) {
        return runBoards(options, out);
    }

    CliDriver driver(options, out);
    interrupt::install([&driver] { driver.stop(); });
    if (options.command == Command::Ports) {
        const BoardResult result = driver.listPorts();
        if (mode.json) {
            out.result(result);
        }
        return result.code;
    }
    const BoardResult result = driver.run();
    out.result(result);
    return result.code;
}
