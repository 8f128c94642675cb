// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Placeholder bodies until the MCU update lands.
#include "app/mainwindow.h"

void MainWindow::on_pushButton_InputMCUCode_clicked() {}
void MainWindow::on_pushButton_InputFlashCode_clicked() {}
void MainWindow::on_pushButton_UpdateMCU_clicked() {}
void MainWindow::on_pushButton_CheckMCU_clicked() {}
MainWindow::McuRead MainWindow::readMcuImageForWriting(const QString&) { return McuRead::NoFile; }
void MainWindow::releaseCodeData() {}
int MainWindow::Erase_McuFlash(int32_t, int32_t) { return -2; }
int MainWindow::Program_McuBlock(int32_t, int32_t, const uint8_t*) { return -2; }
int MainWindow::Check_McuCrc() { return -2; }
int MainWindow::Send_Kv5120Preload() { return 0; }
int MainWindow::Update_McuFlash(int32_t, int32_t, uint32_t) { return -1; }
