// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "simrig.h"

#include <QFile>
#include <QFileInfo>

namespace {
// markLog() appends this line to the window's log, and log() returns only what follows its last
// occurrence.
const QString kLogMark = QStringLiteral("-- mark --");
}  // namespace

// A fixed clock, so anything stamped with the time is the same on every run.
LocalTime fixedTime() {
    LocalTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 15;
    t.hour = 10;
    t.minute = 20;
    t.second = 30;
    t.milliseconds = 456;
    return t;
}

// This order fixes each button's position in buttonStates(); for example, "10000000" means only
// OpenCom is enabled.
QList<QPushButton*> operationButtons(const Ui::MainWindow* ui) {
    return {ui->pushButton_OpenCom,    ui->pushButton_UpdateMCU,   ui->pushButton_CheckMCU,
            ui->pushButton_flashMode,  ui->pushButton_UpdateFlash, ui->pushButton_FlashInfo,
            ui->pushButton_CheckFlash, ui->pushButton_RunApp};
}

// clock_ starts at construction; counterNow() measures from here when realCounter is set.
SimPlatform::SimPlatform() {
    time = fixedTime();
    clock_.start();
}

// Only the time of day changes; the date and the milliseconds stay fixed.
void SimPlatform::setClock(int hour, int minute, int second) {
    time.hour = hour;
    time.minute = minute;
    time.second = second;
}

// Drop tracking is reset for each new pace. Real and Virtual fix realSleep here; AfterDrop and
// WhenClosed decide it again on every sleepMs().
void SimPlatform::setPace(Pace pace, char op, int nth) {
    pace_ = pace;
    dropOp_ = op;
    dropNth_ = nth;
    dropSeen_ = false;
    if (pace == Pace::Real || pace == Pace::Virtual) {
        realSleep = pace == Pace::Real;
    }
}

void SimPlatform::sleepMs(int ms) {
    if (pace_ == Pace::AfterDrop || pace_ == Pace::WhenClosed) {
        realSleep = sleepsForReal();
    }
    FakePlatform::sleepMs(ms);
}

// With realCounter set, the counter gives nanoseconds since construction; otherwise it gives
// FakePlatform's counter.
int64_t SimPlatform::counterNow() {
    return realCounter ? clock_.nsecsElapsed() : FakePlatform::counterNow();
}

// With livePorts set, the map is rebuilt from the ports whose device file still exists, so a kvsim
// that has ended drops out of the list; without livePorts, the map stays as addPort left it.
int SimPlatform::deviceMapCount() {
    if (!livePorts.isEmpty()) {
        map.clear();
        for (const QString& path : livePorts) {
            if (QFileInfo::exists(path)) {
                addPort(kBoardPortValue, path);
            }
        }
    }
    return FakePlatform::deviceMapCount();
}

// Under WhenClosed, sleeps are real only while the window's port is open.
bool SimPlatform::sleepsForReal() {
    if (pace_ == Pace::WhenClosed) {
        return port && port->isOpen();
    }
    // Frames are scanned only until the drop is found. For example, with op 'I' and nth 3, the
    // third 'I' frame sets dropSeen_ and records the byte total of every frame received so far.
    if (!dropSeen_ && sim) {
        int seen = 0;
        qint64 bytes = 0;
        for (const QByteArray& f : sim->frames()) {
            seen += !f.isEmpty() && f[0] == dropOp_;
            bytes += f.size();
        }
        if (seen >= dropNth_) {
            dropSeen_ = true;
            // All the board has taken so far: the port may not have reported its last
            // bytes as written yet.
            bytesAtDrop_ = bytes;
        }
    }
    // No answer can come until the tool has written past the dropped frame.
    return !(dropSeen_ && written <= bytesAtDrop_);
}

// sleepsForReal() reads kvsim's frames through this pointer.
SimRig::SimRig(const QString& kvsim) : sim(kvsim) {
    platform.sim = &sim;
}

