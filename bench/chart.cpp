// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "chart.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {
// Layout constants in pixels; the width, outer margin and both colours are shared by the two
// charts.
constexpr int kWidth = 900;
constexpr int kLabelWidth = 190;
constexpr int kMargin = 20;
constexpr int kBarHeight = 16;
constexpr int kGroupGap = 14;
constexpr int kLegendHeight = 50;
const QColor kFastColor(0x3b, 0x6e, 0xa8);
const QColor kLineColor(0xe0, 0x8a, 0x2c);
}  // namespace

// Scenarios are collected in first-seen order, and the scale top covers both goals and every
// ratio, so no bar or goal line is drawn past the plot.
bool saveRatioChart(const QList<ChartBar>& bars, double fastGoal, double lineGoal,
                    const QString& path) {
    QStringList scenarios;
    double top = std::max(fastGoal, lineGoal);
    for (const ChartBar& b : bars) {
        if (!scenarios.contains(b.scenario)) {
            scenarios << b.scenario;
        }
        top = std::max(top, b.ratio);
    }
    // This adds between 0.1 and 0.3 of headroom. For example, a top of 1.37 gives ceil(7.35) = 8,
    // so the top becomes 1.6. With non-negative inputs the top is at least 0.2, so xOf never
    // divides by zero.
    top = std::ceil(top * 5.0 + 0.5) / 5.0;  // a little headroom, in steps of 0.2

    // Each scenario group stacks the fast bar over the line bar, followed by the gap.
    const int groupHeight = 2 * kBarHeight + kGroupGap;
    // The extra 30 px below the groups leaves room for the axis numbers drawn 16 px under
    // plotBottom.
    const int height = kMargin * 2 + kLegendHeight + int(scenarios.size()) * groupHeight + 30;
    QImage image(kWidth, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);

    const int plotLeft = kMargin + kLabelWidth;
    // The 40 px kept free on the right holds the value label that follows the longest bar.
    const int plotRight = kWidth - kMargin - 40;
    const int plotTop = kMargin + kLegendHeight;
    const int plotBottom = plotTop + int(scenarios.size()) * groupHeight;
    // Maps 0 to plotLeft and `top` to plotRight. With top 1.6 the plot is 630 px wide, so a ratio
    // of 0.8 lands at 210 + 315 = 525.
    auto xOf = [&](double ratio) { return plotLeft + int((plotRight - plotLeft) * ratio / top); };

    p.drawText(kMargin, kMargin + 12,
               QStringLiteral("measured / reference time (lower is better)"));
    p.fillRect(kMargin, kMargin + 24, 14, 10, kFastColor);
    p.drawText(kMargin + 20, kMargin + 34, QStringLiteral("fast link (USB full speed reference)"));
    p.fillRect(kMargin + 300, kMargin + 24, 14, 10, kLineColor);
    p.drawText(kMargin + 320, kMargin + 34, QStringLiteral("115200 baud line"));

    // Grid and axis labels.
    p.setPen(QColor(0xdd, 0xdd, 0xdd));
    // The 1e-9 tolerance absorbs rounding from repeatedly adding 0.2, so the gridline at `top`
    // itself is not skipped.
    for (double v = 0; v <= top + 1e-9; v += 0.2) {
        p.drawLine(xOf(v), plotTop, xOf(v), plotBottom);
    }
    p.setPen(Qt::black);
    for (double v = 0; v <= top + 1e-9; v += 0.2) {
        p.drawText(xOf(v) - 12, plotBottom + 16, QString::number(v, 'f', 1));
    }

    // Each group rescans every bar for its scenario.
    for (int i = 0; i < scenarios.size(); ++i) {
        const int y = plotTop + i * groupHeight + kGroupGap / 2;
        p.setPen(Qt::black);
        p.drawText(QRect(kMargin, y, kLabelWidth - 8, 2 * kBarHeight),
                   Qt::AlignRight | Qt::AlignVCenter, scenarios[i]);
        for (const ChartBar& b : bars) {
            if (b.scenario != scenarios[i]) {
                continue;
            }
            // Any link other than "fast" goes in the lower row with the line colour. Two bars with
            // the same scenario and link are drawn on top of each other.
            const bool fast = b.link == QLatin1String("fast");
            const int by = fast ? y : y + kBarHeight;
            // The 1 px inset at top and bottom keeps the two bars of a group from touching.
            const QRect bar(plotLeft, by + 1, xOf(b.ratio) - plotLeft, kBarHeight - 2);
            p.fillRect(bar, fast ? kFastColor : kLineColor);
            p.drawText(bar.right() + 4, by + kBarHeight - 4, QString::number(b.ratio, 'f', 2));
        }
    }

    // The goals.
    QPen goal(Qt::red);
    goal.setStyle(Qt::DashLine);
    p.setPen(goal);
    p.drawLine(xOf(fastGoal), plotTop - 6, xOf(fastGoal), plotBottom);
    p.drawText(xOf(fastGoal) + 3, plotTop - 8,
               QStringLiteral("fast goal %1").arg(fastGoal, 0, 'f', 2));
    goal.setColor(QColor(0xa0, 0x30, 0x00));
    p.setPen(goal);
    p.drawLine(xOf(lineGoal), plotTop + 4, xOf(lineGoal), plotBottom);
    // The line goal's label is shifted 110 px left of its line and the fast goal's label sits to
    // the right of its line, so the two labels do not overlap when the goals are close.
    p.drawText(xOf(lineGoal) - 110, plotTop - 8,
               QStringLiteral("line goal %1").arg(lineGoal, 0, 'f', 2));
    p.end();
    // Returns false if the PNG cannot be written.
    return image.save(path, "PNG");
}

