// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "messageboxwatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace {
// The watcher checks every 5 ms.
constexpr int kPollMs = 5;
}

MessageBoxWatcher::MessageBoxWatcher(QObject* parent) : QObject(parent) {
    connect(&timer, &QTimer::timeout, this, &MessageBoxWatcher::poll);
    timer.start(kPollMs);
}

QStringList MessageBoxWatcher::texts() const {
    QStringList out;
    for (const SeenBox& b : boxes) {
        out << b.text;
    }
    return out;
}

void MessageBoxWatcher::poll() {
    // The active modal widget comes first. If it is not a message box, the first visible top-level
    // QMessageBox is used.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* candidate = qobject_cast<QMessageBox*>(w);
            if (candidate && candidate->isVisible()) {
                box = candidate;
                break;
            }
        }
    }
    // The kvSeen property marks a box once it is recorded, so a box still open on later polls is
    // not recorded or pressed twice.
    if (!box || box->property("kvSeen").toBool()) {
        return;
    }
    box->setProperty("kvSeen", true);
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.critical = box->icon() == QMessageBox::Critical;
    QAbstractButton* press = nullptr;
    for (QAbstractButton* b : box->buttons()) {
        seen.buttons << b->text().remove(QLatin1Char('&'));
        // OK wins wherever it sits. Otherwise the first button is kept: with Cancel then OK, press
        // is first Cancel and then OK, and with OK then Cancel it stays OK.
        if (box->standardButton(b) == QMessageBox::Ok || !press) {
            press = b;
        }
    }
    boxes << seen;
    if (press) {
        press->click();
    }
}
