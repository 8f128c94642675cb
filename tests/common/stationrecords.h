// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <cstdint>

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

// The records file, line by line; a line that does not parse is an empty object.
inline QList<QJsonObject> records(const QString& path) {
    QFile file(path);
    QList<QJsonObject> list;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                list << QJsonDocument::fromJson(line).object();
            }
        }
    }
    return list;
}
