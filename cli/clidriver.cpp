// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "cli/clidriver.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

#include "app/mainwindow.h"
#include "app/userdir.h"
#include "cli/interrupt.h"
#include "flash/flashtable.h"
#include "flash/loaderlookup.h"
#include "link/chips.h"
#include "link/openfailure.h"
#include "mcu/crc32.h"
#include "mcu/image.h"
#include "platform/platform.h"
#include "station/engine/serialformat.h"
#include "station/engine/stepplan.h"
#include "ui_mainwindow.h"

namespace {
constexpr int kLastWriteMs = 2000;  // for the last frame to leave the port at the end
constexpr int kQuietMs = 100;       // no byte for this long: the port has settled
constexpr int kSettleRounds = 50;   // chunks read at most while it settles
constexpr uint32_t kZlibCrcInvert = 0xFFFFFFFFu;

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

QString hex(uint32_t value) {
    return QStringLiteral("0x%1").arg(value, 0, 16);
}
}  // namespace

CliDriver::CliDriver(const Options& options, Output& output)
    : options_(options), out_(output), port_(options.ports.value(0)), startMs_(nowMs()) {}

// The window closes its port with both directions cleared. The command is over, and its
// last frame may still be on its way: on a pseudo-terminal the clear also drops what the
// far end has not read yet, such as the go frame of "run" to a simulator on a busy
// machine. The port is closed here, after the frame left, without the clear.
CliDriver::~CliDriver() {
    if (window_ && window_->serial->isOpen()) {
        window_->serial->waitForBytesWritten(kLastWriteMs);
        window_->serial->close();
    }
}

void CliDriver::makeWindow() {
    // The microsecond pause sleeps instead of spinning: boards in parallel share the cores.
    window_ = std::make_unique<MainWindow>(nullptr, &precisePlatform());
    // No start-up scan: the command opens the port itself, and nothing reopens it behind it.
    window_->timer1->stop();
    QObject::disconnect(window_->timer1, nullptr, window_.get(), nullptr);
    // config.ini stays as the operator's window left it.
    window_->savesSettings = false;
    // A station's worker is handed the station's read-only copies: mapped, not copied.
    window_->mapsFlashImage = options_.worker && !options_.expectCrc32.isEmpty();
    window_->ui->checkBox_EraseWhole->setChecked(options_.eraseWhole);
    window_->ui->checkBox_NandFlash->setChecked(options_.nand);
    window_->feedback = this;
}

void CliDriver::logLine(const QString& text) {
    out_.log(port_, text);
}

void CliDriver::progress(int percent) {
    if (percent == lastPercent_) {
        return;
    }
    lastPercent_ = percent;
    out_.progress(port_, percent, progressTotal_ * percent / 100, progressTotal_);
}

void CliDriver::messageBox(Box kind, const QString& title, const QString& text) {
    Q_UNUSED(kind);
    Q_UNUSED(title);
    out_.error(port_, text);
}

void CliDriver::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    // Marked as the stop's own note: no reason of a failure.
    out_.error(port_,
               QStringLiteral("stopping as the Exit button does; Ctrl-C again quits at once"),
               {{"stopping", true}});
    if (window_) {
        window_->on_pushButton_Exit_clicked();
    }
}

BoardResult CliDriver::finish(int code) {
    BoardResult r;
    r.port = port_;
    r.command = options_.commandName;
    r.code = code;
    r.ok = r.code == kExitOk;
    if (window_ && window_->chipId != 0 && window_->chipId != kChipUnknown) {
        r.chip = window_->ui->lineEdit_McuType->text();
    }
    r.seconds = double(nowMs() - startMs_) / 1000.0;
    r.details = details_;
    return r;
}

