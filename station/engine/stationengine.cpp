// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/stationengine.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>

#include "app/userpaths.h"
#include "flash/loaderlookup.h"
#include "mcu/crc32.h"
#include "platform/appendfile.h"
#include "platform/recordsfile.h"
#include "platform/signalpipe.h"
#include "station/engine/inprogress.h"
#include "station/engine/linedb.h"
#include "station/engine/recipe.h"
#include "station/engine/records.h"
#include "station/engine/stepplan.h"
#include "station/engine/uploader.h"

namespace {
constexpr int kOpenSeconds = 60;        // start, open and identify, before the first step
constexpr int kUnplugGraceMs = 10000;   // a worker that does not notice its board has gone
constexpr int kAbortWaitMs = 3000;      // a killed worker's end
constexpr int kTermGraceMs = 2000;      // a worker's own end after SIGTERM, before SIGKILL
constexpr int kStderrKept = 4096;       // bytes of a worker's stderr kept for its record
constexpr qint64 kReadChunk = 1 << 20;  // bytes read at a time for a file's copy
constexpr uint32_t kCrcInvert = 0xFFFFFFFFu;
constexpr int kWatchMs = 1000;  // how often the steps' original files are looked at

constexpr int kPoolRetryMs = 5000;  // a serial pool's next block asked for again

QString isoNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QJsonValue orNull(const QString& text) {
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// A file name from a port path: /dev/serial/by-path/x:1.0 gives dev_serial_by-path_x_1.0.
QString slotFileName(const QString& slot) {
    QString name;
    for (const QChar c : slot) {
        name += (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-'))
                    ? c
                    : QLatin1Char('_');
    }
    while (name.startsWith(QLatin1Char('_'))) {
        name.remove(0, 1);
    }
    return name;
}
}  // namespace

// One plugged board: its worker while it runs, its outcome once done.
struct StationEngine::Board {
    StationBoard info;
    QString id;  // the record's, made when the board starts: its marker has it too
    std::unique_ptr<QProcess> process;
    QTimer budget;
    QTimer unplugGrace;
    QElapsedTimer clock;
    QElapsedTimer stepClock;
    QString started;
    QByteArray pending;  // an unfinished line
    QByteArray stderrTail;
    QJsonObject result;    // the worker's
    QJsonObject identity;  // the chip as the worker found it at the open
    QJsonArray stepsDone;
    int current = -1;  // the step started and not yet ended
    QString lastError;
    std::unique_ptr<QFile> log;
    bool running = true;
    bool unplugged = false;
    bool hung = false;
    bool aborted = false;
    bool refused = false;     // no worker: refused before anything was written (lastError)
    bool appStarted = false;  // `run` passed: the port going away is the expected end
    int budgetSeconds = 0;
    QString serialNumber;  // taken for this board, as its format spells it
};

StationEngine::StationEngine(const StationSetup& setup, QObject* parent)
    : QObject(parent), setup_(setup) {
    qRegisterMetaType<SlotState>();
    qRegisterMetaType<DbState>();
    db_.used = !setup_.db.isEmpty();
}

StationEngine::~StationEngine() {
    // Every worker killed first, then each waited for: one wait, not one per worker.
    for (const auto& b : boards_) {
        if (b->process) {
            b->process->disconnect();
            b->process->kill();
        }
    }
    for (const auto& b : boards_) {
        if (b->process) {
            b->process->waitForFinished(kAbortWaitMs);
        }
    }
    if (inProgress_) {
        inProgress_->tidy();  // markers of boards killed unrecorded stay
    }
    endUploads();
}

QString StationEngine::stationName() const {
    return setup_.station.isEmpty() ? QSysInfo::machineHostName() : setup_.station;
}

bool StationEngine::start(QString* error) {
    // One check for the command line and the window: types, sizes, the chips' offers.
    const QString problem = recipeProblem(setup_.steps, findFlashIni());
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    files_.clear();
    copies_.reset();
    for (int i = 0; i < setup_.steps.size(); ++i) {
        const Step& step = setup_.steps.at(i);
        FileFacts facts;
        if (commandTakesFile(step.command) && !takeFile(i, step, &facts, error)) {
            return false;
        }
        if (step.command == Command::FlashMode) {  // refused now, not on every board
            const FoundLoader loader =
                findLoader(step.nand ? LoaderKind::Nand : LoaderKind::Nor, setup_.loaderFile);
            if (!loader.problem.isEmpty()) {
                *error = loader.problem;
                return false;
            }
        }
        files_ << facts;
    }
    if (!setup_.logDir.isEmpty() && !QDir().mkpath(setup_.logDir)) {
        *error = QStringLiteral("cannot make the log folder %1").arg(setup_.logDir);
        return false;
    }
    std::unique_ptr<LineDb> db;
    if (!setup_.db.isEmpty() && !connectDb(&db, error)) {
        return false;
    }
    if (serialStepIndex(setup_.steps) >= 0) {
        serials_ = std::make_unique<SerialNumbers>();
        // A pool's blocks come from the line's database, the next one in the background.
        serials_->setLine(setup_.db, stationName());
        serials_->setOnChange([this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    serials_->refresh();
                    emit serialsChanged();
                },
                Qt::QueuedConnection);
        });
        if (!serials_->openForSteps(setup_.serial, setup_.steps, setup_.resultsPath, error)) {
            return false;
        }
        if (serials_->pooled()) {
            connect(&poolRetry_, &QTimer::timeout, this, [this] { serials_->retry(); });
            poolRetry_.start(kPoolRetryMs);
            // The uploader reached the database again: a block now, not at the next try.
            connect(this, &StationEngine::dbChanged, this, [this](const DbState& state) {
                if (state.connected) {
                    serials_->retry();
                }
            });
        }
    }
    if (!setup_.resultsPath.isEmpty()) {
        // A device or a pipe is refused before it is opened (a pipe would hold the open).
        QString problem = QFileInfo::exists(setup_.resultsPath)
                              ? recordsFileProblem(setup_.resultsPath)
                              : QString();
        results_ = std::make_unique<AppendFile>();
        if (problem.isEmpty() && !openRecords(*results_, setup_.resultsPath, error, &notes_)) {
            return false;
        }
        if (problem.isEmpty()) {
            problem = recordsFileProblem(setup_.resultsPath);
        }
        if (!problem.isEmpty()) {
            results_.reset();
            *error = QStringLiteral("records cannot be kept: %1").arg(problem);
            return false;
        }
        resultsIdentity_ = fileIdentity(setup_.resultsPath);
        inProgress_ = std::make_unique<InProgress>(setup_.resultsPath);
        if (!recordInterrupted(error)) {
            return false;
        }
    }
    if (db) {
        startUploads(std::move(db));
    }
    if (copies_) {
        connect(&watch_, &QTimer::timeout, this, &StationEngine::watchFiles, Qt::UniqueConnection);
        watch_.start(kWatchMs);
    }
    return true;
}

