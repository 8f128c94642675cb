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
