// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QVector>
#include <cstdint>

#include "station/engine/steps.h"

// Why `steps` cannot run, in order, on the chip `chipId` found in boot `bootMode` (KV5120:
// 1 its MCU-update boot, 2 its flash boot); empty when they can. A KV5120's flash-mode step
// leaves it in its flash boot, and run leaves the boot loader, so it must come last.
QString stepPlanProblem(const QVector<Step>& steps, uint32_t chipId, int bootMode,
                        const QString& chipName);

// Seconds a worker may spend on `step` with a file of `bytes` (0 without one), with margin:
// the steps' own waits, and the file three times over at the line's rate.
int stepBudgetSeconds(const Step& step, qint64 bytes);
