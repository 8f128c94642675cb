// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Qt glue of the Windows platform: the Win32 layer (win32_*.cpp) turned into Platform.
#ifdef _WIN32
#include <QOperatingSystemVersion>
#include <QSysInfo>

#include "platform/platform.h"
#include "platform/win32_devicechange.h"
#include "platform/win32_devicemap.h"
#include "platform/win32_timing.h"
#include "platform/winversion.h"

namespace {
// Windows services: registry device map, Sleep, performance counter, local time.
class WindowsPlatform : public Platform {
public:
    void sleepMs(int ms) override { win32SleepMs(ms); }
    int64_t counterFrequency() override { return win32CounterFrequency(); }
    int64_t counterNow() override { return win32CounterNow(); }
    LocalTime localTime() override { return win32LocalTime(); }
    int windowsVersion() override {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // Deprecated since Qt 5.9, still the value the hot-plug handling keys on (0xC0).
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        const int version = int(QSysInfo::windowsVersion());
        QT_WARNING_POP
        return version;
#else
        const QOperatingSystemVersion os = QOperatingSystemVersion::current();
        return winVersionCode(os.majorVersion(), os.minorVersion());
#endif
    }
    // The key count: RegQueryInfoKeyW's value count. It equals QSettings(NativeFormat)
    // allKeys().count() on this key, which holds values and no subkeys.
    int deviceMapCount() override {
        return win32DeviceMapCount();
    }
    bool deviceMapOpen() override {
        return win32DeviceMapOpens();
    }
    DeviceMapValue deviceMapValue(int index) override {
        const Win32MapValue read = win32DeviceMapValue(index);
        DeviceMapValue value;
        value.ok = read.ok;
        value.name.reserve(int(read.name.size()));
        for (uint16_t unit : read.name) {
            value.name.append(unit);
        }
        value.data =
            QByteArray(reinterpret_cast<const char*>(read.data.data()), int(read.data.size()));
        return value;
    }
    // Nothing to start: WM_DEVICECHANGE reaches the window's nativeEvent.
    void watchDevices(std::function<void(const DeviceEvent&)>) override {}
    // A pulled USB serial device fails the port's reads with a resource error instead.
    bool portHungUp(intptr_t) override {
        return false;
    }
};
}  // namespace

Platform& systemPlatform() {
    static WindowsPlatform platform;
    return platform;
}

// Windows keeps the counter spin: its waitable timers are too coarse for 125 us.
Platform& precisePlatform() {
    return systemPlatform();
}

bool decodeDeviceChangeMessage(void* message, DeviceEvent* event) {
    Win32DeviceChange change;
    if (message == nullptr || !win32DecodeDeviceChangeMsg(message, &change)) {
        return false;
    }
    switch (change.kind) {
        case Win32DeviceChange::Arrival:
            event->kind = DeviceEvent::Arrival;
            break;
        case Win32DeviceChange::Removal:
            event->kind = DeviceEvent::Removal;
            break;
        case Win32DeviceChange::NodesChanged:
            event->kind = DeviceEvent::NodesChanged;
            break;
        case Win32DeviceChange::Other:
            event->kind = DeviceEvent::Other;
            break;
    }
    event->isPort = change.isPort;
    event->portName = QString::fromUtf16(change.portName.data(), int(change.portName.size()));
    return true;
}
#endif
