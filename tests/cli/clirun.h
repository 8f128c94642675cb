// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

// Running kvzazo-cli as a script would, and reading what it said.
namespace clirun {
constexpr int kRunMs = 60000;  // no command in the CLI tests takes nearly this long

struct CliRun {
    int code = -1;  // -1: did not end in time
    bool normalExit = false;
    QString out;
    QString err;
};

// `env` empty: the test's own environment.
inline CliRun runProgram(const QString& program, const QStringList& args, const QString& dir,
                         int timeoutMs = kRunMs,
                         const QProcessEnvironment& env = QProcessEnvironment()) {
    QProcess p;
    p.setWorkingDirectory(dir);
    if (!env.isEmpty()) {
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    CliRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.normalExit = p.exitStatus() == QProcess::NormalExit;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline CliRun runCli(const QStringList& args, const QString& dir, int timeoutMs = kRunMs) {
    return runProgram(QStringLiteral(KVZAZO_CLI_PATH), args, dir, timeoutMs);
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray shippedTable() {
    return readAll(QStringLiteral(KV_FLASH_INI));
}

// Every line of `text` parsed as one JSON object; an empty list when one does not parse.
inline QList<QJsonObject> jsonLines(const QString& text) {
    QList<QJsonObject> objects;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            qWarning("not a JSON object: %s", qPrintable(line));
            return {};
        }
        objects << doc.object();
    }
    return objects;
}

// Processes whose parent is `pid`.
inline QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (entry.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        if (text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong() == pid) {
            children << entry.toLongLong();
        }
    }
    return children;
}

// The worker among `pids` whose command line names `port`; 0 when none does.
inline qint64 workerFor(const QList<qint64>& pids, const QString& port) {
    for (qint64 pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().split('\0').contains(port.toUtf8())) {
            return pid;
        }
    }
    return 0;
}
}  // namespace clirun