// The image is judged by the window's own reading and size rules before the port is even
// opened; the chip is not known yet, so an MCU image is held to the largest limit.
int CliDriver::checkImage() {
    if (!commandTakesFile(options_.command)) {
        return kExitOk;
    }
    const QString problem = imageFileProblem(options_.file);
    if (!problem.isEmpty()) {
        out_.error(port_, problem);
        return kExitUsage;
    }
    progressTotal_ = QFileInfo(options_.file).size();
    if (options_.command != Command::UpdateMcu && options_.command != Command::CheckMcu) {
        if (!flashImageFits(progressTotal_, kLargestFlashPart)) {
            out_.error(port_, QStringLiteral("The file is over than the flash ic's size"));
            return kExitUsage;
        }
        return checkSerial(progressTotal_);
    }
    const MainWindow::McuRead read = window_->readMcuImageForWriting(options_.file);
    window_->releaseCodeData();
    if (read == MainWindow::McuRead::CannotOpen) {
        out_.error(port_, QStringLiteral("Read fail,please check the path!"));
        return kExitUsage;
    }
    if (read == MainWindow::McuRead::NotContainer) {
        out_.error(port_, QStringLiteral("This isn't a KV340A/B's file"));
        return kExitUsage;
    }
    switch (mcuImageFit(window_->mcuImageLength, largestMcuImageLimit())) {
        case McuImageFit::TooLarge:
            out_.error(port_, QStringLiteral("This file is over than mcu to update!"));
            return kExitUsage;
        case McuImageFit::TooSmall:
            out_.error(port_, QStringLiteral("There aren't any datas to update!"));
            return kExitUsage;
        case McuImageFit::Fits:
            break;
    }
    progressTotal_ = window_->mcuImageLength;
    return checkSerial(progressTotal_);
}

// The serial number's field must lie inside the bytes written: a container's offset counts
// in its image as written (blocks in order, CRC trailer left out), and the chip's CRC check
// is made over the image with the number in it.
int CliDriver::checkSerial(qint64 imageBytes) {
    window_->imageTransform = nullptr;
    if (step_.serialAt.isEmpty()) {
        return kExitOk;
    }
    QString error;
    const SerialFormat format = parseSerialFormat(step_.serialFormat, &error);
    const qint64 offset = parseSerialOffset(step_.serialAt);
    quint64 value = 0;
    if (!format.isValid() || offset < 0 ||
        !parseSerialValue(format, step_.serialValue, &value, &error)) {
        out_.error(port_, error.isEmpty() ? QStringLiteral("bad --serial-at") : error);
        return kExitUsage;
    }
    error = serialFitProblem(offset, format, imageBytes);
    if (!error.isEmpty()) {
        out_.error(port_, error);
        return kExitUsage;
    }
    window_->imageTransform = [this, format, offset, value](char* image, int32_t length) {
        patchSerial(image, length, offset, format, value);
        imageBytes_ = length;
        // As zlib computes it, the records' CRC, not the chip's.
        imageCrc_ = imageCrc32Update(kZlibCrcInvert, reinterpret_cast<const uint8_t*>(image),
                                     size_t(length)) ^
                    kZlibCrcInvert;
    };
    return kExitOk;
}

// A station's worker writes nothing but the bytes the station read at its start: a file that
// differs now is refused before the port is opened.
int CliDriver::checkExpectedCrc() {
    if (expectedCrc_.isEmpty()) {
        return kExitOk;
    }
    QString crc;
    qint64 bytes = 0;
    if (!fileCrc32(options_.file, &crc, &bytes) || crc != expectedCrc_) {
        out_.error(port_, QStringLiteral("%1: file changed since the station started (CRC-32 %2, "
                                         "the station read %3)")
                              .arg(options_.file, crc.isEmpty() ? QStringLiteral("-") : crc,
                                   expectedCrc_));
        return kExitUsage;
    }
    return kExitOk;
}

