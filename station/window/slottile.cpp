// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/window/slottile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {
constexpr int kTileWidth = 266;  // px: read from a metre away, four a row
constexpr int kTileHeight = 170;
constexpr int kNamePoints = 15;
constexpr int kWordPoints = 24;
constexpr int kFactsPoints = 11;

struct Look {
    const char* background;
    const char* text;
};
// Colour backs the word; it is never the only sign.
Look lookOf(SlotTile::State state) {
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
    setFixedSize(kTileWidth, kTileHeight);
    setToolTip(slot);
    name_ = label(kNamePoints, true, this);
    name_->setText(shortName(slot));
    wordLabel_ = label(kWordPoints, true, this);
    detailLabel_ = label(kFactsPoints, false, this);
    facts_ = label(kFactsPoints, false, this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setTextVisible(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name_);
    layout->addWidget(wordLabel_);
    layout->addWidget(bar_);
    layout->addWidget(detailLabel_);
    layout->addStretch(1);
    layout->addWidget(facts_);
    setAccessibleName(shortName(slot));
    setWaiting();
}

QString SlotTile::shortName(const QString& slot) {
    const QString name = QFileInfo(slot).fileName();
    // A hub socket under /dev/serial/by-path (pci-0000:00:14.0-usb-0:1.2:1.0): its USB part.
    const QRegularExpressionMatch socket =
        QRegularExpression(QStringLiteral("(usb[^-]*-[0-9]+:[0-9.]+)(:[0-9]+\\.[0-9]+)?$"))
            .match(name);
    if (socket.hasMatch()) {
        return socket.captured(1);
    }
    return name.isEmpty() ? slot : name;
}

QString SlotTile::stateText() const {
    return detail_.isEmpty() ? word_ : word_ + QStringLiteral(": ") + detail_;
}

void SlotTile::show(State state, const QString& word, const QString& detail) {
    state_ = state;
    word_ = word;
    detail_ = detail;
    const Look look = lookOf(state);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(QLatin1String(look.background)));
    p.setColor(QPalette::WindowText, QColor(QLatin1String(look.text)));
    setPalette(p);
    // Large: the state's first word; what follows it goes on the smaller line under it.
    const QString big = word.section(QLatin1Char(' '), 0, 0);
    const QString rest = word.section(QLatin1Char(' '), 1);
    wordLabel_->setText(big);
    detailLabel_->setText(rest.isEmpty()     ? detail
                          : detail.isEmpty() ? rest
                                             : rest + QStringLiteral(": ") + detail);
    bar_->setVisible(state == State::Running && !rest.isEmpty());  // once a step runs
    setAccessibleDescription(stateText());
    showFacts();
}

void SlotTile::showFacts() {
    if (state_ == State::Waiting) {
        facts_->clear();
        return;
    }
    QStringList facts;
    facts << (chip_.isEmpty() ? QStringLiteral("chip -") : chip_);
    if (!number_.isEmpty()) {
        facts << QStringLiteral("No. ") + number_;
    }
    if (!serial_.isEmpty()) {
        facts << QStringLiteral("SN ") + serial_;
    }
    if (state_ == State::Running) {
        facts << QStringLiteral("%1 s").arg(clock_.elapsed() / 1000);
    } else if (seconds_ >= 0) {
        facts << QStringLiteral("%1 s").arg(seconds_, 0, 'f', 1);
    }
    facts_->setText(facts.join(QStringLiteral("  ·  ")));
}

void SlotTile::setWaiting(const QString& note) {
    chip_.clear();
    serial_.clear();
    number_.clear();
    seconds_ = -1;
    show(State::Waiting, QStringLiteral("WAITING"), note);
}

void SlotTile::setStarting(const QString& serial) {
    chip_.clear();
    serial_ = serial;
    seconds_ = -1;
    clock_.start();
    bar_->setValue(0);
    show(State::Running, QStringLiteral("RUNNING"), QStringLiteral("opening the port"));
}

void SlotTile::setChip(const QString& chip) {
    chip_ = chip;
    showFacts();
}

void SlotTile::setSerial(const QString& serial) {
    serial_ = serial;
    showFacts();
}

void SlotTile::setNumber(const QString& number) {
    number_ = number;
    showFacts();
}

void SlotTile::setStep(int index, int count, const QString& command) {
    bar_->setValue(0);
    show(State::Running, QStringLiteral("RUNNING step %1 of %2").arg(index + 1).arg(count),
         command);
}

void SlotTile::setProgress(int percent) {
    if (state_ == State::Running && percent != bar_->value()) {
        bar_->setValue(percent);
    }
}

void SlotTile::setFinished(const QJsonObject& record) {
    chip_ = record.value(QStringLiteral("chip")).toString();
    serial_ = record.value(QStringLiteral("serial")).toString();
    number_ = record.value(QStringLiteral("serial_number")).toString();
    seconds_ = record.value(QStringLiteral("seconds")).toDouble();
    const bool ok = record.value(QStringLiteral("ok")).toBool();
    if (state_ == State::Unplugged) {
        // Pulled before its end: the word stays, the record's reason comes under it.
        show(State::Unplugged, word_, record.value(QStringLiteral("reason")).toString());
        return;
    }
    show(ok ? State::Pass : State::Fail, ok ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
         ok ? QString() : record.value(QStringLiteral("reason")).toString());
}

void SlotTile::setUnplugged() {
    const QString during = word_.section(QLatin1Char(' '), 1);
    show(State::Unplugged, QStringLiteral("UNPLUGGED"),
         during.isEmpty() ? QString()
                          : QStringLiteral("during ") + during + QStringLiteral(": ") + detail_);
}

void SlotTile::tick() {
    if (state_ == State::Running) {
        showFacts();
    }
}
