// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "app/settingsformat.h"

#include <QTextStream>

namespace {
// Converts between config.ini's four lines and their values. Parsing reads each line by its
// position. Formatting writes the boxes as EWHOLE:0/1 and NFLASH:0/1 before the two paths. The
// encoding helper makes Qt 5 and Qt 6 builds use the same code page.
constexpr int kSettingsLines = 4;
}

SettingsLines parseSettingsLines(const QStringList& lines) {
    SettingsLines out;
    const int count = qMin(lines.size(), kSettingsLines);
    for (int i = 0; i < count; ++i) {
        const QString& line = lines.at(i);
        switch (i) {
            case 0:
                // Any '1' on the line checks the box, so "EWHOLE:1" and "1" both do. "EWHOLE:0" or
                // an empty line is read as false, not as absent.
                out.eraseWhole = line.contains(QLatin1Char('1'));
                break;
            case 1:
                out.nandFlash = line.contains(QLatin1Char('1'));
                break;
            case 2:
                out.mcuLine = line;
                break;
            case 3:
                out.flashLine = line;
                break;
        }
    }
    return out;
}

QString formatSettings(bool eraseWhole, bool nandFlash, const QString& mcuPath,
                       const QString& flashPath) {
    QString text;
    text += eraseWhole ? QStringLiteral("EWHOLE:1") : QStringLiteral("EWHOLE:0");
    text += QLatin1Char('\n');
    text += nandFlash ? QStringLiteral("NFLASH:1") : QStringLiteral("NFLASH:0");
    text += QLatin1Char('\n');
    text += mcuPath + QLatin1Char('\n');
    text += flashPath + QLatin1Char('\n');
    return text;
}

void useSettingsEncoding(QTextStream& stream) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    stream.setEncoding(QStringConverter::System);
#else
    Q_UNUSED(stream)  // the locale's codec is already the default
#endif
}