// The number and the image as this board received it, for the step's end and the result.
void CliDriver::serialFindings(QJsonObject* stepEnd) {
    if (step_.serialAt.isEmpty()) {
        return;
    }
    QString error;
    const SerialFormat format = parseSerialFormat(step_.serialFormat, &error);
    quint64 value = 0;
    parseSerialValue(format, step_.serialValue, &value, &error);
    const QJsonObject serial{{"serial_number", spellSerialValue(format, value)},
                             {"serial_offset", double(parseSerialOffset(step_.serialAt))},
                             {"serial_format", format.name}};
    for (auto it = serial.begin(); it != serial.end(); ++it) {
        details_.insert(it.key(), it.value());
        if (stepEnd) {
            stepEnd->insert(it.key(), it.value());
        }
    }
    if (imageBytes_ >= 0) {
        out_.text(QStringLiteral("serial number: %1 (%2 at 0x%3)")
                      .arg(serial.value(QStringLiteral("serial_number")).toString(), format.name)
                      .arg(parseSerialOffset(step_.serialAt), 0, 16));
    }
    if (imageBytes_ >= 0 && stepEnd) {
        stepEnd->insert(QStringLiteral("image_bytes"), double(imageBytes_));
        stepEnd->insert(QStringLiteral("image_crc32"),
                        QStringLiteral("%1").arg(imageCrc_, 8, 16, QLatin1Char('0')));
    }
}

// flash-mode: without a loader to send, nothing goes to the board, not even the handshake.
int CliDriver::checkLoader() {
    if (options_.command != Command::FlashMode) {
        return kExitOk;
    }
    const FoundLoader loader =
        findLoader(options_.nand ? LoaderKind::Nand : LoaderKind::Nor, options_.loaderFile);
    if (!loader.problem.isEmpty()) {
        out_.error(port_, loader.problem);
        return kExitUsage;
    }
    window_->loaderFile = options_.loaderFile;
    progressTotal_ = 4 * qint64(loader.words.size());
    return kExitOk;
}

// Flash.ini: the working directory's, else the per-user folder's, else the installed one.
// Update Flash cannot go on without one; Flash Info still reads the ID.
int CliDriver::resolveFlashIni() {
    if (options_.command != Command::UpdateFlash && options_.command != Command::FlashInfo) {
        return kExitOk;
    }
    const QString found = findFlashIni();
    if (!found.isEmpty()) {
        window_->flashIniPath = found;
        out_.log(port_, QStringLiteral("flash part table: %1").arg(found));
        return kExitOk;
    }
    const QString missing =
        QStringLiteral(
            "no Flash.ini in the working directory, in %1 or installed (kvzazo/%2 "
            "under $XDG_DATA_DIRS)")
            .arg(userDirPath(), kFlashIniName);
    if (options_.command == Command::FlashInfo) {
        out_.log(port_, missing + QStringLiteral(": the part's size and name stay unknown"));
        window_->flashIniPath = flashIniCandidates().first();
        return kExitOk;
    }
    out_.error(port_, missing);
    return kExitUsage;
}

// Selects the port and opens it as the window does, which identifies the chip.
int CliDriver::openBoard() {
    if (options_.ports.isEmpty()) {
        window_->Timer1_Out_Event();
        if (window_->portIndex < 0) {
            out_.error(port_, QStringLiteral("no board port found (\\Device\\USBSER000, ttyACM0 on "
                                             "Linux); name one with --port"));
            return kExitNoBoard;
        }
        port_ = window_->ui->comboBox_Comm->currentText();
    } else {
#ifdef Q_OS_UNIX
        const QString path =
            port_.startsWith(QLatin1Char('/')) ? port_ : QStringLiteral("/dev/") + port_;
        if (!QFileInfo::exists(path)) {
            out_.error(port_, QStringLiteral("%1: no such port").arg(port_));
            return kExitNoBoard;
        }
#endif
        window_->ui->comboBox_Comm->clear();
        window_->ui->comboBox_Comm->addItem(port_);
        window_->ui->comboBox_Comm->setCurrentIndex(0);
        window_->on_pushButton_OpenCom_clicked();
    }
    if (!window_->serial->isOpen()) {
        // A permission error also stands for a port locked by another program; only a node
        // the user may not write is a matter of the user's groups.
        const QSerialPort* serial = window_->serial;
        const QString node =
            port_.startsWith(QLatin1Char('/')) ? port_ : QStringLiteral("/dev/") + port_;
        const bool denied =
            serial->error() == QSerialPort::PermissionError && !QFileInfo(node).isWritable();
        out_.error(port_, portOpenFailureText(port_, serial->errorString(), denied));
        return kExitNoBoard;
    }
    if (window_->chipId == kChipUnknown) {
        out_.error(port_, QStringLiteral("no chip answered the handshake on %1").arg(port_));
        return kExitNoBoard;
    }
    return kExitOk;
}

