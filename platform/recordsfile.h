// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// Why records appended to `path` would not be kept: not a regular file (a device such as
// /dev/full takes the open and fails every write), or no space left on its disk; empty when
// they would.
QString recordsFileProblem(const QString& path);

// What the file at `path` is (its device and inode); empty when there is none. A record
// appended after the file was removed or replaced reached no file anyone reads.
QByteArray fileIdentity(const QString& path);
