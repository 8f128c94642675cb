// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Update MCU and Check Mcu CRC, with the reading of the image to write.
#include <QFile>
#include <QSerialPort>
#include <limits>

#include "app/mainwindow.h"
#include "link/chips.h"
#include "mcu/crc32.h"
#include "mcu/image.h"
#include "ui_mainwindow.h"

namespace {
// A full KV340A image of 59392 bytes is exactly 29 blocks of 2048, a KV340B one of 393216 bytes
// 192.
constexpr int32_t kMcuBlockSize = 2048;     // bytes written per 'J' block
constexpr int32_t kBlockBufferSize = 4096;  // the largest block Update_McuFlash takes
constexpr int kProgressDone = 100;          // percent
}  // namespace

// NoFile for an empty path, CannotOpen for a file that will not open or exceeds the signed 32-bit
// range; otherwise the file replaces codeData and is decoded there in place.
MainWindow::McuRead MainWindow::readMcuImageForWriting(const QString& path) {
    if (path.isEmpty()) {
        return McuRead::NoFile;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > std::numeric_limits<int32_t>::max()) {
        return McuRead::CannotOpen;
    }
    const int32_t size = int32_t(file.size());
    // The earlier image is freed first, so codeData owns at most one buffer.
    releaseCodeData();
    codeData = new QByteArray(size, '\0');
    // If fewer bytes arrive, the rest of the buffer stays zero from its construction.
    file.read(codeData->data(), size);
    // The bytes are all in memory now; the file is not needed for the rest of the run.
    file.close();

    const DecodedMcuImage image =
        decodeMcuImage(reinterpret_cast<uint8_t*>(codeData->data()), size, isRawImagePath(path));
    // A container that fails its trailer check still sets the length and CRC; one too short to
    // measure leaves the previous values.
    if (image.measured) {
        mcuImageCrc = image.crc;
        mcuImageLength = image.length;
    }
    // codeData is null again after NotContainer, so the rejected bytes are not kept.
    if (!image.valid) {
        releaseCodeData();
        return McuRead::NotContainer;
    }
    return McuRead::Ready;
}

void MainWindow::releaseCodeData() {
    delete codeData;
    codeData = nullptr;
}

// Writes the first length bytes of codeData from address 0 in blocks of blockSize; -1 for a
// refusal or a failed connect, -2 erase, -3 a full block, -4 the last partial block, -5 the CRC
// check, and failure is set only for the refusals before connecting, so otherwise the caller's
// preset value stands.
int MainWindow::Update_McuFlash(int32_t length, int32_t blockSize, uint32_t deviceWord) {
    if (!serial->isOpen()) {
        failure = OpResult::NoBoard;
        criticalMessage(QStringLiteral("Please open the port!"));
        return -1;
    }
    // The bytes to write must all be in the buffer, and a block must fit the block buffer.
    const McuImageFit fit = mcuImageFit(mcuImageLength, mcuImageLimit(deviceWord));
    // The fit is judged on mcuImageLength, while length only has to lie within the buffer.
    if (fit == McuImageFit::TooSmall || length < 0 || !codeData || codeData->size() < length ||
        blockSize < 1 || blockSize > kBlockBufferSize) {
        failure = OpResult::InputRefused;
        criticalMessage(QStringLiteral("There aren't any datas to update!"));
        return -1;
    }
    if (fit == McuImageFit::TooLarge) {
        failure = OpResult::InputRefused;
        criticalMessage(QStringLiteral("This file is over than mcu to update!"));
        return -1;
    }
    // The second connect runs only after the first succeeds.
    if (Connect_Device('0', deviceWord) != 0 || Connect_Device('1', deviceWord) != 0) {
        criticalMessage(QStringLiteral("Fail to Connect a 340A device"));
        return -1;
    }
    if (deviceWord == kChipKV5120) {
        Send_Kv5120Preload();
    }
    setProgress(0);
    clearLog();
    logTimeStamp();
    if (Erase_McuFlash(0, mcuImageLength) != 0) {
        logLine(QStringLiteral("Erase flash NG!!!"));
        return -2;
    }
    logLine(QStringLiteral("Erase flash OK..."));
    logTimeStamp();
    logLine(QStringLiteral("Program flash.."));

    const auto* image = reinterpret_cast<const uint8_t*>(codeData->constData());
    // Example, length 5000 and blockSize 2048: blocks at 0 and 2048 show 40% and 81%, then 904
    // bytes at 4096 go out as the rest.
    const int32_t fullBlocks = length / blockSize;
    for (int32_t k = 0; k < fullBlocks; ++k) {
        const int32_t address = k * blockSize;
        if (Program_McuBlock(blockSize, address, image + address) != 0) {
            logLine(QStringLiteral("UPDATE_FLASH NG, Addr : 0x%1").arg(uint32_t(address), 0, 16));
            return -3;
        }
        // The product is taken in 64 bits so (k + 1) × blockSize × 100 cannot overflow for long
        // images.
        setProgress(int(int64_t(k + 1) * blockSize * 100 / length));
    }
    const int32_t rest = length % blockSize;
    if (rest > 0) {
        const int32_t address = fullBlocks * blockSize;
        if (Program_McuBlock(rest, address, image + address) != 0) {
            logLine(QStringLiteral("UPDATE_FLASH NG, Addr : 0x%1").arg(uint32_t(address), 0, 16));
            return -4;
        }
    }
    setProgress(kProgressDone);
    logTimeStamp();
    // The check compares against mcuImageCrc over mcuImageLength bytes, not against the length
    // argument.
    if (Check_McuCrc() != 0) {
        logLine(QStringLiteral("Check CRC is NG..."));
        return -5;
    }
    logLine(QStringLiteral("Check CRC is OK..."));
    logTimeStamp();
    return 0;
}