// The step's file, read once: copied into a folder only the station may enter, read-only,
// its size and CRC-32 taken from the bytes copied. Every board is given the copy.
bool StationEngine::takeFile(int index, const Step& step, FileFacts* facts, QString* error) {
    if (!copies_) {
        copies_ = std::make_unique<QTemporaryDir>(QDir::temp().filePath(
            QStringLiteral("kvzazo-station-XXXXXX")));  // made for its owner alone
        if (!copies_->isValid()) {
            *error = QStringLiteral("cannot make a folder for the steps' files: %1")
                         .arg(copies_->errorString());
            copies_.reset();
            return false;
        }
    }
    const QFileInfo info(step.file);
    facts->seenSize = info.size();
    facts->seenModified = info.lastModified().toMSecsSinceEpoch();
    // Its own folder per step keeps the file's name: a .KV340A/.KV340B is read as one.
    const QString folder = copies_->filePath(QString::number(index + 1));
    facts->copy = QDir(folder).filePath(info.fileName());
    QFile in(step.file);
    QFile out(facts->copy);
    if (!QDir().mkpath(folder) || !in.open(QIODevice::ReadOnly) ||
        !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("%1: cannot be read into the station's copy (%2)")
                     .arg(step.file, in.isOpen() ? out.errorString() : in.errorString());
        return false;
    }
    uint32_t crc = kCrcInvert;
    qint64 total = 0;
    QByteArray chunk;
    // Never more than the file held when it was checked: a file that grows is no image.
    while (total <= facts->seenSize && !(chunk = in.read(kReadChunk)).isEmpty()) {
        crc = imageCrc32Update(crc, reinterpret_cast<const uint8_t*>(chunk.constData()),
                               size_t(chunk.size()));
        total += chunk.size();
        if (out.write(chunk) != chunk.size()) {
            *error = QStringLiteral("%1: cannot be copied (%2)").arg(step.file, out.errorString());
            return false;
        }
    }
    if (total != facts->seenSize) {
        *error = QStringLiteral("%1: changed while it was read; try again").arg(step.file);
        return false;
    }
    if (!out.flush()) {
        *error = QStringLiteral("%1: cannot be copied (%2)").arg(step.file, out.errorString());
        return false;
    }
    out.close();
    out.setPermissions(QFileDevice::ReadOwner);
    facts->bytes = total;
    facts->crc32 = crc32Text(crc ^ kCrcInvert);
    return true;
}

