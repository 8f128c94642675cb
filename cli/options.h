// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "station/engine/steps.h"

struct Options {
    Command command = Command::None;
    QString commandName;
    QString file;
    QStringList ports;
    QString logFile;
    QString loaderFile;  // flash-mode --loader: the KV5120 loader to send
    bool json = false;
    bool quiet = false;
    bool eraseWhole = false;
    bool nand = false;
    bool help = false;
    bool version = false;
    bool worker = false;  // hidden: one board of a several-board run, JSON Lines to the parent
    QVector<Step> steps;  // the command, and those after "+" run on the same open port
    // hidden, for a station's worker: the CRC-32 each step's file had when the station read
    // it, one per step that takes a file, in order; other bytes are refused
    QStringList expectCrc32;
};

// Parses the arguments after the program name; a non-empty `error` is a usage error.
Options parseArguments(const QStringList& args, QString* error);

// The arguments a worker process gets for one board of `options`.
QStringList workerArguments(const Options& options, const QString& port);

QString helpText();
QString versionText();
