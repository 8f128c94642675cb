// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The flash-mode switch: a KV5120 gets a loader and jumps to it.
#include <QCoreApplication>
#include <QSerialPort>

#include "app/mainwindow.h"
#include "flash/flashframes.h"
#include "flash/loaderimages.h"
#include "flash/loaderlookup.h"
#include "link/chips.h"
#include "link/frames.h"
#include "platform/platform.h"
#include "ui_mainwindow.h"

namespace {
constexpr int kWordsPerFrame = 15;
constexpr int kFramePauseMs = 5;  // the device takes each frame in this time
constexpr int kGoPauseMs = 50;    // before and after the jump
constexpr uint32_t kLoaderAddress = 0x800000;
constexpr int kFullPercent = 100;
}  // namespace

OpResult MainWindow::flashMode() {
    busy = 1;
    if (chipId != kChipKV5120) {
        busy = 0;
        criticalMessage(QStringLiteral("Update Flash Mode is only for KV5120"));
        return OpResult::InputRefused;
    }
    // The board maker's loader, found and checked before anything goes to the device.
    const bool nand = ui->checkBox_NandFlash->isChecked();
    const FoundLoader loader =
        findLoader(nand ? LoaderKind::Nand : LoaderKind::Nor, loaderFile, portName);
    if (!loader.problem.isEmpty()) {
        busy = 0;
        criticalMessage(loader.problem);
        return OpResult::InputRefused;
    }
    if (Connect_Device('0', kChipKV5120) < 0 || Connect_Device('1', chipId) < 0) {
        busy = 0;
        criticalMessage(QStringLiteral("Fail to Connect a KV5120 device"));
        return OpResult::DeviceFailed;
    }
    logLine(nand ? QStringLiteral("Download zazo nandflash code")
                 : QStringLiteral("Download zazo norflash code"));
    Download_Loader(loader.words.constData(), loader.words.size());
    busy = 0;
    return OpResult::Ok;
}

void MainWindow::on_pushButton_flashMode_clicked() {
    flashMode();
}

int MainWindow::Download_Loader(const uint32_t* image, int words) {
    words = qBound(0, words, kLoaderMaxWords);  // the frame address has 16 bits
    int i = 0;
    for (; i + kWordsPerFrame <= words; i += kWordsPerFrame) {
        writeFrame(buildWordFrame(uint16_t(4 * i), image + i, kWordsPerFrame));
        waitFrameWritten();
        setProgress(progressPercent(i + kWordsPerFrame, words));
        QCoreApplication::processEvents();
        platform->sleepMs(kFramePauseMs);
    }
    if (i < words) {
        writeFrame(buildWordFrame(uint16_t(4 * i), image + i, words - i));
        waitFrameWritten();
        QCoreApplication::processEvents();
        platform->sleepMs(kFramePauseMs);
    }
    setProgress(kFullPercent);
    platform->sleepMs(kGoPauseMs);
    Go_Address(kLoaderAddress);
    platform->sleepMs(kGoPauseMs);
    return 0;
}
