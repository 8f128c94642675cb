// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/steps.h"

#include <QFile>
#include <QFileInfo>
#include <utility>

#include "station/engine/serialformat.h"

#include "mcu/crc32.h"

namespace {
// Maps each command word to its Command. parseStep searches this table, and a name not in it
// leaves the step at Command::None.
struct CommandName {
    const char* name;
    Command command;
};
constexpr CommandName kCommands[] = {
    {"ports", Command::Ports},
    {"identify", Command::Identify},
    {"update-mcu", Command::UpdateMcu},
    {"check-mcu", Command::CheckMcu},
    {"update-flash", Command::UpdateFlash},
    {"check-flash", Command::CheckFlash},
    {"flash-info", Command::FlashInfo},
    {"flash-mode", Command::FlashMode},
    {"run", Command::Run},
};

constexpr qint64 kReadChunk = 1 << 20;  // bytes read at a time for a file's CRC
// The CRC starts at all ones and is inverted at the end, as zlib's CRC-32 does.
constexpr uint32_t kCrcInvert = 0xFFFFFFFFu;
}  // namespace

// The four commands that take an image; for them parseStep requires a FILE and stepArguments
// writes it back.
bool commandTakesFile(Command command) {
    return command == Command::UpdateMcu || command == Command::CheckMcu ||
           command == Command::UpdateFlash || command == Command::CheckFlash;
}

// The serial number options of a step, each with its value.
static bool takeSerialOption(const QStringList& tokens, int* i, Step* step, QString* error) {
    // Returns true when the token is one of the three serial options, even if its value is
    // missing; then `error` is set and the caller must check it. False means the token is
    // something else and nothing was consumed.
    const QString& token = tokens.at(*i);
    QString* target = nullptr;
    QString name;
    for (const auto& option :
         {std::make_pair(QStringLiteral("--serial-at"), &step->serialAt),
          std::make_pair(QStringLiteral("--serial-format"), &step->serialFormat),
          std::make_pair(QStringLiteral("--serial-value"), &step->serialValue)}) {
        if (token == option.first || token.startsWith(option.first + QLatin1Char('='))) {
            target = option.second;
            name = option.first;
        }
    }
    if (!target) {
        return false;
    }
    // The value follows "=" in the token or is the next token, which is then consumed. At the end
    // of the list nothing is taken, and the empty check below reports it.
    if (token.startsWith(name + QLatin1Char('='))) {
        *target = token.mid(name.size() + 1);
    } else if (*i + 1 < tokens.size()) {
        *target = tokens.at(++*i);
    }
    if (target->isEmpty()) {
        *error = QStringLiteral("option %1 needs a value").arg(name);
    }
    return true;
}

// The serial number options of a step, judged on their own (the image is not read here).
static bool checkSerialOptions(const Step& step, QString* error) {
    // Without --serial-at, the other two options are refused; the message names --serial-value
    // when it is given, else --serial-format.
    if (step.serialAt.isEmpty()) {
        if (!step.serialFormat.isEmpty() || !step.serialValue.isEmpty()) {
            *error = QStringLiteral("%1 needs --serial-at")
                         .arg(step.serialValue.isEmpty() ? QStringLiteral("--serial-format")
                                                         : QStringLiteral("--serial-value"));
            return false;
        }
        return true;
    }
    if (step.command != Command::UpdateMcu && step.command != Command::UpdateFlash) {
        *error = QStringLiteral("--serial-at belongs to update-mcu and update-flash");
        return false;
    }
    // A negative result marks an offset that could not be read.
    if (parseSerialOffset(step.serialAt) < 0) {
        *error = QStringLiteral("--serial-at wants a byte offset, decimal or 0x hex: %1")
                     .arg(step.serialAt);
        return false;
    }
    const SerialFormat format = parseSerialFormat(step.serialFormat, error);
    if (!format.isValid()) {
        return false;
    }
    quint64 value = 0;
    // A value is optional; when given, it must parse in the step's format, and the parsed number
    // is not kept here.
    return step.serialValue.isEmpty() || parseSerialValue(format, step.serialValue, &value, error);
}

// NAME [--erase-whole] [--nand] [--serial-at OFFSET ...] [FILE]: one step of a list.
static bool parseStep(QStringList tokens, Step* step, QString* error) {
    // `tokens` is a copy, so taking the first token leaves the caller's group intact.
    step->name = tokens.takeFirst();
    for (const CommandName& c : kCommands) {
        if (step->name == QLatin1String(c.name)) {
            step->command = c.command;
        }
    }
    if (step->command == Command::None) {
        *error = QStringLiteral("unknown command %1").arg(step->name);
        return false;
    }
    QStringList rest;
    // Options may stand anywhere after the name; everything else is collected in order, and the
    // first of it is the FILE. Example: "update-mcu --serial-at 0x7F00 fw.bin" gives file
    // "fw.bin", while "run fw.bin" fails as an unexpected argument.
    for (int i = 0; i < tokens.size(); ++i) {
        const QString& token = tokens.at(i);
        if (takeSerialOption(tokens, &i, step, error)) {
            if (!error->isEmpty()) {
                return false;
            }
        } else if (token == QLatin1String("--erase-whole")) {
            step->eraseWhole = true;
        } else if (token == QLatin1String("--nand")) {
            step->nand = true;
        } else {
            rest << token;
        }
    }
    if (commandTakesFile(step->command)) {
        if (rest.isEmpty()) {
            *error = QStringLiteral("%1 needs a FILE").arg(step->name);
            return false;
        }
        step->file = rest.takeFirst();
    }
    if (!rest.isEmpty()) {
        *error = QStringLiteral("unexpected argument %1").arg(rest.first());
        return false;
    }
    // A step's own --erase-whole or --nand is checked against its command here, as the global ones
    // are in parseStationArguments.
    if (step->eraseWhole && step->command != Command::UpdateFlash) {
        *error = QStringLiteral("--erase-whole belongs to update-flash");
        return false;
    }
    if (step->nand && step->command != Command::FlashMode) {
        *error = QStringLiteral("--nand belongs to flash-mode");
        return false;
    }
    return checkSerialOptions(*step, error);
}

