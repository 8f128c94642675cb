// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QVector>

#include "station/engine/serialformat.h"
#include "station/engine/steps.h"

// Where a station's serial numbers come from: a counter or a list, as given.
struct SerialSource {
    QString start;  // --serial-start, in the format's spelling; empty: no counter
    QString step;   // --serial-step, decimal or 0x hex; empty: 1
    QString end;    // --serial-end, inclusive; empty: up to the format's largest value
    QString list;   // --serial-list FILE
    QString state;  // --serial-state FILE; empty: beside the records, <records>.serial

    bool active() const { return !start.isEmpty() || !list.isEmpty(); }
};

// The source as the station's options on one line, to edit ("--serial-start 1000 --serial-end
// 1999"), and back; unknown words are a usage error.
QString serialSourceToLine(const SerialSource& source);
bool serialSourceFromLine(const QString& line, SerialSource* source, QString* error);

// The step that carries the number; -1 when none does.
int serialStepIndex(const QVector<Step>& steps);
// Why the source and the steps do not go together (bad values, a source without a step,
// a step without a source); empty when they do. Files are not read here.
QString serialSourceProblem(const SerialSource& source, const QVector<Step>& steps);

// One number taken for a board.
struct SerialTake {
    bool ok = false;
    bool usedUp = false;
    QString error;
    quint64 value = 0;
    QString spelled;
};

// The station's numbers: every number is taken under a lock on the state file, and the state
// is on the disk before take() returns, so no number goes to two boards, across crashes
// and across stations sharing the file.
class SerialNumbers {
public:
    // For the station's steps: the step with --serial-at, its field checked against the image
    // written, the state beside the records unless given; false with a message.
    bool openForSteps(const SerialSource& source, const QVector<Step>& steps,
                      const QString& resultsPath, QString* error);
    // Reads the list, and makes or checks the state file; false with a message.
    bool open(const SerialSource& source, const SerialFormat& format, const QString& defaultState,
              QString* error);
    SerialTake take();
    // For the counters: the next number as spelled ("" when used up) and how many are left
    // (-1 with no end).
    QString next() const { return next_; }
    qint64 left() const { return left_; }
    QString statePath() const { return statePath_; }
    const SerialFormat& format() const { return format_; }
    qint64 offset() const { return offset_; }
    // The steps for one board: the number as that step's --serial-value.
    QVector<Step> stepsFor(const QVector<Step>& steps, const QString& spelled) const;

private:
    struct State {
        QString kind;
        QString identity;  // the lines that say which counter or list
        quint64 next = 0;  // counter: the value; list: the index
        bool usedUp = false;
        qint64 taken = 0;
        QString last;
    };
    QString identityText() const;
    QByteArray stateText(const State& state) const;
    bool readState(State* state, bool* exists, QString* error) const;
    void publish(const State& state);

    SerialFormat format_;
    bool counter_ = true;
    quint64 start_ = 0;
    quint64 step_ = 1;
    quint64 end_ = 0;
    bool hasEnd_ = false;
    QVector<quint64> list_;
    QString listPath_;
    QString listSha_;
    QString statePath_;
    qint64 offset_ = -1;
    QString next_;
    qint64 left_ = -1;
};

// The counters' words for the screen and the window: "next 1003, 997 left", "next 1003" (no
// end), "serial numbers used up"; empty without numbers.
QString serialCountersText(const SerialNumbers* numbers);
