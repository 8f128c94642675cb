// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Until the libpq side lands: no database, every call refused.
#include "station/engine/linedb.h"

struct LineDb::Private {};

bool lineDbBuiltIn() {
    return false;
}
QString conninfoProblem(const QString&) {
    return QString();
}
QString conninfoShown(const QString& conninfo) {
    return conninfo;
}
LineDb::LineDb(const QString&) {}
LineDb::~LineDb() = default;
LineDb::Outcome LineDb::connect(bool) {
    return {Status::Failed, QStringLiteral("this build has no PostgreSQL support")};
}
LineDb::Outcome LineDb::query(const QString&, const QStringList&, QVector<QStringList>*) {
    return {Status::Failed, QStringLiteral("this build has no PostgreSQL support")};
}
