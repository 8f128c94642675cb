// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>

#include "fakeplatform.h"
#include "messageboxwatcher.h"
#include "simprocess.h"
#include "windowprobe.h"

namespace mcutest {

// Fake platform with a real high-resolution counter, so the 130 us pauses take real time.
class RealCounterPlatform : public FakePlatform {
public:
    RealCounterPlatform() { clock.start(); }
    int64_t counterNow() override { return clock.nsecsElapsed(); }

private:
    QElapsedTimer clock;
};

// One window talking to one simulated device, in a fresh working directory.
class SimRig {
public:
    TempWorkDir dir;
    SimProcess sim;
    RealCounterPlatform platform;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowProbe> probe;
    MessageBoxWatcher boxes;

    // Starts kvsim with `args`, builds the window and runs the first port scan.
    bool start(const QStringList& args) {
        if (!sim.start(args)) {
            qWarning("%s", qPrintable(sim.errorString()));
            return false;
        }
        platform.realSleep = true;
        platform.addPort(QStringLiteral("\\Device\\USBSER000"), sim.portPath());
        window = std::make_unique<MainWindow>(nullptr, &platform);
        probe = std::make_unique<WindowProbe>(window.get());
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

    // Once the device has received the nth frame of `opcode` (the one a --drop
    // rule leaves unanswered), the remaining polls of the wait sleep virtually.
    void fastForwardAfter(char opcode, int nth) {
        auto* watch = new QTimer(window.get());
        QObject::connect(watch, &QTimer::timeout, [this, watch, opcode, nth] {
            if (framesOf(opcode).size() >= nth) {
                platform.realSleep = false;
                watch->stop();
            }
        });
        watch->start(20);
    }

    // The device's on-chip flash as it is now.
    QByteArray mcuFlash() { return sim.requestDump() ? sim.mcuFlash() : QByteArray(); }
};

}  // namespace mcutest
