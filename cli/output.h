// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// How one board's run ended.
struct BoardResult {
    QString port;
    QString command;
    bool ok = false;
    int code = 1;
    QString chip;         // empty: not identified
    double seconds = 0;   // from the start of the run
    QJsonObject details;  // command's findings (identify, flash-info)
};

// Writes to stdout or stderr at once. A stream whose reader has gone (a closed pipe) is
// written no more: the run goes on without it.
void writeStdout(const QByteArray& bytes);
void writeStderr(const QByteArray& bytes);
// Why a write to stdout failed (a full disk, an I/O error); empty when none did. A reader
// that went away (a closed pipe) is no failure.
QString stdoutProblem();

// What identify and flash-info found, as lines for people (from BoardResult::details).
QStringList findingLines(const QString& chip, const QJsonObject& details);

// Where a run's events go: plain text for people, or JSON Lines.
class Output {
public:
    static constexpr int kDefaultColumns = 80;
    struct Mode {
        bool json = false;
        bool quiet = false;
        bool multi = false;             // several boards: lines carry the port, a summary closes
        bool tty = false;               // progress redraws one live line per board
        int columns = kDefaultColumns;  // the terminal's width (tty)
    };
    explicit Output(const Mode& mode);

    // Appends to `path`; false with a message when it cannot be written.
    bool openLog(const QString& path, QString* error);
    // Boards in display order (live lines).
    void setBoards(const QStringList& ports);
    // The terminal was resized: live lines are fitted to the new width.
    void setColumns(int columns);

    void log(const QString& port, const QString& text);
    void progress(const QString& port, int percent, qint64 done, qint64 total);
    // `fields` go with the JSON event as they are (a worker's word for the station).
    void error(const QString& port, const QString& text, const QJsonObject& fields = {});
    void result(const BoardResult& result);
    // A summary table of several boards.
    void summary(const QList<BoardResult>& results);
    // One JSON object as is (ports listing).
    void emitJson(const QJsonObject& object);
    // One line on stdout in text mode (ports listing, identify findings).
    void text(const QString& line);
    // A worker's event, as the worker wrote it; false when it is none.
    bool replay(const QJsonObject& event, BoardResult* result);

private:
    struct Live {
        QString line;
        int lastDecile = -1;
        int lastPercent = -1;
        qint64 startBytes = 0;
        QElapsedTimer phase;
    };
    QString prefix(const QString& port) const;
    void writeOut(const QString& line);
    void writeErr(const QString& line);
    void writeLogFile(const QString& port, const QString& line);
    void clearLive();
    void drawLive();
    void keepReason(const QString& port, const QString& text);

    Mode mode_;
    QFile logFile_;
    QStringList boards_;
    QMap<QString, Live> live_;
    QMap<QString, QStringList> reasons_;  // --quiet: a board's last lines, shown if it fails
    int drawn_ = 0;                       // live lines on the terminal now
};

// Result as JSON and back.
QJsonObject resultJson(const BoardResult& result);
BoardResult resultFromJson(const QJsonObject& object);
