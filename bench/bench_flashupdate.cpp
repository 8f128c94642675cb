// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Measures a whole 16 MiB Update Flash against kvsim on a KV5120 and on a KV340B.
// Not part of the test suite: run it by hand (offscreen), it takes a while.
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "simrig.h"

namespace {
constexpr int kImageBytes = 16 * 1024 * 1024;

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool run(const char* title, const QStringList& args) {
    SimRig rig;
    // Real sleeps and the real counter: the microsecond waits after 512-byte frames
    // cost what they cost.
    rig.platform.realCounter = true;
    if (!rig.startSim(args)) {
        std::fprintf(stderr, "%s: %s\n", title, qPrintable(rig.sim.errorString()));
        return false;
    }
    rig.writeFlashIni("0xef4018,256,65536,W25Q128JV,\n");
    const QByteArray image = patternImage(kImageBytes, 5);
    rig.makeWindow();
    rig.probe->timerEvent();
    rig.setFlashImage(image);
    rig.ui()->checkBox_EraseWhole->setChecked(false);

    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    rig.ui()->pushButton_UpdateFlash->click();
    const double wallSeconds = double(wall.elapsed()) / 1000.0;
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const bool ok = rig.probe->logLines().last() == QLatin1String("Update flash is OK!!!!!!");
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    rig.sim.stop();
    const double simCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    const bool same = rig.sim.extFlash() == image;
    std::printf(
        "%-8s 16 MiB: %s, flash %s, wall %.2f s, tool CPU %.2f s, kvsim CPU %.2f s "
        "(whole run), %.0f KiB/s\n",
        title, ok ? "OK" : "FAILED", same ? "matches" : "DIFFERS", wallSeconds, cpu, simCpu,
        kImageBytes / 1024.0 / wallSeconds);
    for (const SeenBox& b : rig.boxes.boxes) {
        std::printf("  box: %s\n", qPrintable(b.text));
    }
    return ok && same;
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool ok = run("KV5120", {"--chip", "KV5120", "--kv5120-boot", "flash"});
    ok = run("KV340B", {"--chip", "KV340B"}) && ok;
    return ok ? 0 : 1;
}
