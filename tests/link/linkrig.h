// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QStringList>
#include <memory>

#include "fakeplatform.h"
#include "messageboxwatcher.h"
#include "simprocess.h"
#include "windowprobe.h"

namespace linktest {

inline const QString kDeviceValue = QStringLiteral("\\Device\\USBSER000");

// Local time of the handshakes in these tests: 2026-03-15 10:20:30.456.
inline LocalTime fixedTime() {
    LocalTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 15;
    t.hour = 10;
    t.minute = 20;
    t.second = 30;
    t.milliseconds = 456;
    return t;
}

// The eight operation buttons as on/off letters, in the order of the control-state table:
// Open Comm, Update MCU, Check Mcu CRC, flash mode, Update Flash, Flash Info, Check Flash, Run.
inline QString buttonStates(WindowProbe& probe) {
    const Ui::MainWindow* ui = probe.ui();
    const QList<QAbstractButton*> buttons = {ui->pushButton_OpenCom,     ui->pushButton_UpdateMCU,
                                             ui->pushButton_CheckMCU,    ui->pushButton_flashMode,
                                             ui->pushButton_UpdateFlash, ui->pushButton_FlashInfo,
                                             ui->pushButton_CheckFlash,  ui->pushButton_RunApp};
    QString states;
    for (const QAbstractButton* b : buttons) {
        states += b->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    }
    return states;
}

// One window whose device map lists a simulated board, in a fresh working directory.
class LinkRig {
public:
    TempWorkDir dir;
    SimProcess sim;
    FakePlatform platform;
    MessageBoxWatcher boxes;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowProbe> probe;

    LinkRig() { platform.time = fixedTime(); }
    ~LinkRig() {
        probe.reset();
        window.reset();
    }

    // Starts kvsim with `args` and lists its terminal as the board's port (none: no board).
    bool startSim(const QStringList& args) {
        if (!sim.start(args)) {
            qWarning("%s", qPrintable(sim.errorString()));
            return false;
        }
        platform.addPort(kDeviceValue, sim.portPath());
        return true;
    }

    // Builds the window; replies from kvsim need the real sleep.
    void makeWindow(bool realSleep = true) {
        platform.realSleep = realSleep;
        window = std::make_unique<MainWindow>(nullptr, &platform);
        probe = std::make_unique<WindowProbe>(window.get());
    }

    // kvsim, the window and its first scan, which opens the port and identifies the board.
    bool startIdentified(const QStringList& args) {
        if (!startSim(args)) {
            return false;
        }
        makeWindow();
        probe->timerEvent();
        return probe->serial()->isOpen();
    }

    // Frames the device received with `opcode` in byte 0.
    QList<QByteArray> framesOf(char opcode) const {
        QList<QByteArray> out;
        for (const QByteArray& f : sim.frames()) {
            if (!f.isEmpty() && f[0] == opcode) {
                out << f;
            }
        }
        return out;
    }

    // Log lines written since the log was last cleared.
    QStringList log() const { return probe->log().isEmpty() ? QStringList() : probe->logLines(); }
    void clearLog() { probe->ui()->textEdit->clear(); }
};

}  // namespace linktest
