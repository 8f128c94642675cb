// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <functional>

#include "platform/platform.h"

// Platform for tests: sleeps return at once on a virtual clock, map and events injected.
class FakePlatform : public Platform {
public:
    bool realSleep = false;  // true: sleep for real (end-to-end runs against the simulator)
    int64_t sleptMs = 0;     // total asked for
    int sleepCalls = 0;
    int64_t virtualNs = 0;         // the counter, advanced by sleeps and by each reading
    int64_t counterStepNs = 1000;  // advance per counter reading
    LocalTime time;
    int winVersion = 0xC0;
    bool mapOpens = true;
    QList<DeviceMapValue> map;
    // Runs in every sleep: a device that acts while the tool sleeps, in step with it.
    std::function<void()> duringSleep;
    bool hungUp = false;  // every port's terminal has hung up
    int hangUpChecks = 0;

    void sleepMs(int ms) override;
    int64_t counterFrequency() override { return 1000000000; }
    int64_t counterNow() override;
    LocalTime localTime() override { return time; }
    int windowsVersion() override { return winVersion; }
    int deviceMapCount() override { return map.size(); }
    bool deviceMapOpen() override { return mapOpens; }
    DeviceMapValue deviceMapValue(int index) override;
    void watchDevices(std::function<void(const DeviceEvent&)> h) override {
        handler = std::move(h);
    }
    bool portHungUp(intptr_t) override {
        ++hangUpChecks;
        return hungUp;
    }

    // Adds a port value whose data is the UTF-16 port name with its terminator.
    void addPort(const QString& valueName, const QString& port);
    // Feeds an event to the window's handler as the OS would.
    void inject(DeviceEvent::Kind kind, const QString& port = QString(), bool isPort = true);

private:
    std::function<void(const DeviceEvent&)> handler;
};
