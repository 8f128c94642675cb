// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/uploader.h"

#include <QSet>
#include <QTimer>
#include <QUuid>

#include "station/engine/records.h"

namespace {
// Seconds between tries while the database is away: growing, never more than 30 s apart.
constexpr int kPauseSeconds[] = {1, 2, 4, 8, 16, 30};
constexpr int kPauseSteps = int(sizeof(kPauseSeconds) / sizeof(kPauseSeconds[0]));
constexpr int kMsPerSecond = 1000;
constexpr int kInsertBatch = 100;          // records in one transaction
constexpr int kIdBatch = 1000;             // ids asked for at a time in the catch-up
constexpr qint64 kCatchUpBytes = 1 << 20;  // of the records file read at a time
}  // namespace

Uploader::Uploader(const Setup& setup, std::unique_ptr<LineDb> db, const DbState& state)
    : setup_(setup), db_(std::move(db)), state_(state), retry_(new QTimer(this)) {
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, &Uploader::pump);
}

Uploader::~Uploader() = default;

void Uploader::begin() {
    state_.checking = catchUpFrom_ < setup_.catchUpTo;
    publish();
    if (state_.connected) {
        pump();
    } else {
        // Start found it away: the next try after the first pause.
        failures_ = 1;
        retry_->start(qMax(1, int(kPauseSeconds[0] * kMsPerSecond * setup_.pauseScale)));
    }
}

void Uploader::add(const QJsonObject& record) {
    queue_ << record;
    state_.waiting = queue_.size() + catchUpMissing_;
    publish();
    if (!retry_->isActive()) {  // away: the pause runs out first
        schedulePump();
    }
}

void Uploader::tryNow() {
    flushing_ = true;
    retry_->stop();
    pump();
}

// Once the records already come are queued: they go in one transaction.
void Uploader::schedulePump() {
    if (!pumpPending_) {
        pumpPending_ = true;
        QMetaObject::invokeMethod(this, &Uploader::pump, Qt::QueuedConnection);
    }
}

void Uploader::pump() {
    pumpPending_ = false;
    retry_->stop();
    while (!stopping_) {
        if (!db_->connected()) {
            if (!sent(db_->connect(true)) ||
                !sent(db_->registerStation(setup_.station, setup_.host, setup_.version))) {
                return;
            }
        }
        failures_ = 0;
        if (!state_.connected) {
            state_.connected = true;
            state_.awaySince = QDateTime();
            state_.lastError.clear();
            publish();
        }
        if (catchUpFrom_ < setup_.catchUpTo) {
            if (!catchUpStep()) {
                return;
            }
            continue;
        }
        if (queue_.isEmpty()) {
            break;
        }
        const QVector<QJsonObject> batch = queue_.mid(0, kInsertBatch);
        if (!insert(batch)) {
            return;
        }
        queue_.remove(0, batch.size());
        state_.waiting = queue_.size() + catchUpMissing_;
        publish();
    }
    if (flushing_ && queue_.isEmpty() && catchUpFrom_ >= setup_.catchUpTo) {
        emit drained();
    }
}

// One piece of the records file: what of it the database lacks is sent, in the file's order.
bool Uploader::catchUpStep() {
    const RecordLines piece = readRecordLines(setup_.recordsPath, catchUpFrom_,
                                              qMin(setup_.catchUpTo, catchUpFrom_ + kCatchUpBytes));
    if (piece.end <= catchUpFrom_) {  // nothing whole is left to read
        catchUpFrom_ = setup_.catchUpTo;
        state_.checking = false;
        publish();
        return true;
    }
    QVector<QJsonObject> copies;
    QStringList ids;
    for (int i = 0; i < piece.records.size(); ++i) {
        QJsonObject r = piece.records.at(i);
        const QUuid given(r.value(QStringLiteral("id")).toString());
        // A record of an older station is named by its bytes: sent again, it is the same.
        const QString id =
            given.isNull() ? lineRecordId(piece.lines.at(i)) : given.toString(QUuid::WithoutBraces);
        r.insert(QStringLiteral("id"), id);
        copies << r;
        ids << id;
    }
    QSet<QString> stored;
    for (int i = 0; i < ids.size(); i += kIdBatch) {
        QStringList found;
        if (!sent(db_->storedIds(ids.mid(i, kIdBatch), &found))) {
            return false;
        }
        for (const QString& id : found) {
            stored.insert(QUuid(id).toString(QUuid::WithoutBraces));
        }
    }
    QVector<QJsonObject> missing;
    for (int i = 0; i < copies.size(); ++i) {
        if (!stored.contains(ids.at(i))) {
            missing << copies.at(i);
        }
    }
    catchUpMissing_ = missing.size();
    state_.waiting = queue_.size() + catchUpMissing_;
    publish();
    for (int i = 0; i < missing.size() && !stopping_; i += kInsertBatch) {
        const QVector<QJsonObject> batch = missing.mid(i, kInsertBatch);
        if (!insert(batch)) {
            return false;
        }
        catchUpMissing_ -= batch.size();
        state_.waiting = queue_.size() + catchUpMissing_;
        publish();
    }
    if (stopping_) {
        return false;
    }
    catchUpFrom_ = piece.end;
    state_.checking = catchUpFrom_ < setup_.catchUpTo;
    publish();
    return true;
}

// Stores `batch`. A record the database will not take (a statement failed, the server being
// there) must not hold back the ones after it: each is then sent alone, and one refused alone
// is left in the records file, tried again at the next start.
bool Uploader::insert(const QVector<QJsonObject>& batch) {
    LineDb::Outcome outcome = db_->insertRecords(batch, setup_.station);
    if (outcome.ok()) {
        return true;
    }
    if (outcome.status != LineDb::Status::Failed) {
        return sent(outcome);
    }
    for (const QJsonObject& record : batch) {
        outcome = db_->insertRecords({record}, setup_.station);
        if (outcome.status != LineDb::Status::Failed && !sent(outcome)) {
            return false;
        }
        if (!outcome.ok()) {
            ++state_.refused;
            state_.lastError = outcome.message;
        }
    }
    publish();
    return true;
}

// True when the call went through; else the database is away until the next try, after a
// pause that grows with every failure.
bool Uploader::sent(const LineDb::Outcome& outcome) {
    if (outcome.ok()) {
        return true;
    }
    db_->disconnect();  // the next try starts from a fresh connection
    state_.connected = false;
    if (!state_.awaySince.isValid()) {
        state_.awaySince = QDateTime::currentDateTime();
    }
    state_.lastError = outcome.message;
    state_.waiting = queue_.size() + catchUpMissing_;
    publish();
    if (!stopping_) {
        const int seconds = kPauseSeconds[qMin(failures_, kPauseSteps - 1)];
        ++failures_;
        retry_->start(qMax(1, int(seconds * kMsPerSecond * setup_.pauseScale)));
    }
    return false;
}

void Uploader::publish() {
    if (state_ != published_) {
        published_ = state_;
        emit changed(state_);
    }
}
