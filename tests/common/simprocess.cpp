// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "simprocess.h"

#include <sys/types.h>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>

namespace {

constexpr int kStartTimeoutMs = 5000;  // until kvsim names its port
constexpr int kStopTimeoutMs = 5000;   // until kvsim exits after SIGTERM
constexpr int kDumpPollMs = 5;         // between two looks at state.txt

// File names inside the run's temporary directory; each start passes them to kvsim as full paths.
const char kFrameLog[] = "frames.log";
const char kStderrLog[] = "kvsim.log";
const char kPortFile[] = "port";

}  // namespace

// Nothing runs until start().
SimProcess::SimProcess(const QString& program) : program_(program) {}

// stop() runs before the members are destroyed, so kvsim has ended before its temporary directory
// is removed.
SimProcess::~SimProcess() {
    stop();
}

bool SimProcess::start(const QStringList& args) {
    // Stopping comes before error_ is cleared, so a previous run's stop failure does not linger as
    // this run's error.
    stop();
    error_.clear();
    portPath_.clear();
    // Replacing dir_ deletes the previous run's directory and logs unless KVSIM_KEEP turned
    // auto-removal off.
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        error_ = QStringLiteral("cannot create a temporary directory: ") + dir_->errorString();
        return false;
    }
    if (qEnvironmentVariableIsSet("KVSIM_KEEP")) {
        dir_->setAutoRemove(false);  // leave the logs for a look after a failure
    }
    // stderr goes to a file, so log() can read it even after kvsim has ended; stdout stays a pipe,
    // and its first line names the port.
    process_.setStandardErrorFile(path(kStderrLog));
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // The caller's args come first, and the three path options are appended after them.
    process_.start(program_, QStringList(args) << QStringLiteral("--frame-log") << path(kFrameLog)
                                               << QStringLiteral("--dump-dir") << directory()
                                               << QStringLiteral("--path-file") << path(kPortFile));
    if (!process_.waitForStarted(kStartTimeoutMs)) {
        error_ = program_ + QStringLiteral(": ") + process_.errorString();
        return false;
    }
    // A second 5 s budget, this time for the first stdout line.
    QDeadlineTimer deadline(kStartTimeoutMs);
    // One read can bring part of a line, so the loop goes on until a whole line is there, kvsim
    // has ended or the deadline has passed.
    while (!process_.canReadLine()) {
        if (process_.state() != QProcess::Running || deadline.hasExpired()) {
            break;
        }
        // The wait never drops below 1 ms, so it never becomes -1, which QProcess takes as no
        // timeout.
        process_.waitForReadyRead(qMax<qint64>(1, deadline.remainingTime()));
    }
    // One check covers both exit and timeout; kvsim's stderr is added to the error because it
    // usually says why.
    if (!process_.canReadLine()) {
        error_ = QStringLiteral("kvsim named no port: ") + QString::fromLocal8Bit(log());
        stop();
        return false;
    }
    portPath_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    // The named path must exist before a test opens it as a serial port.
    if (!QFileInfo::exists(portPath_)) {
        error_ = QStringLiteral("kvsim named a port that does not exist: ") + portPath_;
        stop();
        return false;
    }
    return true;
}

bool SimProcess::stop() {
    if (process_.state() == QProcess::NotRunning) {
        return finishedCleanly();
    }
    // If SIGTERM is not obeyed, kvsim is killed and false is returned, since its dumps cannot be
    // trusted as final.
    process_.terminate();  // SIGTERM: kvsim writes its dumps and exits
    if (!process_.waitForFinished(kStopTimeoutMs)) {
        error_ = QStringLiteral("kvsim did not stop on SIGTERM");
        process_.kill();
        process_.waitForFinished(kStopTimeoutMs);
        return false;
    }
    return finishedCleanly();
}

// A process that has already ended is not waited for; only how it ended is reported.
bool SimProcess::waitForExit(int timeoutMs) {
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs)) {
        return false;
    }
    return finishedCleanly();
}

bool SimProcess::isRunning() const {
    return process_.state() == QProcess::Running;
}

// A crash, or any nonzero exit code, counts as unclean.
bool SimProcess::finishedCleanly() const {
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

// Empty before the first start.
QString SimProcess::directory() const {
    return dir_ ? dir_->path() : QString();
}

QString SimProcess::path(const QString& name) const {
    return directory() + QLatin1Char('/') + name;
}

// Empty both before a start and when the file does not exist yet, for example before the first
// dump.
QByteArray SimProcess::readFile(const QString& name) const {
    if (!dir_) {
        return {};
    }
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

QByteArray SimProcess::log() const {
    return readFile(kStderrLog);
}

// Each complete line is one frame in hex. For example, "0a0b\n0c" keeps "0a0b\n", whose split
// gives "0a0b" and "", hence one frame of two bytes; text with no newline gives no frames.
QList<QByteArray> SimProcess::frames() const {
    QList<QByteArray> result;
    // The line kvsim may be writing right now has no newline yet: not a frame yet.
    const QByteArray text = readFile(kFrameLog);
    const QList<QByteArray> lines = text.left(text.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray& line : lines) {
        if (!line.isEmpty()) {
            result.append(QByteArray::fromHex(line));
        }
    }
    return result;
}

bool SimProcess::requestDump(int timeoutMs) {
    if (!isRunning()) {
        return false;
    }
    // state.txt is written last, through a rename, and counts the dumps.
    const int before = state().value(QStringLiteral("dump_seq")).toInt();
    ::kill(static_cast<pid_t>(process_.processId()), SIGUSR1);
    // Polls every 5 ms until the count rises. Because of the rename, each read sees either the old
    // state.txt or the new one whole.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (state().value(QStringLiteral("dump_seq")).toInt() > before) {
            return true;
        }
        QThread::msleep(kDumpPollMs);
    }
    // This is the only failure here that sets error_; a missing count reads as 0.
    error_ = QStringLiteral("kvsim did not dump within the time");
    return false;
}

QByteArray SimProcess::mcuFlash() const {
    return readFile(QStringLiteral("mcu_flash.bin"));
}

QByteArray SimProcess::extFlash() const {
    return readFile(QStringLiteral("ext_flash.bin"));
}

QByteArray SimProcess::memory() const {
    return readFile(QStringLiteral("memory.bin"));
}

// Lines without '=' or starting with it are skipped, and a repeated key keeps its last value.
QMap<QString, QString> SimProcess::state() const {
    QMap<QString, QString> result;
    const QList<QByteArray> lines = readFile(QStringLiteral("state.txt")).split('\n');
    for (const QByteArray& line : lines) {
        const int eq = line.indexOf('=');
        if (eq > 0) {
            result.insert(QString::fromLatin1(line.left(eq)),
                          QString::fromLatin1(line.mid(eq + 1)));
        }
    }
    return result;
}
