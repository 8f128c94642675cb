// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QTextStream;

// What the lines of config.ini set; absent lines leave their value alone.
struct SettingsLines {
    std::optional<bool> eraseWhole;    // line 1
    std::optional<bool> nandFlash;     // line 2
    std::optional<QString> mcuLine;    // line 3, untrimmed
    std::optional<QString> flashLine;  // line 4, untrimmed
};

// Applies at most the first four lines; position decides, a "1" anywhere checks a box.
SettingsLines parseSettingsLines(const QStringList& lines);

// The four lines of config.ini, each ended by "\n".
QString formatSettings(bool eraseWhole, bool nandFlash, const QString& mcuPath,
                       const QString& flashPath);

// config.ini is text in the system's 8-bit code page, the default of Qt 5's text
// streams; Qt 6's default is UTF-8. Set on every stream that reads or writes it, so
// that a file written by either build reads back the same in the other.
void useSettingsEncoding(QTextStream& stream);
