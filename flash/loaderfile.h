// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

// The two KV5120 loaders: NAND when "KV5120 NandFlash" is checked (kvzazo-cli --nand).
enum class LoaderKind { Nor, Nand };

// Set to 1, this variable makes the tool send the placeholders: for the simulator only.
constexpr char kSimLoadersVariable[] = "KVZAZO_SIM_LOADERS";
// Where the board maker's loaders go below each data folder (~/.local/share, /usr/share).
constexpr char kLoaderFolder[] = "kvzazo/loaders";
constexpr int kPlaceholderTitleBytes = 32;  // a placeholder's title sits in its first bytes

// "nor_loader.bin" or "nand_loader.bin": the name of the maker's file in a loader folder.
QString loaderFileName(LoaderKind kind);
// "NOR" or "NAND", for texts.
QString loaderKindName(LoaderKind kind);
// Whether the value of KVZAZO_SIM_LOADERS asks for the placeholders on `port`: "1" on every
// port (a test whose every board is kvsim), a port's path on that port alone (the demo's
// simulated board, beside the machine's real ports).
bool simLoadersRequested(const QByteArray& value, const QString& port = QString());

// The board maker's loader built into the program, or none (null, 0 words).
struct LoaderImage {
    const uint32_t* words = nullptr;
    int count = 0;
};
LoaderImage embeddedLoader(LoaderKind kind);
LoaderImage placeholderLoader(LoaderKind kind);

// Whether `bytes` begin as a placeholder does: its title within the first 32 bytes.
bool isPlaceholderLoader(const QByteArray& bytes);
// Why `bytes` cannot go to a KV5120 as a loader (empty, not whole 32-bit words, more than
// 16384 words, a placeholder); empty when they can.
QString loaderBytesProblem(const QByteArray& bytes);
// The 32-bit words of a loader file, each stored least significant byte first.
QVector<uint32_t> loaderWords(const QByteArray& bytes);

// The files looked for, in order: `kLoaderFolder` below each of `dataDirs` (the per-user
// folder first, then the system ones), duplicates dropped.
QStringList loaderCandidates(LoaderKind kind, const QStringList& dataDirs);
// The refusal when the build carries no loader of `kind` and none of `candidates` exists.
QString loaderMissingText(LoaderKind kind, const QStringList& candidates);
// The refusal of the file `path` for `problem` (not a regular file, unreadable, or a
// problem of its bytes).
QString loaderFileRefusal(LoaderKind kind, const QString& path, const QString& problem);
