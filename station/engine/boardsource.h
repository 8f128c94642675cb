// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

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
};

// Port paths matching a pattern such as /dev/serial/by-path/*usb-0:1.* (the pattern in the
// last part only): a path that appears is a plugged board, one that goes (or whose link now
// leads nowhere, or elsewhere) is unplugged. The folder is watched and scanned again often.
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
    QMap<QString, QString> present_;  // path -> what it leads to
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