// An original replaced or rewritten during the shift: said once, the boards go on with the
// bytes read at Start. A file only touched, its bytes the same, is no change.
void StationEngine::watchFiles() {
    for (int i = 0; i < files_.size(); ++i) {
        FileFacts& f = files_[i];
        if (f.copy.isEmpty() || f.told) {
            continue;
        }
        const QString original = setup_.steps.at(i).file;
        const QFileInfo info(original);
        const qint64 modified = info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
        if (info.exists() && info.size() == f.seenSize && modified == f.seenModified) {
            continue;
        }
        QString crc;
        qint64 bytes = 0;
        if (info.isFile() && info.size() == f.bytes && fileCrc32(original, &crc, &bytes) &&
            bytes == f.bytes && crc == f.crc32) {
            f.seenSize = info.size();
            f.seenModified = modified;
            continue;
        }
        f.told = true;
        const QString text =
            QStringLiteral(
                "%1 changed on disk since the station started; boards keep getting the bytes "
                "read at Start (%2 bytes, CRC-32 %3)")
                .arg(original)
                .arg(f.bytes)
                .arg(f.crc32);
        for (const auto& b : boards_) {
            if (b->running) {
                writeLog(b.get(), text);
            }
        }
        emit notice(text);
    }
}

int StationEngine::running() const {
    int count = 0;
    for (const auto& b : boards_) {
        count += b->running ? 1 : 0;
    }
    return count;
}

QString StationEngine::serialNumber(const QString& slot) const {
    const auto it = boards_.find(slot);
    return it == boards_.end() ? QString() : (*it)->serialNumber;
}

void StationEngine::publish(const QString& slot) {
    emit slotChanged(slots_.value(slot));
}

void StationEngine::plug(const StationBoard& board) {
    if (!taking_) {
        if (!boards_.contains(board.slot)) {
            // A new board in the slot: the last one's result is no longer what it holds.
            SlotState& state = slots_[board.slot];
            state = SlotState();
            state.slot = board.slot;
            state.serial = board.serial;
            state.reason = QStringLiteral("not taking boards");
            publish(board.slot);
        }
        emit boardIgnored(board.slot, QStringLiteral("not taking boards"));
        return;
    }
    const auto it = boards_.find(board.slot);
    if (it != boards_.end()) {
        if ((*it)->unplugged || slots_.value(board.slot).presence != SlotState::Presence::In) {
            replugged_.insert(board.slot, board);  // starts once the last run is recorded
        }
        return;  // once per plug
    }
    startBoard(board);
}

void StationEngine::unplug(const QString& slot) {
    replugged_.remove(slot);
    const auto it = boards_.find(slot);
    if (it == boards_.end()) {
        const auto state = slots_.find(slot);
        if (state != slots_.end() && state->phase == SlotState::Phase::Waiting) {
            *state = SlotState();  // a board left alone went: the slot waits as before
            state->slot = slot;
            publish(slot);
        }
        return;
    }
    Board* b = it->get();
    if (b->running && b->process && b->process->state() == QProcess::Running) {
        // What the worker said before its port went; it may end here (finished() keeps `b`).
        b->process->waitForReadyRead(0);
        if (b->process) {
            takeLines(b);
        }
    }
    SlotState& state = slots_[slot];
    if (!b->running) {
        boards_.erase(boards_.find(slot));
        if (state.presence == SlotState::Presence::In) {
            state.presence = SlotState::Presence::Removed;  // its result stays until the next
        }
        publish(slot);
        emit boardUnplugged(slot);
        checkIdle();
        return;
    }
    if (b->appStarted) {
        // The application runs and took the USB port with it: the end the steps asked for.
        writeLog(b, QStringLiteral("port gone: the application runs"));
        state.presence = SlotState::Presence::Removed;
        publish(slot);
        emit boardUnplugged(slot);
        b->unplugGrace.start(kUnplugGraceMs);
        return;
    }
    if (!b->unplugged) {
        b->unplugged = true;
        writeLog(b, QStringLiteral("unplugged"));
        state.presence = SlotState::Presence::Unplugged;
        publish(slot);
        emit boardUnplugged(slot);
        b->unplugGrace.start(kUnplugGraceMs);
    }
}

