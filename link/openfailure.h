// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// kvzazo-cli's words for a port that would not open: the system's `reason` and, where the
// system refused the user the port (Linux: not in the group dialout), the fix.
QString portOpenFailureText(const QString& port, const QString& reason, bool permissionDenied);
