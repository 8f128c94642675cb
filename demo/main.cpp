// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvzazo-demo: the tool's window with a simulated board listed as the board's port.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QSocketNotifier>
#include <cstdio>

#include "app/mainwindow.h"
#include "app/userdir.h"
#include "demo/demoplatform.h"
#include "demo/simlauncher.h"
#include "flash/loaderfile.h"

namespace {
// The board the demo simulates when it starts kvsim itself.
const QStringList kSimulatorArgs = {QStringLiteral("--chip"), QStringLiteral("KV5120"),
                                    QStringLiteral("--flash-size"), QStringLiteral("16777216")};
constexpr int kStartFailed = 1;

int quitPipe[2] = {-1, -1};  // SIGINT and SIGTERM end the event loop through it

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

// Lets SIGINT and SIGTERM close the window the normal way, so that kvsim is stopped too.
void quitOnSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quitPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QApplication::quit);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}
}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setApplicationNames();
    setDesktopIdentity();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The KV Zazo tool with a simulated board (kvsim) listed as \\Device\\USBSER000."));
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Attach to a kvsim already running on PATH."),
        QStringLiteral("PATH"));
    const QCommandLineOption simOption(QStringLiteral("kvsim"),
                                       QStringLiteral("The simulator program to start."),
                                       QStringLiteral("PROGRAM"), SimLauncher::defaultProgram());
    const QCommandLineOption userDirOption(
        kUserDirOption.mid(2),
        QStringLiteral("Keep config.ini and Flash.ini in the per-user folder, as kvzazo does."));
    parser.addOption(portOption);
    parser.addOption(simOption);
    parser.addOption(userDirOption);
    parser.process(app);
    if (parser.isSet(userDirOption)) {
        QString error;
        if (!enterUserDir(&error)) {
            std::fprintf(stderr, "kvzazo-demo: %s; using the current directory\n",
                         qPrintable(error));
        }
    }

    SimLauncher simulator;
    QString port = parser.value(portOption);
    if (port.isEmpty()) {
        if (!simulator.start(parser.value(simOption), kSimulatorArgs)) {
            std::fprintf(stderr, "kvzazo-demo: cannot start the simulator: %s\n",
                         qPrintable(simulator.errorString()));
            return kStartFailed;
        }
        port = simulator.portPath();
    }
    // The simulated board alone gets the placeholder loaders; the machine's real ports,
    // listed beside it, never do.
    qputenv(kSimLoadersVariable, QFile::encodeName(port));
    quitOnSignals(app);

    DemoPlatform platform(systemPlatform(), port);
    auto* window = new MainWindow(nullptr, &platform);
    window->show();
    const int code = app.exec();
    delete window;
    simulator.stop();
    return code;
}
