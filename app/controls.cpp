// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "app/controls.h"

#include "link/chips.h"

// Turns the enable flag, the chip word and the boot mode into the enabled state of each of the
// eight buttons; with enable false every button stays off.
ControlStates controlStates(bool enable, uint32_t chipId, int bootMode) {
    ControlStates s;
    if (!enable) {
        return s;
    }
    s.openCom = true;
    if (chipId == kChipKV5120) {
        const bool mcuBoot = bootMode == 1;
        // A KV5120 in boot mode 1 gets the MCU buttons, Flash Mode and Run App, and any other mode
        // gets the three flash buttons instead.
        s.updateMcu = s.checkMcu = s.flashMode = s.runApp = mcuBoot;
        s.updateFlash = s.flashInfo = s.checkFlash = !mcuBoot;
    } else {
        s.updateMcu = s.checkMcu = s.updateFlash = s.flashInfo = s.checkFlash = s.runApp = true;
    }
    return s;
}

QString timeStampText(const LocalTime& time) {
    return QStringLiteral("Timer:%1:%2:%3").arg(time.hour).arg(time.minute).arg(time.second);
}
