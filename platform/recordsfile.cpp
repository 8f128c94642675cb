// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/recordsfile.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

// Checks run in order and the first failure is returned. The path must name a regular file, then
// its disk must have free space. On Linux a path that stat cannot reach reports the system's error
// text instead.
QString recordsFileProblem(const QString& path) {
#ifdef _WIN32
    const QFileInfo info(path);
    if (!info.isFile()) {
        return QStringLiteral("%1 is not a regular file").arg(path);
    }
    ULARGE_INTEGER free{};
    const std::wstring folder = info.absolutePath().toStdWString();
    // Only a query that succeeds and finds zero free bytes counts; a failed query reports no
    // problem.
    if (GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr) && free.QuadPart == 0) {
        return QStringLiteral("no space left on the disk of %1").arg(path);
    }
#else
    const QByteArray name = path.toLocal8Bit();
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
        return QStringLiteral("%1 is not a regular file").arg(path);
    }
    struct statvfs fs {};
    // f_bavail counts the blocks left to unprivileged writers; a statvfs that fails is passed
    // over, not reported.
    if (::statvfs(name.constData(), &fs) == 0 && fs.f_bavail == 0) {
        return QStringLiteral("no space left on the disk of %1").arg(path);
    }
#endif
    return QString();
}

QByteArray fileIdentity(const QString& path) {
#ifdef _WIN32
    // No inode to compare: only whether a file is there.
    return QFileInfo(path).isFile() ? QByteArray("file") : QByteArray();
#else
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) {
        return QByteArray();
    }
    // Device and inode joined by a colon, such as "2049:131074". A file removed and created again
    // at the same path gives a different string as long as it got a different inode.
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
#endif
}
