// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdint>

// What a port path is at one moment, beyond its name: the entry itself (a link removed and
// made again is a new one, even with the same text) and what it leads to (the device). A
// board swapped between two looks changes the first; two links to one port share the second.
struct PathIdentity {
    bool exists = false;  // leads to something other than a folder
    uint64_t entryDevice = 0;
    // A new link is a new inode (udev makes one beside the old and renames it over). Its
    // change time is no part of it: udev touches a link it keeps as it is.
    uint64_t entryInode = 0;
    uint64_t targetDevice = 0;  // the file system of what it leads to
    uint64_t targetInode = 0;
    uint64_t deviceNumber = 0;  // a character or block device's number; 0 otherwise
    QString canonical;          // where the path leads, for systems without the above

    // The port itself, however it is reached.
    QString portKey() const;
    bool operator==(const PathIdentity& other) const;
    bool operator!=(const PathIdentity& other) const { return !(*this == other); }
};

// Looks `path` up without opening it; `exists` false when it leads nowhere.
PathIdentity pathIdentity(const QString& path);
