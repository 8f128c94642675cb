// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Placeholder bodies until the external-flash update lands.
#include "app/mainwindow.h"

// The handlers do nothing, and every function below returns at once without sending a frame.
void MainWindow::on_pushButton_UpdateFlash_clicked() {}
void MainWindow::on_pushButton_FlashInfo_clicked() {}
void MainWindow::on_pushButton_CheckFlash_clicked() {}
void MainWindow::on_pushButton_flashMode_clicked() {}
// Failure codes come back at once: -3 from the id and command functions, -2 from the CRC check, -1
// from the update, and false from the lookups. Download_Loader reports 0.
int MainWindow::Get_FlashId(uint8_t) { return -3; }
bool MainWindow::Find_FlashPart(uint32_t) { return false; }
bool MainWindow::Parse_FlashIniLine(const QString&, uint32_t) { return false; }
int MainWindow::Set_32BitAddress(uint8_t) { return -3; }
int MainWindow::Erase_WholeFlash(uint8_t) { return -3; }
int MainWindow::Program_FlashBlock(const uint8_t*, int32_t, int32_t, uint8_t) { return -3; }
int MainWindow::Check_FlashCrc() { return -2; }
int MainWindow::Update_ExtFlash(int32_t, int32_t) { return -1; }
int MainWindow::Download_Loader(const uint32_t*, int) { return 0; }
