// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/udevports.h"

#include <libudev.h>

#include <QMap>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace {
// libudev returns null for a missing property or attribute; that reads here as an empty string, so
// callers test isEmpty() instead of null.
QString text(const char* value) {
    return value ? QString::fromLocal8Bit(value) : QString();
}

// A USB port's description, from the tty's properties (udev's usb_id) or else from its USB
// parents' attributes; an empty node when the tty is no USB port.
UsbPort describe(udev_device* tty) {
    UsbPort port;
    // Both parents are looked up from the tty. libudev ties parent devices to the child, so they
    // are not unreffed here.
    udev_device* interface =
        udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    const QString bus = text(udev_device_get_property_value(tty, "ID_BUS"));
    // A tty counts as USB when it has a usb_device parent or udev set ID_BUS=usb. Otherwise the
    // port comes back with an empty node, which every caller reads as "not a USB port".
    if (!usb && bus != QLatin1String("usb")) {
        return port;
    }
    // The udev property on the tty wins; only when it is empty is the sysfs attribute of the
    // parent read. For example, with no ID_VENDOR_ID the vendor comes from the usb_device's
    // idVendor.
    const auto pick = [](udev_device* dev, const char* property, udev_device* parent,
                         const char* attribute) {
        QString value = text(udev_device_get_property_value(dev, property));
        if (value.isEmpty() && parent) {
            value = text(udev_device_get_sysattr_value(parent, attribute));
        }
        return value;
    };
    port.node = text(udev_device_get_devnode(tty));
    port.sysPath = text(udev_device_get_syspath(tty));
    // Lowercased so an ID compares the same whichever of the two sources gave it.
    port.vendorId = pick(tty, "ID_VENDOR_ID", usb, "idVendor").toLower();
    port.productId = pick(tty, "ID_MODEL_ID", usb, "idProduct").toLower();
    port.serial = pick(tty, "ID_SERIAL_SHORT", usb, "serial");
    port.driver = text(udev_device_get_property_value(tty, "ID_USB_DRIVER"));
    // The interface's bound driver is the fallback when udev gave no ID_USB_DRIVER property.
    if (port.driver.isEmpty() && interface) {
        port.driver = text(udev_device_get_driver(interface));
    }
    return port;
}
}  // namespace

struct UdevPorts::Impl {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(bool, const UsbPort&)> handler;
    QMap<QString, UsbPort> known;  // by sysfs path: what a removal no longer carries

    ~Impl() {
        // The notifier goes first so it stops watching the monitor's descriptor before the monitor
        // that owns that descriptor is released.
        notifier.reset();
        if (monitor) {
            udev_monitor_unref(monitor);
        }
        if (context) {
            udev_unref(context);
        }
    }

    void readEvent() {
        // A wake with nothing to receive gives null and is ignored.
        udev_device* device = udev_monitor_receive_device(monitor);
        if (!device) {
            return;
        }
        const QString action = text(udev_device_get_action(device));
        const QString sysPath = text(udev_device_get_syspath(device));
        UsbPort port;
        bool added = false;
        if (action == QLatin1String("add")) {
            port = describe(device);
            // A tty that is not USB has an empty node, so it is neither remembered nor reported.
            added = !port.node.isEmpty();
            if (added) {
                known.insert(sysPath, port);
            }
        } else if (action == QLatin1String("remove")) {
            // Removal events are answered from the stored arrival description. A path never
            // recorded gives a default UsbPort with an empty node, and the check below then
            // reports nothing.
            port = known.take(sysPath);
        }
        // The device is released before the handler runs; port holds only QString copies of its
        // values.
        udev_device_unref(device);
        if (!port.node.isEmpty() && handler) {
            handler(added, port);
        }
    }
};

UdevPorts::UdevPorts() : impl_(std::make_unique<Impl>()) {}

UdevPorts::~UdevPorts() = default;

bool UdevPorts::watch(std::function<void(bool, const UsbPort&)> handler, QString* error) {
    Impl& d = *impl_;
    // The handler is replaced on every call, even when the monitor already runs; only the first
    // call that gets a monitor sets up udev.
    d.handler = std::move(handler);
    if (d.monitor) {
        return true;
    }
    if (!d.context) {
        d.context = udev_new();
    }
    if (d.context) {
        d.monitor = udev_monitor_new_from_netlink(d.context, "udev");
    }
    // The filter limits the monitor to tty devices, so other subsystems never wake the notifier.
    if (!d.monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(d.monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(d.monitor) < 0 || udev_monitor_get_fd(d.monitor) < 0) {
        *error = QStringLiteral("cannot follow udev's tty devices: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    d.notifier =
        std::make_unique<QSocketNotifier>(udev_monitor_get_fd(d.monitor), QSocketNotifier::Read);
    // The lambda holds this. The notifier belongs to impl_ and is destroyed with it, so it cannot
    // fire after this UdevPorts is gone.
    QObject::connect(d.notifier.get(), &QSocketNotifier::activated, [this] { impl_->readEvent(); });
    return true;
}

QVector<UsbPort> UdevPorts::list() {
    Impl& d = *impl_;
    QVector<UsbPort> ports;
    // The context is shared with watch() and made here only when watch() never ran.
    if (!d.context) {
        d.context = udev_new();
    }
    udev_enumerate* enumerate = d.context ? udev_enumerate_new(d.context) : nullptr;
    if (!enumerate) {
        return ports;
    }
    udev_enumerate_add_match_subsystem(enumerate, "tty");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        udev_device* device =
            udev_device_new_from_syspath(d.context, udev_list_entry_get_name(entry));
        if (!device) {
            continue;
        }
        const UsbPort port = describe(device);
        udev_device_unref(device);
        if (!port.node.isEmpty()) {
            // Listed ports are also recorded by sysfs path, so a port present before watching can
            // still be reported on removal.
            d.known.insert(port.sysPath, port);
            ports << port;
        }
    }
    udev_enumerate_unref(enumerate);
    return ports;
}
