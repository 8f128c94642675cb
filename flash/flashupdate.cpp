// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Update Flash and Check Flash CRC.
#include <QCoreApplication>
#include <QFile>
#include <QSerialPort>

#include "app/mainwindow.h"
#include "flash/flashframes.h"
#include "flash/flashtable.h"
#include "link/chips.h"
#include "mcu/crc32.h"
#include "platform/platform.h"
#include "ui_mainwindow.h"

namespace {
constexpr uint32_t kRestartAddress = 0x18000;  // a KV5120 restarts here after an update
constexpr int kRestartPauseMs = 50;            // between the go frame and closing the port
constexpr int kFullPercent = 100;
}  // namespace

// Loads the image named in the flash field and records its CRC and length for the label and for
// the size check in Update_ExtFlash. It then runs the update with the controls disabled and maps
// the int result to an OpResult: 0 is Ok, and anything else is the value left in `failure`.
OpResult MainWindow::updateFlash() {
    const QString path = ui->lineEdit_Flash->text();
    if (path.isEmpty()) {
        criticalMessage(QStringLiteral("Please input flash code file"));
        return OpResult::InputRefused;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        criticalMessage(QStringLiteral("Read fail,please check the path!"));
        logLine(path);
        return OpResult::InputRefused;
    }
    // Lengths are 32-bit signed: a file of 2 GiB or more fits no part.
    if (!flashImageFits(file.size(), kLargestFlashPart)) {
        criticalMessage(QStringLiteral("The file is over than the flash ic's size"));
        return OpResult::InputRefused;
    }
    // Any image left from an earlier run is freed before codeData is replaced.
    delete codeData;
    // Only a non-empty file is mapped, and only when mapsFlashImage is set. Otherwise, or when
    // mapping fails, the whole file is read into a new array.
    const uchar* mapped = mapsFlashImage && file.size() > 0 ? file.map(0, file.size()) : nullptr;
    // The mapping lasts as long as `file`, past the last use of codeData below.
    codeData = mapped ? new QByteArray(QByteArray::fromRawData(
                            reinterpret_cast<const char*>(mapped), int(file.size())))
                      : new QByteArray(file.readAll());
    const auto length = int32_t(codeData->size());
    // The optional transform rewrites the image in place before the CRC is taken, so the CRC and
    // the label describe the transformed bytes.
    if (imageTransform) {
        imageTransform(codeData->data(), length);
    }
    flashImageCrc =
        imageCrc32(reinterpret_cast<const uint8_t*>(codeData->constData()), size_t(length));
    flashImageLength = length;
    ui->label_FlashCRC->setText(
        QString::asprintf("Flash code,CRC = 0x%x  Len: %d", flashImageCrc, flashImageLength));
    clearLog();
    // blockSize depends on the chip; a value of 0 or less makes Update_ExtFlash refuse with -3.
    const int32_t blockSize = flashBlockSize(chipId);
    applyControlState(false);
    busy = 1;
    // DeviceFailed is the default; Update_ExtFlash overwrites `failure` only for a refusal, a
    // missing board or a stop.
    failure = OpResult::DeviceFailed;

    const int result = Update_ExtFlash(length, blockSize);

    logLine(QString());
    logLine(result == 0 ? QStringLiteral("Update flash is OK!!!!!!")
                        : QStringLiteral("Update flash is fail....."));
    // These steps run whatever the result, so the controls are re-enabled and the image freed
    // after every run, a stopped one included.
    busy = 0;
    applyControlState(true);
    delete codeData;
    codeData = nullptr;
    file.close();
    return result == 0 ? OpResult::Ok : failure;
}

void MainWindow::on_pushButton_UpdateFlash_clicked() {
    updateFlash();
}

