// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/stepplan.h"

#include "app/controls.h"
#include "link/chips.h"

namespace {
constexpr int kStepBaseSeconds = 90;           // open, identify, replies, a CRC on the device
constexpr int kWholeEraseSeconds = 180;        // the whole-flash erase waits about 60 s
constexpr int kMcuEraseSeconds = 60;           // the on-chip erase
// 115200 baud at ten bits a byte (start, eight data, stop) gives 11520 bytes a second.
constexpr qint64 kLineBytesPerSecond = 11520;  // 115200 baud, 8N1
constexpr int kLineMargin = 3;

// Looks up the ControlStates flag for each command; Ports, Identify and None fall to the default
// and count as offered.
bool offered(const ControlStates& s, Command command) {
    switch (command) {
        case Command::UpdateMcu:
            return s.updateMcu;
        case Command::CheckMcu:
            return s.checkMcu;
        case Command::UpdateFlash:
            return s.updateFlash;
        case Command::CheckFlash:
            return s.checkFlash;
        case Command::FlashInfo:
            return s.flashInfo;
        case Command::FlashMode:
            return s.flashMode;
        case Command::Run:
            return s.runApp;
        default:
            return true;
    }
}
}  // namespace

// `boot` follows a KV5120 through the list: after a flash-mode step it is 2, so later steps are
// judged in its flash boot. Example: a KV5120 found in boot 1 with flash-mode + update-flash has
// update-flash checked against boot 2.
QString stepPlanProblem(const QVector<Step>& steps, uint32_t chipId, int bootMode,
                        const QString& chipName) {
    int boot = bootMode;
    for (int i = 0; i < steps.size(); ++i) {
        const Step& step = steps.at(i);
        if (step.command == Command::Ports) {
            return QStringLiteral("ports is no step for a board");
        }
        // Any step after a run fails, since the test looks at the step before.
        if (i > 0 && steps.at(i - 1).command == Command::Run) {
            return QStringLiteral("step %1 (%2) follows run, which leaves the boot loader")
                .arg(i + 1)
                .arg(step.name);
        }
        if (!offered(controlStates(true, chipId, boot), step.command)) {
            QString where;
            if (chipId == kChipKV5120) {
                where = boot == 1 ? QStringLiteral(" in its MCU-update boot")
                                  : QStringLiteral(" in its flash boot");
            }
            return QStringLiteral("step %1 (%2) is not offered for a %3%4")
                .arg(i + 1)
                .arg(step.name, chipName, where);
        }
        if (chipId == kChipKV5120 && step.command == Command::FlashMode) {
            boot = 2;
        }
    }
    return QString();
}

// The margin is multiplied in before dividing, so the integer division loses less. Example:
// update-flash with a 1 MiB file gives 90 + 3 * 1048576 / 11520 = 90 + 273, plus 180 for the
// erase: 543 s.
int stepBudgetSeconds(const Step& step, qint64 bytes) {
    qint64 seconds = kStepBaseSeconds + kLineMargin * bytes / kLineBytesPerSecond;
    if (step.command == Command::UpdateFlash) {
        seconds += kWholeEraseSeconds;
    } else if (step.command == Command::UpdateMcu) {
        seconds += kMcuEraseSeconds;
    }
    return int(seconds);
}
