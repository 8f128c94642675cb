// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

#include "station/engine/linedb.h"
#include "station/engine/serialformat.h"
#include "station/engine/steps.h"

constexpr int kSerialBlockDefault = 20;  // numbers a station takes from a pool at a time
constexpr int kSerialBlockMax = 10000;

// Where a station's serial numbers come from: a counter, a list, or a pool in the line's
// database, as given.
struct SerialSource {
    QString start;  // --serial-start, in the format's spelling; empty: no counter
    QString step;   // --serial-step, decimal or 0x hex; empty: 1
    QString end;    // --serial-end, inclusive; empty: up to the format's largest value
    QString list;   // --serial-list FILE
    QString state;  // --serial-state FILE; empty: beside the records, <records>.serial
    QString pool;   // --serial-pool NAME: blocks from the line's database
    QString block;  // --serial-block K: numbers a block; empty: kSerialBlockDefault

    bool active() const { return !start.isEmpty() || !list.isEmpty() || !pool.isEmpty(); }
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
class QThread;

// A pool's numbers are taken in blocks, each in one transaction of the line's database, and the
// blocks held are kept in the state file once the database has committed them: a crash in
// between leaves a gap, never a number given twice. The next block is fetched in the background
// when half of one is used, so boards do not wait for the database.
class SerialNumbers {
public:
    SerialNumbers();
    ~SerialNumbers();  // waits for a block being fetched
    SerialNumbers(const SerialNumbers&) = delete;
    SerialNumbers& operator=(const SerialNumbers&) = delete;

    // A pool's database (a libpq string) and the station named for its blocks; before open().
    void setLine(const QString& conninfo, const QString& station);
    // Called on the fetching thread when a block came or could not be had: the owner then
    // calls refresh() on its own thread.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    // Reads the state again for the counters (another station, a block fetched).
    void refresh();
    // A pool short of numbers asks for the next block again (the database was away).
    void retry();
    // For the station's steps: the step with --serial-at, its field checked against the image
    // written, the state beside the records unless given; false with a message.
    bool openForSteps(const SerialSource& source, const QVector<Step>& steps,
                      const QString& resultsPath, QString* error);
    // Reads the list, and makes or checks the state file; false with a message. A pool's
    // `format` is the step's, invalid when the step gave none (the pool's is used).
    bool open(const SerialSource& source, const SerialFormat& format, const QString& defaultState,
              QString* error);
    SerialTake take();
    // For the counters: the next number as spelled ("" when used up) and how many are left
    // (-1 with no end).
    QString next() const { return next_; }
    qint64 left() const { return left_; }
    // A pool: its name; left() counts the numbers of the blocks held.
    bool pooled() const { return !pool_.isEmpty(); }
    QString pool() const { return pool_; }
    bool poolUsedUp() const { return poolUsedUp_; }
    bool databaseAway() const { return away_; }
    // A block is being taken in the background.
    bool fetching() const { return fetching_; }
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

    struct Block {
        quint64 first = 0;
        quint64 step = 1;
        qint64 count = 0;
        qint64 used = 0;
    };
    struct PoolState {
        QString pool;
        QString format;
        QVector<Block> blocks;
        qint64 taken = 0;
        QString last;
    };
    bool openPool(const SerialSource& source, const SerialFormat& given, QString* error);
    SerialTake takePooled();
    bool readPool(PoolState* state, bool* exists, QString* error) const;
    // The state file's lines; `exists` false (and true returned) when there is none.
    bool stateLines(QStringList* lines, bool* exists, QString* error) const;
    QByteArray poolText(const PoolState& state) const;
    void publishPool(const PoolState& state);
    // One block from the database, on the calling thread, with its own or the given LineDb.
    LineDb::Status fetchBlock(LineDb* db, SerialBlock* block, QString* error);
    bool keepBlock(const SerialBlock& block, PoolState* state, QString* error) const;
    void fetchAhead();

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

    QString pool_;
    int block_ = kSerialBlockDefault;
    QString conninfo_;
    QString station_;
    std::unique_ptr<LineDb> db_;  // the taking thread's own connection
    std::unique_ptr<QThread> fetcher_;
    std::atomic<bool> fetching_{false};
    std::atomic<bool> away_{false};
    std::atomic<bool> poolUsedUp_{false};
    std::function<void()> onChange_;
};

// The counters' words for the screen and the window: "next 1003, 997 left", "next 1003" (no
// end), "pool line3: next 1003, 17 left in block", "serial numbers used up"; empty without
// numbers.
QString serialCountersText(const SerialNumbers* numbers);