QPushButton* CliDriver::buttonFor(Command command) const {
    Ui::MainWindow* ui = window_->ui;
    switch (command) {
        case Command::UpdateMcu:
            return ui->pushButton_UpdateMCU;
        case Command::CheckMcu:
            return ui->pushButton_CheckMCU;
        case Command::UpdateFlash:
            return ui->pushButton_UpdateFlash;
        case Command::CheckFlash:
            return ui->pushButton_CheckFlash;
        case Command::FlashInfo:
            return ui->pushButton_FlashInfo;
        case Command::FlashMode:
            return ui->pushButton_flashMode;
        case Command::Run:
            return ui->pushButton_RunApp;
        default:
            return nullptr;
    }
}

// A button the window leaves off for this chip and boot is refused, as the window refuses it.
int CliDriver::availability() {
    QPushButton* button = buttonFor(options_.command);
    if (!button || button->isEnabled()) {
        return kExitOk;
    }
    QString boot;
    if (window_->chipId == kChipKV5120) {
        boot = window_->bootMode == 1 ? QStringLiteral(" in its MCU-update boot (use flash-mode)")
                                      : QStringLiteral(" in its flash boot");
    }
    out_.error(port_, QStringLiteral("\"%1\" is not offered for a %2%3")
                          .arg(button->text(), window_->ui->lineEdit_McuType->text(), boot));
    return kExitUsage;
}

OpResult CliDriver::runOperation() {
    MainWindow* w = window_.get();
    Ui::MainWindow* ui = w->ui;
    switch (options_.command) {
        case Command::UpdateMcu:
            ui->lineEdit_MCU->setText(options_.file);
            return w->updateMcu();
        case Command::CheckMcu:
            // mcuImageLength and mcuImageCrc hold the image as an update reads it (checkImage).
            return w->checkMcu();
        case Command::UpdateFlash:
            ui->lineEdit_Flash->setText(options_.file);
            return w->updateFlash();
        case Command::CheckFlash: {
            const QString file = options_.file;
            w->openFileHook = [file](const QString&, const QString&, const QString&) {
                return file;
            };
            const OpResult chosen = w->inputFlashCode();
            w->openFileHook = nullptr;
            if (chosen != OpResult::Ok) {
                return chosen;
            }
            progressTotal_ = w->flashImageLength;
            return w->checkFlash();
        }
        case Command::FlashInfo: {
            const OpResult result = w->flashInfo();
            if (result == OpResult::Ok) {
                flashInfoFindings();
            }
            return result;
        }
        case Command::FlashMode: {
            const OpResult result = w->flashMode();
            return result == OpResult::Ok ? flashBootCheck() : result;
        }
        case Command::Run:
            return w->runApplication();
        default:
            return OpResult::Ok;
    }
}