OpResult MainWindow::updateMcu() {
    const QString path = ui->lineEdit_MCU->text();
    switch (readMcuImageForWriting(path)) {
        case McuRead::NoFile:
            criticalMessage(QStringLiteral("Please input mcu code file"));
            return OpResult::InputRefused;
        case McuRead::CannotOpen:
            criticalMessage(QStringLiteral("Read fail,please check the path!"));
            logLine(path);
            return OpResult::InputRefused;
        case McuRead::NotContainer:
            criticalMessage(QStringLiteral("This isn't a KV340A/B's file"));
            return OpResult::InputRefused;
        case McuRead::Ready:
            break;
    }
    // The CRC is taken again over the transformed bytes so the 'N' check matches what was written.
    if (imageTransform) {
        imageTransform(codeData->data(), mcuImageLength);
        mcuImageCrc = imageCrc32(reinterpret_cast<const uint8_t*>(codeData->constData()),
                                 size_t(mcuImageLength));
    }
    ui->label_MCUCRC->setText(mcuImageLabel(mcuImageCrc, mcuImageLength));
    applyControlState(false);
    busy = 1;
    // DeviceFailed is preset; Update_McuFlash overwrites it only with NoBoard or InputRefused, so
    // every other nonzero result reports DeviceFailed.
    failure = OpResult::DeviceFailed;
    // No wait here stops on Exit: an update asked to stop still runs to its verified end.
    const int result = Update_McuFlash(mcuImageLength, kMcuBlockSize, chipId);
    logLine(QString());
    logLine(result == 0 ? QStringLiteral("Update MCU is OK!!!!!!")
                        : QStringLiteral("Update MCU is fail....."));
    busy = 0;
    applyControlState(true);
    // The buffer is freed whatever the result; the next update reads the file again.
    releaseCodeData();
    return result == 0 ? OpResult::Ok : failure;
}

void MainWindow::on_pushButton_UpdateMCU_clicked() {
    updateMcu();
}

// Compares the device's flash with the length and CRC left by the last chooser or image read,
// without reading any file; busy is cleared on every return path, and the controls are disabled
// only once both connects succeed.
OpResult MainWindow::checkMcu() {
    busy = 1;
    if (!serial->isOpen()) {
        busy = 0;
        criticalMessage(QStringLiteral("Please open the port!"));
        return OpResult::NoBoard;
    }
    if (Connect_Device('0', chipId) != 0 || Connect_Device('1', chipId) != 0) {
        busy = 0;
        criticalMessage(QStringLiteral("Fail to Connect a KV340 device"));
        return OpResult::DeviceFailed;
    }
    applyControlState(false);
    const bool same = Check_McuCrc() == 0;
    logLine(same ? QStringLiteral("Check MCU CRC is OK...")
                 : QStringLiteral("Check MCU CRC is NG..."));
    busy = 0;
    applyControlState(true);
    return same ? OpResult::Ok : OpResult::DeviceFailed;
}

void MainWindow::on_pushButton_CheckMCU_clicked() {
    checkMcu();
}
