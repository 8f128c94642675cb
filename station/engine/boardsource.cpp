// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/boardsource.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

#ifndef Q_OS_WIN
#include "platform/udevports.h"
#else
// An empty but complete type lets the std::unique_ptr<UdevPorts> member be destroyed on Windows.
// No Windows code path ever creates one.
class UdevPorts {};  // no udev on Windows: --watch names the ports
#endif

namespace {
constexpr int kScanIntervalMs = 200;  // a missed folder event costs at most this
}  // namespace

WatchSource::WatchSource(const QString& pattern, QObject* parent) : BoardSource(parent) {
    const QFileInfo info(pattern);
    folder_ = info.path();
    pattern_ = info.fileName();
    poll_.setInterval(kScanIntervalMs);
    connect(&poll_, &QTimer::timeout, this, &WatchSource::scan);
}

WatchSource::~WatchSource() = default;

// An empty pattern means the path ended in a slash, and a wildcard before the last part cannot be
// watched. The first scan runs before start() returns, so ports already present are reported at
// once.
bool WatchSource::start(QString* error) {
    if (pattern_.isEmpty() || folder_.contains(QLatin1Char('*')) ||
        folder_.contains(QLatin1Char('?'))) {
        *error = QStringLiteral("--watch: the pattern goes in the last part of the path");
        return false;
    }
    watcher_ = std::make_unique<QFileSystemWatcher>();
    connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, this, &WatchSource::scan);
    scan();
    poll_.start();
    return true;
}

// present_ and aliases_ are kept. A later start() therefore reports only what changed in the
// meantime, not the ports that stayed.
void WatchSource::stop() {
    poll_.stop();
    watcher_.reset();
}

void WatchSource::scan() {
    // /dev/serial/by-path itself goes with the last port: watch it whenever it is there.
    if (watcher_ && watcher_->directories().isEmpty() && QFileInfo(folder_).isDir()) {
        // While the folder is absent nothing is watched and only the timer drives scans. Once it
        // appears, the next scan adds it.
        watcher_->addPath(folder_);
    }
    // A path whose identity does not exist (for example a link leading nowhere) is left out of
    // now. It then counts as gone below.
    QMap<QString, PathIdentity> now;
    const QDir dir(folder_);
    // Sorting by name makes "the first by name" deterministic when two paths reach one port.
    const QStringList names = dir.entryList(
        {pattern_}, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
        QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const PathIdentity id = pathIdentity(path);
        if (id.exists) {
            now.insert(path, id);
        }
    }
    // One path per port: the one already taken, else the first by name.
    QMap<QString, QString> owners;  // port -> path
    // First pass: a path whose identity is unchanged since the last scan keeps its port. An alias
    // that sorts earlier and appears later therefore cannot take the board away from it.
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (present_.value(it.key()) == it.value()) {
            owners.insert(it.value().portKey(), it.key());
        }
    }
    QMap<QString, QString> aliases;
    // Second pass, in name order: a port with no owner yet goes to this path, and any other path
    // to an owned port becomes an alias.
    for (auto it = now.begin(); it != now.end(); ++it) {
        const QString owner = owners.value(it.value().portKey());
        if (owner.isEmpty()) {
            owners.insert(it.value().portKey(), it.key());
        } else if (owner != it.key()) {
            aliases.insert(it.key(), owner);
        }
    }
    // Aliases are dropped from now, so they are never plugged. The warning is emitted only when an
    // alias is new or its owner changed, not on every 200 ms scan.
    for (auto it = aliases.begin(); it != aliases.end(); ++it) {
        now.remove(it.key());
        if (aliases_.value(it.key()) != it.value()) {
            emit warning(QStringLiteral("%1 and %2 lead to the same port: one board, taken "
                                        "through %2; %1 left alone")
                             .arg(it.key(), it.value()));
        }
    }
    aliases_ = aliases;
    const QMap<QString, PathIdentity> before = present_;
    // present_ is replaced before any signal is emitted.
    present_ = now;
    // Unplugs come before plugs. A path remade or now leading to another device therefore gives
    // unplugged and then plugged for the same slot.
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (now.value(it.key()) != it.value()) {
            emit unplugged(it.key());
        }
    }
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (before.value(it.key()) != it.value()) {
            // A path says nothing of the USB serial, VID or PID, so those stay empty.
            emit plugged(StationBoard{it.key(), QString(), QString(), QString()});
        }
    }
}

UdevSource::UdevSource(const QString& vid, const QString& pid, QObject* parent)
    : BoardSource(parent), vid_(vid.toLower()), pid_(pid.toLower()) {}

UdevSource::~UdevSource() = default;

#ifndef Q_OS_WIN
bool UdevSource::start(QString* error) {
    // A fresh UdevPorts is made on each start; stop() destroys it.
    ports_ = std::make_unique<UdevPorts>();
    // With no VID, any port driven by cdc_acm is wanted. With a VID, both VID and PID must match,
    // so an empty PID then matches only ports whose product ID is empty.
    const auto wanted = [this](const UsbPort& port) {
        return vid_.isEmpty() ? port.driver == QLatin1String("cdc_acm")
                              : port.vendorId == vid_ && port.productId == pid_;
    };
    const auto board = [](const UsbPort& port) {
        return StationBoard{port.node, port.serial, port.vendorId, port.productId};
    };
    // The change callback is set up before the initial listing, and the same filter and
    // StationBoard mapping serve both.
    const bool watching = ports_->watch(
        [this, wanted, board](bool added, const UsbPort& port) {
            if (!wanted(port)) {
                return;
            }
            if (added) {
                emit plugged(board(port));
            } else {
                emit unplugged(port.node);
            }
        },
        error);
    // On failure the watcher is released and `error` holds the message that watch() set.
    if (!watching) {
        ports_.reset();
        return false;
    }
    for (const UsbPort& port : ports_->list()) {
        if (wanted(port)) {
            emit plugged(board(port));
        }
    }
    return true;
}
#else
// Without udev this source cannot start; the message points to --watch instead.
bool UdevSource::start(QString* error) {
    *error = QStringLiteral("udev is Linux's: name the ports with --watch");
    return false;
}
#endif

// Dropping the UdevPorts ends the following. No unplugged is emitted for ports still present.
void UdevSource::stop() {
    ports_.reset();
}
