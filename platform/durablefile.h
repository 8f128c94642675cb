// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// An exclusive lock shared by processes on one machine (flock; LockFileEx on Windows), held
// from lock() to unlock() or the end of the object. A process that dies drops its lock.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens or creates `path` and waits until the lock is ours; false with a message.
    bool lock(const QString& path, QString* error);
    void unlock();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Replaces `path` by `data` so that a power cut leaves the old or the new content, never a
// mix: a file beside it written and flushed to the disk, renamed over it, the folder flushed.
bool replaceFileDurably(const QString& path, const QByteArray& data, QString* error);
