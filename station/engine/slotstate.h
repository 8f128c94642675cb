// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QMetaType>
#include <QString>

// What one slot of the fixture shows, as the engine decides it. The terminal table and the
// window's tiles render it and decide nothing of their own.
struct SlotState {
    enum class Phase { Waiting, Running, Done };
    enum class Result { None, Pass, Fail, NotRecorded };
    // Why a board did not pass, as a value; the words for it are in `reason`.
    enum class Why {
        None,
        Stopped,      // Ctrl-C twice, Stop now, the window closed
        Unplugged,    // the port went before the board's end
        Hung,         // no end within its time budget: the worker was ended
        Worker,       // the worker crashed, exited without a result or did not start
        Usage,        // refused before anything was written (a step the chip does not offer)
        NoBoard,      // no chip answered, the port would not open
        Device,       // refused, timed out, a wrong CRC
        NotRecorded,  // the record did not reach the disk
    };
    // Whether the board is still in its socket.
    enum class Presence {
        In,
        Unplugged,  // pulled before its end
        Removed,    // taken out (or gone by itself, its application started) after its end
    };

    QString slot;
    Phase phase = Phase::Waiting;
    QString chip;    // empty: not identified yet
    QString serial;  // the USB serial number; empty: none known
    QString number;  // the serial number written into this board's image; empty: none
    int step = 0;    // 1-based, the running step; 0: none yet
    int steps = 0;
    QString command;   // the running step's
    int percent = -1;  // of the running step; -1: no figure yet
    Result result = Result::None;
    Why why = Why::None;
    QString reason;  // the words shown for a result other than PASS, or a waiting slot's note
    Presence presence = Presence::In;
    double seconds = -1;  // a finished board's; -1 while it runs
    QElapsedTimer clock;  // since the board's start (a running board's seconds)
};

Q_DECLARE_METATYPE(SlotState)

// A stable short name of `why` for JSON: "stopped", "unplugged", ...; empty for None.
QString whyCode(SlotState::Why why);
