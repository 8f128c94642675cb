// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QString>

#include "station/engine/slotstate.h"

class QLabel;
class QProgressBar;

// One slot of the fixture, readable from a metre away: its short name, its state by colour
// and by word, the chip, serial number and seconds. For a screen reader the tile is one
// element named by the slot, its description the state.
class SlotTile : public QFrame {
    Q_OBJECT

public:
    enum class State { Waiting, Running, Pass, Fail, Unplugged };

    explicit SlotTile(const QString& slot, QWidget* parent = nullptr);

    QString slot() const { return slot_; }
    State state() const { return state_; }
    // The state in words, as the tile shows it and a screen reader reads it.
    QString stateText() const;

    // Shows the slot as the engine has it; the tile decides nothing of its own.
    void render(const SlotState& state);
    // Seconds of a running board move on.
    void tick();

    static QString shortName(const QString& slot);

private:
    // `word` large; `sub` on the smaller line under it, then `detail`.
    void show(State state, const QString& word, const QString& sub, const QString& detail);
    void showFacts();

    QString slot_;
    State state_ = State::Waiting;
    QString word_;
    QString detail_;
    SlotState shown_;
    QLabel* name_;
    QLabel* wordLabel_;
    QLabel* detailLabel_;
    QLabel* facts_;
    QProgressBar* bar_;
};
