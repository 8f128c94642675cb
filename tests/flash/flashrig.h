// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QList>
#include <QSerialPort>
#include <QStringList>
#include <memory>

#include "app/mainwindow.h"
#include "fakeplatform.h"
#include "messageboxwatcher.h"
#include "simprocess.h"
#include "ui_mainwindow.h"
#include "windowprobe.h"

constexpr char kDevicePortValue[] = "\\Device\\USBSER000";

// A window on a fresh kvsim, in a working directory of its own.
struct FlashRig {
    TempWorkDir dir;  // first in, last out: the window writes config.ini here
    SimProcess sim;
    FakePlatform platform;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowProbe> probe;
    MessageBoxWatcher boxes;

    // Starts kvsim with `args`, then runs the window's port scan (open and identify)
    // with real sleeps. Empty on success, else what went wrong.
    QString start(const QStringList& args) {
        if (!sim.start(args)) {
            return sim.errorString();
        }
        platform.realSleep = true;
        platform.time.hour = 9;
        platform.time.minute = 5;
        platform.time.second = 3;
        platform.addPort(QString::fromLatin1(kDevicePortValue), sim.portPath());
        window = std::make_unique<MainWindow>(nullptr, &platform);
        probe = std::make_unique<WindowProbe>(window.get());
        probe->timerEvent();
        if (!probe->serial()->isOpen()) {
            return QStringLiteral("the port did not open");
        }
        return QString();
    }

    // A window with no device and no port open.
    void startWithoutDevice() {
        window = std::make_unique<MainWindow>(nullptr, &platform);
        probe = std::make_unique<WindowProbe>(window.get());
        probe->timer1()->stop();
    }

    Ui::MainWindow* ui() const { return probe->ui(); }

    void writeFile(const QString& name, const QByteArray& bytes) const {
        QFile file(dir.file(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(bytes);
        }
    }

    // Writes Flash.ini into the working directory.
    void writeFlashIni(const QByteArray& text) const {
        writeFile(QStringLiteral("Flash.ini"), text);
    }

    // Writes an image file and names it in the flash path field.
    void setImage(const QByteArray& bytes) {
        writeFile(QStringLiteral("image.bin"), bytes);
        ui()->lineEdit_Flash->setText(dir.file(QStringLiteral("image.bin")));
    }

    // Frames the device received with opcode `op`, once kvsim has stopped.
    QList<QByteArray> framesOf(char op) const {
        QList<QByteArray> out;
        for (const QByteArray& f : sim.frames()) {
            if (!f.isEmpty() && f[0] == op) {
                out << f;
            }
        }
        return out;
    }
};

// A deterministic image of `length` bytes.
inline QByteArray patternImage(int length, int salt = 0) {
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[i] = char((i * 7 + (i >> 8) * 13 + salt) & 0xFF);
    }
    return bytes;
}

inline uint32_t le32At(const QByteArray& f, int at) {
    return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 |
           uint32_t(uint8_t(f[at + 2])) << 16 | uint32_t(uint8_t(f[at + 3])) << 24;
}

inline int le16At(const QByteArray& f, int at) {
    return int(uint8_t(f[at])) | int(uint8_t(f[at + 1])) << 8;
}
