// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Where the window's reports go instead of its widgets (log pane, progress bar, boxes).
class Feedback {
public:
    enum class Box {
        Critical,     // QMessageBox::critical on the window, one OK button
        Information,  // QMessageBox::information without a parent, one OK button
    };

    virtual ~Feedback() = default;
    virtual void logLine(const QString& text) = 0;
    virtual void clearLog() = 0;
    virtual void progress(int percent) = 0;
    // Returns when the box would have been closed with OK.
    virtual void messageBox(Box kind, const QString& title, const QString& text) = 0;
};