// The loader is running once the chip answers the handshake from its flash boot.
OpResult CliDriver::flashBootCheck() {
    MainWindow* w = window_.get();
    // Answers to the loader's frames (a refusal, say) may still be on their way: they are no
    // reply to the handshake.
    for (int round = 0; round < kSettleRounds && w->serial->waitForReadyRead(kQuietMs); ++round) {
    }
    if (w->identify() != OpResult::Ok || w->chipId != kChipKV5120 || w->bootMode == 1) {
        out_.error(port_, QStringLiteral("the KV5120 did not come up in its flash boot"));
        return OpResult::DeviceFailed;
    }
    identifyFindings();
    return OpResult::Ok;
}

// The exit code, from the operation's own result. A stop that came while the operation
// could no longer be stopped leaves that result as it is.
int CliDriver::verdict(OpResult result) {
    if (stopped_ && result != OpResult::Stopped) {
        out_.log(port_,
                 QStringLiteral("stop came too late: %1 had finished").arg(options_.commandName));
    }
    switch (result) {
        case OpResult::Ok:
            return kExitOk;
        case OpResult::InputRefused:
            return kExitUsage;
        case OpResult::NoBoard:
            return kExitNoBoard;
        case OpResult::Stopped:
            return kExitStopped;
        case OpResult::DeviceFailed:
            break;
    }
    return kExitDevice;
}

// The chip and its boot as the open found them, for the station's record.
QJsonObject CliDriver::identityDetails() const {
    const MainWindow* w = window_.get();
    QJsonObject o{{"chip", w->ui->lineEdit_McuType->text()},
                  {"chip_id", hex(w->chipId)},
                  {"boot_version", QString::number(w->bootVersion, 16)}};
    if (w->chipId == kChipKV5120) {
        o.insert(QStringLiteral("boot_mode"), w->bootMode);
    } else {
        o.insert(QStringLiteral("boot_type"), w->bootType);
    }
    return o;
}

void CliDriver::identifyFindings() {
    MainWindow* w = window_.get();
    const QString version = QString::number(w->bootVersion, 16);
    details_.insert(QStringLiteral("chip_id"), hex(w->chipId));
    details_.insert(QStringLiteral("boot_version"), version);
    out_.text(QStringLiteral("chip: %1 (%2)").arg(w->ui->lineEdit_McuType->text(), hex(w->chipId)));
    out_.text(QStringLiteral("boot version: %1").arg(version));
    if (w->chipId == kChipKV5120) {
        details_.insert(QStringLiteral("boot_mode"), w->bootMode);
        out_.text(QStringLiteral("boot mode: %1 (%2)")
                      .arg(w->bootMode)
                      .arg(w->bootMode == 1 ? QStringLiteral("MCU-update boot")
                                            : QStringLiteral("flash boot")));
    } else {
        details_.insert(QStringLiteral("boot_type"), w->bootType);
        out_.text(QStringLiteral("boot type: %1 (%2)")
                      .arg(w->bootType)
                      .arg(w->bootType == 2 ? QStringLiteral("update boot")
                                            : QStringLiteral("can start the application")));
    }
}

// What the flash answered; its size and name when Flash.ini knows the part.
void CliDriver::flashInfoFindings() {
    MainWindow* w = window_.get();
    const QString id = hex(w->flashId);
    details_.insert(QStringLiteral("flash_id"), id);
    details_.insert(QStringLiteral("flash_size"), qint64(w->flashSize));
    details_.insert(QStringLiteral("flash_name"), w->flashName);
    out_.text(QStringLiteral("flash id: %1").arg(id));
    if (w->flashSize == 0) {
        out_.text(QStringLiteral("flash part: not in Flash.ini (%1)")
                      .arg(QFileInfo(window_->flashIniPath).absoluteFilePath()));
        return;
    }
    out_.text(QStringLiteral("flash size: %1").arg(w->flashSize));
    out_.text(QStringLiteral("flash name: %1").arg(w->flashName));
}

