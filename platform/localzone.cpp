// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "platform/localzone.h"

#include <QTimeZone>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32
namespace {
// Converts between UTC seconds and local wall-clock fields by the system's zone rules, and names
// the local zone. Windows goes through FILETIME and SYSTEMTIME; elsewhere localtime_r and mktime
// do the work. On Windows the seconds are shifted to the 1601 epoch and scaled to 100 ns ticks.
// For 0 seconds that gives 11644473600 × 10000000 ticks. Milliseconds are never filled in and stay
// 0.
constexpr qint64 kFileTimeTicksPerSecond = 10000000;     // 100 ns ticks
constexpr qint64 kFileTimeEpochSeconds = 11644473600LL;  // from 1601 to 1970
}  // namespace

LocalTime localTimeAt(qint64 utcSeconds) {
    const quint64 ticks = quint64(utcSeconds + kFileTimeEpochSeconds) * kFileTimeTicksPerSecond;
    // FILETIME holds the 64-bit tick count as low and high 32-bit halves.
    FILETIME file{DWORD(ticks & 0xffffffffu), DWORD(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FileTimeToSystemTime(&file, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    LocalTime t;
    t.year = local.wYear;
    t.month = local.wMonth;
    t.day = local.wDay;
    t.hour = local.wHour;
    t.minute = local.wMinute;
    t.second = local.wSecond;
    return t;
}

qint64 utcSecondsOfLocal(const LocalTime& t) {
    SYSTEMTIME local{};
    local.wYear = WORD(t.year);
    local.wMonth = WORD(t.month);
    local.wDay = WORD(t.day);
    local.wHour = WORD(t.hour);
    local.wMinute = WORD(t.minute);
    local.wSecond = WORD(t.second);
    SYSTEMTIME utc{};
    TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc);
    FILETIME file{};
    SystemTimeToFileTime(&utc, &file);
    const quint64 ticks = (quint64(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    // Integer division drops any part of a second before the epoch shift is undone.
    return qint64(ticks / kFileTimeTicksPerSecond) - kFileTimeEpochSeconds;
}
#else
LocalTime localTimeAt(qint64 utcSeconds) {
    const time_t at = time_t(utcSeconds);
    tm fields{};
    localtime_r(&at, &fields);
    LocalTime t;
    t.year = fields.tm_year + 1900;
    t.month = fields.tm_mon + 1;
    t.day = fields.tm_mday;
    t.hour = fields.tm_hour;
    t.minute = fields.tm_min;
    t.second = fields.tm_sec;
    return t;
}

qint64 utcSecondsOfLocal(const LocalTime& t) {
    tm fields{};
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    fields.tm_isdst = -1;  // the zone's rule for that day
    // Whatever mktime returns, including -1 for fields it cannot represent, is passed back as is.
    return qint64(mktime(&fields));
}
#endif

QString localZoneName() {
#ifndef _WIN32
    // TZ wins over the system's zone, as it does for localtime_r.
    QString tz = qEnvironmentVariable("TZ");
    // A leading colon, as in TZ=:Europe/Berlin, is dropped, so only the zone id is returned.
    if (tz.startsWith(QLatin1Char(':'))) {
        tz.remove(0, 1);
    }
    if (!tz.isEmpty()) {
        return tz;
    }
#endif
    const QByteArray id = QTimeZone::systemTimeZoneId();
    // An empty system id falls back to "UTC".
    return id.isEmpty() ? QStringLiteral("UTC") : QString::fromUtf8(id);
}
