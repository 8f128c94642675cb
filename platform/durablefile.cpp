// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/durablefile.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {
#ifdef _WIN32
QString systemError() {
    return QStringLiteral("Windows error %1").arg(GetLastError());
}
#else
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const QByteArray& data) {
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}
#endif
}  // namespace

FileLock::~FileLock() {
    unlock();
}

bool FileLock::lock(const QString& path, QString* error) {
    unlock();
#ifdef _WIN32
    handle_ = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                          GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        *error = QStringLiteral("cannot open %1: %2").arg(path, systemError());
        return false;
    }
    OVERLAPPED at = {};
    if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
        *error = QStringLiteral("cannot lock %1: %2").arg(path, systemError());
        unlock();
        return false;
    }
#else
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, systemError());
        return false;
    }
    int rc;
    do {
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

bool replaceFileDurably(const QString& path, const QByteArray& data, QString* error) {
    const QString temporary = path + QStringLiteral(".new");
#ifdef _WIN32
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(temporary.utf16()), GENERIC_WRITE, 0,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = h != INVALID_HANDLE_VALUE &&
                    WriteFile(h, data.constData(), DWORD(data.size()), &written, nullptr) &&
                    written == DWORD(data.size()) && FlushFileBuffers(h);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    if (!ok || !MoveFileExW(reinterpret_cast<const wchar_t*>(temporary.utf16()),
                            reinterpret_cast<const wchar_t*>(path.utf16()),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, systemError());
        return false;
    }
    return true;
#else
    const int fd =
        ::open(temporary.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(temporary, systemError());
        return false;
    }
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    QString why = written ? QString() : systemError();
    ::close(fd);
    if (!written ||
        ::rename(temporary.toLocal8Bit().constData(), path.toLocal8Bit().constData()) != 0) {
        *error =
            QStringLiteral("cannot write %1: %2").arg(path, why.isEmpty() ? systemError() : why);
        ::unlink(temporary.toLocal8Bit().constData());
        return false;
    }
    // The rename itself is on the disk once the folder is.
    const QString folder = QFileInfo(path).absolutePath();
    const int dir = ::open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) {
        ::close(dir);
    }
    if (!synced) {
        *error = QStringLiteral("cannot flush the folder %1: %2").arg(folder, systemError());
        return false;
    }
    return true;
#endif
}
