// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Runs kvsim, the boot device simulator, for one test: it starts the program
// with a fresh temporary directory for its frame log, dumps and port path,
// and reads back what the device received and holds.
//
//     SimProcess sim;
//     QVERIFY2(sim.start({"--chip", "KV5120"}), qPrintable(sim.errorString()));
//     ... open sim.portPath() and talk to it ...
//     QVERIFY(sim.stop());                 // dumps are final now
//     QCOMPARE(sim.state().value("mcu_blocks"), QString("3"));
class SimProcess {
public:
#ifdef KVSIM_PATH
    explicit SimProcess(const QString& program = QStringLiteral(KVSIM_PATH));
#else
    explicit SimProcess(const QString& program);
#endif
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts kvsim with `args` (stopping a previous run first) and waits up to
    // 5 s for it to name its port. False on failure; see errorString().
    bool start(const QStringList& args = {});
    // SIGTERM, then waits for the exit; afterwards the dumps are final.
    // True when kvsim ended cleanly (also when it had already ended cleanly).
    bool stop();
    // Waits for kvsim to end by itself (--unplug-after); true on a clean end.
    bool waitForExit(int timeoutMs = 5000);
    bool isRunning() const;

    // The pseudo-terminal to open as the serial port, such as /dev/pts/5.
    QString portPath() const {
        return portPath_;
    }
    // The run's temporary directory, holding frames.log, kvsim.log and the dumps.
    QString directory() const;
    QString errorString() const {
        return error_;
    }
    // What kvsim wrote to stderr so far.
    QByteArray log() const;

    // Every frame the device received so far, in order.
    QList<QByteArray> frames() const;

    // Makes a running kvsim write its dumps now (SIGUSR1) and waits until
    // they are complete. False when kvsim is not running or did not dump.
    bool requestDump(int timeoutMs = 5000);
    // The last dumps: the whole on-chip flash, the used part of the external
    // flash, the device memory written by 'I' frames, and the state lines
    // (chip, boot_mode, addr_mode, frames, last_go, loader_words, ...).
    QByteArray mcuFlash() const;
    QByteArray extFlash() const;
    QByteArray memory() const;
    QMap<QString, QString> state() const;

private:
    QString path(const QString& name) const;
    QByteArray readFile(const QString& name) const;
    bool finishedCleanly() const;

    QString program_;
    QProcess process_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString portPath_;
    QString error_;
};