// The loop runs one past the end so that the last group is closed as if a "+" followed it.
// Example: {"flash-mode", "+", "run"} gives two steps. A leading, trailing or doubled "+" leaves
// an empty group and fails, and no tokens at all fail as "no command given".
QVector<Step> parseSteps(const QStringList& tokens, QString* error) {
    QVector<Step> steps;
    QStringList group;
    for (int i = 0; i <= tokens.size(); ++i) {
        if (i < tokens.size() && tokens.at(i) != QLatin1String("+")) {
            group << tokens.at(i);
            continue;
        }
        if (group.isEmpty()) {
            *error = tokens.isEmpty() ? QStringLiteral("no command given")
                                      : QStringLiteral("\"+\" needs a command on either side");
            return {};
        }
        Step step;
        if (!parseStep(group, &step, error)) {
            return {};
        }
        steps << step;
        group.clear();
    }
    // Counted after all steps parse, so each step's own errors are reported before this one.
    int serialSteps = 0;
    for (const Step& step : steps) {
        serialSteps += step.serialAt.isEmpty() ? 0 : 1;
    }
    if (serialSteps > 1) {
        *error = QStringLiteral("only one step may carry --serial-at");
        return {};
    }
    return steps;
}

// Writes each step back as its name, its flags, the serial options and then the FILE, with "+"
// between steps. The format and value are written only with --serial-at, as checkSerialOptions
// refuses them without it.
QStringList stepArguments(const QVector<Step>& steps) {
    QStringList args;
    for (const Step& step : steps) {
        if (!args.isEmpty()) {
            args << QStringLiteral("+");
        }
        args << step.name;
        if (step.eraseWhole) {
            args << QStringLiteral("--erase-whole");
        }
        if (step.nand) {
            args << QStringLiteral("--nand");
        }
        if (!step.serialAt.isEmpty()) {
            args << QStringLiteral("--serial-at") << step.serialAt;
            if (!step.serialFormat.isEmpty()) {
                args << QStringLiteral("--serial-format") << step.serialFormat;
            }
            if (!step.serialValue.isEmpty()) {
                args << QStringLiteral("--serial-value") << step.serialValue;
            }
        }
        if (commandTakesFile(step.command)) {
            args << step.file;
        }
    }
    return args;
}

QString readableFileProblem(const QString& path) {
    const QFileInfo info(path);
    // Checked in order: existence, directory, regular file, then a real open, which also covers
    // permissions.
    if (!info.exists()) {
        return QStringLiteral("%1: no such file").arg(path);
    }
    if (info.isDir()) {
        return QStringLiteral("%1: is a directory").arg(path);
    }
    // A FIFO would hold the open until a writer comes, a device reads as size 0 or never ends.
    if (!info.isFile()) {
        return QStringLiteral("%1: not a regular file").arg(path);
    }
    QFile file(path);
    // Only the open is tested; the file closes when `file` leaves scope.
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
    }
    return QString();
}

QString imageFileProblem(const QString& path) {
    const QString problem = readableFileProblem(path);
    if (!problem.isEmpty()) {
        return problem;
    }
    // Size 0 is refused only for images; readableFileProblem accepts it.
    if (QFileInfo(path).size() == 0) {
        return QStringLiteral("%1: the file is empty").arg(path);
    }
    return QString();
}

// Eight lower-case hex digits, padded with zeros: 0x1a2b gives "00001a2b".
QString crc32Text(uint32_t crc) {
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
}

// Reads up to 1 MiB at a time until read() gives nothing more, feeding each chunk to the running
// CRC. An empty file leaves the value at all ones, so it gives "00000000" and 0 bytes.
bool fileCrc32(const QString& path, QString* crc32, qint64* bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    uint32_t value = kCrcInvert;
    qint64 total = 0;
    QByteArray chunk;
    while (!(chunk = file.read(kReadChunk)).isEmpty()) {
        value = imageCrc32Update(value, reinterpret_cast<const uint8_t*>(chunk.constData()),
                                 size_t(chunk.size()));
        total += chunk.size();
    }
    *crc32 = crc32Text(value ^ kCrcInvert);
    *bytes = total;
    return true;
}
