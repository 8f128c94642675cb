// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include "app/userpaths.h"

// Started from the desktop menu (`kvzazo --user-dir`), the tool keeps config.ini and
// Flash.ini in a per-user folder, ~/.config/kvzazo, instead of the working directory.
inline const QString kUserDirOption = QStringLiteral("--user-dir");
inline const QString kDesktopFileName = QStringLiteral("org.kvzazo.kvzazo");
inline const QString kWindowIconResource = QStringLiteral(":/kvzazo/kvzazo.ico");

// Names the application "kvzazo" with no organisation, so that the window's X11 class and
// Qt's own per-user paths (~/.config/kvzazo ...) do not follow the program file's name.
void setApplicationNames();
// Ties the window to its desktop entry (Wayland app id, GNOME's match) and gives it the
// tool's icon: the installed theme icon, else the one built into the program.
void setDesktopIdentity();

// Makes the per-user folder where missing, fills it with the installed Flash.ini and a
// config.ini holding the window's defaults (each only where missing) and makes it the
// working directory. False with a reason when the folder cannot be made or entered.
bool enterUserDir(QString* error);