// Series are kept in first-seen order. `most` is the largest board count, at least 1, and it
// scales both axes, since N boards ideally give a speedup of N.
bool saveScalingChart(const QList<ScalingPoint>& points, const QString& path) {
    constexpr int kHeight = 520;
    constexpr int kPlotMargin = 60;
    const QList<QColor> colors{kFastColor, kLineColor, QColor(0x2e, 0x8b, 0x57),
                               QColor(0x8e, 0x44, 0xad)};
    QStringList series;
    int most = 1;
    for (const ScalingPoint& pt : points) {
        if (!series.contains(pt.series)) {
            series << pt.series;
        }
        most = std::max(most, pt.boards);
    }
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);

    const int left = kPlotMargin;
    const int right = kWidth - kMargin - 200;
    const int top = kMargin + 30;
    const int bottom = kHeight - kPlotMargin;
    const auto xOf = [&](double boards) { return left + int((right - left) * boards / most); };
    // A speedup above `most` is drawn above `top`, outside the plot.
    const auto yOf = [&](double speedup) { return bottom - int((bottom - top) * speedup / most); };

    p.drawText(
        kMargin, kMargin + 12,
        QStringLiteral("aggregate throughput, in units of one board alone, by boards at once"));
    p.setPen(QColor(0xdd, 0xdd, 0xdd));
    // Gridlines fall on every whole board count, while the labels below fall only on 1, 2, 4, 8
    // and so on.
    for (int v = 1; v <= most; ++v) {
        p.drawLine(xOf(v), top, xOf(v), bottom);
        p.drawLine(left, yOf(v), right, yOf(v));
    }
    p.setPen(Qt::black);
    p.drawLine(left, bottom, right, bottom);
    p.drawLine(left, top, left, bottom);
    for (int v = 1; v <= most; v *= 2) {
        p.drawText(xOf(v) - 4, bottom + 16, QString::number(v));
        p.drawText(left - 24, yOf(v) + 4, QString::number(v));
    }
    p.drawText(right - 40, bottom + 34, QStringLiteral("boards"));

    QPen ideal(Qt::gray);
    ideal.setStyle(Qt::DashLine);
    p.setPen(ideal);
    p.drawLine(xOf(0), yOf(0), xOf(most), yOf(most));
    p.drawText(right + 10, top + 10, QStringLiteral("- - ideal: N x one board"));

    for (int s = 0; s < series.size(); ++s) {
        // Colours repeat after four series.
        QPen pen(colors[s % colors.size()]);
        pen.setWidth(2);
        p.setPen(pen);
        // A series' points are joined in list order, not sorted by board count.
        QPoint last;
        bool first = true;
        for (const ScalingPoint& pt : points) {
            if (pt.series != series[s]) {
                continue;
            }
            const QPoint at(xOf(pt.boards), yOf(pt.speedup));
            if (!first) {
                p.drawLine(last, at);
            }
            p.drawEllipse(at, 3, 3);
            last = at;
            first = false;
        }
        // The legend text takes the series' pen colour, with entries 18 px apart.
        p.drawText(right + 10, top + 30 + 18 * s, series[s]);
    }
    p.end();
    return image.save(path, "PNG");
}
