// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/window/slottile.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {
constexpr int kTileWidth = 266;  // px: read from a metre away, four a row
// The tile's fixed height in pixels; with the width it keeps every grid cell the same size.
constexpr int kTileHeight = 170;
constexpr int kNamePoints = 15;
// The state word is the largest text; the slot name and the facts line are smaller.
constexpr int kWordPoints = 24;
constexpr int kFactsPoints = 11;

// A background and a text colour as strings QColor parses.
struct Look {
    const char* background;
    const char* text;
};
// Colour backs the word; it is never the only sign.
Look lookOf(SlotTile::State state) {
    // Any state not listed falls through the default to the Waiting look.
    switch (state) {
        case SlotTile::State::Running:
            return {"#cfe3ff", "#0b2a55"};
        case SlotTile::State::Pass:
            return {"#2e7d32", "#ffffff"};
        case SlotTile::State::Fail:
            return {"#c62828", "#ffffff"};
        case SlotTile::State::Unplugged:
            return {"#ffb74d", "#3e2200"};
        case SlotTile::State::Waiting:
        default:
            return {"#e0e0e0", "#202020"};
    }
}

// Each label is parented to the tile, so Qt deletes it with the tile; word wrap lets long reasons
// stay inside the fixed tile size.
QLabel* label(int points, bool bold, QWidget* parent) {
    auto* l = new QLabel(parent);
    QFont font = l->font();
    font.setPointSize(points);
    font.setBold(bold);
    l->setFont(font);
    l->setWordWrap(true);
    return l;
}
}  // namespace

