// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// config.ini: any bytes read as the window reads them; the values follow the line
// positions, and what the writer writes reads back the same with LF or CR LF line ends.
#include <QBuffer>
#include <QByteArray>
#include <QStringList>
#include <QTextStream>

#include "app/settingsformat.h"
#include "fuzzcheck.h"

namespace {
constexpr int kLinesRead = 4;

// Reads like the window: text mode, QTextStream::readLine, at most four lines.
QStringList readLines(QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    QTextStream in(&buffer);
    useSettingsEncoding(in);
    QStringList lines;
    while (lines.size() < kLinesRead && !in.atEnd()) {
        lines << in.readLine();
    }
    return lines;
}

void checkAgainstLines(const QStringList& lines) {
    const SettingsLines s = parseSettingsLines(lines);
    const int n = lines.size();
    KV_FUZZ_CHECK(s.eraseWhole.has_value() == (n >= 1));
    KV_FUZZ_CHECK(s.nandFlash.has_value() == (n >= 2));
    KV_FUZZ_CHECK(s.mcuLine.has_value() == (n >= 3));
    KV_FUZZ_CHECK(s.flashLine.has_value() == (n >= 4));
    if (n >= 1) {
        KV_FUZZ_CHECK(*s.eraseWhole == lines[0].contains(QLatin1Char('1')));
    }
    if (n >= 2) {
        KV_FUZZ_CHECK(*s.nandFlash == lines[1].contains(QLatin1Char('1')));
    }
    if (n >= 3) {
        KV_FUZZ_CHECK(*s.mcuLine == lines[2]);
    }
    if (n >= 4) {
        KV_FUZZ_CHECK(*s.flashLine == lines[3]);
    }
}

// A path of printable ASCII, which every local code page carries.
QString pathFrom(fuzz::Reader& in) {
    QString path;
    const int length = in.byte() % 64;
    for (int i = 0; i < length; ++i) {
        path += QChar(0x20 + in.byte() % 0x5F);
    }
    return path;
}

void checkRoundTrip(fuzz::Reader& in) {
    const uint8_t flags = in.byte();
    const bool eraseWhole = flags & 1;
    const bool nandFlash = flags & 2;
    const QString mcuPath = pathFrom(in);
    const QString flashPath = pathFrom(in);
    const QString text = formatSettings(eraseWhole, nandFlash, mcuPath, flashPath);
    KV_FUZZ_CHECK(text.count(QLatin1Char('\n')) == kLinesRead && text.endsWith(QLatin1Char('\n')));

    QByteArray file;
    {
        QBuffer buffer(&file);
        buffer.open(QIODevice::WriteOnly | QIODevice::Text);
        QTextStream out(&buffer);
        useSettingsEncoding(out);
        out << text;
    }
    QByteArray windowsFile = file;
    windowsFile.replace("\n", "\r\n");
    for (const QByteArray& bytes : {file, windowsFile}) {
        const SettingsLines s = parseSettingsLines(readLines(bytes));
        KV_FUZZ_CHECK(s.eraseWhole == eraseWhole && s.nandFlash == nandFlash);
        KV_FUZZ_CHECK(s.mcuLine == mcuPath && s.flashLine == flashPath);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QStringList lines = readLines(bytes);
    KV_FUZZ_CHECK(lines.size() <= kLinesRead);
    for (const QString& line : lines) {
        KV_FUZZ_CHECK(!line.contains(QLatin1Char('\n')));
    }
    checkAgainstLines(lines);
    // Any characters at all, and more lines than are read.
    checkAgainstLines(QString::fromUtf8(bytes).split(QLatin1Char('\n')));
    fuzz::Reader in(data, size);
    checkRoundTrip(in);
    return 0;
}