SimRig::~SimRig() {
    closeWindow();
}

// The port is registered only once kvsim has named it.
bool SimRig::startSim(const QStringList& args) {
    if (!sim.start(args)) {
        qWarning("%s", qPrintable(sim.errorString()));
        return false;
    }
    platform.addPort(kBoardPortValue, sim.portPath());
    return true;
}

// platform.port lets WhenClosed see whether the port is open, and every bytesWritten adds to
// platform.written, which sleepsForReal() compares with bytesAtDrop_.
void SimRig::makeWindow(bool realSleep) {
    platform.realSleep = realSleep;
    window = std::make_unique<MainWindow>(nullptr, &platform);
    probe = std::make_unique<WindowProbe>(window.get());
    platform.port = probe->serial();
    QObject::connect(probe->serial(), &QSerialPort::bytesWritten,
                     [this](qint64 n) { platform.written += n; });
}

// The probe's timer1 is stopped, so nothing runs on its ticks until the test drives the window.
void SimRig::makeIdleWindow(bool realSleep) {
    makeWindow(realSleep);
    probe->timer1()->stop();
}

// One timerEvent is run by hand; the result is true only if that opened the port.
bool SimRig::startIdentified(const QStringList& args) {
    if (!startSim(args)) {
        return false;
    }
    makeWindow();
    probe->timerEvent();
    return probe->serial()->isOpen();
}

// platform.port is cleared first, so the platform holds no pointer into the probe after it is
// reset; the probe goes before the window it was built on.
void SimRig::closeWindow() {
    platform.port = nullptr;
    probe.reset();
    window.reset();
}

// The file is read only after the window is gone; the result is empty if config.ini cannot be
// opened.
QString SimRig::closeAndReadSettings() {
    closeWindow();
    QFile file(dir.file(QStringLiteral("config.ini")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// One character per button, in operationButtons() order.
QString SimRig::buttonStates() const {
    QString states;
    for (const QPushButton* b : operationButtons(ui())) {
        states += b->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    }
    return states;
}

QList<QByteArray> SimRig::framesOf(char opcode) const {
    QList<QByteArray> out;
    for (const QByteArray& f : sim.frames()) {
        if (!f.isEmpty() && f[0] == opcode) {
            out << f;
        }
    }
    return out;
}

// A fresh dump first, so the flash is current; the result is empty if kvsim did not dump.
QByteArray SimRig::mcuFlash() {
    return sim.requestDump() ? sim.mcuFlash() : QByteArray();
}

// An empty log gives no lines rather than a single empty one.
QStringList SimRig::log() const {
    const QStringList lines = probe->log().isEmpty() ? QStringList() : probe->logLines();
    const int at = lines.lastIndexOf(kLogMark);
    return at >= 0 ? QStringList(lines.mid(at + 1)) : lines;
}

void SimRig::markLog() {
    ui()->textEdit->append(kLogMark);
}

// The global writeFile is named explicitly, so the call does not recurse into this member.
bool SimRig::writeFile(const QString& name, const QByteArray& bytes) const {
    return ::writeFile(dir.file(name), bytes);
}

bool SimRig::writeFlashIni(const QByteArray& text) const {
    return writeFile(QStringLiteral("Flash.ini"), text);
}

// On a failed write, the result is empty and the line edit keeps its text.
QString SimRig::setMcuImage(const QString& name, const QByteArray& bytes) {
    if (!writeFile(name, bytes)) {
        return QString();
    }
    ui()->lineEdit_MCU->setText(dir.file(name));
    return dir.file(name);
}

// The name is always image.bin, so a second call overwrites the first image.
QString SimRig::setFlashImage(const QByteArray& bytes) {
    const QString name = QStringLiteral("image.bin");
    if (!writeFile(name, bytes)) {
        return QString();
    }
    ui()->lineEdit_Flash->setText(dir.file(name));
    return dir.file(name);
}
