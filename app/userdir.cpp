// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "app/userdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QSaveFile>
#include <QTextStream>

#include "app/settingsformat.h"

namespace {
// Names the application, ties it to its desktop entry and prepares the per-user folder.
// enterUserDir makes the folder, copies in the installed Flash.ini and writes a default
// config.ini, each only where it is missing, and then makes the folder the working directory. The
// first step that fails stops there and gives a reason.
const QString kApplicationName = QStringLiteral("kvzazo");
const QString kIconName = QStringLiteral("kvzazo");  // hicolor theme icon
const QString kSettingsName = QStringLiteral("config.ini");
// The same "./" the window's constructor gives both image paths, so a fresh config.ini matches one
// written after a run that changed nothing.
const QString kDefaultPath = QStringLiteral("./");  // the window's image paths at start

// config.ini as the window writes it after a run that changed nothing.
bool writeDefaultSettings(const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream out(&file);
    useSettingsEncoding(out);
    out << formatSettings(false, false, kDefaultPath, kDefaultPath);
    out.flush();
    return out.status() == QTextStream::Ok && file.commit();
}
}  // namespace

void setApplicationNames() {
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationName(kApplicationName);
}

void setDesktopIdentity() {
    QGuiApplication::setDesktopFileName(kDesktopFileName);
    QGuiApplication::setWindowIcon(QIcon::fromTheme(kIconName, QIcon(kWindowIconResource)));
}

bool enterUserDir(QString* error) {
    const QString path = userDirPath();
    QDir dir(path);
    // An empty path, given when no writable config location exists, fails the same way as a folder
    // that cannot be made.
    if (path.isEmpty() || !dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot make the folder %1").arg(path);
        return false;
    }
    const QString flashIni = dir.filePath(kFlashIniName);
    const QString installed = installedFlashIni();
    // An existing Flash.ini is never overwritten, and with no installed table nothing is copied
    // and the folder may stay without one.
    if (!QFile::exists(flashIni) && !installed.isEmpty()) {
        if (!QFile::copy(installed, flashIni)) {
            *error = QStringLiteral("cannot copy %1 to %2").arg(installed, flashIni);
            return false;
        }
        // The copy keeps the installed file's read-only mode; the operator may edit it.
        QFile::setPermissions(flashIni, QFile::permissions(flashIni) | QFile::WriteOwner);
    }
    const QString settings = dir.filePath(kSettingsName);
    if (!QFile::exists(settings) && !writeDefaultSettings(settings)) {
        *error = QStringLiteral("cannot write %1").arg(settings);
        return false;
    }
    // Done last, so the working directory changes only after the folder and config.ini are in
    // place.
    if (!QDir::setCurrent(path)) {
        *error = QStringLiteral("cannot enter the folder %1").arg(path);
        return false;
    }
    return true;
}
