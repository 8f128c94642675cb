// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/pathidentity.h"

#include <QFileInfo>

#ifndef _WIN32
#include <sys/stat.h>
#endif

// Records what a path is: lstat gives the entry itself and stat gives what it leads to. From
// these, portKey derives a key for the port behind the path. It prefers the device number, then
// the target's file system and inode, then the canonical path, so two links to one tty give the
// same key. Equality compares every field, so a link removed and made again differs even while its
// key stays the same.
QString PathIdentity::portKey() const {
    if (deviceNumber != 0) {
        return QStringLiteral("dev:%1").arg(deviceNumber);
    }
    if (targetInode != 0) {
        return QStringLiteral("file:%1:%2").arg(targetDevice).arg(targetInode);
    }
    return QStringLiteral("path:") + canonical;
}

bool PathIdentity::operator==(const PathIdentity& o) const {
    return exists == o.exists && entryDevice == o.entryDevice && entryInode == o.entryInode &&
           targetDevice == o.targetDevice && targetInode == o.targetInode &&
           deviceNumber == o.deviceNumber && canonical == o.canonical;
}

PathIdentity pathIdentity(const QString& path) {
    PathIdentity id;
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {  // a link that leads nowhere is no port
        return id;
    }
    id.exists = true;
    id.canonical = info.canonicalFilePath();
#ifndef _WIN32
    const QByteArray name = QFile::encodeName(path);
    struct stat entry {};
    struct stat target {};
    // lstat sees the link itself and stat follows it. On Windows, only exists and canonical are
    // filled in.
    if (::lstat(name.constData(), &entry) != 0 || ::stat(name.constData(), &target) != 0) {
        id.exists = false;  // gone between the two looks
        return id;
    }
    id.entryDevice = uint64_t(entry.st_dev);
    id.entryInode = uint64_t(entry.st_ino);
    id.targetDevice = uint64_t(target.st_dev);
    id.targetInode = uint64_t(target.st_ino);
    if (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)) {
        id.deviceNumber = uint64_t(target.st_rdev);
    }
#endif
    return id;
}
