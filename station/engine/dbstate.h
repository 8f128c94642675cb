// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// The line's database as the station sees it. The engine publishes it; the screen's line and
// the window's label render it and decide nothing of their own.
struct DbState {
    bool used = false;       // the station was given a database
    bool connected = false;  // the last attempt reached it
    QDateTime awaySince;     // local time of the first failure since it was last reached
    int waiting = 0;         // records on the disk not yet known to be in the database
    bool checking = false;   // records of earlier shifts not yet looked up in it
    int refused = 0;         // records it would not take: kept in the file, tried at next start
    QString lastError;       // the last failure's words; never a password

    bool operator==(const DbState& o) const {
        return used == o.used && connected == o.connected && awaySince == o.awaySince &&
               waiting == o.waiting && checking == o.checking && refused == o.refused &&
               lastError == o.lastError;
    }
    bool operator!=(const DbState& o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(DbState)

// "database: connected, 0 records waiting", "database: away since 13:04:05, 7 records
// waiting"; empty when no database is used.
QString dbStateText(const DbState& state);
// The state as the fields of a JSON event.
QJsonObject dbStateJson(const DbState& state);
