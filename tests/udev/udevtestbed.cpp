// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// glib names a struct member "signals", Qt a macro: glib comes first.
#include <gio/gio.h>
#include <umockdev.h>
#include <unistd.h>

#include "udevtestbed.h"

#include <QDir>
#include <QFile>

namespace {
const QString kHub = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1");
}  // namespace

QString UsbSerialDevice::usbPath() const {
    return kHub + QStringLiteral("/1-%1").arg(hubPort);
}

QString UsbSerialDevice::interfacePath() const {
    return usbPath() + QStringLiteral("/1-%1:1.0").arg(hubPort);
}

QString UsbSerialDevice::ttyPath() const {
    return interfacePath() + QStringLiteral("/tty/") + tty;
}

QString UsbSerialDevice::description() const {
    const QString sysPrefix = QStringLiteral("/sys");
    auto strip = [&](const QString& path) { return path.mid(sysPrefix.size()); };
    // The properties udev's usb_id gives a USB tty, which QSerialPortInfo reads.
    return QStringLiteral(
               "P: %1\nN: bus/usb/001/%2\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
               "E: DRIVER=usb\nA: idVendor=%3\nA: idProduct=%4\nA: serial=%5\n"
               "A: manufacturer=KV Zazo\nA: product=USB serial\n\n"
               "P: %6\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=%7\n"
               "A: bInterfaceNumber=00\nA: bInterfaceClass=02\n\n"
               "P: %8\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/%9\nE: ID_BUS=usb\n"
               "E: ID_VENDOR_ID=%3\nE: ID_MODEL_ID=%4\nE: ID_SERIAL_SHORT=%5\n"
               "E: ID_VENDOR=KV_Zazo\nE: ID_MODEL=USB_serial\nE: ID_USB_DRIVER=%7\n"
               "E: ID_USB_INTERFACE_NUM=00\n")
        .arg(strip(usbPath()))
        .arg(hubPort + 1, 3, 10, QLatin1Char('0'))
        .arg(vendorId, productId, serial, strip(interfacePath()), driver, strip(ttyPath()), tty);
}

UsbSerialDevice boardDevice() {
    UsbSerialDevice board;
    board.tty = QStringLiteral("ttyACM0");
    board.driver = QStringLiteral("cdc_acm");
    board.vendorId = QStringLiteral("1fc9");
    board.productId = QStringLiteral("0083");
    board.serial = QStringLiteral("KV340B0001");
    board.hubPort = 1;
    return board;
}

UdevTestbed::UdevTestbed() {
    // The testbed's socket thread makes its first GTask while this thread sets UMOCKDEV_DIR;
    // GTask's class set up there reads the locale's environment (gettext), and getenv beside
    // setenv may crash. Set up here first, the thread has nothing left to read.
    g_type_class_unref(g_type_class_ref(G_TYPE_TASK));
    testbed_ = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = QString::fromLocal8Bit(root);
    g_free(root);
    QDir(root_).mkpath(QStringLiteral("dev"));
}

UdevTestbed::~UdevTestbed() {
    g_object_unref(testbed_);
}

bool UdevTestbed::isMocked() const {
    // Under the preload, /sys is the testbed's: an empty one before anything is plugged.
    return umockdev_in_mock_environment() && !QDir(QStringLiteral("/sys/devices/system")).exists();
}

QString UdevTestbed::nodePath(const QString& tty) const {
    return root_ + QStringLiteral("/dev/") + tty;
}

bool UdevTestbed::plug(const UsbSerialDevice& device, const QString& terminal) {
    const QString node = nodePath(device.tty);
    QFile::remove(node);
    if (!QFile::link(terminal, node)) {
        error_ = QStringLiteral("cannot link %1 to %2").arg(node, terminal);
        return false;
    }
    GError* error = nullptr;
    // Each record is added with its "add" uevent.
    if (!umockdev_testbed_add_from_string(testbed_, device.description().toUtf8().constData(),
                                          &error)) {
        error_ = QString::fromUtf8(error->message);
        g_error_free(error);
        return false;
    }
    return true;
}

void UdevTestbed::unplug(const UsbSerialDevice& device) {
    QFile::remove(nodePath(device.tty));
    const QStringList paths{device.ttyPath(), device.interfacePath(), device.usbPath()};
    for (const QString& path : paths) {
        umockdev_testbed_uevent(testbed_, path.toUtf8().constData(), "remove");
    }
    for (const QString& path : paths) {
        umockdev_testbed_remove_device(testbed_, path.toUtf8().constData());
    }
}
