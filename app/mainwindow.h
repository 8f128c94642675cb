// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>

#include "app/feedback.h"
#include "app/opresult.h"

class QSerialPort;
class QTimer;
class Platform;
struct DeviceEvent;

namespace Ui {
class MainWindow;
}

constexpr int kRxBufferSize = 516;  // bytes of one received chunk kept

// The result slot of QWidget::nativeEvent: Qt 6 made it pointer-sized.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using NativeEventResult = qintptr;
#else
using NativeEventResult = long;
#endif

// The one window: all state of the tool, every operation as a method.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr, Platform* platform = nullptr);
    ~MainWindow() override;

protected:
    bool nativeEvent(const QByteArray& eventType, void* message,
                     NativeEventResult* result) override;

private slots:
    QString GetComm(int index, QString keyValue);
    void Chenck_KV_Zazo_device();
    void Timer1_Out_Event();
    void Open_SerialPort();
    void Close_SerialPort();
    void serial_receiveData();
    void on_pushButton_OpenCom_clicked();
    void on_pushButton_RunApp_clicked();
    void on_pushButton_InputMCUCode_clicked();
    void on_pushButton_InputFlashCode_clicked();
    void on_pushButton_UpdateMCU_clicked();
    void on_pushButton_CheckMCU_clicked();
    void on_pushButton_UpdateFlash_clicked();
    void on_pushButton_FlashInfo_clicked();
    void on_pushButton_CheckFlash_clicked();
    void on_pushButton_Exit_clicked();
    void on_pushButton_flashMode_clicked();

private:
    friend class WindowProbe;  // tests read and set state through it
    friend class CliDriver;    // kvzazo-cli runs the operations through it

    // The operations behind the buttons, each saying how it ended; the slots drop that.
    OpResult identify();
    OpResult updateMcu();
    OpResult checkMcu();
    OpResult inputFlashCode();
    OpResult updateFlash();
    OpResult checkFlash();
    OpResult flashInfo();
    OpResult flashMode();
    OpResult runApplication();

    // How a wait for a reply ended.
    enum class WaitResult { Reply, Timeout, Exit };

    // Feedback services (app/feedback.cpp).
    void logLine(const QString& text);
    void logTimeStamp();
    void clearLog();
    void setProgress(int percent);
    void criticalMessage(const QString& text);
    void messageBox(Feedback::Box kind, const QString& title, const QString& text);
    void applyControlState(bool enable);

    // Settings file (app/settings.cpp).
    void readSettings();
    void writeSettings();

    // Port and link (link/).
    void handleDeviceEvent(const DeviceEvent& event);
    void Delay_us(int64_t us);
    int32_t Get_Seconds();
    void serialErrorOccurred();  // a port that lost its device closes the link
    void writeFrame(const QByteArray& frame);
    void waitFrameWritten();
    WaitResult Wait_Reply(int polls, int sleepMs, bool stopOnExit,
                          const std::function<bool()>& takeReport = nullptr);
    int Connect_Device(char mode, uint32_t word);
    int Go_Address(uint32_t address);
    void identifyDevice();

    // MCU update (mcu/).
    enum class McuRead { NoFile, CannotOpen, NotContainer, Ready };
    McuRead readMcuImageForWriting(const QString& path);
    void releaseCodeData();
    int Erase_McuFlash(int32_t address, int32_t length);
    int Program_McuBlock(int32_t length, int32_t address, const uint8_t* data);
    int Check_McuCrc();
    int Send_Kv5120Preload();
    int Update_McuFlash(int32_t length, int32_t blockSize, uint32_t deviceWord);
    // Stands in for the open-file dialog of the choosers when set (tests).
    std::function<QString(const QString& caption, const QString& start, const QString& filter)>
        openFileHook;

    // External flash (flash/).
    int Get_FlashId(uint8_t selector);
    bool Find_FlashPart(uint32_t id);
    bool Parse_FlashIniLine(const QString& line, uint32_t id);
    int Set_32BitAddress(uint8_t mode);
    int Erase_WholeFlash(uint8_t argument);
    int Program_FlashBlock(const uint8_t* data, int32_t address, int32_t length, uint8_t parity);
    int Check_FlashCrc();
    int Update_ExtFlash(int32_t length, int32_t blockSize);
    int Download_Loader(const uint32_t* image, int words);
    QString loaderFile;  // kvzazo-cli --loader: this file instead of the search
    // kvzazo-cli: changes the image bytes about to be written (a board's serial number) once
    // they are read; the CRC check then covers the change. Unset in the window.
    std::function<void(char* image, int32_t length)> imageTransform;

    QSerialPort* serial = nullptr;
    QString portName;
    QString mcuFilePath;
    QString flashFilePath;
    uint8_t rxData[kRxBufferSize] = {};
    int winVersion = 0;
    int bootType = 0;
    int rxReady = 0;
    int rxLength = 0;
    int exitRequested = 0;
    int writeDelayUs = 125;
    uint32_t chipId = 0;
    int bootMode = 0;
    uint32_t bootVersion = 0;  // as the last handshake in mode '0' logged it
    int flashAddrMode = 0;
    uint32_t flashId = 0;
    int32_t flashSize = 0;
    QString flashName;
    int32_t flashImageLength = 0;
    int32_t mcuImageLength = 0;
    uint32_t flashImageCrc = 0;
    uint32_t mcuImageCrc = 0;
    QByteArray* codeData = nullptr;
    Ui::MainWindow* ui = nullptr;
    QTimer* timer1 = nullptr;
    int portIndex = -1;
    int lastPortIndex = -1;
    int busy = 0;

    Platform* platform = nullptr;  // operating-system services
    Feedback* feedback = nullptr;  // set: reports go there instead of the widgets
    bool savesSettings = true;     // false: the destructor leaves config.ini alone
    // Update Flash maps its file instead of reading it: a station's worker, whose file is the
    // station's read-only copy, shares its pages with the other boards' workers.
    bool mapsFlashImage = false;
    // The flash part table; relative to the working directory at each lookup.
    QString flashIniPath = QStringLiteral("Flash.ini");
    bool readyReadConnected = false;
    // Why the running operation failed where the device is not to blame; the operation
    // sets DeviceFailed at its start.
    OpResult failure = OpResult::DeviceFailed;
    // A lost port whose "Remove" line is already logged; its removal event logs none.
    QString lostPortLogged;
};
