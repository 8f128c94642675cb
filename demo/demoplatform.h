// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "platform/platform.h"

// The system's services, with a simulated board listed first in the serial device map.
class DemoPlatform : public Platform {
public:
    DemoPlatform(Platform& system, const QString& simulatedPort);

    void sleepMs(int ms) override { system.sleepMs(ms); }
    int64_t counterFrequency() override { return system.counterFrequency(); }
    int64_t counterNow() override { return system.counterNow(); }
    LocalTime localTime() override { return system.localTime(); }
    int windowsVersion() override { return system.windowsVersion(); }

    // The simulated board as "\Device\USBSER000", then the real ports, their USBSER numbers
    // moved up by one so that none of them claims the board's name.
    int deviceMapCount() override { return 1 + system.deviceMapCount(); }
    bool deviceMapOpen() override { return true; }
    DeviceMapValue deviceMapValue(int index) override;

    void watchDevices(std::function<void(const DeviceEvent&)> handler) override {
        system.watchDevices(std::move(handler));
    }
    bool portHungUp(intptr_t handle) override { return system.portHungUp(handle); }

private:
    Platform& system;
    QString simulatedPort;
};

// "\Device\USBSER<n>" becomes "\Device\USBSER<n+1>"; other values are returned as they are.
DeviceMapValue shiftUsbSerialValue(const DeviceMapValue& value);
