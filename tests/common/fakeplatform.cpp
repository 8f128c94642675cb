// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "fakeplatform.h"

#include <QThread>

// The virtual counter advances by the sleep in nanoseconds, so a 5 ms sleep adds 5 000 000.
// duringSleep runs after that, so the simulated device sees the new time. realSleep also blocks.
void FakePlatform::sleepMs(int ms) {
    ++sleepCalls;
    sleptMs += ms;
    virtualNs += int64_t(ms) * 1000000;
    if (duringSleep) {
        duringSleep();
    }
    if (realSleep) {
        QThread::msleep(ulong(ms));
    }
}

int64_t FakePlatform::counterNow() {
    // Each reading advances the clock, so two readings in a row differ by counterStepNs (1000 ns
    // by default) and are never equal.
    virtualNs += counterStepNs;
    return virtualNs;
}

DeviceMapValue FakePlatform::deviceMapValue(int index) {
    if (index < 0 || index >= map.size()) {
        return {};
    }
    return map.at(index);
}

void FakePlatform::addPort(const QString& valueName, const QString& port) {
    DeviceMapValue v;
    v.ok = true;
    for (QChar c : valueName) {
        v.name.append(c.unicode());
    }
    for (QChar c : port) {
        // Each UTF-16 unit is stored low byte first, and two zero bytes end the name. For example,
        // "COM3" becomes 10 bytes.
        v.data.append(char(c.unicode() & 0xFF));
        v.data.append(char(c.unicode() >> 8));
    }
    v.data.append(2, '\0');
    map.append(v);
}

void FakePlatform::inject(DeviceEvent::Kind kind, const QString& port, bool isPort) {
    // With no handler registered through watchDevices, the event is dropped.
    if (!handler) {
        return;
    }
    DeviceEvent e;
    e.kind = kind;
    e.isPort = isPort;
    e.portName = port;
    handler(e);
}