void StationEngine::startBoard(const StationBoard& info) {
    auto board = std::make_shared<Board>();
    Board* b = board.get();
    b->info = info;
    b->id = newRecordId();
    b->started = isoNow();
    b->clock.start();
    boards_.insert(info.slot, board);
    SlotState& state = slots_[info.slot];
    state = SlotState();
    state.slot = info.slot;
    state.phase = SlotState::Phase::Running;
    state.serial = info.serial;
    state.steps = setup_.steps.size();
    state.clock.start();
    if (!setup_.logDir.isEmpty()) {
        const QString stamp =
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
        b->log = std::make_unique<QFile>(QDir(setup_.logDir)
                                             .filePath(stamp + QLatin1Char('_') +
                                                       slotFileName(info.slot) +
                                                       QStringLiteral(".log")));
        if (!b->log->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            emit problem(QStringLiteral("cannot write %1: %2")
                             .arg(b->log->fileName(), b->log->errorString()));
            b->log.reset();
        }
        writeLog(b, QStringLiteral("plugged: %1").arg(info.slot));
    }
    b->budget.setSingleShot(true);
    connect(&b->budget, &QTimer::timeout, this, [this, b] {
        b->hung = true;
        writeLog(b, QStringLiteral("no end within %1 s: worker stopped").arg(b->budgetSeconds));
        b->process->kill();
    });
    b->unplugGrace.setSingleShot(true);
    connect(&b->unplugGrace, &QTimer::timeout, this, [b] {
        if (b->process) {
            b->process->kill();
        }
    });

    b->process = std::make_unique<QProcess>();
    QProcess* p = b->process.get();
    connect(p, &QProcess::readyReadStandardOutput, this, [this, b] { takeLines(b); });
    connect(p, &QProcess::readyReadStandardError, this, [b] {
        b->stderrTail += b->process->readAllStandardError();
        b->stderrTail = b->stderrTail.right(kStderrKept);
    });
    connect(p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, b] { finished(b); });
    connect(p, &QProcess::errorOccurred, this, [this, b](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            b->lastError = b->process->errorString();
            finished(b);
        }
    });
    QStringList args{QStringLiteral("--worker"), QStringLiteral("--port"), info.slot};
    if (!setup_.loaderFile.isEmpty()) {
        args << QStringLiteral("--loader") << setup_.loaderFile;
    }
    QVector<Step> given = setup_.steps;
    if (serials_) {
        // On the disk before the worker starts, so before any byte of the image leaves.
        const SerialTake taken = serials_->take();
        emit serialsChanged();
        if (!taken.ok) {
            emit problem(QStringLiteral("%1: refused, nothing written: %2")
                             .arg(info.slot, taken.usedUp
                                                 ? QStringLiteral("serial numbers used up; every "
                                                                  "further board is refused until "
                                                                  "the station is stopped")
                                                 : taken.error));
            b->refused = true;
            b->lastError = taken.error;
            emit boardStarted(info.slot);
            finished(b);
            return;
        }
        b->serialNumber = taken.spelled;
        slots_[info.slot].number = taken.spelled;
        given = serials_->stepsFor(given, taken.spelled);
    }
    // The station's copies, each with the CRC-32 read at Start: a worker refuses bytes that
    // differ before its first frame.
    for (int i = 0; i < given.size(); ++i) {
        if (commandTakesFile(given.at(i).command)) {
            given[i].file = files_.at(i).copy;
            args << QStringLiteral("--expect-crc32") << files_.at(i).crc32;
        }
    }
    args << QStringLiteral("--") << stepArguments(given);
    armBudget(b, kOpenSeconds);
    markInProgress(b);
    publish(info.slot);
    emit boardStarted(info.slot);
    // The worker starts with Ctrl-C held until it has its handler: one that comes first is
    // then a stop like any other, not the end of a worker that has not said a word.
    signalpipe::hold({SIGINT});
    p->start(setup_.program, args);
    signalpipe::release({SIGINT});
}

void StationEngine::armBudget(Board* b, int seconds) {
    b->budgetSeconds = int(seconds * setup_.budgetScale + 0.5);
    b->budget.start(qMax(1, b->budgetSeconds) * 1000);
}

void StationEngine::takeLines(Board* b) {
    b->pending += b->process->readAllStandardOutput();
    int end;
    while ((end = b->pending.indexOf('\n')) >= 0) {
        const QByteArray line = b->pending.left(end);
        b->pending.remove(0, end + 1);
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (!event.isEmpty()) {
            takeEvent(b, event);
        }
    }
}

