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

// One point of a scaling curve: several boards at once against one board alone.
struct ScalingPoint {
    QString series;  // scenario and link, such as "mcu-kv340b fast"
    int boards = 1;
    double speedup = 0;  // aggregate bytes/s over one board's bytes/s
};

// Draws boards (x) against aggregate throughput in units of one board (y), one curve per
// series, with the ideal N x one board as a dashed diagonal; saves PNG.
bool saveScalingChart(const QList<ScalingPoint>& points, const QString& path);
