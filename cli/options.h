// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// What kvzazo-cli was asked to do.
enum class Command {
    None,
    Ports,
    Identify,
    UpdateMcu,
    CheckMcu,
    UpdateFlash,
    CheckFlash,
    FlashInfo,
    FlashMode,
    Run
};

// Exit codes of kvzazo-cli.
constexpr int kExitOk = 0;
constexpr int kExitDevice = 1;     // refused, timed out, wrong CRC
constexpr int kExitUsage = 2;      // usage, or input refused before any frame was sent
constexpr int kExitNoBoard = 3;    // no port, port would not open, no chip answered
constexpr int kExitStopped = 130;  // Ctrl-C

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
};

// Parses the arguments after the program name; a non-empty `error` is a usage error.
Options parseArguments(const QStringList& args, QString* error);

bool commandTakesFile(Command command);
// The arguments a worker process gets for one board of `options`.
QStringList workerArguments(const Options& options, const QString& port);

// Why an image file cannot be used (missing, a directory or other non-regular file,
// unreadable, empty); empty when fine.
QString imageFileProblem(const QString& path);

QString helpText();
QString versionText();
