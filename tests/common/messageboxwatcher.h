// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// A message box as the operator saw it.
struct SeenBox {
    QString title;
    QString text;
    QStringList buttons;
    bool critical = false;
};

// Finds each modal message box as it opens, records it and presses OK (or its only button).
class MessageBoxWatcher : public QObject {
    Q_OBJECT
public:
    explicit MessageBoxWatcher(QObject* parent = nullptr);
    QList<SeenBox> boxes;
    QStringList texts() const;
    void clear() { boxes.clear(); }

private:
    void poll();
    QTimer timer;
};
