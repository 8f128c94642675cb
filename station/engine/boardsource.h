// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "platform/pathidentity.h"

class QFileSystemWatcher;
class UdevPorts;

// A board as the port source sees it: its port path names the fixture slot.
struct StationBoard {
    QString slot;    // the port path
    QString serial;  // USB serial number; empty when unknown
    QString vid;     // four hex digits; empty when unknown
    QString pid;
};

// Where the station's boards come from: plugged and unplugged as their ports come and go.
class BoardSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Reports the ports already there, then follows them; false with a message when it cannot.
    virtual bool start(QString* error) = 0;
    virtual void stop() = 0;

signals:
    void plugged(const StationBoard& board);
    void unplugged(const QString& slot);
    // Something the operator should know of, such as a port reached by two paths.
    void warning(const QString& text);
};

// Port paths matching a pattern such as /dev/serial/by-path/*usb-0:1.* (the pattern in the
// last part only): a path that appears is a plugged board, one that goes (or whose link now
// leads nowhere, or elsewhere) is unplugged. A path made again between two scans, or leading
// to another device, is an unplug and a plug. Two paths to one port are one board: the later
// is left alone, with a warning. The folder is watched and scanned again often.
class WatchSource : public BoardSource {
    Q_OBJECT

public:
    explicit WatchSource(const QString& pattern, QObject* parent = nullptr);
    ~WatchSource() override;
    bool start(QString* error) override;
    void stop() override;

private:
    void scan();

    QString folder_;
    QString pattern_;
    QTimer poll_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    QMap<QString, PathIdentity> present_;  // path -> what it is
    QMap<QString, QString> aliases_;       // a path left alone -> the path of its port
};

// USB serial ports as udev reports them: every CDC-ACM port, or those of one USB ID.
class UdevSource : public BoardSource {
    Q_OBJECT

public:
    // `vid` and `pid` in hex; empty: every CDC-ACM port.
    UdevSource(const QString& vid, const QString& pid, QObject* parent = nullptr);
    ~UdevSource() override;
    bool start(QString* error) override;
    void stop() override;

private:
    QString vid_;
    QString pid_;
    std::unique_ptr<UdevPorts> ports_;
};
