// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs kvsim for the demo: started with its options, stopped with SIGTERM at the end.
class SimLauncher {
public:
    SimLauncher();
    ~SimLauncher();
    SimLauncher(const SimLauncher&) = delete;
    SimLauncher& operator=(const SimLauncher&) = delete;

    // The kvsim built with the demo, else the one beside the demo executable.
    static QString defaultProgram();

    // Starts the program and waits for the pseudo-terminal path it names on its first line.
    bool start(const QString& program, const QStringList& args);
    // SIGTERM, then waits for the exit.
    void stop();

    QString portPath() const { return port; }
    QString errorString() const { return error; }

private:
    // A child that is also sent SIGTERM when the demo dies without stopping it: set in
    // the child before exec, by an override in Qt 5 and a modifier function in Qt 6.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    class Child : public QProcess {
    protected:
        void setupChildProcess() override;
    };
    Child process;
#else
    QProcess process;
#endif
    QString port;
    QString error;
};
