// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QList>
#include <QSerialPort>
#include <QStringList>
#include <QTest>
#include <memory>

#include "app/mainwindow.h"
#include "fakeplatform.h"
#include "link/chips.h"
#include "mcu/crc32.h"
#include "messageboxwatcher.h"
#include "simprocess.h"
#include "ui_mainwindow.h"
#include "windowprobe.h"

namespace faulttest {

inline const QString kDeviceValue = QStringLiteral("\\Device\\USBSER000");
inline const QString kMarker = QStringLiteral("-- operation starts --");
constexpr int kUnplugCloseMs = 3000;  // kvsim hangs up 100 ms after its last frame

// How the platform sleeps while an operation runs.
enum class Pace {
    Real,        // replies arrive as in real life
    Virtual,     // nothing will answer: budgets run in microseconds
    AfterDrop,   // real, but virtual from a dropped frame until the tool writes again
    WhenClosed,  // real while the link is open, virtual once it has closed
};

// Fake platform whose sleeps follow the pace of the fault under test, and whose
// device map lists a board's port only while the port exists (as the system does).
class FaultPlatform : public FakePlatform {
public:
    Pace pace = Pace::Real;
    QStringList boardPorts;
    const SimProcess* sim = nullptr;  // whose frame log shows the dropped frame
    QSerialPort* port = nullptr;      // the window's port
    char dropOp = 0;
    int dropNth = 0;
    qint64 written = 0;  // bytes the window's port has written so far

    FaultPlatform() {
        time.year = 2026;
        time.month = 3;
        time.day = 15;
        time.hour = 10;
        time.minute = 20;
        time.second = 30;
        time.milliseconds = 456;
    }

    void setPace(Pace p, char op = 0, int nth = 0) {
        pace = p;
        dropOp = op;
        dropNth = nth;
        dropSeen = false;
    }

    void sleepMs(int ms) override {
        realSleep = sleepsForReal();
        FakePlatform::sleepMs(ms);
    }

    int deviceMapCount() override {
        map.clear();
        for (const QString& path : boardPorts) {
            if (QFileInfo::exists(path)) {
                addPort(kDeviceValue, path);
            }
        }
        return FakePlatform::deviceMapCount();
    }

private:
    bool sleepsForReal() {
        switch (pace) {
            case Pace::Real:
                return true;
            case Pace::Virtual:
                return false;
            case Pace::WhenClosed:
                return port && port->isOpen();
            case Pace::AfterDrop:
                break;
        }
        if (!dropSeen && sim) {
            int seen = 0;
            for (const QByteArray& f : sim->frames()) {
                seen += !f.isEmpty() && f[0] == dropOp;
            }
            if (seen >= dropNth) {
                dropSeen = true;
                writtenAtDrop = written;
            }
        }
        // No answer can come until the tool has written its next frame.
        return !(dropSeen && written == writtenAtDrop);
    }

    bool dropSeen = false;
    qint64 writtenAtDrop = 0;
};

// The eight operation buttons as on/off letters: Open Comm, Update MCU, Check Mcu CRC,
// flash mode, Update Flash, Flash Info, Check Flash, Run.
inline QString buttonStates(const Ui::MainWindow* ui) {
    const QList<QAbstractButton*> buttons = {ui->pushButton_OpenCom,     ui->pushButton_UpdateMCU,
                                             ui->pushButton_CheckMCU,    ui->pushButton_flashMode,
                                             ui->pushButton_UpdateFlash, ui->pushButton_FlashInfo,
                                             ui->pushButton_CheckFlash,  ui->pushButton_RunApp};
    QString states;
    for (const QAbstractButton* b : buttons) {
        states += b->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    }
    return states;
}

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

// A deterministic image of `length` bytes.
inline QByteArray patternImage(int length, int salt) {
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[i] = char((i * 7 + (i >> 8) * 13 + salt) & 0xFF);
    }
    return bytes;
}

