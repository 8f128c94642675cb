// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/mainwindow.h"
#include "app/userdir.h"

namespace {
// Starts the tool. --help and --version print fixed text and exit before any Qt object exists.
// Otherwise it sets the application names and desktop identity, lets --user-dir move the working
// directory to the per-user folder, and runs the window until the event loop ends.
const char kHelp[] =
    "Usage: kvzazo [--user-dir]\n"
    "Program KV340A, KV340B and KV5120 boards over their USB serial port.\n"
    "\n"
    "The window finds the board's port by itself (the first USB CDC-ACM port, ttyACM0),\n"
    "identifies the chip and offers the operations that suit it.\n"
    "\n"
    "Options:\n"
    "  --user-dir   keep config.ini and Flash.ini in the per-user folder\n"
    "               ($XDG_CONFIG_HOME/kvzazo, ~/.config/kvzazo), made on first start with\n"
    "               the installed Flash.ini; the desktop menu starts the tool this way\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "Qt's own options (-platform, -style ...) are accepted as well.\n"
    "\n"
    "Files: without --user-dir, config.ini (the two check boxes and the two image paths)\n"
    "and Flash.ini (the flash part table) are read from and written to the current\n"
    "directory. The installed sample table is /usr/share/kvzazo/Flash.ini.\n"
    "Without a window: kvzazo-cli.\n";
const char kVersion[] = "kvzazo " KVZAZO_VERSION "\n";

// Matches whole arguments only, from argv[1] on, so the program name never counts and "--help=x"
// does not match.
bool hasArgument(int argc, char* argv[], const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}
}  // namespace

int main(int argc, char* argv[]) {
    // Answered before the application object exists: they need no display.
    if (hasArgument(argc, argv, "--help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (hasArgument(argc, argv, "--version")) {
        std::fputs(kVersion, stdout);
        return 0;
    }
    QApplication app(argc, argv);
    setApplicationNames();
    setDesktopIdentity();
    // Read from Qt's list after QApplication has taken its own options. A folder that cannot be
    // entered is reported but is not fatal, and the files then come from the current directory.
    if (QCoreApplication::arguments().contains(kUserDirOption)) {
        QString error;
        if (!enterUserDir(&error)) {
            std::fprintf(stderr, "kvzazo: %s; using the current directory\n", qPrintable(error));
        }
    }
    auto* window = new MainWindow;
    window->show();
    const int code = app.exec();
    // Deleted after exec returns, so the destructor's config.ini write goes to whichever directory
    // is current by then.
    delete window;
    return code;
}
