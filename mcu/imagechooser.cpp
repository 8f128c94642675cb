// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The two "Input File" choosers: pick an image, show its length and CRC-32.
#include <QFile>
#include <QFileDialog>
#include <limits>

#include "app/mainwindow.h"
#include "mcu/crc32.h"
#include "mcu/image.h"
#include "ui_mainwindow.h"

namespace {
// Where a chooser keeps its path, shows it and measures the file.
struct ImageSlot {
    const char* caption;
    const char* filter;
    QString& path;
    QLineEdit* pathEdit;
    QLabel* label;
    int32_t& length;
    uint32_t& crc;
    QString (*labelText)(uint32_t crc, int32_t length);
};
}  // namespace

// Shared by both choosers; the bytes are measured and dropped, the updates read the file again.
// False when the chosen file cannot be read.
static bool chooseImage(
    MainWindow* window,
    const std::function<QString(const QString&, const QString&, const QString&)>& hook,
    const ImageSlot& slot) {
    const QString caption = MainWindow::tr(slot.caption);
    const QString filter = MainWindow::tr(slot.filter);
    const QString chosen = hook ? hook(caption, slot.path, filter)
                                : QFileDialog::getOpenFileName(window, caption, slot.path, filter);
    if (chosen.isEmpty()) {
        return true;
    }
    slot.path = chosen;
    slot.pathEdit->setText(chosen);

    QFile file(chosen);
    // Lengths are signed 32-bit: a larger file is refused like one that cannot be read.
    if (!file.open(QIODevice::ReadOnly) || file.size() > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    const int32_t size = int32_t(file.size());
    QByteArray bytes(size, '\0');
    file.read(bytes.data(), size);
    const uint32_t crc =
        imageCrc32(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(size));
    slot.crc = crc;
    slot.length = size;
    slot.label->setText(slot.labelText(crc, size));
    file.close();
    return true;
}

void MainWindow::on_pushButton_InputMCUCode_clicked() {
    const bool read = chooseImage(
        this, openFileHook,
        {QT_TR_NOOP("Select Mcu Code"), QT_TR_NOOP("file(*.bin *.KV340A *.KV340B)"), mcuFilePath,
         ui->lineEdit_MCU, ui->label_MCUCRC, mcuImageLength, mcuImageCrc, mcuImageLabel});
    if (!read) {
        messageBox(Feedback::Box::Critical, tr("Error"), tr("Read fail,please check the path!"));
    }
}

OpResult MainWindow::inputFlashCode() {
    const bool read = chooseImage(
        this, openFileHook,
        {QT_TR_NOOP("Select Flash Code"), QT_TR_NOOP("file(*.bin)"), flashFilePath,
         ui->lineEdit_Flash, ui->label_FlashCRC, flashImageLength, flashImageCrc, flashImageLabel});
    if (!read) {
        messageBox(Feedback::Box::Critical, tr("Error"), tr("Read fail,please check the path!"));
        return OpResult::InputRefused;
    }
    return OpResult::Ok;
}

void MainWindow::on_pushButton_InputFlashCode_clicked() {
    inputFlashCode();
}
