// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QVector>
#include <cstdint>

#include "flash/loaderfile.h"

// The loader to send, or why there is none.
struct FoundLoader {
    QVector<uint32_t> words;
    QString problem;  // empty: `words` go to the KV5120
};

// The loader of `kind`: the file `path` when one is named (kvzazo-cli --loader); the
// placeholder when KVZAZO_SIM_LOADERS=1 (simulator only); the one built in; else the board
// maker's file from the per-user data folder, then the system ones. A file is checked
// whole before it is taken.
// `port` is the board's port, for a simulator named by its port.
FoundLoader findLoader(LoaderKind kind, const QString& path = QString(),
                       const QString& port = QString());
