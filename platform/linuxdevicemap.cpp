// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/linuxdevicemap.h"

#include <libudev.h>

#include <QSerialPortInfo>
#include <QSocketNotifier>
#include <cstring>

#include "link/devicemapentry.h"

// Presents the machine's serial ports as a device map and turns udev tty events into DeviceEvents.
// count() takes a sorted snapshot of port names. value() reads from that snapshot, taking one
// first if none was taken, and encodes each entry by its linuxPortValueName. watch() starts one
// udev monitor on first use, read through a QSocketNotifier, and later calls only swap its
// handler.
DeviceEvent udevTtyEvent(const char* action, const char* sysname) {
    DeviceEvent event;
    // A missing action or name gives the default event, of kind Other, which readEvent drops.
    if (!action || !sysname) {
        return event;
    }
    if (std::strcmp(action, "add") == 0) {
        event.kind = DeviceEvent::Arrival;
    } else if (std::strcmp(action, "remove") == 0) {
        event.kind = DeviceEvent::Removal;
    } else {
        return event;
    }
    event.isPort = true;
    event.portName = QString::fromLocal8Bit(sysname);
    return event;
}

// A udev monitor on the tty subsystem, read when its socket turns readable.
struct LinuxDeviceMap::Watch {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(const DeviceEvent&)> handler;

    // The notifier goes first, so no read can fire on a monitor being released. The monitor is
    // released before its udev context.
    ~Watch() {
        notifier.reset();
        if (monitor) {
            udev_monitor_unref(monitor);
        }
        if (context) {
            udev_unref(context);
        }
    }

    bool start() {
        context = udev_new();
        if (!context) {
            return false;
        }
        monitor = udev_monitor_new_from_netlink(context, "udev");
        if (!monitor ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            // On any failure here, the partly built members are released by the destructor when
            // watch() discards the object.
            return false;
        }
        const int fd = udev_monitor_get_fd(monitor);
        if (fd < 0) {
            return false;
        }
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { readEvent(); });
        return true;
    }

    void readEvent() {
        // One device is received for each time the socket becomes readable.
        udev_device* device = udev_monitor_receive_device(monitor);
        if (!device) {
            return;
        }
        const DeviceEvent event =
            udevTtyEvent(udev_device_get_action(device), udev_device_get_sysname(device));
        // udevTtyEvent copies the name into a QString, so releasing the device afterwards leaves
        // the event intact.
        udev_device_unref(device);
        if (event.kind != DeviceEvent::Other && handler) {
            handler(event);
        }
    }
};

LinuxDeviceMap::LinuxDeviceMap() = default;
LinuxDeviceMap::~LinuxDeviceMap() = default;

int LinuxDeviceMap::count() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        names << info.portName();
    }
    // Each call replaces the snapshot, so indexes from an earlier count() may now name other
    // ports.
    ports = sortedPortNames(names);
    listed = true;
    return ports.size();
}

DeviceMapValue LinuxDeviceMap::value(int index) {
    if (!listed) {
        count();
    }
    if (index < 0 || index >= ports.size()) {
        return {};  // as a read past the last value
    }
    const QString& port = ports.at(index);
    return encodeDeviceMapValue(linuxPortValueName(port), port);
}

void LinuxDeviceMap::watch(std::function<void(const DeviceEvent&)> handler) {
    if (!handler) {
        // A null handler destroys the monitor; a later handler builds a new one.
        watcher.reset();
        return;
    }
    if (!watcher) {
        auto created = std::make_unique<Watch>();
        if (!created->start()) {
            return;  // no udev here: the map works without events
        }
        watcher = std::move(created);
    }
    watcher->handler = std::move(handler);
}
