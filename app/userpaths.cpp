// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "app/userpaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString kApplicationFolder = QStringLiteral("kvzazo");
}  // namespace

// Named here rather than taken from the application's names, so that every program finds
// the same folder.
QString userDirPath() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QLatin1Char('/') + kApplicationFolder;
}

QString installedFlashIni() {
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, kInstalledFlashIni);
}

QStringList flashIniCandidates() {
    QStringList candidates{QDir::current().absoluteFilePath(kFlashIniName)};
    const QString user = userDirPath();
    if (!user.isEmpty()) {
        candidates << QDir(user).absoluteFilePath(kFlashIniName);
    }
    const QString installed = installedFlashIni();
    if (!installed.isEmpty()) {
        candidates << installed;
    }
    return candidates;
}

QString findFlashIni() {
    for (const QString& path : flashIniCandidates()) {
        if (QFileInfo(path).isFile()) {
            return path;
        }
    }
    return QString();
}
