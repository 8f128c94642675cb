// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// `kvzazo-cli report ...`: the line's report from a records file or the database; returns the
// exit status.
int reportMain(int& argc, char** argv, const QStringList& args);
// Its help.
QString reportHelpText();