void StationEngine::takeEvent(Board* b, const QJsonObject& e) {
    const QString slot = b->info.slot;
    const QString kind = e.value(QStringLiteral("event")).toString();
    if (kind == QLatin1String("log")) {
        const QString text = e.value(QStringLiteral("text")).toString();
        writeLog(b, text);
        emit logLine(slot, text);
    } else if (kind == QLatin1String("error")) {
        const QString text = e.value(QStringLiteral("text")).toString();
        writeLog(b, QStringLiteral("error: ") + text);
        // Ctrl-C's own note is no reason of a failure.
        if (!e.value(QStringLiteral("stopping")).toBool()) {
            b->lastError = text;
        }
        emit boardError(slot, text);
    } else if (kind == QLatin1String("progress")) {
        const int percent = e.value(QStringLiteral("percent")).toInt();
        SlotState& state = slots_[slot];
        if (state.percent != percent) {
            state.percent = percent;
            publish(slot);
        }
        emit progress(slot, percent);
    } else if (kind == QLatin1String("step")) {
        const int index = e.value(QStringLiteral("index")).toInt() - 1;
        const int count = e.value(QStringLiteral("of")).toInt();
        if (index < 0 || index >= setup_.steps.size()) {
            return;
        }
        const Step& step = setup_.steps.at(index);
        if (e.value(QStringLiteral("state")).toString() == QLatin1String("start")) {
            b->current = index;
            b->stepClock.start();
            armBudget(b, stepBudgetSeconds(step, files_.value(index).bytes));
            writeLog(b,
                     QStringLiteral("step %1 of %2: %3").arg(index + 1).arg(count).arg(step.name));
            markInProgress(b);
            SlotState& state = slots_[slot];
            state.step = index + 1;
            state.steps = count;
            state.command = step.name;
            state.percent = -1;
            publish(slot);
            emit stepStarted(slot, index, count, step.name);
        } else {
            b->current = -1;
            armBudget(b, kOpenSeconds);  // the next step's start, or the worker's end
            QJsonObject done{{"command", step.name},
                             {"file", orNull(step.file)},
                             {"ok", e.value(QStringLiteral("ok")).toBool()},
                             {"code", e.value(QStringLiteral("code")).toInt(1)},
                             {"seconds", e.value(QStringLiteral("seconds")).toDouble()}};
            if (e.contains(QStringLiteral("image_crc32"))) {  // the image with its number
                done.insert(QStringLiteral("bytes"), e.value(QStringLiteral("image_bytes")));
                done.insert(QStringLiteral("crc32"), e.value(QStringLiteral("image_crc32")));
            }
            b->stepsDone.append(done);
            // The go is out and the tool's pause after it is over: the chip runs its
            // application, which may take the USB port away.
            if (step.command == Command::Run && done.value(QStringLiteral("ok")).toBool()) {
                b->appStarted = true;
            }
            writeLog(b, QStringLiteral("step %1 of %2: %3 %4")
                            .arg(index + 1)
                            .arg(count)
                            .arg(step.name, done.value(QStringLiteral("ok")).toBool()
                                                ? QStringLiteral("ok")
                                                : QStringLiteral("failed")));
        }
    } else if (kind == QLatin1String("chip")) {
        b->identity = e;
        markInProgress(b);
        slots_[slot].chip = e.value(QStringLiteral("chip")).toString();
        publish(slot);
        emit boardIdentified(slot, e.value(QStringLiteral("chip")).toString());
    } else if (kind == QLatin1String("result")) {
        b->result = e;
    }
}

SlotState::Why StationEngine::why(const Board* b, int code) const {
    if (code == kExitOk) {
        return SlotState::Why::None;
    }
    if (b->aborted || code == kExitStopped) {
        return SlotState::Why::Stopped;
    }
    if (b->unplugged || !QFileInfo::exists(b->info.slot)) {
        return SlotState::Why::Unplugged;
    }
    if (b->hung) {
        return SlotState::Why::Hung;
    }
    if (b->result.isEmpty()) {
        return SlotState::Why::Worker;
    }
    return code == kExitUsage     ? SlotState::Why::Usage
           : code == kExitNoBoard ? SlotState::Why::NoBoard
                                  : SlotState::Why::Device;
}

QString StationEngine::reason(const Board* b, int code) const {
    if (code == kExitOk) {
        return QString();
    }
    if (b->refused) {
        return b->lastError;
    }
    QString where;
    if (b->current >= 0) {
        where = QStringLiteral("step %1 (%2)")
                    .arg(b->current + 1)
                    .arg(setup_.steps.at(b->current).name);
    }
    if (b->aborted || code == kExitStopped) {
        return QStringLiteral("stopped");
    }
    // A port gone by the end: unplugged, even before the source has said so.
    if (b->unplugged || !QFileInfo::exists(b->info.slot)) {
        return where.isEmpty() ? QStringLiteral("unplugged")
                               : QStringLiteral("unplugged during ") + where;
    }
    if (b->hung) {
        return QStringLiteral("hung: no end of %1 within %2 s, worker stopped")
            .arg(where.isEmpty() ? QStringLiteral("the start") : where)
            .arg(b->budgetSeconds);
    }
    if (b->result.isEmpty()) {
        const QString last =
            QString::fromLocal8Bit(b->stderrTail).trimmed().split(QLatin1Char('\n')).last();
        QString why = b->process->error() == QProcess::FailedToStart ? b->lastError
                      : b->process->exitStatus() == QProcess::CrashExit
                          ? QStringLiteral("the worker crashed")
                          : QStringLiteral("the worker exited with %1").arg(b->process->exitCode());
        if (!where.isEmpty()) {
            why += QStringLiteral(" during ") + where;
        }
        return last.isEmpty() ? why : why + QStringLiteral(" (") + last + QLatin1Char(')');
    }
    if (!b->lastError.isEmpty()) {
        return b->lastError;
    }
    for (const QJsonValue& step : b->stepsDone) {
        if (!step.toObject().value(QStringLiteral("ok")).toBool()) {
            return QStringLiteral("%1 failed").arg(step.toObject().value("command").toString());
        }
    }
    return QStringLiteral("failed");
}

