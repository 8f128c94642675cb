// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include "platform/platform.h"

// The machine's serial ports as a device map; ttyACM<n> is "\Device\USBSER00<n>".
class LinuxDeviceMap {
public:
    LinuxDeviceMap();
    ~LinuxDeviceMap();
    int count();
    DeviceMapValue value(int index);
    void watch(std::function<void(const DeviceEvent&)> handler);

private:
    struct Watch;
    Watch* watcher = nullptr;
};
