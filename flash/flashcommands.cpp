// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// External-flash commands: address mode, whole erase, block writes, device-side CRC.
#include <QCoreApplication>
#include <QSerialPort>

#include "app/mainwindow.h"
#include "flash/flashframes.h"
#include "link/chips.h"
#include "platform/platform.h"
#include "ui_mainwindow.h"

namespace {
constexpr int kAddressModePolls = 101;  // 30 ms each, about 3 s
constexpr int kAddressModeSleepMs = 30;
constexpr int kErasePolls = 601;  // 100 ms each, about 60 s
constexpr int kEraseSleepMs = 100;
constexpr int kBlockPolls = 2001;  // 1 ms each, about 2 s
constexpr int kBlockSleepMs = 1;
constexpr int kCrcSleepMs = 50;          // per empty poll
constexpr int kCrcProgressPauseMs = 20;  // after a progress report
constexpr int kFullPercent = 100;

// An accepted reply's first byte is the opcode plus 0x10: 'o' (0x6F) is accepted as 0x7F.
constexpr uint8_t accepted(uint8_t opcode) {
    return uint8_t(opcode + kReplyOffset);
}
}  // namespace

// Returns 0 when the device accepts, -2 when it answers with another first byte, and -3 when no
// reply comes within the wait. rxReady is cleared before the frame is written, so a quick reply is
// not wiped out afterwards.
int MainWindow::Set_32BitAddress(uint8_t mode) {
    rxReady = 0;
    writeFrame(buildAddressModeFrame(mode));
    if (Wait_Reply(kAddressModePolls, kAddressModeSleepMs, false) != WaitResult::Reply) {
        return -3;
    }
    if (rxData[0] != accepted(kOpAddressMode)) {
        logLine(QStringLiteral("Set 32bits Addr,and return error command"));
        return -2;
    }
    logLine(QStringLiteral("Set 32bits Addr ok"));
    return 0;
}

// Returns the same codes as Set_32BitAddress, with a wait of about a minute for the whole erase.
int MainWindow::Erase_WholeFlash(uint8_t argument) {
    rxReady = 0;
    writeFrame(buildEraseFlashFrame(argument));
    if (Wait_Reply(kErasePolls, kEraseSleepMs, true) != WaitResult::Reply) {
        return -3;
    }
    if (rxData[0] != accepted(kOpEraseFlash)) {
        logLine(QStringLiteral("Erase_whole_Flash,and return error command"));
        return -2;
    }
    logLine(QStringLiteral("Erase_whole_Flash ok"));
    return 0;
}

int MainWindow::Program_FlashBlock(const uint8_t* data, int32_t address, int32_t length,
                                   uint8_t parity) {
    // With 64-byte frames the block goes out without any reply, and 0 is returned after its last
    // frame. Only with 512-byte frames is rxReady cleared and an accepted 'l' reply awaited.
    const bool smallFrames = usesSmallFrames(chipId);
    if (!smallFrames) {
        rxReady = 0;
    }
    const QList<QByteArray> frames =
        buildFlashBlockFrames(data, address, length, parity, smallFrames);
    for (int i = 0; i < frames.size(); ++i) {
        writeFrame(frames.at(i));
        waitFrameWritten();
        // The device needs a moment after each first and middle 512-byte frame.
        if (!smallFrames && i + 1 < frames.size()) {
            Delay_us(writeDelayUs);
        }
        // Events are handled after every frame, so the window stays responsive during a long
        // block.
        QCoreApplication::processEvents();
    }
    if (smallFrames) {
        return 0;
    }
    if (Wait_Reply(kBlockPolls, kBlockSleepMs, true) != WaitResult::Reply) {
        return -3;
    }
    return rxData[0] == accepted(kOpBlockLast) ? 0 : -2;
}

// Returns 0 on a matching CRC, -1 with no open port or a refused command, -2 on timeout, and -3 on
// a stop or a wrong CRC. failure is set only for the missing port and the stop.
int MainWindow::Check_FlashCrc() {
    if (!serial->isOpen()) {
        failure = OpResult::NoBoard;
        criticalMessage(QStringLiteral("Please open the port!"));
        return -1;
    }
    setProgress(0);
    logTimeStamp();
    logLine(QStringLiteral("Start to get flash crc..."));
    rxReady = 0;
    writeFrame(buildFlashCrcFrame(flashImageLength, flashImageCrc));
    waitFrameWritten();

    // Progress reports are taken inside the wait; the final reply or a refusal ends it.
    FlashCrcReply reply;
    // reply keeps the last report read, so after the wait it holds the one that ended it. A
    // progress report clears rxReady so the next one is awaited. For example, 4,000,000 bytes done
    // of 16,000,000 sets 25 percent, and a zero length leaves the bar alone.
    const auto takeReport = [this, &reply]() {
        reply = takeFlashCrcReply(rxData, rxLength);
        if (reply.kind != FlashCrcReply::Progress) {
            return false;
        }
        if (flashImageLength != 0) {
            setProgress(progressPercent(reply.value, flashImageLength));
        }
        QCoreApplication::processEvents();
        rxReady = 0;
        platform->sleepMs(kCrcProgressPauseMs);
        QCoreApplication::processEvents();
        return true;
    };
    // The budget grows with the image: 16,777,216 bytes start 17 millions, which gives 1701 polls
    // of 50 ms, about 85 s, besides the pauses after reports.
    switch (Wait_Reply(flashCrcPolls(flashImageLength), kCrcSleepMs, true, takeReport)) {
        case WaitResult::Timeout:
            return -2;
        case WaitResult::Exit:
            failure = OpResult::Stopped;
            return -3;
        case WaitResult::Reply:
            break;
    }
    if (reply.kind == FlashCrcReply::Refused) {
        logLine(QStringLiteral("Get flash crc,and return error command"));
        return -1;
    }
    if (reply.value != flashImageCrc) {
        logLine(
            QStringLiteral("Check flash CRC fail,return CRC Value: 0x%1").arg(reply.value, 0, 16));
        return -3;
    }
    logLine(QStringLiteral("Check flash CRC pass."));
    logTimeStamp();
    setProgress(kFullPercent);
    return 0;
}
