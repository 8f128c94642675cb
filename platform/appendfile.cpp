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
// Keeps a line file that only grows and is durable. open() scans back from the end in fixed chunks
// to find the bytes after the last newline. It then either ends that partial line with a newline
// or truncates it away. append() writes each line in one call and syncs before returning. On
// POSIX, a short write is cut back to the previous end so that the next line does not follow a
// fragment. interruptProcess sends SIGINT on POSIX and returns false on Windows.
constexpr int kScanChunk = 4096;  // bytes read at a time looking back for the last newline

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// True only when all `size` bytes were read at `offset`; a short read near the end of the file
// counts as failure.
bool readAt(int fd, qint64 offset, char* data, int size) {
#ifdef _WIN32
    return ::_lseeki64(fd, offset, SEEK_SET) == offset && ::_read(fd, data, unsigned(size)) == size;
#else
    return ::pread(fd, data, size_t(size), off_t(offset)) == size;
#endif
}

// Cuts the file to `size` bytes and flushes the change to the disk; both steps must succeed.
bool truncateTo(int fd, qint64 size) {
#ifdef _WIN32
    return ::_chsize_s(fd, size) == 0 && ::_commit(fd) == 0;
#else
    return ::ftruncate(fd, off_t(size)) == 0 && ::fsync(fd) == 0;
#endif
}

// The bytes after the last newline of the file open as `fd`, and where they start.
bool lastLine(int fd, qint64* start, QByteArray* tail) {
#ifdef _WIN32
    const qint64 size = ::_lseeki64(fd, 0, SEEK_END);
#else
    const qint64 size = ::lseek(fd, 0, SEEK_END);
#endif
    if (size < 0) {
        return false;
    }
    qint64 end = size;
    char chunk[kScanChunk];
    // Example: size 10000 with the last newline at byte 5000. The first read covers 5904..9999,
    // finds none, and end becomes 5904. The second covers 1808..5903 and finds the newline at
    // index 3192, so end is 1808+3192+1 = 5001 and the tail is 4999 bytes. With no newline at all,
    // end reaches 0 and the whole file is the tail.
    while (end > 0) {
        const int n = int(qMin<qint64>(end, kScanChunk));
        if (!readAt(fd, end - n, chunk, n)) {
            return false;
        }
        const int newline = QByteArray::fromRawData(chunk, n).lastIndexOf('\n');
        if (newline >= 0) {
            end = end - n + newline + 1;
            break;
        }
        end -= n;
    }
    *start = end;
    tail->resize(int(size - end));
    // An empty tail (empty file, or one ending in a newline) needs no read.
    return tail->isEmpty() || readAt(fd, end, tail->data(), tail->size());
}
}  // namespace

AppendFile::~AppendFile() {
    close();
}

bool AppendFile::open(const QString& path, QString* error, const WholeLine& whole,
                      QByteArray* dropped) {
    // Reopening releases any earlier descriptor first, so that descriptor is not kept open.
    close();
    const QByteArray name = path.toLocal8Bit();
    // Read as well: the last line is looked at (and mended) below.
#ifdef _WIN32
    fd_ =
        ::_open(name.constData(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    fd_ = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
    if (fd_ < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, systemError());
        return false;
    }
    path_ = path;
    // What follows a power cut mid-append starts on a line of its own.
    qint64 lineStart = 0;
    QByteArray tail;
    if (!lastLine(fd_, &lineStart, &tail)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, systemError());
        close();
        return false;
    }
    // Nothing after the last newline means the file already ends on a whole line.
    if (tail.isEmpty()) {
        return true;
    }
    // The newline goes through append(), so it is synced like any other line. With no callback, or
    // a false answer, the fragment is cut instead.
    if (whole && whole(tail)) {
        if (!append(QByteArrayLiteral("\n"), error)) {
            *error = QStringLiteral("cannot mend %1: %2").arg(path, *error);
            close();
            return false;
        }
        return true;
    }
    // Truncating at the partial line's start keeps every complete line before it.
    if (!truncateTo(fd_, lineStart)) {
        *error = QStringLiteral("cannot mend %1: %2").arg(path, systemError());
        close();
        return false;
    }
    if (dropped) {
        *dropped = tail;
    }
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
    // The end offset before the write, so that a short write can be cut back to it.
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
    // A short write reports the byte counts; any other failure reports the system's error text.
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
    // A closed file (fd_ -1) is left as it is, so the destructor and open() may both call this.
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
    // True only for a positive pid that kill() accepts. Zero or negative values, which would
    // address process groups, are refused.
    return pid > 0 && ::kill(pid_t(pid), SIGINT) == 0;
#endif
}