// Returns 0 on success, -1 when the port is closed or the board does not answer, -2 when no flash
// ID could be read, -4 when the address mode cannot be set, and -3 for a refusal, a stop or a
// failed CRC check.
int MainWindow::Update_ExtFlash(int32_t length, int32_t blockSize) {
    // Reset first, so a run that fails before the mode is chosen leaves 0.
    flashAddrMode = 0;
    // Never read past the bytes actually held.
    const int32_t held = codeData ? int32_t(codeData->size()) : 0;
    // With no image, length becomes 0, no block is sent, and the empty literal below is never
    // read.
    length = qBound(0, length, held);
    if (blockSize <= 0) {
        failure = OpResult::InputRefused;  // no external flash behind this chip
        return -3;
    }
    const auto* image = reinterpret_cast<const uint8_t*>(codeData ? codeData->constData() : "");
    if (!serial->isOpen()) {
        failure = OpResult::NoBoard;
        criticalMessage(QStringLiteral("Please open the port!"));
        return -1;
    }
    // Both handshakes must succeed, mode '0' first and then '2'.
    if (Connect_Device('0', chipId) != 0 || Connect_Device('2', chipId) != 0) {
        criticalMessage(QStringLiteral("Fail to Connect a 340B device"));
        return -1;
    }
    // The second ID read runs only when the first fails, and the step fails only when both do.
    if (Get_FlashId(0) != 0 && Get_FlashId(1) != 0) {
        return -2;
    }

    const AddressModeChoice mode = addressModeFor(flashSize, chipId);
    if (mode.sendCommand && Set_32BitAddress(uint8_t(mode.mode)) != 0) {
        return -4;
    }
    flashAddrMode = mode.mode;
    if (flashSize == kFlash32MiB) {
        logLine(QStringLiteral("Set 32 bits Address!"));
    }

    // A second size check, now against the detected flash size rather than the largest part.
    if (!flashImageFits(flashImageLength, flashSize)) {
        failure = OpResult::InputRefused;
        criticalMessage(QStringLiteral("The file is over than the flash ic's size"));
        return -3;
    }
    // The whole erase is done only in address modes 0 and 1, and its result is not checked here.
    if (ui->checkBox_EraseWhole->isChecked() && (flashAddrMode == 0 || flashAddrMode == 1)) {
        logTimeStamp();
        logLine(QStringLiteral("Start to erase flash ..."));
        Erase_WholeFlash(0);
    }

    logTimeStamp();
    logLine(QStringLiteral("Start to update flash ..."));
    // Example: length 1000 and blockSize 256 give 3 full blocks at offsets 0, 256 and 512 with
    // parity 0, 1, 0, then a 232-byte rest at 768 with parity 1.
    const int32_t blocks = length / blockSize;
    uint8_t parity = 0;
    for (int32_t i = 0; i < blocks; ++i) {
        // The offset is widened to 64 bits before it is added to the pointer.
        Program_FlashBlock(image + int64_t(i) * blockSize, i * blockSize, blockSize, parity);
        parity ^= 1;
        setProgress(progressPercent(i, blocks));
        // Lets the UI run, so a stop request can set exitRequested and a lost port can be closed
        // between blocks.
        QCoreApplication::processEvents();
        if (exitRequested == 1) {
            failure = OpResult::Stopped;
            return -3;
        }
        if (!serial->isOpen()) {
            return -1;  // the board went away: no block can reach it any more
        }
    }
    // The tail block is not followed by the open-port check that the full blocks get.
    const int32_t rest = length % blockSize;
    if (rest != 0) {
        Program_FlashBlock(image + int64_t(blocks) * blockSize, blocks * blockSize, rest, parity);
        QCoreApplication::processEvents();
        if (exitRequested == 1) {
            failure = OpResult::Stopped;
            return -3;
        }
    }
    setProgress(kFullPercent);
    logLine(QStringLiteral("End to update flash"));

    // A CRC check follows the write; a failure returns -3 with `failure` still at its default.
    if (Check_FlashCrc() != 0) {
        return -3;
    }
    // Only a KV5120 is sent to the restart address, and its port is closed afterwards.
    if (chipId == kChipKV5120) {
        Go_Address(kRestartAddress);
        // Closing clears the port's buffers; give the go frame time to reach the device.
        platform->sleepMs(kRestartPauseMs);
        Close_SerialPort();
    }
    return 0;
}

// Uses the same busy and failure handling as updateFlash, around the CRC check alone.
OpResult MainWindow::checkFlash() {
    applyControlState(false);
    busy = 1;
    failure = OpResult::DeviceFailed;
    const int result = Check_FlashCrc();
    busy = 0;
    applyControlState(true);
    return result == 0 ? OpResult::Ok : failure;
}

void MainWindow::on_pushButton_CheckFlash_clicked() {
    checkFlash();
}
