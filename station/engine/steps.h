// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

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

// One command of a list (`STEP [+ STEP]...`), with its file and options.
struct Step {
    Command command = Command::None;
    QString name;
    QString file;
    bool eraseWhole = false;
    bool nand = false;
    // A board's serial number in this step's image (update-mcu, update-flash): the offset as
    // typed (empty: none), its format (empty: u32le) and, for one board, the value.
    // (Initialised here so that a brace list naming the first fields needs no more.)
    QString serialAt = QString();
    QString serialFormat = QString();
    QString serialValue = QString();
};

// Exit codes of kvzazo-cli.
constexpr int kExitOk = 0;
constexpr int kExitDevice = 1;     // refused, timed out, wrong CRC
constexpr int kExitUsage = 2;      // usage, or input refused before any frame was sent
constexpr int kExitNoBoard = 3;    // no port, port would not open, no chip answered
constexpr int kExitStopped = 130;  // Ctrl-C

bool commandTakesFile(Command command);
// `STEP [+ STEP]...` after the options; a non-empty `error` is a usage error.
QVector<Step> parseSteps(const QStringList& tokens, QString* error);
// The steps as arguments again, for a worker after its "--".
QStringList stepArguments(const QVector<Step>& steps);

// The CRC-32 of a file as zlib, crc32 and Python give it (eight hex digits), and its size;
// false when it cannot be read. Only for a file imageFileProblem() has passed.
bool fileCrc32(const QString& path, QString* crc32, qint64* bytes);
// Eight hex digits, as fileCrc32() gives a CRC.
QString crc32Text(uint32_t crc);

// Why an image file cannot be used (missing, a directory or other non-regular file,
// unreadable, empty); empty when fine.
QString imageFileProblem(const QString& path);
// The same but for the size: a regular file that opens for reading (a records file may be
// empty); empty when it is one.
QString readableFileProblem(const QString& path);