void CliDriver::useStep(const Step& step, int index) {
    step_ = step;
    imageBytes_ = -1;
    // The n-th CRC handed over belongs to the n-th step with a file.
    int fileIndex = 0;
    for (int i = 0; i < index && i < options_.steps.size(); ++i) {
        fileIndex += commandTakesFile(options_.steps.at(i).command) ? 1 : 0;
    }
    expectedCrc_ =
        commandTakesFile(step.command) ? options_.expectCrc32.value(fileIndex) : QString();
    options_.command = step.command;
    options_.commandName = step.name;
    options_.file = step.file;
    options_.eraseWhole = step.eraseWhole;
    options_.nand = step.nand;
    window_->ui->checkBox_EraseWhole->setChecked(step.eraseWhole);
    window_->ui->checkBox_NandFlash->setChecked(step.nand);
    progressTotal_ = 0;
    lastPercent_ = -1;
}

int CliDriver::runStep() {
    if (options_.command == Command::Identify) {
        identifyFindings();
        return verdict(OpResult::Ok);
    }
    const int code = availability();
    return code != kExitOk ? code : verdict(runOperation());
}

// A step's start or end: an event for the station, a line for a person.
void CliDriver::stepEvent(int index, int count, const QJsonObject& fields) {
    if (options_.json || options_.worker) {
        QJsonObject event{{"port", port_},
                          {"event", "step"},
                          {"index", index + 1},
                          {"of", count},
                          {"command", options_.commandName}};
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            event.insert(it.key(), it.value());
        }
        out_.emitJson(event);
    } else if (!fields.contains(QStringLiteral("ok"))) {
        out_.text(QStringLiteral("step %1 of %2: %3")
                      .arg(index + 1)
                      .arg(count)
                      .arg(options_.commandName));
    }
}

// Every step on the one open port, in order, up to the first that fails. Every input is
// judged, and the list checked against the chip, before anything is written.
BoardResult CliDriver::run() {
    makeWindow();
    QVector<Step> steps = options_.steps;
    if (steps.isEmpty()) {
        steps << Step{options_.command, options_.commandName, options_.file, options_.eraseWhole,
                      options_.nand};
    }
    const bool listed = steps.size() > 1 || options_.worker;  // steps reported one by one
    for (int i = 0; i < steps.size(); ++i) {
        useStep(steps.at(i), i);
        int code = checkImage();
        if (code == kExitOk) {
            code = checkExpectedCrc();
        }
        if (code == kExitOk) {
            code = checkLoader();
        }
        if (code == kExitOk) {
            code = resolveFlashIni();
        }
        if (code != kExitOk) {
            return finish(code);
        }
    }
    if (stopped_ || interrupt::requested()) {  // stopped before the first frame
        stop();
        return finish(kExitStopped);
    }
    int code = openBoard();
    if (code != kExitOk) {
        return finish(code);
    }
    if (listed && (options_.json || options_.worker)) {  // the station shows the chip at once
        QJsonObject event = identityDetails();
        event.insert(QStringLiteral("port"), port_);
        event.insert(QStringLiteral("event"), QStringLiteral("chip"));
        out_.emitJson(event);
    }
    const QString problem = stepPlanProblem(steps, window_->chipId, window_->bootMode,
                                            window_->ui->lineEdit_McuType->text());
    if (steps.size() > 1 && !problem.isEmpty()) {
        out_.error(port_, problem);
        return finish(kExitUsage);
    }
    QJsonArray done;
    for (int i = 0; i < steps.size() && code == kExitOk; ++i) {
        if (stopped_ && steps.at(i).command != Command::Identify) {
            code = kExitStopped;  // stopped before this step began
            break;
        }
        if (steps.size() > 1) {  // the window's image, loader and byte count for this step
            useStep(steps.at(i), i);
            code = checkImage();
            if (code == kExitOk) {
                code = checkExpectedCrc();
            }
            if (code == kExitOk) {
                code = checkLoader();
            }
            if (code == kExitOk) {
                code = resolveFlashIni();
            }
        }
        const qint64 stepStart = nowMs();
        if (listed) {
            stepEvent(i, steps.size(), {{"state", "start"}});
        }
        if (code == kExitOk) {
            code = runStep();
        }
        QJsonObject end{{"state", "end"},
                        {"ok", code == kExitOk},
                        {"code", code},
                        {"seconds", double(nowMs() - stepStart) / 1000.0}};
        serialFindings(listed ? &end : nullptr);
        if (listed) {
            stepEvent(i, steps.size(), end);
            QJsonObject record = end;
            record.remove(QStringLiteral("state"));
            record.insert(QStringLiteral("command"), options_.commandName);
            record.insert(QStringLiteral("file"),
                          options_.file.isEmpty() ? QJsonValue() : QJsonValue(options_.file));
            done.append(record);
        }
    }
    if (listed) {
        details_.insert(QStringLiteral("steps"), done);
    }
    if (steps.size() > 1) {
        options_.commandName = stepArguments(steps).join(QLatin1Char(' '));  // the result's name
    }
    return finish(code);
}

