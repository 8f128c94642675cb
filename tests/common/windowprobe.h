// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QMap>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

// The window's bold font weight as QFont numbers it: 75 in Qt 5, 700 (QFont::Bold) in Qt 6.
constexpr int kWindowFontWeight = QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) ? 700 : 75;

// Reaches the window's private state and methods for tests.
class WindowProbe {
public:
    // Holds the window without owning it, and every accessor dereferences `w`, so the probe must
    // not be used once the window is gone; in SimRig `probe` is declared after `window` and is
    // therefore destroyed first.
    explicit WindowProbe(MainWindow* w) : w(w) {}
    MainWindow* w;

    Ui::MainWindow* ui() const { return w->ui; }
    QSerialPort* serial() const { return w->serial; }
    QTimer* timer1() const { return w->timer1; }
    QString log() const { return w->ui->textEdit->toPlainText(); }
    // Splits the text edit's plain text on newlines, so an empty log gives one empty string rather
    // than an empty list, and a trailing newline gives a last empty entry.
    QStringList logLines() const { return log().split(QLatin1Char('\n')); }

    // State members, by reference so tests can set them up.
    uint32_t& chipId() { return w->chipId; }
    int& bootMode() { return w->bootMode; }
    int& bootType() { return w->bootType; }
    int& writeDelayUs() { return w->writeDelayUs; }
    int& busy() { return w->busy; }
    int& exitRequested() { return w->exitRequested; }
    int& winVersion() { return w->winVersion; }
    int& portIndex() { return w->portIndex; }
    int& lastPortIndex() { return w->lastPortIndex; }
    int& rxReady() { return w->rxReady; }
    int& rxLength() { return w->rxLength; }
    // Writes through this pointer change the window's own receive buffer; nothing here checks a
    // length, so callers keep within what rxLength describes.
    uint8_t* rxData() { return w->rxData; }
    int32_t& mcuImageLength() { return w->mcuImageLength; }
    uint32_t& mcuImageCrc() { return w->mcuImageCrc; }
    int32_t& flashImageLength() { return w->flashImageLength; }
    uint32_t& flashImageCrc() { return w->flashImageCrc; }
    int32_t& flashSize() { return w->flashSize; }
    QString& flashName() { return w->flashName; }
    uint32_t& flashId() { return w->flashId; }
    int& flashAddrMode() { return w->flashAddrMode; }
    QString& mcuFilePath() { return w->mcuFilePath; }
    QString& flashFilePath() { return w->flashFilePath; }
    QString& portName() { return w->portName; }
    QByteArray* codeData() const { return w->codeData; }

