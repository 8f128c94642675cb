// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPushButton>
#include <QSerialPort>
#include <QStringList>
#include <memory>

#include "app/mainwindow.h"
#include "fakeplatform.h"
#include "messageboxwatcher.h"
#include "simprocess.h"
#include "testdata.h"
#include "ui_mainwindow.h"
#include "windowprobe.h"

// The device map value that marks the board's port.
inline const QString kBoardPortValue = QStringLiteral("\\Device\\USBSER000");

// The rig's local time: 2026-03-15 10:20:30.456 (stamped "Timer:10:20:30").
LocalTime fixedTime();

// The eight operation buttons in the order of the control-state table: Open Comm,
// Update MCU, Check Mcu CRC, flash mode, Update Flash, Flash Info, Check Flash, Run.
QList<QPushButton*> operationButtons(const Ui::MainWindow* ui);

// How the rig's platform sleeps while an operation runs.
enum class Pace {
    Real,        // replies arrive as in real life (sets realSleep)
    Virtual,     // nothing will answer: budgets run in microseconds (clears realSleep)
    AfterDrop,   // real, but virtual from a dropped frame until the tool writes again
    WhenClosed,  // real while the link is open, virtual once it has closed
};

// The fake platform of a SimRig: sleeps that can follow a pace, an optional real
// counter, and a device map that can list the board's ports only while they exist.
class SimPlatform : public FakePlatform {
public:
    bool realCounter = false;         // true: the monotonic clock, so us waits take real time
    QStringList livePorts;            // non-empty: the map lists those of them that exist
    const SimProcess* sim = nullptr;  // whose frame log shows a dropped frame
    QSerialPort* port = nullptr;      // the window's port
    qint64 written = 0;               // bytes the window's port has written to `sim` so far

    SimPlatform();
    // Sets the time of day of the log stamps.
    void setClock(int hour, int minute, int second);
    // AfterDrop: from the `nth` frame of `op` on, until the tool writes again.
    void setPace(Pace pace, char op = 0, int nth = 0);

    void sleepMs(int ms) override;
    int64_t counterNow() override;
    int deviceMapCount() override;

private:
    bool sleepsForReal();

    Pace pace_ = Pace::Real;
    char dropOp_ = 0;
    int dropNth_ = 0;
    bool dropSeen_ = false;
    qint64 bytesAtDrop_ = 0;
    QElapsedTimer clock_;
};

// The real MainWindow against the simulator kvsim, in a working directory of its own.
//
//     SimRig rig;
//     QVERIFY(rig.startIdentified({"--chip", "KV340B"}));  // kvsim, window, first scan
//     rig.ui()->pushButton_UpdateMCU->click();
//     QCOMPARE(rig.framesOf('N').size(), 1);
class SimRig {
public:
    TempWorkDir dir;  // first in, last out: the window writes config.ini here
    SimPlatform platform;
    SimProcess sim;
    MessageBoxWatcher boxes;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowProbe> probe;

#ifdef KVSIM_PATH
    SimRig() : SimRig(QStringLiteral(KVSIM_PATH)) {}
#endif
    explicit SimRig(const QString& kvsim);  // the simulator program
    ~SimRig();
    SimRig(const SimRig&) = delete;
    SimRig& operator=(const SimRig&) = delete;

    // Starts kvsim with `args` and lists its terminal as the board's port.
    bool startSim(const QStringList& args);
    // Builds the window; its first scan runs a second later. Replies need the real sleep.
    void makeWindow(bool realSleep = true);
    // Builds the window with its scan timer stopped: nothing opens until the test says so.
    void makeIdleWindow(bool realSleep = false);
    // kvsim, the window and its first scan, which opens the port and identifies the board.
    bool startIdentified(const QStringList& args);
    // Closes the window (which writes config.ini) and returns config.ini.
    QString closeAndReadSettings();

    Ui::MainWindow* ui() const {
        return probe->ui();
    }
    // The operation buttons as on/off letters, such as "11101111".
    QString buttonStates() const;
    // Frames the device received with `opcode` in byte 0.
    QList<QByteArray> framesOf(char opcode) const;
    // The device's on-chip flash as it is now.
    QByteArray mcuFlash();

    // Log lines since markLog(); the whole log without a mark or once the tool cleared it.
    QStringList log() const;
    void markLog();

    // Files in the working directory; the image setters also name the file in the window.
    bool writeFile(const QString& name, const QByteArray& bytes) const;
    bool writeFlashIni(const QByteArray& text) const;
    QString setMcuImage(const QString& name, const QByteArray& bytes);  // empty: not written
    QString setFlashImage(const QByteArray& bytes);                     // as image.bin

private:
    void closeWindow();
};
