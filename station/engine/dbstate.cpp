// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/dbstate.h"

namespace {
// Exactly 1 takes the singular; 0 reads "0 records waiting".
QString recordsWaiting(int count) {
    return count == 1 ? QStringLiteral("1 record waiting")
                      : QStringLiteral("%1 records waiting").arg(count);
}
}  // namespace

QString dbStateText(const DbState& s) {
    // An empty text lets the callers show nothing when no database was given.
    if (!s.used) {
        return QString();
    }
    // awaySince is shown as local clock time only, with no date.
    QString text = s.connected ? QStringLiteral("database: connected")
                               : QStringLiteral("database: away since %1")
                                     .arg(s.awaySince.toString(QStringLiteral("hh:mm:ss")));
    text += QStringLiteral(", ") + recordsWaiting(s.waiting);
    if (s.checking) {
        text += QStringLiteral(", earlier records not yet checked");
    }
    if (s.refused > 0) {
        text += QStringLiteral(", %1 refused").arg(s.refused);
    }
    // The last error is shown only while it explains something (away or refusals). A stale error
    // is hidden once connected with none refused.
    if ((!s.connected || s.refused > 0) && !s.lastError.isEmpty()) {
        text += QStringLiteral(" (%1)").arg(s.lastError);
    }
    return text;
}

QJsonObject dbStateJson(const DbState& s) {
    QJsonObject o{{"connected", s.connected},
                  {"waiting", s.waiting},
                  {"checking", s.checking},
                  {"refused", s.refused}};
    // The value is null while connected or when awaySince is unset. Converting to a fixed-offset
    // time makes the ISO text end in its UTC offset.
    o.insert(
        QStringLiteral("away_since"),
        s.connected || !s.awaySince.isValid()
            ? QJsonValue()
            : QJsonValue(
                  s.awaySince.toOffsetFromUtc(s.awaySince.offsetFromUtc()).toString(Qt::ISODate)));
    // Unlike the text, the JSON carries the last error even while connected.
    o.insert(QStringLiteral("error"),
             s.lastError.isEmpty() ? QJsonValue() : QJsonValue(s.lastError));
    return o;
}