    // Operations.
    void applyControlState(bool enable) { w->applyControlState(enable); }
    void logTimeStamp() { w->logTimeStamp(); }
    void criticalMessage(const QString& t) { w->criticalMessage(t); }
    void handleDeviceEvent(const DeviceEvent& e) { w->handleDeviceEvent(e); }
    // Runs the scan timer's handler at once and synchronously, so a test with the scan timer
    // stopped can open the port and identify the board on demand.
    void timerEvent() { w->Timer1_Out_Event(); }
    void openSerialPort() { w->Open_SerialPort(); }
    void closeSerialPort() { w->Close_SerialPort(); }
    void delayUs(int64_t us) { w->Delay_us(us); }
    int32_t getSeconds() { return w->Get_Seconds(); }
    // The second argument is always "value", so this reads the named entry's value for the given
    // index.
    QString getComm(int index) { return w->GetComm(index, QStringLiteral("value")); }
    void chenck() { w->Chenck_KV_Zazo_device(); }
    int connectDevice(char mode, uint32_t word) { return w->Connect_Device(mode, word); }
    int goAddress(uint32_t a) { return w->Go_Address(a); }
    // Wait_Reply's outcome: 0 reply, 1 time-out, 2 exit.
    int waitReply(int polls, int sleepMs, bool stopOnExit,
                  const std::function<bool()>& takeReport = nullptr) {
        // `takeReport` is passed through unchanged; its default is an empty std::function, and the
        // window's result is cast straight to int.
        return int(w->Wait_Reply(polls, sleepMs, stopOnExit, takeReport));
    }
    void receive() { w->serial_receiveData(); }
    int eraseMcu(int32_t a, int32_t n) { return w->Erase_McuFlash(a, n); }
    int programMcuBlock(int32_t n, int32_t a, const uint8_t* d) {
        return w->Program_McuBlock(n, a, d);
    }
    int checkMcuCrc() { return w->Check_McuCrc(); }
    int preload() { return w->Send_Kv5120Preload(); }
    int updateMcu(int32_t n, int32_t b, uint32_t word) { return w->Update_McuFlash(n, b, word); }
    // Outcome of reading an MCU image for writing: "NoFile", "CannotOpen", "NotContainer", "Ready".
    QString readMcuImage(const QString& path) {
        // The array is indexed by the integer value of readMcuImageForWriting's result, so its
        // order must match that enumeration's order, e.g. value 3 gives "Ready".
        static const char* const names[] = {"NoFile", "CannotOpen", "NotContainer", "Ready"};
        return QString::fromLatin1(names[int(w->readMcuImageForWriting(path))]);
    }
    void releaseCodeData() { w->releaseCodeData(); }
    // Replaces the choosers' open-file dialog: (caption, start, filter) -> chosen path.
    auto& openFileHook() { return w->openFileHook; }
    int getFlashId(uint8_t s) { return w->Get_FlashId(s); }
    bool findFlashPart(uint32_t id) { return w->Find_FlashPart(id); }
    bool parseFlashIniLine(const QString& l, uint32_t id) { return w->Parse_FlashIniLine(l, id); }
    int set32BitAddress(uint8_t m) { return w->Set_32BitAddress(m); }
    int eraseWholeFlash(uint8_t a) { return w->Erase_WholeFlash(a); }
    int programFlashBlock(const uint8_t* d, int32_t a, int32_t n, uint8_t p) {
        return w->Program_FlashBlock(d, a, n, p);
    }
    int checkFlashCrc() { return w->Check_FlashCrc(); }
    int updateExtFlash(int32_t n, int32_t b) { return w->Update_ExtFlash(n, b); }
    int downloadLoader(const uint32_t* img, int words) { return w->Download_Loader(img, words); }
    // A button's operation by its method name ("updateMcu", "flashInfo" ...), and how it ended.
    OpResult operation(const QString& name) {
        using Operation = OpResult (MainWindow::*)();
        // The map is built anew on each call, and its keys are the names tests pass, not the
        // MainWindow method names.
        const QMap<QString, Operation> operations{
            {"identify", &MainWindow::identify},
            {"updateMcu", &MainWindow::updateMcu},
            {"checkMcu", &MainWindow::checkMcu},
            {"updateFlash", &MainWindow::updateFlash},
            {"checkFlash", &MainWindow::checkFlash},
            {"flashInfo", &MainWindow::flashInfo},
            {"flashMode", &MainWindow::flashMode},
            {"runApplication", &MainWindow::runApplication},
            {"inputFlashCode", &MainWindow::inputFlashCode},
        };
        // Looks up the member-function pointer and calls it on `w`, returning the OpResult the
        // window's method produced.
        return (w->*operations.value(name))();
    }
    uint32_t bootVersion() const { return w->bootVersion; }
};

// A fresh current directory for config.ini and Flash.ini, restored afterwards.
class TempWorkDir {
public:
    // `old` is read in the initialiser list before the body changes the current directory; `dir`
    // is declared first, so its folder exists by the time the body runs.
    TempWorkDir() : old(QDir::currentPath()) { QDir::setCurrent(dir.path()); }
    // The destructor body runs before the members are destroyed, so the old directory is current
    // again before QTemporaryDir removes its folder.
    ~TempWorkDir() { QDir::setCurrent(old); }
    QString path() const { return dir.path(); }
    // Joins `name` onto the temporary folder's path and does not check whether the file exists.
    QString file(const QString& name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString old;
};
