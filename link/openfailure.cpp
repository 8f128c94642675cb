// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "link/openfailure.h"

QString portOpenFailureText(const QString& port, const QString& reason, bool permissionDenied) {
    QString text = QStringLiteral("%1: the port would not open (%2)").arg(port, reason);
#ifdef Q_OS_LINUX
    // Serial ports belong to the group dialout; membership takes effect at the next login.
    if (permissionDenied) {
        text += QStringLiteral("; add yourself to the dialout group, then log in again");
    }
#else
    Q_UNUSED(permissionDenied);
#endif
    return text;
}