QJsonObject StationEngine::record(const Board* b) const {
    const QJsonObject& r = b->result;
    int code = r.isEmpty() ? kExitDevice : r.value(QStringLiteral("code")).toInt(kExitDevice);
    if (b->aborted) {
        code = kExitStopped;
    } else if ((b->unplugged || b->hung) && code == kExitOk) {
        code = kExitDevice;
    }
    QJsonArray steps;
    for (int i = 0; i < setup_.steps.size(); ++i) {
        QJsonObject s;
        if (i < b->stepsDone.size()) {
            s = b->stepsDone.at(i).toObject();
        } else if (i == b->current) {
            const Step& step = setup_.steps.at(i);
            s = {{"command", step.name},
                 {"file", orNull(step.file)},
                 {"ok", false},
                 {"code", code == kExitOk ? kExitDevice : code},
                 {"seconds", double(b->stepClock.elapsed()) / 1000.0}};
        } else {
            break;
        }
        if (commandTakesFile(setup_.steps.at(i).command)) {
            if (!s.contains(QStringLiteral("crc32"))) {  // else the worker's, with the number
                s.insert(QStringLiteral("bytes"), double(files_.value(i).bytes));
                s.insert(QStringLiteral("crc32"), files_.value(i).crc32);
            }
        } else {
            s.insert(QStringLiteral("bytes"), QJsonValue());
            s.insert(QStringLiteral("crc32"), QJsonValue());
        }
        steps.append(s);
    }
    QJsonObject o;
    o.insert(QStringLiteral("id"), b->id);
    o.insert(QStringLiteral("station"), stationName());
    o.insert(QStringLiteral("slot"), b->info.slot);
    o.insert(QStringLiteral("serial"), orNull(b->info.serial));
    o.insert(QStringLiteral("vid"), orNull(b->info.vid));
    o.insert(QStringLiteral("pid"), orNull(b->info.pid));
    // The chip and its boot as the open found them; the result's word on the chip otherwise.
    o.insert(QStringLiteral("chip"),
             orNull(b->identity.value(QStringLiteral("chip"))
                        .toString(r.value(QStringLiteral("chip")).toString())));
    for (const char* key : {"chip_id", "boot_version", "boot_mode", "boot_type"}) {
        const QJsonValue value = b->identity.contains(QLatin1String(key))
                                     ? b->identity.value(QLatin1String(key))
                                     : r.value(QLatin1String(key));
        if (!value.isUndefined()) {
            o.insert(QLatin1String(key), value);
        }
    }
    if (!o.contains(QStringLiteral("chip_id"))) {
        o.insert(QStringLiteral("chip_id"), QJsonValue());
    }
    if (serials_) {  // apart from the port's USB "serial"
        o.insert(QStringLiteral("serial_number"), orNull(b->serialNumber));
        o.insert(QStringLiteral("serial_offset"), double(serials_->offset()));
        o.insert(QStringLiteral("serial_format"), serials_->format().name);
    }
    o.insert(QStringLiteral("steps"), steps);
    o.insert(QStringLiteral("ok"), code == kExitOk);
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("reason"), orNull(reason(b, code)));
    o.insert(QStringLiteral("reason_code"), orNull(whyCode(why(b, code))));
    o.insert(QStringLiteral("started"), b->started);
    o.insert(QStringLiteral("finished"), isoNow());
    o.insert(QStringLiteral("seconds"), qRound64(double(b->clock.elapsed())) / 1000.0);
    o.insert(QStringLiteral("host"), QSysInfo::machineHostName());
    o.insert(QStringLiteral("version"), setup_.version);
    return o;
}

