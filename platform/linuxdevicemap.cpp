// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/linuxdevicemap.h"

// Placeholder until the port discovery lands: an empty map, no events.
struct LinuxDeviceMap::Watch {};

LinuxDeviceMap::LinuxDeviceMap() = default;
LinuxDeviceMap::~LinuxDeviceMap() {
    delete watcher;
}
int LinuxDeviceMap::count() {
    return 0;
}
DeviceMapValue LinuxDeviceMap::value(int) {
    return {};
}
void LinuxDeviceMap::watch(std::function<void(const DeviceEvent&)>) {}
