// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>
#include <stdio.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "processes.h"
#include "ptydevice.h"
#include "simprocess.h"
#include "stationrecords.h"

// kvzazo-cli station as the tests run it (KVZAZO_CLI_PATH): the end after Ctrl-C, at most.
constexpr int kStationEndMs = 30000;

// A station in a folder of its own: slots are links in `slots/`, boards are kvsims.
class Station {
public:
    QTemporaryDir dir;
    QProcess process;
    QByteArray out;
    std::unique_ptr<PtyDevice> terminal;  // stdout, when the station draws its table

    explicit Station(const QString& folder = QString()) : home(folder) {
        QDir(path()).mkpath(QStringLiteral("slots"));
    }
    ~Station() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QString home;     // set: this folder instead of its own (a station started again there)
    int columns = 0;  // set: the table's terminal is this wide
    QString path() const { return home.isEmpty() ? dir.path() : home; }
    QString file(const QString& name) const { return QDir(path()).filePath(name); }
    QString slot(int n) const { return file(QStringLiteral("slots/slot%1").arg(n)); }
    QString results() const { return file(QStringLiteral("boards.jsonl")); }
    bool plug(int n, const SimProcess& sim) const { return QFile::link(sim.portPath(), slot(n)); }
    bool unplug(int n) const { return QFile::remove(slot(n)); }
    // The slot's link made anew, leading to `sim`, in one step: no scan sees the slot empty.
    bool replug(int n, const SimProcess& sim) const {
        const QString fresh = file(QStringLiteral("slots/fresh"));
        return QFile::link(sim.portPath(), fresh) &&
               ::rename(QFile::encodeName(fresh).constData(),
                        QFile::encodeName(slot(n)).constData()) == 0;
    }
    // Reads the station's output until `word` comes; false when it does not within `ms`.
    bool awaitOutput(const QByteArray& word, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!(out += process.readAllStandardOutput()).contains(word)) {
            if (clock.hasExpired(ms) || !process.waitForReadyRead(int(ms - clock.elapsed()))) {
                return (out += process.readAllStandardOutput()).contains(word);
            }
        }
        return true;
    }
    // `mode`: "json", "lines" (stdout a pipe) or "table" (stdout a terminal).
    void start(const QStringList& steps, const QStringList& extra = {},
               const QString& mode = QStringLiteral("json")) {
        process.setWorkingDirectory(path());
        if (mode == QLatin1String("table")) {
            terminal = std::make_unique<PtyDevice>();
            if (columns > 0) {
                terminal->setColumns(columns);
            }
            process.setStandardOutputFile(terminal->path);
        }
        process.start(QStringLiteral(KVZAZO_CLI_PATH),
                      QStringList{"station", "--results", results(), "--log-dir", "logs", "--watch",
                                  file(QStringLiteral("slots/slot*"))} +
                          (mode == QLatin1String("json") ? QStringList{"--json"} : QStringList()) +
                          extra + steps);
    }
    // What reached stdout so far.
    const QByteArray& output() {
        out += terminal ? terminal->received() : process.readAllStandardOutput();
        return out;
    }
    // The table as last drawn (each drawing starts by clearing the last).
    QByteArray table() {
        const QByteArray& all = output();
        return all.mid(all.lastIndexOf("\x1b[J"));
    }
    int recordCount() const { return records(results()).size(); }
    // Ctrl-C, then the end: the exit code, -1 when it did not end.
    int stop() {
        ::kill(pid_t(process.processId()), SIGINT);
        if (!process.waitForFinished(kStationEndMs)) {
            return -1;
        }
        out += process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};
