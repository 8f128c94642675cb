// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

#include "platform/localtime.h"

// The local time zone's rules, as the system keeps them: the report's hour and day groups and
// its --since/--until are in local time.

// The local wall-clock fields at `utcSeconds` since 1970 (UTC).
LocalTime localTimeAt(qint64 utcSeconds);
// The seconds since 1970 (UTC) of a local wall-clock time (`milliseconds` ignored); a time
// that a clock change skipped or repeated is taken as the system takes it.
qint64 utcSecondsOfLocal(const LocalTime& local);
// The local zone's name as a database takes it ("Europe/Berlin", or the TZ string given);
// "UTC" when it cannot be told.
QString localZoneName();
