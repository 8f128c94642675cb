// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Flash identification, the Flash.ini lookup and the Flash Info button.
#include <QDir>
#include <QFile>
#include <QSerialPort>

#include "app/mainwindow.h"
#include "flash/flashframes.h"
#include "flash/flashtable.h"
#include "link/frames.h"
#include "ui_mainwindow.h"

namespace {
constexpr int kFlashIdPolls = 201;  // 20 ms each, about 4 s
constexpr int kFlashIdSleepMs = 20;
}  // namespace

// Returns 0 when Flash.ini names the id, 1 when the flash answered but no line matched, -1 with no
// open port, -2 on another reply byte and -3 without a reply. The fields are reset first, so a
// failed read shows 0, 0 and an empty name.
int MainWindow::Get_FlashId(uint8_t selector) {
    if (!serial->isOpen()) {
        criticalMessage(QStringLiteral("Please open the port!"));
        return -1;
    }
    ui->lineEdit_FlashID->setText(QStringLiteral("0"));
    ui->lineEdit_FlashSize->setText(QStringLiteral("0"));
    ui->lineEdit_FlashName->setText(QString());
    rxReady = 0;
    writeFrame(buildFlashIdFrame(selector));
    if (Wait_Reply(kFlashIdPolls, kFlashIdSleepMs, false) != WaitResult::Reply) {
        return -3;
    }
    if (rxData[0] != kOpFlashId + kReplyOffset) {
        logLine(QStringLiteral("Get flash id,and return error command"));
        return -2;
    }
    // The id is the little-endian word right after the reply byte.
    flashId = getLe32(rxData + 1);
    return Find_FlashPart(flashId) ? 0 : 1;
}

// A miss shows size 0 and no name, and the id field shows the member flashId, not the argument.
// Lines are read until the first match, section lines are skipped, and a missing file gives no
// match.
bool MainWindow::Find_FlashPart(uint32_t id) {
    flashSize = 0;
    flashName.clear();
    bool matched = false;
    // Read afresh on every lookup, from the working directory of that moment.
    QFile file(QDir::current().absoluteFilePath(flashIniPath));
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd() && !matched) {
            const QString line = flashIniLineText(file.readLine());
            if (!isFlashIniSectionLine(line)) {
                matched = Parse_FlashIniLine(line, id);
            }
        }
    }
    ui->lineEdit_FlashID->setText(QStringLiteral("0x%1").arg(flashId, 0, 16));
    ui->lineEdit_FlashSize->setText(QString::number(flashSize));
    ui->lineEdit_FlashName->setText(flashName);
    return matched;
}

bool MainWindow::Parse_FlashIniLine(const QString& line, uint32_t id) {
    const std::optional<FlashPart> part = parseFlashIniLine(line, id);
    if (!part) {
        return false;
    }
    flashSize = part->size;
    flashName = part->name;
    return true;
}

// Selector 1 is tried only when selector 0 did not return 0, and then its result alone counts: if
// selector 0 gives -3 and selector 1 gives 1, the result is Ok.
OpResult MainWindow::flashInfo() {
    busy = 1;
    int result = Get_FlashId(0);
    if (result != 0) {
        result = Get_FlashId(1);
    }
    busy = 0;
    if (result >= 0) {
        return OpResult::Ok;  // the flash answered, whether Flash.ini knows the part or not
    }
    // -1 means no open port; -2 and -3 mean the device failed.
    return result == -1 ? OpResult::NoBoard : OpResult::DeviceFailed;
}

void MainWindow::on_pushButton_FlashInfo_clicked() {
    flashInfo();
}
