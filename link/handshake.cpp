// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QSerialPort>

#include "app/mainwindow.h"
#include "link/chips.h"
#include "link/frames.h"
#include "ui_mainwindow.h"

namespace {
constexpr int kConnectPolls = 51;  // 30 ms each
constexpr int kConnectSleepMs = 30;
constexpr uint32_t kKv5120BootVersion = 0x20180613;

struct Candidate {
    uint32_t word;
    const char* name;
};
constexpr Candidate kCandidates[] = {
    {kChipKV340A, "KV340A"},
    {kChipKV340B, "KV340B"},
    {kChipKV5120, "KV5120"},
    {kChipKV5121, "KV5121"},
};
}  // namespace

// Sends a 'K' request and checks the reply against the value expected for `word`. Returns 0 when
// accepted, -2 when no reply comes within 51 × 30 ms (about 1.5 s), -1 on a wrong opcode and -3 on
// a check mismatch; only an accepted reply changes bootType, bootVersion or writeDelayUs.
int MainWindow::Connect_Device(char mode, uint32_t word) {
    const QByteArray request = buildHandshakeRequest(mode, uint32_t(Get_Seconds()), word);
    // Cleared before the write so that a reply to an earlier frame is not taken.
    rxReady = 0;
    writeFrame(request);
    if (Wait_Reply(kConnectPolls, kConnectSleepMs, false) != WaitResult::Reply) {
        return -2;
    }
    static_assert(kRxBufferSize >= kHandshakeReplyBytes, "reply fields fit the buffer");
    const HandshakeReply reply = decodeHandshakeReply(rxData);
    if (reply.opcode != 'K') {
        logLine(QStringLiteral("Connect device,and return error command"));
        return -1;
    }
    if (reply.check != expectedHandshakeCheck(request, word)) {
        return -3;
    }
    // For the KV5120, the version is not read from the reply: mode '0' sets the fixed value, and
    // bootMode 1 also sets bootType 1.
    if (word == kChipKV5120) {
        bootMode = reply.bootMode;
        if (reply.bootMode == 1) {
            bootType = 1;
            if (mode == '0') {
                bootVersion = kKv5120BootVersion;
                logLine(QStringLiteral("KV5120 update mcu Boot_Version:%1")
                            .arg(kKv5120BootVersion, 0, 16));
            }
        } else if (mode == '0') {
            bootVersion = kKv5120BootVersion;
            logLine(QStringLiteral("KV5120 update flash Boot_Version:%1")
                        .arg(kKv5120BootVersion, 0, 16));
        }
        return 0;
    }
    // The boot kind picks bootType and the write delay in microseconds, and the fast kind gets 50
    // only on Windows 10. An unknown kind sets bootType 1 and keeps the previous delay.
    const uint32_t kind = reply.bootKind;
    if (kind == kBootKindApp) {
        bootType = 1;
        writeDelayUs = 125;
    } else if (kind == kBootKindFast) {
        bootType = 1;
        writeDelayUs = winVersion == kWinVersion10 ? 50 : 125;
    } else if (kind == kBootKindUpdate) {
        bootType = 2;
        writeDelayUs = 125;
    } else {
        bootType = 1;
    }
    // Only mode '0' reads and logs the boot version, and a KV340A is then set to bootType 1
    // whatever its kind.
    if (mode == '0') {
        const uint32_t version = reply.bootVersion;
        bootVersion = version;
        if (word == kChipKV340A) {
            bootType = 1;
            logLine(QStringLiteral("KV340A Boot_Version:%1").arg(version, 0, 16));
        } else {
            logLine(QStringLiteral("KV340B Boot_Version:%1").arg(version, 0, 16));
        }
    }
    return 0;
}

// Waits for the frame to be written and reads no reply, so it always returns 0.
int MainWindow::Go_Address(uint32_t address) {
    rxReady = 0;
    writeFrame(buildGoFrame(chipId, address));
    waitFrameWritten();
    return 0;
}

void MainWindow::identifyDevice() {
    // Candidates are tried in table order with mode '0', and the first that accepts sets chipId,
    // so a board answering for more than one word is taken as the earliest.
    for (const Candidate& c : kCandidates) {
        if (Connect_Device('0', c.word) == 0) {
            chipId = c.word;
            ui->lineEdit_McuType->setText(QString::fromLatin1(c.name));
            return;
        }
    }
    chipId = kChipUnknown;
    ui->lineEdit_McuType->setText(QStringLiteral("unknown"));
}

// The controls are re-enabled even when no candidate answered; NoBoard then covers both a closed
// port and an unknown chip.
OpResult MainWindow::identify() {
    if (!serial->isOpen()) {
        return OpResult::NoBoard;
    }
    identifyDevice();
    applyControlState(true);
    return chipId == kChipUnknown ? OpResult::NoBoard : OpResult::Ok;
}
