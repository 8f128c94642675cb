// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// Markers of the boards in progress, kept on the disk beside the records file
// (`<records>.inprogress/`, one small file per running board) so that a station killed or cut
// from power mid-board leaves a trace: its next start records each marker left as an
// interrupted board.
class InProgress {
public:
    // The markers of the records file `recordsPath`.
    explicit InProgress(const QString& recordsPath);

    QString folder() const { return folder_; }
    // Writes (or replaces) the marker of the board in `slot`: the record as far as it is known,
    // and the step running (1-based; 0 before the first).
    bool mark(const QString& slot, const QJsonObject& record, int step, const QString& command,
              QString* error);
    // Removes the marker of the board in `slot`, once its own record is on the disk.
    bool clear(const QString& slot, QString* error);
    // Removes the markers' folder if no marker is left.
    void tidy();

    // The records of the boards whose markers a stopped station left, oldest first, each with
    // the marker it comes from (to be cleared once the record is on the disk).
    struct Left {
        QString marker;
        QJsonObject record;
    };
    QList<Left> leftOver(const QString& finished) const;
    bool clearLeft(const Left& left, QString* error);

private:
    QString markerPath(const QString& slot) const;

    QString folder_;
    bool made_ = false;
};

// The record of a board a stopped station left in progress, from its marker `marker`.
QJsonObject interruptedRecord(const QJsonObject& marker, const QString& finished);
