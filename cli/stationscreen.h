// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include "station/engine/dbstate.h"
#include "station/engine/slotstate.h"

class StationEngine;

// The station on a terminal (a live table, one row per slot, counters over it), as one line
// per event elsewhere, or as JSON Lines events and records.
class StationScreen : public QObject {
    Q_OBJECT

public:
    enum class Mode { Table, Lines, Json };
    StationScreen(StationEngine& engine, Mode mode, QObject* parent = nullptr);
    // The terminal's width in columns (the table's lines are cut to it), and when it changes.
    void setColumns(int columns);

    void note(const QString& text);  // the station's own word (Ctrl-C, a problem)
    // Why the station stopped taking boards by itself: on stderr whatever the mode.
    void alarm(const QString& text);
    // The closing summary; the exit status: 0 when every recorded board passed.
    int summary();

private:
    void event(const QString& slot, const QString& kind, const QJsonObject& fields,
               const QString& line);
    void finished(const QJsonObject& record);
    void database(const DbState& state);
    void redraw();
    void clearTable();
    void schedule();
    QString counters() const;

    StationEngine& engine_;
    Mode mode_;
    QMap<QString, SlotState> rows_;  // as the engine last published them
    DbState db_;                     // as the engine last published it
    // The summary's figures, kept as they come: nothing grows with the boards but the counts.
    QMap<QString, int> failures_;  // "step: reason"
    double totalSeconds_ = 0;
    double longestSeconds_ = 0;
    QElapsedTimer since_;
    QTimer tick_;
    QTimer redraw_;
    QVector<int> drawn_;  // the table's lines on the terminal now, their widths
    int columns_;         // the terminal's width: a longer line would wrap and spoil the redraw
    int passed_ = 0;
    int failed_ = 0;
};