SlotTile::SlotTile(const QString& slot, QWidget* parent) : QFrame(parent), slot_(slot) {
    setObjectName(QStringLiteral("slotTile"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // A fixed size keeps every grid cell alike whatever text a tile holds.
    setFixedSize(kTileWidth, kTileHeight);
    // The full slot path is kept in the tooltip, since the tile itself shows only shortName.
    setToolTip(slot);
    name_ = label(kNamePoints, true, this);
    name_->setText(shortName(slot));
    wordLabel_ = label(kWordPoints, true, this);
    detailLabel_ = label(kFactsPoints, false, this);
    facts_ = label(kFactsPoints, false, this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setTextVisible(true);
    // Top to bottom: name, word, progress bar, detail; the stretch pushes the facts line to the
    // bottom edge.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name_);
    layout->addWidget(wordLabel_);
    layout->addWidget(bar_);
    layout->addWidget(detailLabel_);
    layout->addStretch(1);
    layout->addWidget(facts_);
    // The accessible name stays the slot's short name; show() puts the changing state in the
    // accessible description.
    setAccessibleName(shortName(slot));
    // Rendered through the same path as the engine's updates, so the new tile gets its palette and
    // labels as any later update would set them.
    SlotState waiting;
    waiting.slot = slot;
    render(waiting);
}

QString SlotTile::shortName(const QString& slot) {
    // Only the last path part is matched; for a slot ending in a separator fileName is empty and
    // the whole slot string is used below.
    const QString name = QFileInfo(slot).fileName();
    // A hub socket under /dev/serial/by-path (pci-0000:00:14.0-usb-0:1.2:1.0): its USB part.
    const QRegularExpressionMatch socket =
        QRegularExpression(QStringLiteral("(usb[^-]*-[0-9]+:[0-9.]+)(:[0-9]+\\.[0-9]+)?$"))
            .match(name);
    // A name with the optional interface part, "...-usb-0:3:1.0", gives "usb-0:3"; a name with
    // anything after the interface number, such as a trailing "-port0", does not match and is
    // shown whole.
    if (socket.hasMatch()) {
        return socket.captured(1);
    }
    return name.isEmpty() ? slot : name;
}

QString SlotTile::stateText() const {
    // For word "RUNNING step 2 of 3" and detail "update-mcu" the text is "RUNNING step 2 of 3:
    // update-mcu"; with no detail it is the word alone.
    return detail_.isEmpty() ? word_ : word_ + QStringLiteral(": ") + detail_;
}

void SlotTile::show(State state, const QString& word, const QString& sub, const QString& detail) {
    state_ = state;
    // word_ keeps sub appended for the accessible text, while the big label below shows word
    // alone.
    word_ = sub.isEmpty() ? word : word + QLatin1Char(' ') + sub;
    detail_ = detail;
    const Look look = lookOf(state);
    QPalette p = palette();
    // Window colour is what the frame fills, because the constructor turned on autoFillBackground.
    p.setColor(QPalette::Window, QColor(QLatin1String(look.background)));
    p.setColor(QPalette::WindowText, QColor(QLatin1String(look.text)));
    setPalette(p);
    wordLabel_->setText(word);
    // The smaller line joins sub and detail: sub "step 2 of 3" with an empty detail shows "step 2
    // of 3"; both present gives "step 2 of 3: detail".
    detailLabel_->setText(sub.isEmpty()      ? detail
                          : detail.isEmpty() ? sub
                                             : sub + QStringLiteral(": ") + detail);
    bar_->setVisible(state == State::Running && !sub.isEmpty());  // once a step runs
    setAccessibleDescription(stateText());
    // showFacts reads state_, which is why state_ is set at the top before anything else.
    showFacts();
}

void SlotTile::showFacts() {
    // A waiting slot has no board, so chip, number and seconds are cleared rather than shown as
    // "chip -".
    if (state_ == State::Waiting) {
        facts_->clear();
        return;
    }
    QStringList facts;
    facts << (shown_.chip.isEmpty() ? QStringLiteral("chip -") : shown_.chip);
    if (!shown_.number.isEmpty()) {
        facts << QStringLiteral("No. ") + shown_.number;
    }
    if (!shown_.serial.isEmpty()) {
        facts << QStringLiteral("SN ") + shown_.serial;
    }
    // While running the live clock gives whole seconds, 2999 ms showing "2 s"; afterwards the
    // recorded seconds show one decimal, and a negative value means none are shown.
    if (shown_.phase == SlotState::Phase::Running && shown_.clock.isValid()) {
        facts << QStringLiteral("%1 s").arg(shown_.clock.elapsed() / 1000);
    } else if (shown_.seconds >= 0) {
        facts << QStringLiteral("%1 s").arg(shown_.seconds, 0, 'f', 1);
    }
    facts_->setText(facts.join(QStringLiteral("  ·  ")));
}

void SlotTile::render(const SlotState& s) {
    // Stored first, because show() calls showFacts(), which reads shown_.
    shown_ = s;
    // Built for every phase but used only by the running branches.
    const QString step = QStringLiteral("step %1 of %2").arg(s.step).arg(s.steps);
    switch (s.phase) {
        case SlotState::Phase::Waiting:
            show(State::Waiting, QStringLiteral("WAITING"), QString(), s.reason);
            return;
        case SlotState::Phase::Running:
            // A board pulled mid-run: step 0 means no step had begun, so no "during" detail is
            // given.
            if (s.presence == SlotState::Presence::Unplugged) {
                show(
                    State::Unplugged, QStringLiteral("UNPLUGGED"), QString(),
                    s.step == 0 ? QString() : QStringLiteral("during %1: %2").arg(step, s.command));
            } else if (s.step == 0) {
                // The bar is reset so the previous board's percent does not linger while the port
                // opens.
                bar_->setValue(0);
                show(State::Running, QStringLiteral("RUNNING"), QString(),
                     QStringLiteral("opening the port"));
            } else {
                // A negative percent is shown as 0.
                bar_->setValue(qMax(0, s.percent));
                show(State::Running, QStringLiteral("RUNNING"), step, s.command);
            }
            return;
        case SlotState::Phase::Done:
            break;
    }
    // The result stays until the next board comes; a board taken out is marked so.
    const bool removed = s.presence == SlotState::Presence::Removed;
    // A removed board with reason "CRC mismatch" shows "CRC mismatch (removed)"; with no reason,
    // just "removed".
    const QString reason = removed ? (s.reason.isEmpty() ? QStringLiteral("removed")
                                                         : s.reason + QStringLiteral(" (removed)"))
                                   : s.reason;
    switch (s.result) {
        case SlotState::Result::Pass:
            show(State::Pass, QStringLiteral("PASS"), QString(), reason);
            break;
        case SlotState::Result::NotRecorded:
            // Not recorded takes the red Fail look, with its own word so it is not mistaken for a
            // plain FAIL.
            show(State::Fail, QStringLiteral("NOT RECORDED"), QString(), reason);
            break;
        case SlotState::Result::Fail:
        // A finished board with no result is shown as a failure.
        case SlotState::Result::None:
            // Unplugged uses s.reason directly, so no "(removed)" suffix is added here.
            if (s.presence == SlotState::Presence::Unplugged) {
                // Pulled before its end: the word stays, the record's reason comes under it.
                show(State::Unplugged, QStringLiteral("UNPLUGGED"), QString(), s.reason);
            } else {
                show(State::Fail, QStringLiteral("FAIL"), QString(), reason);
            }
            break;
    }
}

void SlotTile::tick() {
    // Only a running tile's live clock changes between engine updates, so the other tiles are left
    // alone.
    if (state_ == State::Running) {
        showFacts();
    }
}
