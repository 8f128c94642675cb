// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "testdata.h"

// Steps the station refuses at Start, one table for kvzazo-cli station and the window: each
// row's reason is what both give, and neither reads a FIFO or a device.

// How the row's fw.bin is made.
enum class StepFileKind { None, Bytes, Fifo, Folder };
// Registering StepFileKind as a Qt metatype is what lets addColumn<StepFileKind> below hold it as
// a test data column.
Q_DECLARE_METATYPE(StepFileKind)

inline void refusedInputRows() {
    // Each newRow must stream its five values in this column order and of these types, or QTest
    // rejects the row.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<StepFileKind>("kind");
    QTest::addColumn<QByteArray>("file");  // fw.bin's bytes for Bytes
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QByteArray>("flashIni");  // written as Flash.ini; "-": none; empty: the sample
    // The common single-step list, in which fw.bin is the only file a step names.
    const QStringList mcu{"update-mcu", "fw.bin"};
    QTest::newRow("missing") << QStringList{"update-mcu", "missing.bin"} << StepFileKind::None
                             << QByteArray() << "missing.bin: no such file" << QByteArray();
    // One byte over the KV340B's 393216: 393216 + 1 = 393217, the number the reason quotes; the
    // next row checks a size far above the limit with the same wording.
    QTest::newRow("too large") << mcu << StepFileKind::Bytes << patternImage(393216 + 1, 1)
                               << "fw.bin: 393217 bytes, more than any chip of these steps "
                                  "takes (the KV340B takes 393216)"
                               << QByteArray();
    QTest::newRow("600000") << mcu << StepFileKind::Bytes << patternImage(600000, 1)
                            << "fw.bin: 600000 bytes, more than any chip of these steps "
                               "takes (the KV340B takes 393216)"
                            << QByteArray();
    // Adding flash-mode after the "+" leaves the KV5120 as the limiting chip, so 64513 is one byte
    // over its 64512.
    QTest::newRow("kv5120 only")
        << QStringList{"update-mcu", "fw.bin", "+", "flash-mode"} << StepFileKind::Bytes
        << patternImage(64513, 1)
        << "fw.bin: 64513 bytes, more than any chip of these steps takes (the KV5120 takes 64512)"
        << QByteArray();
    // The file is small enough; the refusal comes from the chips, and the reason names step 2, the
    // check-mcu after the "+".
    QTest::newRow("no chip") << QStringList{"run", "+", "check-mcu", "fw.bin"}
                             << StepFileKind::Bytes << patternImage(100, 1)
                             << "no chip can run these steps: step 2" << QByteArray();
    // This row writes its own Flash.ini in place of the sample, so the largest flash part is one
    // of the two it lists.
    QTest::newRow("flash too large")
        << QStringList{"update-flash", "fw.bin"} << StepFileKind::Bytes << patternImage(4097, 1)
        << "fw.bin: 4097 bytes, more than the largest flash part in "
        << QByteArray("[FLASH]\n0xef4015,256,16,TINY,\n0xef4016,16,16,TINIER,\n");
    // "-" deletes the sample Flash.ini, so update-flash has no table to look its part up in.
    QTest::newRow("no Flash.ini") << QStringList{"update-flash", "fw.bin"} << StepFileKind::Bytes
                                  << patternImage(100, 1)
                                  << "step 1 (update-flash) looks the flash part up in Flash.ini"
                                  << QByteArray("-");
    // An empty QByteArray with kind Bytes writes a zero-byte fw.bin.
    QTest::newRow("empty") << mcu << StepFileKind::Bytes << QByteArray()
                           << "fw.bin: the file is empty" << QByteArray();
    // Opening a FIFO for reading blocks until a writer appears, so the refusal must come from the
    // file's type alone; the same holds for a flash step below.
    QTest::newRow("fifo") << mcu << StepFileKind::Fifo << QByteArray()
                          << "fw.bin: not a regular file" << QByteArray();
    QTest::newRow("flash fifo") << QStringList{"check-flash", "fw.bin"} << StepFileKind::Fifo
                                << QByteArray() << "fw.bin: not a regular file" << QByteArray();
    // Kind None makes nothing: the step names the device directly.
    QTest::newRow("dev zero") << QStringList{"update-mcu", "/dev/zero"} << StepFileKind::None
                              << QByteArray() << "/dev/zero: not a regular file" << QByteArray();
    // A folder named fw.bin in place of the file.
    QTest::newRow("folder") << mcu << StepFileKind::Folder << QByteArray()
                            << "fw.bin: is a directory" << QByteArray();
}

// The row's fw.bin and Flash.ini in `dir` (which holds the sample Flash.ini); false when they
// cannot be made.
inline bool makeRefusedInput(const QDir& dir, StepFileKind kind, const QByteArray& file,
                             const QByteArray& flashIni) {
    const QString ini = dir.filePath(QStringLiteral("Flash.ini"));
    // A failed remove is ignored here, so a folder without the sample still passes for the "-"
    // rows.
    if (flashIni == "-") {
        QFile::remove(ini);
    } else if (!flashIni.isEmpty() && (!QFile::remove(ini) || !writeFile(ini, flashIni))) {
        return false;
    }
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    // Every enumerator returns inside the switch; the return after it is reached only by a value
    // outside StepFileKind.
    switch (kind) {
        case StepFileKind::None:
            return true;
        case StepFileKind::Bytes:
            return writeFile(path, file);
        case StepFileKind::Fifo:
            // Mode 0600 gives the FIFO to the owner only; mkfifo fails if fw.bin already exists.
            return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        case StepFileKind::Folder:
            return dir.mkdir(QStringLiteral("fw.bin"));
    }
    return false;
}
