// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>
#include <functional>
#include <memory>

#include "platform/platform.h"

// The event a udev action on a tty device stands for: "add" an arrival, "remove" a
// removal, anything else Other; the port name is the device's kernel name.
DeviceEvent udevTtyEvent(const char* action, const char* sysname);

// The machine's serial ports as a device map; ttyACM<n> is "\Device\USBSER<nnn>".
class LinuxDeviceMap {
public:
    LinuxDeviceMap();
    ~LinuxDeviceMap();
    // Takes a fresh list of the ports; the values are read from it.
    int count();
    DeviceMapValue value(int index);
    // Follows tty devices through a udev monitor; a null handler stops watching.
    void watch(std::function<void(const DeviceEvent&)> handler);

private:
    struct Watch;
    std::unique_ptr<Watch> watcher;
    QStringList ports;  // sorted port names of the last count()
    bool listed = false;
};
