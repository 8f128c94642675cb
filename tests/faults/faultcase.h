// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>
#include <QTest>

#include "link/chips.h"
#include "simrig.h"

namespace faulttest {

constexpr int kUnplugCloseMs = 3000;  // kvsim hangs up 100 ms after its last frame

// A SimRig for the fault tests: config.ini names two images, Flash.ini lists the
// board's part, and the check values are those of a fresh board's erased flash.
class FaultCase : public SimRig {
public:
    static constexpr int kMcuImageBytes = 5000;     // two 2048-byte blocks and 904 bytes
    static constexpr int kFlashImageBytes = 40000;  // a 32768-byte block and 7232 bytes
    static constexpr int kErasedBytes = 4096;       // what Check compares with a fresh board

    QString settings;  // config.ini as written before the window started

    FaultCase() {
        writeFile(QStringLiteral("mcu.bin"), patternImage(kMcuImageBytes, 1));
        writeFile(QStringLiteral("flash.bin"), patternImage(kFlashImageBytes, 2));
        writeFlashIni("[FLASH]\n0xEF4018,256,65536,W25Q128,\n");
        settings =
            QStringLiteral("EWHOLE:0\nNFLASH:0\n%1\n%2\n")
                .arg(dir.file(QStringLiteral("mcu.bin")), dir.file(QStringLiteral("flash.bin")));
        writeFile(QStringLiteral("config.ini"), settings.toUtf8());
    }

    // Starts the board and builds the window; the port is not opened yet.
    bool start(const QStringList& args) { return startSim(args) && startOn(sim.portPath()); }

    // Builds the window with `port` listed while it exists, the scan timer stopped.
    bool startOn(const QString& port) {
        platform.livePorts = QStringList{port};
        makeIdleWindow(true);
        const uint32_t erasedCrc = crcOf(QByteArray(kErasedBytes, char(0xFF)));
        probe->mcuImageLength() = kErasedBytes;
        probe->mcuImageCrc() = erasedCrc;
        probe->flashImageLength() = kErasedBytes;
        probe->flashImageCrc() = erasedCrc;
        return true;
    }

    // Presses the operation's button, or for "identify" runs the port scan that opens
    // the port and identifies the board.
    void run(const QString& op) {
        if (op == QLatin1String("identify")) {
            probe->timerEvent();
        } else {
            button(op)->click();
        }
    }

    // The board that answered last, its identification done: a fresh board without
    // the fault, listed in the device map, the old link closed and the port reopened.
    bool reconnect(SimProcess& fresh, const QStringList& args) {
        if (!fresh.start(args)) {
            qWarning("%s", qPrintable(fresh.errorString()));
            return false;
        }
        platform.setPace(Pace::Real);
        platform.sim = &fresh;
        platform.livePorts = QStringList{fresh.portPath()};
        if (probe->serial()->isOpen()) {
            ui()->pushButton_OpenCom->click();  // Close Comm
        }
        probe->timerEvent();
        return probe->serial()->isOpen() && probe->portName() == fresh.portPath();
    }

    // Empty when `op` did its work on `board` with no box, else what went wrong.
    QString succeeded(const QString& op, SimProcess& board) {
        const QStringList lines = probe->logLines();
        const QString last = lines.isEmpty() ? QString() : lines.last();
        auto expect = [&](bool ok, const QString& what) {
            return ok ? QString()
                      : what + QStringLiteral("; log: ") + lines.join(QStringLiteral(" | "));
        };
        if (!boxes.boxes.isEmpty()) {
            return QStringLiteral("boxes: ") + boxes.texts().join(QStringLiteral(", "));
        }
        if (op == QLatin1String("identify")) {
            return expect(ui()->lineEdit_McuType->text() == QLatin1String("KV340B") &&
                              probe->chipId() == kChipKV340B,
                          QStringLiteral("not identified as a KV340B"));
        }
        if (op == QLatin1String("runapp")) {
            const QByteArray go("\x4f\x00\x80\x00\x08", 5);
            const bool sent = QTest::qWaitFor([&] {
                const QList<QByteArray> frames = board.frames();
                return !frames.isEmpty() && frames.last().startsWith(go);
            });
            return expect(sent, QStringLiteral("no go frame for 0x08008000"));
        }
        if (op == QLatin1String("updatemcu")) {
            return expect(last == QLatin1String("Update MCU is OK!!!!!!"),
                          QStringLiteral("update"));
        }
        if (op == QLatin1String("checkmcu")) {
            return expect(last == QLatin1String("Check MCU CRC is OK..."), QStringLiteral("check"));
        }
        if (op == QLatin1String("updateflash")) {
            return expect(last == QLatin1String("Update flash is OK!!!!!!"),
                          QStringLiteral("update"));
        }
        if (op == QLatin1String("checkflash")) {
            return expect(lines.contains(QStringLiteral("Check flash CRC pass.")),
                          QStringLiteral("check"));
        }
        if (op == QLatin1String("flashinfo")) {
            return expect(ui()->lineEdit_FlashID->text() == QLatin1String("0xef4018") &&
                              ui()->lineEdit_FlashSize->text() == QLatin1String("16777216") &&
                              ui()->lineEdit_FlashName->text() == QLatin1String("W25Q128"),
                          QStringLiteral("flash fields"));
        }
        if (op == QLatin1String("flashmode")) {
            const bool dumped = board.requestDump();
            return expect(
                dumped && board.state().value(QStringLiteral("boot_mode")) == QLatin1String("2"),
                QStringLiteral("the board did not reach its flash boot"));
        }
        return QStringLiteral("unknown operation");
    }

private:
    QPushButton* button(const QString& op) const {
        const Ui::MainWindow* u = ui();
        const QList<QPair<const char*, QPushButton*>> buttons = {
            {"runapp", u->pushButton_RunApp},         {"updatemcu", u->pushButton_UpdateMCU},
            {"checkmcu", u->pushButton_CheckMCU},     {"updateflash", u->pushButton_UpdateFlash},
            {"checkflash", u->pushButton_CheckFlash}, {"flashinfo", u->pushButton_FlashInfo},
            {"flashmode", u->pushButton_flashMode}};
        for (const auto& b : buttons) {
            if (op == QLatin1String(b.first)) {
                return b.second;
            }
        }
        qFatal("unknown operation %s", qPrintable(op));
        return nullptr;
    }
};

// Compares log lines with expectations: "text*" matches by prefix, "text+" one or
// more lines equal to text. Empty when they agree, else both lists.
inline QString matchLines(const QStringList& got, const QStringList& want) {
    int g = 0;
    bool ok = true;
    for (const QString& w : want) {
        if (w.endsWith(QLatin1Char('+'))) {
            const QString line = w.chopped(1);
            int n = 0;
            while (g < got.size() && got[g] == line) {
                ++g;
                ++n;
            }
            ok = n > 0;
        } else if (w.endsWith(QLatin1Char('*'))) {
            ok = g < got.size() && got[g].startsWith(w.chopped(1));
            ++g;
        } else {
            ok = g < got.size() && got[g] == w;
            ++g;
        }
        if (!ok) {
            break;
        }
    }
    if (ok && g == got.size()) {
        return QString();
    }
    return QStringLiteral("got [%1]\nwant [%2]")
        .arg(got.join(QStringLiteral(" | ")), want.join(QStringLiteral(" | ")));
}

}  // namespace faulttest
