// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <memory>

#include "app/feedback.h"
#include "app/opresult.h"
#include "cli/options.h"
#include "cli/output.h"

class MainWindow;
class QPushButton;

// Runs one command on one board through a hidden window, as its button would.
class CliDriver : public Feedback {
public:
    CliDriver(const Options& options, Output& output);
    ~CliDriver() override;
    CliDriver(const CliDriver&) = delete;
    CliDriver& operator=(const CliDriver&) = delete;

    BoardResult run();
    BoardResult listPorts();
    // Ctrl-C: as the Exit button; the operation stops where the window's would.
    void stop();

private:
    void logLine(const QString& text) override;
    void clearLog() override {}
    void progress(int percent) override;
    void messageBox(Box kind, const QString& title, const QString& text) override;

    void makeWindow();
    int checkImage();
    int checkLoader();
    int resolveFlashIni();
    int openBoard();
    QPushButton* buttonFor(Command command) const;
    int availability();
    OpResult runOperation();
    OpResult flashBootCheck();
    int verdict(OpResult result);
    QJsonObject identityDetails() const;
    void identifyFindings();
    void useStep(const Step& step, int index);
    int checkExpectedCrc();
    int checkSerial(qint64 imageBytes);
    void serialFindings(QJsonObject* stepEnd);
    int runStep();
    void stepEvent(int index, int count, const QJsonObject& fields);
    void flashInfoFindings();
    BoardResult finish(int code);

    Options options_;  // command, file and flags: those of the step being run
    Output& out_;
    QString port_;
    std::unique_ptr<MainWindow> window_;
    QJsonObject details_;
    QString expectedCrc_;  // the step's file as the station read it; empty: not checked
    qint64 progressTotal_ = 0;
    int lastPercent_ = -1;
    bool stopped_ = false;
    qint64 startMs_ = 0;
    Step step_;               // the step being run
    qint64 imageBytes_ = -1;  // the image as written, with its serial number; -1: not read
    uint32_t imageCrc_ = 0;
};
