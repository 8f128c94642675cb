// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// `kvzazo-cli db init|pool add NAME|pool list --db CONNINFO`: the line's database, its schema
// and its serial-number pools. Returns the exit status.
int dbMain(const QStringList& args);

QString dbHelpText();
