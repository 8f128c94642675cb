// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// Small files that survive a power cut as they were last written, or not at all: each call is
// on the disk, folder entries included, before it returns.

// Makes folder `path` when it is missing (its parent's entry flushed too).
bool makeFolderDurably(const QString& path, QString* error);
// Replaces file `path` with `data`: a file beside it is written and flushed, then renamed over.
bool writeFileDurably(const QString& path, const QByteArray& data, QString* error);
// Removes file `path` (true when it is already gone).
bool removeFileDurably(const QString& path, QString* error);
// Removes folder `path` if it is empty; false when it is not or cannot go.
bool removeEmptyFolder(const QString& path);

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
