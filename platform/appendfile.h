// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// A file that only grows by whole lines, each on the disk before append() returns: one
// write() of the line on a file opened for appending, then fsync(). A power cut loses at
// most the line being written, never a line already appended.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Whether a last line found without its newline is whole (it stays, and gets its newline).
    using WholeLine = std::function<bool(const QByteArray& line)>;

    // Opens or creates `path`; false with a message when it cannot be written. A last line
    // without its newline (a power cut mid-append) is mended: kept with a newline when `whole`
    // says so, else cut off and handed back in `dropped`. No `whole`: every such line goes.
    bool open(const QString& path, QString* error, const WholeLine& whole = {},
              QByteArray* dropped = nullptr);
    bool isOpen() const { return fd_ >= 0; }
    // Appends `line` (ending in a newline) and flushes it to the disk.
    bool append(const QByteArray& line, QString* error);
    void close();

private:
    int fd_ = -1;
    QString path_;
};

// Sends the Ctrl-C of a terminal to process `pid` (SIGINT); false where there is none.
bool interruptProcess(qint64 pid);