void StationEngine::finished(Board* b) {
    if (!b->running) {
        return;
    }
    b->running = false;
    b->budget.stop();
    b->unplugGrace.stop();
    if (b->process && b->process->state() == QProcess::NotRunning) {
        takeLines(b);
    }
    const QJsonObject rec = record(b);
    const QByteArray line = QJsonDocument(rec).toJson(QJsonDocument::Compact) + '\n';
    writeLog(b, QStringLiteral("record: ") + QString::fromUtf8(line.trimmed()));
    const bool ok = rec.value(QStringLiteral("ok")).toBool();
    SlotState& state = slots_[b->info.slot];
    state.phase = SlotState::Phase::Done;
    state.percent = -1;
    state.chip = rec.value(QStringLiteral("chip")).toString();
    state.result = ok ? SlotState::Result::Pass : SlotState::Result::Fail;
    state.why = why(b, rec.value(QStringLiteral("code")).toInt());
    state.reason = rec.value(QStringLiteral("reason")).toString();
    state.seconds = rec.value(QStringLiteral("seconds")).toDouble();
    QString notWritten;
    if (results_) {
        QString error;
        if (!results_->append(line, &error)) {
            notWritten = error;
        } else if (fileIdentity(setup_.resultsPath) != resultsIdentity_) {
            notWritten = QStringLiteral("%1 was removed or replaced while the station ran")
                             .arg(setup_.resultsPath);
        } else {
            if (uploader_) {  // on the disk: now it may go to the line
                QMetaObject::invokeMethod(
                    uploader_, [u = uploader_, rec] { u->add(rec); }, Qt::QueuedConnection);
            }
            if (!inProgress_->clear(b->info.slot, &error)) {
                emit problem(QStringLiteral("the marker of %1 stays: %2").arg(b->info.slot, error));
            }
        }
    }
    if (!notWritten.isEmpty()) {
        // Not on the disk: never PASS, whatever the board did.
        ++recordErrors_;
        state.result = SlotState::Result::NotRecorded;
        state.why = SlotState::Why::NotRecorded;
        state.reason = notWritten;
        writeLog(b, QStringLiteral("record not written: ") + notWritten);
        emit problem(
            QStringLiteral("the record of %1 was not written: %2").arg(b->info.slot, notWritten));
    }
    // The process object goes once its signal has returned; nothing of it is used after.
    if (QProcess* p = b->process.release()) {
        p->disconnect(this);
        p->deleteLater();
    }
    b->log.reset();
    const QString slot = b->info.slot;
    const bool gone = b->unplugged || state.presence != SlotState::Presence::In;
    publish(slot);
    emit boardFinished(rec);
    if (!notWritten.isEmpty() && halt_.isEmpty()) {
        halt_ = QStringLiteral("taking no more boards: the record of %1 was not written (%2)")
                    .arg(slot, notWritten);
        emit halted(halt_);
        stopTaking();
    }
    if (gone) {
        boards_.remove(slot);  // `b` is no more
        if (replugged_.contains(slot) && taking_) {
            startBoard(replugged_.take(slot));
        }
    }
    checkIdle();
}

