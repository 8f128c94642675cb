// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

#include "platform/localtime.h"

// One value of the serial device map, as the registry enumeration returns it.
struct DeviceMapValue {
    bool ok = false;         // false: the value could not be read
    QVector<uint16_t> name;  // value name, UTF-16 units as returned
    QByteArray data;         // value data bytes as returned (UTF-16 port name)
};

// A port change reported by the operating system.
struct DeviceEvent {
    enum Kind { Arrival, Removal, NodesChanged, Other };
    Kind kind = Other;
    bool isPort = false;  // header of type DBT_DEVTYP_PORT
    QString portName;
};

// Operating-system services the window uses; one implementation per OS, a fake for tests.
class Platform {
public:
    virtual ~Platform() = default;

    virtual void sleepMs(int ms) = 0;
    virtual int64_t counterFrequency() = 0;  // ticks per second
    virtual int64_t counterNow() = 0;
    // Waits `us` microseconds, never less, running no events. This spins on the counter, as
    // the window always has; a platform may sleep instead.
    virtual void pauseUs(int64_t us) {
        const int64_t frequency = counterFrequency();
        const int64_t target = counterNow() + (us * frequency) / 1000000;
        while (counterNow() < target) {
        }
    }
    virtual LocalTime localTime() = 0;
    virtual int windowsVersion() = 0;  // QSysInfo::WinVersion value; 0xC0 is Windows 10

    // Serial device map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM on Windows).
    virtual int deviceMapCount() = 0;
    virtual bool deviceMapOpen() = 0;  // false: "Cannot open regedit!"
    virtual DeviceMapValue deviceMapValue(int index) = 0;

    // Device-change events; the handler is called on the GUI thread.
    virtual void watchDevices(std::function<void(const DeviceEvent&)> handler) = 0;

    // Whether the open serial port `handle` (QSerialPort::handle()) has hung up, as a USB
    // tty does the moment its device is pulled, while its node may stay a while longer.
    virtual bool portHungUp(intptr_t handle) = 0;
};

// The implementation for the operating system the tool runs on.
Platform& systemPlatform();
// The same services with a microsecond pause that sleeps to its deadline where the system can,
// so that many boards at once do not each spin a core (kvzazo-cli and its workers).
Platform& precisePlatform();
