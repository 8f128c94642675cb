// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <memory>

#include "station/engine/boardsource.h"
#include "station/engine/dbstate.h"
#include "station/engine/serialnumbers.h"
#include "station/engine/slotstate.h"
#include "station/engine/steps.h"

class AppendFile;
class QTemporaryDir;
class QThread;
class InProgress;
class LineDb;
class Uploader;

// How long the station's end waits for the records still to be sent to the database.
constexpr int kDbFlushMs = 5000;

// What the station does to every board.
struct StationSetup {
    QVector<Step> steps;
    QString program;      // the worker: kvzazo-cli itself
    QString resultsPath;  // empty: records go to the screen only
    QString logDir;       // empty: no log per board
    QString loaderFile;   // flash-mode's loader; empty: looked up as flash-mode does
    QString version;
    double budgetScale = 1.0;   // the steps' time budgets times this
    SerialSource serial;        // the boards' serial numbers, when a step has --serial-at
    QString db;                 // the line's database (a libpq string); empty: none
    QString station;            // the station's name in the records; empty: the host name
    double dbPauseScale = 1.0;  // the pauses between the database's tries times this
};

// Programs every plugged board once, in parallel, one worker process per board, and keeps a
// record of each. No output of its own: the screen (or a window) follows its signals.
class StationEngine : public QObject {
    Q_OBJECT

public:
    explicit StationEngine(const StationSetup& setup, QObject* parent = nullptr);
    ~StationEngine() override;

    // Checks the steps as the window does (recipeProblem), reads each step's file once into
    // the station's own read-only copy, which every board is given, and opens the records
    // file; false with a message when not.
    bool start(QString* error);
    // A board came (once per plug: a slot already programmed waits for its unplug).
    void plug(const StationBoard& board);
    void unplug(const QString& slot);
    // No new boards; running boards end as the Exit button ends them.
    void stopTaking();
    // Running boards end now, recorded as stopped.
    void abort();
    bool taking() const { return taking_; }
    int running() const;
    int recordErrors() const { return recordErrors_; }
    // What start() mended or recorded on the way, for the front end to say.
    const QStringList& notes() const { return notes_; }
    // The boards' serial numbers; null when the steps write none.
    const SerialNumbers* serials() const { return serials_.get(); }
    // The number taken for the board in `slot`; empty when none.
    QString serialNumber(const QString& slot) const;
    // Why the station took no more boards by itself (a record not written); empty: it did not.
    QString halt() const { return halt_; }
    SlotState slotState(const QString& slot) const { return slots_.value(slot); }
    // The station's name, as its records give it.
    QString stationName() const;
    // The line's database as last known (used false without one).
    DbState dbState() const { return db_; }
    // The station's end: the records still waiting are sent for at most `ms`; the rest wait
    // in the records file for the next start. The number left waiting.
    int finishUploads(int ms = kDbFlushMs);

signals:
    // Every change of a slot's state: the screens render this alone.
    void slotChanged(const SlotState& state);
    void boardStarted(const QString& slot);
    void boardIdentified(const QString& slot, const QString& chip);
    void stepStarted(const QString& slot, int index, int count, const QString& command);
    void progress(const QString& slot, int percent);
    void logLine(const QString& slot, const QString& text);
    void boardError(const QString& slot, const QString& text);
    // After the record is on disk (or could not be written: problem() came first).
    void boardFinished(const QJsonObject& record);
    void boardUnplugged(const QString& slot);
    void boardIgnored(const QString& slot, const QString& why);
    void problem(const QString& text);
    // The station's word for the operator, once per matter (a step's file changed on disk).
    void notice(const QString& text);
    // The station takes no more boards, because of `why` (a record that was not written).
    void halted(const QString& why);
    // Not taking boards, and none running.
    void idle();
    // A serial number was taken (or none was left): serials() has the next and the count left.
    void serialsChanged();
    // The database's state changed: dbState() has it.
    void dbChanged(const DbState& state);

private:
    struct Board;
    // A step's file as read at Start: what every board gets, and the original as it was then.
    struct FileFacts {
        qint64 bytes = 0;
        QString crc32;
        QString copy;  // the station's read-only copy, given to the workers
        qint64 seenSize = 0;
        qint64 seenModified = 0;  // ms since the epoch
        bool told = false;        // the operator knows the original changed
    };

    void startBoard(const StationBoard& board);
    void takeLines(Board* b);
    void takeEvent(Board* b, const QJsonObject& event);
    void finished(Board* b);
    QJsonObject record(const Board* b) const;
    SlotState::Why why(const Board* b, int code) const;
    QString reason(const Board* b, int code) const;
    void publish(const QString& slot);
    void armBudget(Board* b, int seconds);
    void writeLog(Board* b, const QString& text);
    void checkIdle();
    bool takeFile(int index, const Step& step, FileFacts* facts, QString* error);
    void watchFiles();
    void markInProgress(Board* b);
    bool recordInterrupted(QString* error);
    bool connectDb(std::unique_ptr<LineDb>* db, QString* error);
    void startUploads(std::unique_ptr<LineDb> db);
    void endUploads();

    StationSetup setup_;
    QVector<FileFacts> files_;  // per step
    std::unique_ptr<QTemporaryDir> copies_;
    QTimer watch_;
    std::unique_ptr<AppendFile> results_;
    std::unique_ptr<InProgress> inProgress_;  // with a records file only
    QStringList notes_;
    QByteArray resultsIdentity_;                    // the records file as opened
    QMap<QString, SlotState> slots_;                // every slot seen, its last board's state kept
    QMap<QString, std::shared_ptr<Board>> boards_;  // by slot: running, or done and still in
    QMap<QString, StationBoard> replugged_;         // plugged again while the last run ends
    bool taking_ = true;
    int recordErrors_ = 0;
    std::unique_ptr<SerialNumbers> serials_;
    QTimer poolRetry_;  // a pool's next block, while the database is away
    QString halt_;
    DbState db_;
    QThread* dbThread_ = nullptr;
    Uploader* uploader_ = nullptr;  // lives on dbThread_
};