inline uint32_t crcOf(const QByteArray& bytes) {
    return imageCrc32(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// One window in a working directory of its own, with config.ini, Flash.ini and
// two image files, talking to a simulated board that has a fault.
class FaultRig {
public:
    static constexpr int kMcuImageBytes = 5000;     // two 2048-byte blocks and 904 bytes
    static constexpr int kFlashImageBytes = 40000;  // a 32768-byte block and 7232 bytes
    static constexpr int kErasedBytes = 4096;       // what Check compares with a fresh board

    TempWorkDir dir;  // first in, last out: the window writes config.ini here
    FaultPlatform platform;
    SimProcess sim;
    MessageBoxWatcher boxes;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowProbe> probe;
    QString settings;  // config.ini as written before the window started

    FaultRig() {
        writeFile(QStringLiteral("mcu.bin"), patternImage(kMcuImageBytes, 1));
        writeFile(QStringLiteral("flash.bin"), patternImage(kFlashImageBytes, 2));
        writeFile(QStringLiteral("Flash.ini"), "[FLASH]\n0xEF4018,256,65536,W25Q128,\n");
        settings =
            QStringLiteral("EWHOLE:0\nNFLASH:0\n%1\n%2\n")
                .arg(dir.file(QStringLiteral("mcu.bin")), dir.file(QStringLiteral("flash.bin")));
        writeFile(QStringLiteral("config.ini"), settings.toUtf8());
    }
    ~FaultRig() {
        probe.reset();
        window.reset();
    }

    void writeFile(const QString& name, const QByteArray& bytes) const {
        QFile file(dir.file(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(bytes);
        }
    }

    // Starts the board and builds the window; the port is not opened yet.
    bool start(const QStringList& args) {
        if (!sim.start(args)) {
            qWarning("%s", qPrintable(sim.errorString()));
            return false;
        }
        platform.sim = &sim;
        return startOn(sim.portPath());
    }

    // Builds the window with `port` as the board's port in the device map.
    bool startOn(const QString& port) {
        platform.boardPorts = QStringList{port};
        window = std::make_unique<MainWindow>(nullptr, &platform);
        probe = std::make_unique<WindowProbe>(window.get());
        probe->timer1()->stop();
        platform.port = probe->serial();
        QObject::connect(probe->serial(), &QSerialPort::bytesWritten,
                         [this](qint64 n) { platform.written += n; });
        // What Check Mcu CRC and Check Flash CRC compare with a fresh board's flash.
        const uint32_t erasedCrc = crcOf(QByteArray(kErasedBytes, char(0xFF)));
        probe->mcuImageLength() = kErasedBytes;
        probe->mcuImageCrc() = erasedCrc;
        probe->flashImageLength() = kErasedBytes;
        probe->flashImageCrc() = erasedCrc;
        return true;
    }

    // Log lines written since the marker, or the whole log when an update cleared it.
    QStringList logSinceMarker() const {
        const QStringList lines = probe->log().isEmpty() ? QStringList() : probe->logLines();
        const int at = lines.lastIndexOf(kMarker);
        return at >= 0 ? QStringList(lines.mid(at + 1)) : lines;
    }
    void mark() { probe->ui()->textEdit->append(kMarker); }

    // Presses the operation's button, or for "identify" runs the port scan that opens
    // the port and identifies the board.
    void run(const QString& op) {
        Ui::MainWindow* ui = probe->ui();
        if (op == QLatin1String("identify")) {
            probe->timerEvent();
        } else if (op == QLatin1String("runapp")) {
            ui->pushButton_RunApp->click();
        } else if (op == QLatin1String("updatemcu")) {
            ui->pushButton_UpdateMCU->click();
        } else if (op == QLatin1String("checkmcu")) {
            ui->pushButton_CheckMCU->click();
        } else if (op == QLatin1String("updateflash")) {
            ui->pushButton_UpdateFlash->click();
        } else if (op == QLatin1String("checkflash")) {
            ui->pushButton_CheckFlash->click();
        } else if (op == QLatin1String("flashinfo")) {
            ui->pushButton_FlashInfo->click();
        } else if (op == QLatin1String("flashmode")) {
            ui->pushButton_flashMode->click();
        } else {
            qFatal("unknown operation %s", qPrintable(op));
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
        platform.boardPorts = QStringList{fresh.portPath()};
        if (probe->serial()->isOpen()) {
            probe->ui()->pushButton_OpenCom->click();  // Close Comm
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
        const Ui::MainWindow* ui = probe->ui();
        if (op == QLatin1String("identify")) {
            return expect(ui->lineEdit_McuType->text() == QLatin1String("KV340B") &&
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
            return expect(ui->lineEdit_FlashID->text() == QLatin1String("0xef4018") &&
                              ui->lineEdit_FlashSize->text() == QLatin1String("16777216") &&
                              ui->lineEdit_FlashName->text() == QLatin1String("W25Q128"),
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

    // Closes the window (which writes config.ini) and reads config.ini back.
    QString closeAndReadSettings() {
        platform.port = nullptr;
        probe.reset();
        window.reset();
        QFile file(dir.file(QStringLiteral("config.ini")));
        if (!file.open(QIODevice::ReadOnly)) {
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }
};

}  // namespace faulttest
