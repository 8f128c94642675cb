// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// The per-user folder and Flash.ini as every program finds them (QtCore only).
inline const QString kFlashIniName = QStringLiteral("Flash.ini");
inline const QString kInstalledFlashIni = QStringLiteral("kvzazo/Flash.ini");  // under share/

// The per-user folder: $XDG_CONFIG_HOME/kvzazo, ~/.config/kvzazo by default; the same for
// every program, whatever its application name.
QString userDirPath();
// The Flash.ini that came with the package ($XDG_DATA_DIRS/kvzazo/Flash.ini); empty if none.
QString installedFlashIni();
// Where Flash.ini is looked for, in order: the working folder, the per-user folder, the
// installed one (left out when there is none).
QStringList flashIniCandidates();
// The first of those that is a file; empty when there is none.
QString findFlashIni();
