// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The microcontroller boot commands: erase 'L', program 'J', CRC 'N' and the KV5120 preload.
#include <QCoreApplication>

#include "app/mainwindow.h"
#include "link/chips.h"
#include "link/frames.h"
#include "mcu/mcuframes.h"
#include "platform/platform.h"

namespace {
constexpr int kErasePolls = 301;  // 30 ms each
constexpr int kEraseSleepMs = 30;
constexpr int kProgramPolls = 1001;  // 10 ms each
constexpr int kProgramSleepMs = 10;
constexpr int kCrcPolls = 151;  // 20 ms each
constexpr int kCrcSleepMs = 20;
constexpr int64_t kLargeFramePauseUs = 130;  // after each 512-byte frame but the last
constexpr int kPreloadPauseMs = 10;          // after each preload frame

const QString kRefusedLine = QStringLiteral("Erease mcu flash,and return error command");
}  // namespace

int MainWindow::Erase_McuFlash(int32_t address, int32_t length) {
    const QByteArray frame = buildMcuEraseFrame(address, length);
    rxReady = 0;
    writeFrame(frame);
    if (Wait_Reply(kErasePolls, kEraseSleepMs, false) != WaitResult::Reply) {
        return -2;
    }
    if (rxData[0] != 'L') {
        logLine(kRefusedLine);
        return -1;
    }
    return 0;
}

int MainWindow::Program_McuBlock(int32_t length, int32_t address, const uint8_t* data) {
    const bool smallFrames = usesSmallFrames(chipId);
    const QList<QByteArray> frames = buildMcuProgramFrames(smallFrames, address, data, length);
    rxReady = 0;  // the only clear for the block: a reply may come once the end frame is out
    for (int i = 0; i + 1 < frames.size(); ++i) {
        writeFrame(frames[i]);
        waitFrameWritten();
        QCoreApplication::processEvents();
        if (!smallFrames) {
            Delay_us(kLargeFramePauseUs);
        }
    }
    writeFrame(frames.last());
    QCoreApplication::processEvents();
    if (Wait_Reply(kProgramPolls, kProgramSleepMs, false) != WaitResult::Reply) {
        return -2;
    }
    if (rxData[0] != 'J') {
        logLine(kRefusedLine);
        return -1;
    }
    return 0;
}

int MainWindow::Check_McuCrc() {
    const QByteArray frame = buildMcuCrcFrame(mcuImageLength, mcuImageCrc);
    rxReady = 0;
    writeFrame(frame);
    if (Wait_Reply(kCrcPolls, kCrcSleepMs, false) != WaitResult::Reply) {
        return -2;
    }
    if (rxData[0] != 'N') {
        logLine(kRefusedLine);
        return -1;
    }
    const uint32_t deviceCrc = getLe32(rxData + 1);
    if (deviceCrc != mcuImageCrc) {
        logLine(QStringLiteral("Error CRC, return CRC = 0x%1").arg(deviceCrc, 0, 16));
        return -3;
    }
    return 0;
}

int MainWindow::Send_Kv5120Preload() {
    // The device does not answer; rxReady is left to the next command.
    for (const QByteArray& frame : buildKv5120PreloadFrames()) {
        writeFrame(frame);
        waitFrameWritten();
        QCoreApplication::processEvents();
        platform->sleepMs(kPreloadPauseMs);
    }
    return 0;
}
