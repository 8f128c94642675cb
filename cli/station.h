// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

// `kvzazo-cli station ...`: makes its own application object; returns the exit status.
int stationMain(int& argc, char** argv, const QStringList& args);
