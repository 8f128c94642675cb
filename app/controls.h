// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Enabled state of the eight operation buttons.
struct ControlStates {
    bool openCom = false;
    bool updateMcu = false;
    bool checkMcu = false;
    bool flashMode = false;
    bool updateFlash = false;
    bool flashInfo = false;
    bool checkFlash = false;
    bool runApp = false;
};

// The button rule: by enable, the device word and the KV5120 boot mode.
ControlStates controlStates(bool enable, uint32_t chipId, int bootMode);

// "Timer:H:M:S", no leading zeros.
QString timeStampText(const LocalTime& time);
