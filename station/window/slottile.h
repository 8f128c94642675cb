// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QJsonObject>
#include <QString>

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

    void setWaiting(const QString& note = QString());
    void setStarting(const QString& serial);
    void setChip(const QString& chip);
    void setSerial(const QString& serial);
    // The serial number written into this board's image.
    void setNumber(const QString& number);
    void setStep(int index, int count, const QString& command);
    void setProgress(int percent);
    void setFinished(const QJsonObject& record);
    void setUnplugged();
    // Seconds of a running board move on.
    void tick();

    static QString shortName(const QString& slot);

private:
    void show(State state, const QString& word, const QString& detail);
    void showFacts();

    QString slot_;
    State state_ = State::Waiting;
    QString word_;
    QString detail_;
    QString chip_;
    QString serial_;
    QString number_;
    double seconds_ = -1;  // a finished board's
    QElapsedTimer clock_;
    QLabel* name_;
    QLabel* wordLabel_;
    QLabel* detailLabel_;
    QLabel* facts_;
    QProgressBar* bar_;
};
