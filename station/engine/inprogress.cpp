// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/inprogress.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>

#include "platform/durablefile.h"
#include "station/engine/records.h"
#include "station/engine/steps.h"

namespace {
constexpr int kInterruptedCode = kExitDevice;  // the board's state is not known
const char* const kMarkerSuffix = ".json";
}  // namespace

InProgress::InProgress(const QString& recordsPath)
    : folder_(recordsPath + QStringLiteral(".inprogress")) {}

QString InProgress::markerPath(const QString& slot) const {
    // Percent-encoded: a slot is a path, and its marker's name gives it back.
    return folder_ + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(slot)) +
           QLatin1String(kMarkerSuffix);
}

bool InProgress::mark(const QString& slot, const QJsonObject& record, int step,
                      const QString& command, QString* error) {
    // made_ remembers that the folder exists, so the durable mkdir runs once until tidy() removes
    // it. After a failure made_ stays false and the next mark() tries again.
    if (!made_ && !makeFolderDurably(folder_, error)) {
        return false;
    }
    made_ = true;
    // Each call writes the whole marker again: the record as known so far, the 1-based step and
    // its command.
    const QJsonObject marker{{"record", record}, {"step", step}, {"command", command}};
    return writeFileDurably(markerPath(slot), QJsonDocument(marker).toJson(QJsonDocument::Compact),
                            error);
}

bool InProgress::clear(const QString& slot, QString* error) {
    // The folder and made_ are left as they are; tidy() deals with the folder.
    return removeFileDurably(markerPath(slot), error);
}

void InProgress::tidy() {
    // made_ is reset only when the folder was actually removed, so the next mark() makes it again.
    if (removeEmptyFolder(folder_)) {
        made_ = false;
    }
}

QList<InProgress::Left> InProgress::leftOver(const QString& finished) const {
    QList<Left> left;
    const QDir dir(folder_);
    // A marker half written when the station stopped never replaced the one before it.
    for (const QString& name : dir.entryList({QStringLiteral("*.new")}, QDir::Files)) {
        // Failed removals are ignored here.
        QFile::remove(dir.filePath(name));
    }
    for (const QString& name :
         dir.entryList({QLatin1Char('*') + QLatin1String(kMarkerSuffix)}, QDir::Files)) {
        // A file that cannot be opened or parsed leaves marker empty and falls to the name-based
        // record below.
        QFile file(dir.filePath(name));
        QJsonObject marker;
        if (file.open(QIODevice::ReadOnly)) {
            marker = QJsonDocument::fromJson(file.readAll()).object();
        }
        if (!marker.value(QStringLiteral("record")).isObject()) {
            // Unreadable: what its name says is all there is.
            const QString slot = QUrl::fromPercentEncoding(
                name.left(name.size() - int(qstrlen(kMarkerSuffix))).toLatin1());
            marker = {{"record", QJsonObject{{"slot", slot}}}};
        }
        // The marker's full path travels with the record, so clearLeft() removes it only after the
        // record has been written.
        left << Left{file.fileName(), interruptedRecord(marker, finished)};
    }
    // "started" is compared as text. A record without it compares as empty and comes first, and
    // the stable sort keeps ties in the order entryList returned them.
    std::stable_sort(left.begin(), left.end(), [](const Left& a, const Left& b) {
        return a.record.value(QStringLiteral("started")).toString() <
               b.record.value(QStringLiteral("started")).toString();
    });
    return left;
}

bool InProgress::clearLeft(const Left& left, QString* error) {
    return removeFileDurably(left.marker, error);
}

// `finished` comes from the caller and stands for when the interruption was recorded, since the
// real end is unknown.
QJsonObject interruptedRecord(const QJsonObject& marker, const QString& finished) {
    QJsonObject r = marker.value(QStringLiteral("record")).toObject();
    const int step = marker.value(QStringLiteral("step")).toInt();
    const QString command = marker.value(QStringLiteral("command")).toString();
    // The step running had no end: its outcome and time are not known.
    QJsonArray steps = r.value(QStringLiteral("steps")).toArray();
    // The step number is 1-based, and 0 or a number past the steps array leaves the steps
    // untouched. For example, step 3 of 5 marks steps[2] as failed with kInterruptedCode and null
    // seconds.
    if (step > 0 && step <= steps.size()) {
        QJsonObject s = steps.at(step - 1).toObject();
        s.insert(QStringLiteral("ok"), false);
        s.insert(QStringLiteral("code"), kInterruptedCode);
        s.insert(QStringLiteral("seconds"), QJsonValue());
        steps.replace(step - 1, s);
    }
    // Missing keys become null, so an interrupted record carries the same fields as a complete
    // one. Keys already present keep their values.
    for (const char* key :
         {"serial", "vid", "pid", "chip", "chip_id", "started", "host", "version"}) {
        if (!r.contains(QLatin1String(key))) {
            r.insert(QLatin1String(key), QJsonValue());
        }
    }
    r.insert(QStringLiteral("steps"), steps);
    r.insert(QStringLiteral("ok"), false);
    r.insert(QStringLiteral("code"), kInterruptedCode);
    // The reason names the step and command when one was running.
    r.insert(QStringLiteral("reason"),
             step > 0 ? QStringLiteral("interrupted: the station stopped during step %1 (%2)")
                            .arg(step)
                            .arg(command)
                      : QStringLiteral("interrupted: the station stopped before the first step"));
    r.insert(QStringLiteral("finished"), finished);
    r.insert(QStringLiteral("seconds"), QJsonValue());  // the end is not known
    r.insert(QStringLiteral("interrupted"), true);
    if (r.value(QStringLiteral("id")).toString().isEmpty()) {  // a marker of an older station
        // A valid uuid id is needed later: LineDb::insertRecords refuses any record without one.
        r.insert(QStringLiteral("id"), newRecordId());
    }
    return r;
}
