// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/durablefile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {
// Makes folder and file changes survive a power cut: each change flushes the file, then the parent
// folder's entries. Folder flushing does nothing on Windows. writeFileDurably writes PATH.new,
// syncs it, and renames it over PATH, so PATH holds either the old or the new contents. FileLock
// takes an exclusive whole-file lock shared across processes. It holds the lock on a descriptor or
// handle that stays open until unlock().
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray nativeName(const QString& path) {
    return path.toLocal8Bit();
}

// Only '/' is looked for: "a/b/c" gives "a/b", a name with no slash gives ".", and "/x" gives "/".
QString parentOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// A folder's entries (files made, renamed or removed in it) to the disk.
bool syncFolder(const QString& path, QString* error) {
#ifdef _WIN32
    Q_UNUSED(path);
    Q_UNUSED(error);
    return true;  // NTFS journals its folder entries; MoveFileEx below writes through
#else
    // O_DIRECTORY makes the open fail on anything that is not a folder; fsync on the folder's
    // descriptor commits its entries.
    const int fd = ::open(nativeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot open the folder %1: %2").arg(path, systemError());
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced) {
        *error = QStringLiteral("cannot flush the folder %1: %2").arg(path, systemError());
    }
    ::close(fd);
    return synced;
#endif
}

// Loops because one write may take fewer bytes than asked. A zero or negative result ends it with
// false, except an interrupted POSIX call, which is retried.
bool writeAll(int fd, const QByteArray& data) {
    qint64 done = 0;
    while (done < data.size()) {
#ifdef _WIN32
        const int n = ::_write(fd, data.constData() + done, unsigned(data.size() - done));
#else
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
#endif
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}
}  // namespace

bool makeFolderDurably(const QString& path, QString* error) {
#ifdef _WIN32
    const int made = ::_mkdir(nativeName(path).constData());
#else
    const int made = ::mkdir(nativeName(path).constData(), 0755);
#endif
    if (made != 0) {
        // Any existing entry of that name counts as success, and the parent is not synced again.
        if (errno == EEXIST) {
            return true;
        }
        *error = QStringLiteral("cannot make the folder %1: %2").arg(path, systemError());
        return false;
    }
    // The parent is synced, not the new folder, because the new folder's entry lives in the
    // parent.
    return syncFolder(parentOf(path), error);
}

bool writeFileDurably(const QString& path, const QByteArray& data, QString* error) {
    // The temporary sits in the same folder so that the rename stays on one file system; a
    // PATH.new left from an earlier run is truncated.
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray name = nativeName(temporary);
#ifdef _WIN32
    const int fd = ::_open(name.constData(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
    if (fd < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(temporary, systemError());
        return false;
    }
#ifdef _WIN32
    const bool written = writeAll(fd, data) && ::_commit(fd) == 0;
    ::_close(fd);
    const bool renamed =
        written && MoveFileExA(name.constData(), nativeName(path).constData(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    // The data must reach the disk before the rename, or a power cut could leave PATH naming an
    // unflushed file.
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    ::close(fd);
    const bool renamed = written && ::rename(name.constData(), nativeName(path).constData()) == 0;
#endif
    // A failed write or rename leaves PATH untouched; the .new file stays behind.
    if (!renamed) {
#ifdef _WIN32
        *error = QStringLiteral("cannot write %1: Windows error %2").arg(path).arg(GetLastError());
#else
        *error = QStringLiteral("cannot write %1: %2").arg(path, systemError());
#endif
        return false;
    }
    // Syncing the folder makes the rename itself durable.
    return syncFolder(parentOf(path), error);
}

bool removeFileDurably(const QString& path, QString* error) {
#ifdef _WIN32
    const int removed = ::_unlink(nativeName(path).constData());
#else
    const int removed = ::unlink(nativeName(path).constData());
#endif
    if (removed != 0) {
        // A file already missing counts as success; nothing changed, so no folder sync is made.
        if (errno == ENOENT) {
            return true;
        }
        *error = QStringLiteral("cannot remove %1: %2").arg(path, systemError());
        return false;
    }
    return syncFolder(parentOf(path), error);
}

bool removeEmptyFolder(const QString& path) {
#ifdef _WIN32
    // Fails on a non-empty folder; no sync follows a removal.
    return ::_rmdir(nativeName(path).constData()) == 0;
#else
    return ::rmdir(nativeName(path).constData()) == 0;
#endif
}

FileLock::~FileLock() {
    unlock();
}

bool FileLock::lock(const QString& path, QString* error) {
    // Any lock this object holds is released first, so a second lock() replaces it rather than
    // adding to it.
    unlock();
#ifdef _WIN32
    handle_ = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                          GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        *error = QStringLiteral("cannot open %1: Windows error %2").arg(path).arg(GetLastError());
        return false;
    }
    OVERLAPPED at = {};
    // The lock covers the widest range from offset 0, and the call blocks until it is granted.
    if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
        *error = QStringLiteral("cannot lock %1: Windows error %2").arg(path).arg(GetLastError());
        unlock();
        return false;
    }
#else
    fd_ = ::open(nativeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, systemError());
        return false;
    }
    int rc;
    do {
        // flock blocks until the lock is free; a signal that interrupts the wait just restarts it.
        rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *error = QStringLiteral("cannot lock %1: %2").arg(path, systemError());
        unlock();
        return false;
    }
#endif
    return true;
}

void FileLock::unlock() {
#ifdef _WIN32
    if (handle_) {
        OVERLAPPED at = {};
        UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &at);
        CloseHandle(handle_);
        handle_ = nullptr;
    }
#else
    if (fd_ >= 0) {
        ::close(fd_);  // drops the lock
        fd_ = -1;
    }
#endif
}
