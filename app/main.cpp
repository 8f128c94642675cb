// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QApplication>

#include "app/mainwindow.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    auto* window = new MainWindow;
    window->show();
    const int code = app.exec();
    delete window;
    return code;
}
