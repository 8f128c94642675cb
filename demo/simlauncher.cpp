// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "demo/simlauncher.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

namespace {
// start uses this budget twice: once for the process to start, then on a fresh deadline for its
// first line, so a start can take about 10 s.
constexpr int kStartTimeoutMs = 5000;  // until kvsim names its port
constexpr int kStopTimeoutMs = 5000;   // until kvsim exits after SIGTERM

// PR_SET_PDEATHSIG asks the kernel to send SIGTERM to the child when the thread that started it
// dies; it runs inside the child before exec.
void dieWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}
}  // namespace

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void SimLauncher::Child::setupChildProcess() {
    dieWithParent();
}
#endif

SimLauncher::SimLauncher() {
    // kvsim's standard error goes straight to the demo's, which leaves standard output for the
    // port line that start reads.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    process.setChildProcessModifier(dieWithParent);
#endif
}

SimLauncher::~SimLauncher() {
    stop();
}

QString SimLauncher::defaultProgram() {
#ifdef KVSIM_PATH
    const QString built = QStringLiteral(KVSIM_PATH);
    if (QFileInfo(built).isExecutable()) {
        return built;
    }
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kvsim"));
}

bool SimLauncher::start(const QString& program, const QStringList& args) {
    process.start(program, args);
    if (!process.waitForStarted(kStartTimeoutMs)) {
        error = program + QStringLiteral(": ") + process.errorString();
        return false;
    }
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!process.canReadLine() && process.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        // The timeout stays at least 1 ms, never 0 and never the -1 that waits without end.
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    if (!process.canReadLine()) {
        error = program + QStringLiteral(" named no port");
        // A kvsim that is still running but named no port is stopped, so a failed start leaves no
        // child behind.
        stop();
        return false;
    }
    port = QString::fromLocal8Bit(process.readLine()).trimmed();
    return true;
}

void SimLauncher::stop() {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(kStopTimeoutMs)) {
        // SIGKILL is sent only when SIGTERM brought no exit within 5 s; the second wait collects
        // the killed process.
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
    }
}
