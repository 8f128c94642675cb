// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QTemporaryDir>

#include "flash/loaderfile.h"
#include "scopedenv.h"
#include "testdata.h"

// A per-user and a system data folder of their own (XDG_DATA_HOME, XDG_DATA_DIRS), so that
// the loader search sees only what the test puts there; KVZAZO_SIM_LOADERS unset.
class LoaderDirs {
public:
    QTemporaryDir user;
    QTemporaryDir system;

    LoaderDirs()
        : home_("XDG_DATA_HOME", user.path().toUtf8()),
          dirs_("XDG_DATA_DIRS", system.path().toUtf8()),
          sim_(kSimLoadersVariable, QByteArray()) {}

    // Where the search looks for `kind`, in order.
    QString userFile(LoaderKind kind) const { return fileIn(user, kind); }
    QString systemFile(LoaderKind kind) const { return fileIn(system, kind); }
    QStringList candidates(LoaderKind kind) const { return {userFile(kind), systemFile(kind)}; }

    // Puts `bytes` in place as the loader file of `kind` (in the system folder or the user's).
    bool put(LoaderKind kind, const QByteArray& bytes, bool inSystem = false) const {
        const QString path = inSystem ? systemFile(kind) : userFile(kind);
        return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, bytes);
    }

private:
    static QString fileIn(const QTemporaryDir& dir, LoaderKind kind) {
        return dir.filePath(
            QStringLiteral("%1/%2").arg(QLatin1String(kLoaderFolder), loaderFileName(kind)));
    }

    ScopedEnv home_;
    ScopedEnv dirs_;
    ScopedEnv sim_;
};
