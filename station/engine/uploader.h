// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <memory>

#include "station/engine/dbstate.h"
#include "station/engine/linedb.h"

class QTimer;

// Sends the station's records to the line's database, from a thread of its own (every LineDb
// call blocks). Records come once they are on the disk, and go in their order; while the
// database is away they wait, and it is tried again after a growing pause. At its start it
// first sends whatever of the records file (up to `catchUpTo`) the database lacks.
class Uploader : public QObject {
    Q_OBJECT

public:
    struct Setup {
        QString station;
        QString host;
        QString version;
        QString recordsPath;
        qint64 catchUpTo = 0;     // the records file's bytes written before this start
        double pauseScale = 1.0;  // the pauses between tries times this (tests shorten them)
    };
    // `db` as the engine's Start left it: connected, or away.
    Uploader(const Setup& setup, std::unique_ptr<LineDb> db, const DbState& state);
    ~Uploader() override;

    // Called on the uploader's thread (queued):
    void begin();                         // the catch-up, then the records as they come
    void add(const QJsonObject& record);  // a record on the disk
    // The station ends: tried now, and drained() once nothing waits.
    void tryNow();
    DbState state() const { return state_; }

    // From any thread: no further try; the call running ends as soon as it returns.
    void stop() { stopping_ = true; }

signals:
    void changed(const DbState& state);
    // After tryNow(): every record is in the database.
    void drained();

private:
    void schedulePump();
    void pump();
    bool catchUpStep();
    bool sent(const LineDb::Outcome& outcome);
    bool insert(const QVector<QJsonObject>& batch);
    void publish();

    Setup setup_;
    std::unique_ptr<LineDb> db_;
    DbState state_;
    DbState published_;
    QTimer* retry_;
    QVector<QJsonObject> queue_;  // on the disk, not yet sent, in order
    qint64 catchUpFrom_ = 0;
    int catchUpMissing_ = 0;  // of the piece being caught up
    int failures_ = 0;        // tries failed in a row: the next pause
    bool pumpPending_ = false;
    bool flushing_ = false;
    std::atomic<bool> stopping_{false};
};
