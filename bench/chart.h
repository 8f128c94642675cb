// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// One bar of the chart: measured / reference for a scenario on a link.
struct ChartBar {
    QString scenario;
    QString link;  // "fast" or "line"
    double ratio = 0;
};

// Draws the ratios as grouped horizontal bars with the goal of each link marked,
// and saves the picture as PNG. Needs a QGuiApplication.
bool saveRatioChart(const QList<ChartBar>& bars, double fastGoal, double lineGoal,
                    const QString& path);
