// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/appendfile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}
}  // namespace

AppendFile::~AppendFile() {
    close();
}

bool AppendFile::open(const QString& path, QString* error) {
    close();
    const QByteArray name = path.toLocal8Bit();
#ifdef _WIN32
    fd_ = ::_open(name.constData(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
#else
    // Read as well: the last line is looked at (and mended) below.
    fd_ = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
    if (fd_ < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, systemError());
        return false;
    }
    path_ = path;
#ifndef _WIN32
    // A line cut short by a power cut goes, so that what follows starts on a line of its own.
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    off_t keep = size;
    char byte = 0;
    bool read = true;
    while (keep > 0 && (read = ::pread(fd_, &byte, 1, keep - 1) == 1) && byte != '\n') {
        --keep;
    }
    if (read && keep != size && ::ftruncate(fd_, keep) != 0) {
        *error = QStringLiteral("cannot mend %1: %2").arg(path, systemError());
        close();
        return false;
    }
#endif
    return true;
}

bool AppendFile::append(const QByteArray& line, QString* error) {
    if (fd_ < 0) {
        *error = QStringLiteral("the file is not open");
        return false;
    }
#ifdef _WIN32
    const int written = ::_write(fd_, line.constData(), unsigned(line.size()));
    const bool synced = written == line.size() && ::_commit(fd_) == 0;
#else
    const off_t before = ::lseek(fd_, 0, SEEK_END);
    ssize_t written;
    do {
        written = ::write(fd_, line.constData(), size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    const bool synced = written == line.size() && ::fsync(fd_) == 0;
    if (written >= 0 && written < line.size() && before >= 0) {
        const int ignored = ::ftruncate(fd_, before);  // no half line for the next to follow
        (void)ignored;
    }
#endif
    if (!synced) {
        *error = written >= 0 && written < line.size()
                     ? QStringLiteral("%1: the disk took %2 of %3 bytes")
                           .arg(path_)
                           .arg(written)
                           .arg(line.size())
                     : QStringLiteral("%1: %2").arg(path_, systemError());
        return false;
    }
    return true;
}

void AppendFile::close() {
    if (fd_ >= 0) {
#ifdef _WIN32
        ::_close(fd_);
#else
        ::close(fd_);
#endif
        fd_ = -1;
    }
}

bool interruptProcess(qint64 pid) {
#ifdef _WIN32
    Q_UNUSED(pid);
    return false;
#else
    return pid > 0 && ::kill(pid_t(pid), SIGINT) == 0;
#endif
}
