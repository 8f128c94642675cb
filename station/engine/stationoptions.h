// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "station/engine/serialnumbers.h"
#include "station/engine/steps.h"

// What `kvzazo-cli station` was asked to do.
struct StationOptions {
    QVector<Step> steps;
    QString results;
    QString logDir;
    QString watch;   // empty: udev
    QString loader;  // flash-mode's loader file; empty: looked up as flash-mode does
    QString vid;     // --usb VVVV:PPPP; empty: every CDC-ACM port
    QString pid;
    bool json = false;
    bool help = false;
    double budgetScale = 1.0;   // hidden: tests shorten the time budgets
    SerialSource serial;        // --serial-start/-step/-end, --serial-list, --serial-state
    QString db;                 // --db CONNINFO: the line's database; empty: none
    QString station;            // --station NAME; empty: the host name
    double dbPauseScale = 1.0;  // hidden: tests shorten the pauses between the database's tries
};

// A USB ID as VVVV:PPPP, four hex digits each (the command line's --usb, the recipe's "usb",
// the window's USB ID): false when `text` is not one; the digits in lower case.
bool parseUsbId(const QString& text, QString* vid, QString* pid);
// What a refused USB ID is told, after the name of its field.
QString usbIdWanted();

// Why `db` (a --db or a recipe's "db") cannot be used; empty when it can.
QString dbOptionProblem(const QString& db);

// The arguments after "station"; a non-empty `error` is a usage error.
StationOptions parseStationArguments(const QStringList& args, QString* error);
QString stationHelpText();