void StationEngine::writeLog(Board* b, const QString& text) {
    if (b->log) {
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        b->log->write((stamp + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8());
        b->log->flush();
    }
}

void StationEngine::stopTaking() {
    if (!taking_) {
        return;
    }
    taking_ = false;
    replugged_.clear();
    for (const auto& b : boards_) {
        if (b->running && b->process) {
            interruptProcess(b->process->processId());
        }
    }
    checkIdle();
}

void StationEngine::abort() {
    taking_ = false;
    replugged_.clear();
    // SIGTERM, and SIGKILL for a worker still there after the grace; each is recorded when
    // its process ends, the event loop running meanwhile.
    for (const auto& b : boards_) {
        if (b->running && b->process) {
            b->aborted = true;
            QProcess* p = b->process.get();
            Board* board = b.get();
            p->terminate();
            QTimer::singleShot(kTermGraceMs, p, [this, p, board] {
                if (p->state() != QProcess::NotRunning) {
                    writeLog(board, QStringLiteral("no end within %1 ms of SIGTERM: worker killed")
                                        .arg(kTermGraceMs));
                    p->kill();
                }
            });
        }
    }
    checkIdle();
}

// The board's record as far as it goes, on the disk before the board's news is out: what a
// station killed now leaves of it.
void StationEngine::markInProgress(Board* b) {
    if (!inProgress_) {
        return;
    }
    QString error;
    const QString command = b->current >= 0 ? setup_.steps.at(b->current).name : QString();
    if (!inProgress_->mark(b->info.slot, record(b), b->current + 1, command, &error)) {
        emit problem(
            QStringLiteral("the marker of %1 was not written: %2").arg(b->info.slot, error));
    }
}

// The boards a stopped station left in progress, each recorded as interrupted.
bool StationEngine::recordInterrupted(QString* error) {
    const QList<InProgress::Left> lefts = inProgress_->leftOver(isoNow());
    // A board whose record reached the disk just before the stop, its marker not yet removed.
    QSet<QString> recorded;
    const auto key = [](const QJsonObject& r) {
        return r.value(QStringLiteral("slot")).toString() + QLatin1Char(' ') +
               r.value(QStringLiteral("started")).toString();
    };
    if (!lefts.isEmpty()) {
        for (const QJsonObject& r : readRecords(setup_.resultsPath).records) {
            recorded.insert(key(r));
        }
    }
    QStringList boards;
    for (const InProgress::Left& left : lefts) {
        QString why;
        if (recorded.contains(key(left.record))) {
            if (!inProgress_->clearLeft(left, &why)) {
                *error = QStringLiteral("cannot record a board left in progress: %1").arg(why);
                return false;
            }
            continue;
        }
        QJsonObject rec = left.record;
        if (!rec.contains(QStringLiteral("station"))) {
            rec.insert(QStringLiteral("station"), stationName());
        }
        const QByteArray line = QJsonDocument(rec).toJson(QJsonDocument::Compact) + '\n';
        if (!results_->append(line, &why) || !inProgress_->clearLeft(left, &why)) {
            *error = QStringLiteral("cannot record a board left in progress: %1").arg(why);
            return false;
        }
        boards << left.record.value(QStringLiteral("slot")).toString();
    }
    if (!boards.isEmpty()) {
        notes_ << QStringLiteral(
                      "boards left in progress when the station stopped, recorded as "
                      "interrupted: %1")
                      .arg(boards.join(QStringLiteral(", ")));
    }
    return true;
}

void StationEngine::checkIdle() {
    if (!taking_ && running() == 0) {
        emit idle();
    }
}

// The database at Start, once and synchronously: refused or the wrong schema ends the Start
// before any board is taken; a server that does not answer does not (the records wait).
bool StationEngine::connectDb(std::unique_ptr<LineDb>* db, QString* error) {
    const QString shown = conninfoShown(setup_.db);
    if (setup_.resultsPath.isEmpty()) {
        *error = QStringLiteral(
            "the database needs a records file: records are kept on the "
            "disk first");
        return false;
    }
    const QString problem = conninfoProblem(setup_.db);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    *db = std::make_unique<LineDb>(setup_.db);
    LineDb::Outcome outcome = (*db)->connect(true);
    if (outcome.ok()) {
        outcome =
            (*db)->registerStation(stationName(), QSysInfo::machineHostName(), setup_.version);
    }
    db_.used = true;
    db_.connected = outcome.ok();
    if (outcome.ok() || outcome.status == LineDb::Status::Away) {
        if (!outcome.ok()) {
            (*db)->disconnect();
            db_.awaySince = QDateTime::currentDateTime();
            db_.lastError = outcome.message;
        }
        return true;
    }
    *error = QStringLiteral("database %1: %2").arg(shown, outcome.message);
    db->reset();
    return false;
}

void StationEngine::startUploads(std::unique_ptr<LineDb> db) {
    Uploader::Setup setup;
    setup.station = stationName();
    setup.host = QSysInfo::machineHostName();
    setup.version = setup_.version;
    setup.recordsPath = setup_.resultsPath;
    // What is in the file now is looked up in the database; what comes later is sent as it
    // comes.
    setup.catchUpTo = QFileInfo(setup_.resultsPath).size();
    setup.pauseScale = setup_.dbPauseScale;
    dbThread_ = new QThread(this);
    uploader_ = new Uploader(setup, std::move(db), db_);
    uploader_->moveToThread(dbThread_);
    connect(uploader_, &Uploader::changed, this, [this](const DbState& state) {
        // Not a word still on its way from a closed uploader, nor one the front ends have.
        if (uploader_ && state != db_) {
            db_ = state;
            emit dbChanged(db_);
        }
    });
    dbThread_->start();
    QMetaObject::invokeMethod(
        uploader_, [u = uploader_] { u->begin(); }, Qt::QueuedConnection);
}

int StationEngine::finishUploads(int ms) {
    if (!uploader_) {
        return db_.waiting;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    connect(uploader_, &Uploader::drained, &loop, &QEventLoop::quit);
    QMetaObject::invokeMethod(
        uploader_, [u = uploader_] { u->tryNow(); }, Qt::QueuedConnection);
    loop.exec();
    endUploads();
    return db_.waiting;
}

// The uploader ends on its own thread, its last state taken as it goes.
void StationEngine::endUploads() {
    if (!uploader_) {
        return;
    }
    Uploader* u = uploader_;
    uploader_ = nullptr;
    u->stop();
    DbState last;
    QMetaObject::invokeMethod(
        u,
        [u, &last] {
            last = u->state();
            delete u;
        },
        Qt::BlockingQueuedConnection);
    dbThread_->quit();
    dbThread_->wait();
    delete dbThread_;
    dbThread_ = nullptr;
    if (last != db_) {
        db_ = last;
        emit dbChanged(db_);
    }
}
