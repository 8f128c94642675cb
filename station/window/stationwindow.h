// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "station/engine/dbstate.h"
#include "station/engine/recipe.h"

class BoardSource;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class SlotTile;
class StationEngine;

// The production station as a window: the recipe a line lead sets, Start and Stop for the
// shift, one tile per slot, the counters. The boards are programmed by kvzazo-cli station's
// own engine (one kvzazo-cli worker per board, the same records).
class StationWindow : public QWidget {
    Q_OBJECT

public:
    // `worker`: the kvzazo-cli the boards are programmed with; `budgetScale`: its time budgets'
    // factor (tests shorten them).
    StationWindow(const Recipe& recipe, const QString& worker, double budgetScale = 1.0,
                  QWidget* parent = nullptr);
    ~StationWindow() override;

    Recipe recipe() const;
    void setRecipe(const Recipe& recipe);
    bool loadRecipe(const QString& path, QString* error);
    bool saveRecipe(const QString& path, QString* error) const;

    bool shiftRunning() const { return engine_ != nullptr; }
    int passed() const { return passed_; }
    int failed() const { return failed_; }
    SlotTile* tile(const QString& slot) const { return tiles_.value(slot); }
    // Where the window is grabbed to every second (the README's picture); empty: never.
    void setScreenshotPath(const QString& path) { screenshot_ = path; }
    // The station's name in its records (--station); empty: the host name.
    void setStationName(const QString& name) { stationName_ = name; }
    // The pauses between the database's tries times this (tests shorten them).
    void setDbPauseScale(double scale) { dbPauseScale_ = scale; }

public slots:
    // Refused, with the reason in a box, when the recipe cannot work: nothing is sent then.
    bool start();
    // Once: no new boards, running boards end as the Exit button ends them. Twice: at once.
    void stop();
    // As Stop now: running boards end at once, recorded as stopped.
    void stopNow();

signals:
    void shiftStarted();
    void shiftEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildRecipePanel();
    QWidget* buildShiftBar();
    void showSteps();
    void showEdited();
    void refuse(const QString& why);
    void lockRecipe(bool locked);
    void endShift();
    SlotTile* tileFor(const QString& slot);
    void finished(const QJsonObject& record);
    void showCounters();
    void showDb(const DbState& state);
    void tick();
    void openFolder(const QString& path, bool isFolder);
    void chooseRecipe(bool save);

    QString worker_;
    double budgetScale_;
    QVector<Step> steps_;

    QLineEdit* stepsEdit_;

    QString shownSteps_;  // the fields as the steps list and note show them

    QString shownSerial_;
    QTreeWidget* stepList_;
    QLineEdit* watchEdit_;
    QLineEdit* usbEdit_;
    QLineEdit* resultsEdit_;
    QLineEdit* logEdit_;
    QLineEdit* loaderEdit_;
    QLineEdit* serialEdit_;
    QLineEdit* dbEdit_;
    QLabel* recipeNote_;
    QPushButton* loadButton_;
    QPushButton* saveButton_;
    QPushButton* startButton_;
    QPushButton* stopButton_;
    QLabel* shiftNote_;
    QLabel* passedLabel_;
    QLabel* failedLabel_;
    QLabel* yieldLabel_;
    QLabel* rateLabel_;
    QLabel* serialLabel_;
    QLabel* dbLabel_;
    QGridLayout* grid_;
    QWidget* gridHost_;

    std::unique_ptr<StationEngine> engine_;
    std::unique_ptr<BoardSource> source_;
    QMap<QString, SlotTile*> tiles_;  // by port path, in the grid in this order
    QElapsedTimer since_;
    QTimer tick_;
    int stops_ = 0;
    int passed_ = 0;
    int failed_ = 0;
    QString screenshot_;
    QString stationName_;
    double dbPauseScale_ = 1.0;
};