BoardResult CliDriver::listPorts() {
    makeWindow();
    window_->Chenck_KV_Zazo_device();
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    QComboBox* combo = window_->ui->comboBox_Comm;
    QStringList rows{QStringLiteral("  %1  %2  %3  %4  %5")
                         .arg(QStringLiteral("PORT"), -14)
                         .arg(QStringLiteral("VID"), -4)
                         .arg(QStringLiteral("PID"), -4)
                         .arg(QStringLiteral("SERIAL"), -20)
                         .arg(QStringLiteral("DESCRIPTION"))};
    for (int i = 0; i < combo->count(); ++i) {
        const QString name = combo->itemText(i);
        const bool board = i == window_->portIndex;
        QSerialPortInfo info;
        for (const QSerialPortInfo& candidate : infos) {
            if (candidate.portName() == name || candidate.systemLocation() == name) {
                info = candidate;
            }
        }
        const auto usbId = [](bool known, quint16 id) {
            return known ? QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')) : QString();
        };
        const QString vid = usbId(info.hasVendorIdentifier(), info.vendorIdentifier());
        const QString pid = usbId(info.hasProductIdentifier(), info.productIdentifier());
        QJsonObject o{{"port", name},
                      {"event", "port"},
                      {"location", info.isNull() ? name : info.systemLocation()},
                      {"board", board}};
        o.insert(QStringLiteral("vid"), vid.isEmpty() ? QJsonValue() : QJsonValue(vid));
        o.insert(QStringLiteral("pid"), pid.isEmpty() ? QJsonValue() : QJsonValue(pid));
        o.insert(QStringLiteral("serial"),
                 info.serialNumber().isEmpty() ? QJsonValue() : QJsonValue(info.serialNumber()));
        o.insert(QStringLiteral("description"), info.description());
        if (options_.json) {
            out_.emitJson(o);
        }
        const auto orDash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("-") : s; };
        rows << QStringLiteral("%1 %2  %3  %4  %5  %6")
                    .arg(board ? QLatin1Char('*') : QLatin1Char(' '))
                    .arg(name, -14)
                    .arg(orDash(vid), -4)
                    .arg(orDash(pid), -4)
                    .arg(orDash(info.serialNumber()), -20)
                    .arg(orDash(info.description()));
    }
    if (combo->count() == 0) {
        rows << QStringLiteral("  (no serial ports)");
    }
    rows << QStringLiteral("* the board's port (\\Device\\USBSER000, ttyACM0 on Linux)");
    for (const QString& row : rows) {
        out_.text(row);
    }
    if (window_->portIndex < 0) {
        out_.error(QString(), QStringLiteral("no board port found"));
        return finish(kExitNoBoard);
    }
    port_ = combo->itemText(window_->portIndex);
    return finish(kExitOk);
}
