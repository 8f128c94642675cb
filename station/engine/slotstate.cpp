// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/slotstate.h"

// Gives each Why its fixed lowercase word, one switch case per value, for the record's
// reason_code. None breaks out of the switch to an empty string, which the engine's orNull turns
// into JSON null, so a board that passed carries no reason code.
QString whyCode(SlotState::Why why) {
    switch (why) {
        case SlotState::Why::Stopped:
            return QStringLiteral("stopped");
        case SlotState::Why::Unplugged:
            return QStringLiteral("unplugged");
        case SlotState::Why::Hung:
            return QStringLiteral("hung");
        case SlotState::Why::Worker:
            return QStringLiteral("worker");
        case SlotState::Why::Usage:
            return QStringLiteral("usage");
        case SlotState::Why::NoBoard:
            return QStringLiteral("no_board");
        case SlotState::Why::Device:
            return QStringLiteral("device");
        case SlotState::Why::NotRecorded:
            return QStringLiteral("not_recorded");
        case SlotState::Why::None:
            break;
    }
    return QString();
}
