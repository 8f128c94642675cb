// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <cstdint>

#include "station/engine/records.h"

// The station's records as a test reads them back, for kvzazo-cli station and its window alike.

// CRC-32 as zlib computes it, bit by bit: the records' file checks.
inline QString zlibCrc32(const QByteArray& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= uint8_t(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return QStringLiteral("%1").arg(crc ^ 0xFFFFFFFFu, 8, 16, QLatin1Char('0'));
}

// The records file through the engine's own reader; a line that is no record (a torn last
// line too) is said and stands as an empty object, so that no count or field check misses it.
inline QList<QJsonObject> records(const QString& path) {
    const RecordsRead read = readRecords(path);
    QList<QJsonObject> list = read.records;
    for (const QString& problem : read.problems) {
        qWarning("%s", qPrintable(problem));
        list << QJsonObject();
    }
    if (!read.tail.isEmpty()) {
        qWarning("%s: a last line without its newline: %s", qPrintable(path),
                 read.tail.constData());
        list << QJsonObject();
    }
    return list;
}
