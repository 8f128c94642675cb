// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include "station/engine/serialnumbers.h"
#include "station/engine/steps.h"

// What the line lead sets once: the steps and where boards and records go.
struct Recipe {
    QVector<Step> steps;
    QString results;  // records file; empty: none
    QString logDir;   // one log per board; empty: none
    QString watch;    // port paths to follow; empty: udev
    QString usb;      // VVVV:PPPP with udev; empty: every CDC-ACM port
    QString loader;   // flash-mode's loader file; empty: looked up as flash-mode does
    QString db;       // the line's database (a libpq string, no password); empty: none

    // The boards' serial numbers, for a step with --serial-at.
    SerialSource serial;
};

// The recipe file: one JSON object (see the README, "Station window"). Paths in it are
// relative to the file's folder.
QByteArray recipeToJson(const Recipe& recipe, const QString& folder);
bool recipeFromJson(const QByteArray& text, const QString& folder, Recipe* recipe, QString* error);

// The steps as one line to edit, and back (the command line's words, quoted where needed).
QString stepsToLine(const QVector<Step>& steps);
QVector<Step> stepsFromLine(const QString& line, QString* error);

// A step's file as the station shows it: bytes, CRC-32 as the records give it (zlib's), and
// the line the window's chooser shows under its file.
struct StepFile {
    bool read = false;
    qint64 bytes = 0;
    QString crc32;        // eight hex digits
    QString windowLabel;  // "Mcu code,CRC = 0x...  Len: ..."
};
StepFile stepFile(const Step& step);

// Largest part in a Flash.ini (bytes); 0 when the file holds none, -1 when it cannot be read.
qint64 largestFlashPart(const QString& flashIni);

// Why the steps cannot work on any board (a file missing or unusable, too large for every chip
// or flash part the steps could meet, steps no chip offers in this order); empty when they can.
// Update Flash looks its part up in `flashIni` (as findFlashIni() gives it; empty: none),
// which must be there; other flash steps check their file against it where it is. The
// station's one check of its steps: kvzazo-cli station and the window both refuse with it.
QString recipeProblem(const QVector<Step>& steps, const QString& flashIni);

// What kvzazo-station was started with: kvzazo-cli station's options and steps (its own
// parser), and the window's own: --recipe FILE (loaded first; options and steps given beside
// it replace its own), --start, and the hidden --screenshot FILE.
struct StationWindowArguments {
    Recipe recipe;
    bool start = false;
    bool help = false;
    bool version = false;
    QString screenshot;
    double budgetScale = 1.0;
    QString station;  // --station NAME; empty: the host name
    double dbPauseScale = 1.0;
};
// A non-empty `error` is a usage error.
StationWindowArguments parseWindowArguments(QStringList args, QString* error);
