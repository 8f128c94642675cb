// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/serialnumbers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QSysInfo>
#include <QThread>

#include "mcu/image.h"
#include "platform/durablefile.h"

namespace {
const QString kHeader = QStringLiteral(
    "# kvzazo-cli station: the serial numbers taken so far. A number once taken is never\n"
    "# given again; do not edit while a station runs.\n");

quint64 parseStep(const QString& text, bool* ok) {
    *ok = false;
    if (text.isEmpty()) {
        *ok = true;
        return 1;
    }
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        return text.mid(2).toULongLong(ok, 16);
    }
    return text.at(0).isDigit() ? text.toULongLong(ok, 10) : 0;
}

// --serial-block: 0 when it is no number from 1 to kSerialBlockMax.
int parseBlock(const QString& text) {
    if (text.isEmpty()) {
        return kSerialBlockDefault;
    }
    bool ok = false;
    const int block = text.toInt(&ok, 10);
    return ok && block >= 1 && block <= kSerialBlockMax ? block : 0;
}

const QString kAway =
    QStringLiteral("serial numbers: the block is used up and the database is away");
const QString kUsedUp = QStringLiteral("serial numbers used up");
}  // namespace

namespace {
struct SourceOption {
    const char* name;
    QString SerialSource::*field;
};
const SourceOption kSourceOptions[] = {
    {"--serial-start", &SerialSource::start}, {"--serial-step", &SerialSource::step},
    {"--serial-end", &SerialSource::end},     {"--serial-list", &SerialSource::list},
    {"--serial-state", &SerialSource::state}, {"--serial-pool", &SerialSource::pool},
    {"--serial-block", &SerialSource::block},
};

QString quoted(const QString& word) {
    return word.contains(QLatin1Char(' ')) ? QLatin1Char('"') + word + QLatin1Char('"') : word;
}
}  // namespace

QString serialSourceToLine(const SerialSource& source) {
    QStringList words;
    for (const SourceOption& o : kSourceOptions) {
        if (!(source.*o.field).isEmpty()) {
            words << QLatin1String(o.name) << quoted(source.*o.field);
        }
    }
    return words.join(QLatin1Char(' '));
}

bool serialSourceFromLine(const QString& line, SerialSource* source, QString* error) {
    SerialSource s;
    const QStringList words = QProcess::splitCommand(line);
    for (int i = 0; i < words.size(); ++i) {
        bool known = false;
        for (const SourceOption& o : kSourceOptions) {
            if (words.at(i) == QLatin1String(o.name)) {
                known = true;
                if (i + 1 >= words.size()) {
                    *error = QStringLiteral("option %1 needs a value").arg(words.at(i));
                    return false;
                }
                s.*o.field = words.at(++i);
            }
        }
        if (!known) {
            *error = QStringLiteral("serial numbers: unknown word %1").arg(words.at(i));
            return false;
        }
    }
    *source = s;
    return true;
}

int serialStepIndex(const QVector<Step>& steps) {
    for (int i = 0; i < steps.size(); ++i) {
        if (!steps.at(i).serialAt.isEmpty()) {
            return i;
        }
    }
    return -1;
}

QString serialSourceProblem(const SerialSource& source, const QVector<Step>& steps) {
    const int index = serialStepIndex(steps);
    const bool counter = !source.start.isEmpty();
    if (index < 0) {
        if (source.active() || !source.step.isEmpty() || !source.end.isEmpty() ||
            !source.state.isEmpty() || !source.block.isEmpty()) {
            return QStringLiteral(
                "serial numbers need a step with --serial-at (update-mcu or update-flash)");
        }
        return QString();
    }
    const Step& step = steps.at(index);
    if (!step.serialValue.isEmpty()) {
        return QStringLiteral(
            "--serial-value is for one board; a station takes its numbers from "
            "--serial-start, --serial-list or --serial-pool");
    }
    if (!source.active()) {
        return QStringLiteral(
            "--serial-at needs --serial-start N or --serial-list FILE, or --serial-pool NAME");
    }
    if (!source.pool.isEmpty() && (counter || !source.list.isEmpty())) {
        return QStringLiteral("--serial-pool excludes --serial-start and --serial-list");
    }
    if (source.pool.isEmpty() && !source.block.isEmpty()) {
        return QStringLiteral("--serial-block belongs to --serial-pool");
    }
    if (parseBlock(source.block) == 0) {
        return QStringLiteral("--serial-block wants a number from 1 to %1: %2")
            .arg(kSerialBlockMax)
            .arg(source.block);
    }
    if (counter && !source.list.isEmpty()) {
        return QStringLiteral("--serial-start and --serial-list exclude each other");
    }
    if (!counter && (!source.step.isEmpty() || !source.end.isEmpty())) {
        return QStringLiteral("--serial-step and --serial-end belong to --serial-start");
    }
    QString error;
    const SerialFormat format = parseSerialFormat(step.serialFormat, &error);
    if (!format.isValid()) {
        return error;
    }
    if (!counter) {
        return QString();  // a pool's format is checked against the step's when it is read
    }
    quint64 start = 0;
    quint64 end = 0;
    if (!parseSerialValue(format, source.start, &start, &error)) {
        return QStringLiteral("--serial-start: ") + error;
    }
    bool ok = false;
    const quint64 stride = parseStep(source.step, &ok);
    if (!ok || stride == 0) {
        return QStringLiteral("--serial-step wants a number above 0: %1").arg(source.step);
    }
    if (!source.end.isEmpty()) {
        if (!parseSerialValue(format, source.end, &end, &error)) {
            return QStringLiteral("--serial-end: ") + error;
        }
        if (end < start) {
            return QStringLiteral("--serial-end %1 comes before --serial-start %2")
                .arg(source.end, source.start);
        }
    }
    return QString();
}

bool SerialNumbers::openForSteps(const SerialSource& source, const QVector<Step>& steps,
                                 const QString& resultsPath, QString* error) {
    const int index = serialStepIndex(steps);
    if (index < 0) {
        *error = QStringLiteral("no step carries --serial-at");
        return false;
    }
    const Step& step = steps.at(index);
    const SerialFormat format = parseSerialFormat(step.serialFormat, error);
    offset_ = parseSerialOffset(step.serialAt);
    if (!format.isValid()) {
        return false;
    }
    // The bytes written: a KV340 container's CRC trailer stays on the host.
    qint64 bytes = QFileInfo(step.file).size();
    if (step.command == Command::UpdateMcu && !isRawImagePath(step.file)) {
        bytes -= kContainerTrailerSize;
    }
    *error = serialFitProblem(offset_, format, bytes);
    if (!error->isEmpty()) {
        *error = step.file + QStringLiteral(": ") + *error;
        return false;
    }
    const QString state =
        resultsPath.isEmpty() ? QString() : resultsPath + QStringLiteral(".serial");
    if (source.pool.isEmpty()) {
        return open(source, format, state, error);
    }
    // The pool's format, when the step names none, is known once the pool is read.
    if (!open(source, step.serialFormat.isEmpty() ? SerialFormat() : format, state, error)) {
        return false;
    }
    *error = serialFitProblem(offset_, format_, bytes);
    if (!error->isEmpty()) {
        *error = step.file + QStringLiteral(": ") + *error;
        return false;
    }
    return true;
}

QVector<Step> SerialNumbers::stepsFor(const QVector<Step>& steps, const QString& spelled) const {
    QVector<Step> out = steps;
    for (Step& step : out) {
        if (!step.serialAt.isEmpty()) {
            step.serialValue = spelled;
            step.serialFormat = format_.name;
        }
    }
    return out;
}

bool SerialNumbers::open(const SerialSource& source, const SerialFormat& format,
                         const QString& defaultState, QString* error) {
    format_ = format;
    counter_ = !source.start.isEmpty();
    statePath_ = source.state.isEmpty() ? defaultState : source.state;
    if (statePath_.isEmpty()) {
        *error = QStringLiteral("serial numbers need --serial-state FILE or --results FILE");
        return false;
    }
    if (!source.pool.isEmpty()) {
        return openPool(source, format, error);
    }
    if (counter_) {
        bool ok = false;
        step_ = parseStep(source.step, &ok);
        if (!parseSerialValue(format_, source.start, &start_, error) || !ok || step_ == 0) {
            *error = QStringLiteral("bad counter: ") + *error;
            return false;
        }
        hasEnd_ = !source.end.isEmpty();
        end_ = format_.maximum();
        if (hasEnd_ && !parseSerialValue(format_, source.end, &end_, error)) {
            return false;
        }
    } else {
        QFile file(source.list);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the serial list %1: %2")
                         .arg(source.list, file.errorString());
            return false;
        }
        const QByteArray bytes = file.readAll();
        listSha_ = QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        listPath_ = QFileInfo(source.list).absoluteFilePath();
        QHash<quint64, int> seen;  // value: line
        const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            const QString line = lines.at(i).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
                continue;
            }
            quint64 value = 0;
            QString why;
            if (!parseSerialValue(format_, line, &value, &why)) {
                *error = QStringLiteral("%1 line %2: %3").arg(source.list).arg(i + 1).arg(why);
                return false;
            }
            if (seen.contains(value)) {
                *error = QStringLiteral("%1 line %2: %3 is already on line %4")
                             .arg(source.list)
                             .arg(i + 1)
                             .arg(line)
                             .arg(seen.value(value));
                return false;
            }
            seen.insert(value, i + 1);
            list_ << value;
        }
        if (list_.isEmpty()) {
            *error = QStringLiteral("the serial list %1 holds no number").arg(source.list);
            return false;
        }
    }
    FileLock lock;
    if (!lock.lock(statePath_ + QStringLiteral(".lock"), error)) {
        return false;
    }
    State state;
    bool exists = false;
    if (!readState(&state, &exists, error)) {
        return false;
    }
    if (!exists) {
        state.kind = counter_ ? QStringLiteral("counter") : QStringLiteral("list");
        state.identity = identityText();
        state.next = counter_ ? start_ : 0;
        state.usedUp = counter_ && start_ > end_;
        if (!writeFileDurably(statePath_, stateText(state), error)) {
            return false;
        }
    } else if (state.identity != identityText()) {
        *error = QStringLiteral(
                     "the serial state %1 belongs to another %2:\n%3this station has:\n%4"
                     "give another --serial-state, or the same counter or list")
                     .arg(statePath_, state.kind, state.identity, identityText());
        return false;
    }
    publish(state);
    return true;
}

// The lines that tie the state to its counter or list; an end may be moved between runs.
QString SerialNumbers::identityText() const {
    QString text = QStringLiteral("format %1\n").arg(format_.name);
    if (counter_) {
        return text + QStringLiteral("start %1\nstep %2\n")
                          .arg(spellSerialValue(format_, start_))
                          .arg(step_);
    }
    return text + QStringLiteral("list-sha256 %1\n").arg(listSha_);
}

QByteArray SerialNumbers::stateText(const State& state) const {
    QString text = kHeader + QStringLiteral("kind %1\n").arg(state.kind) + state.identity;
    if (counter_) {
        text += QStringLiteral("end %1\n")
                    .arg(hasEnd_ ? spellSerialValue(format_, end_) : QStringLiteral("none"));
        text += QStringLiteral("next %1\n")
                    .arg(state.usedUp ? QStringLiteral("used-up")
                                      : spellSerialValue(format_, state.next));
    } else {
        text += QStringLiteral("list %1\nentries %2\nnext-entry %3\n")
                    .arg(listPath_)
                    .arg(list_.size())
                    .arg(state.next + 1);
    }
    text += QStringLiteral("taken %1\nlast %2\n")
                .arg(state.taken)
                .arg(state.last.isEmpty() ? QStringLiteral("none") : state.last);
    return text.toUtf8();
}

bool SerialNumbers::stateLines(QStringList* lines, bool* exists, QString* error) const {
    QFile file(statePath_);
    *exists = file.exists();
    if (!*exists) {
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the serial state %1: %2")
                     .arg(statePath_, file.errorString());
        return false;
    }
    *lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    return true;
}

bool SerialNumbers::readState(State* state, bool* exists, QString* error) const {
    QStringList lines;
    if (!stateLines(&lines, exists, error)) {
        return false;
    }
    if (!*exists) {
        return true;
    }
    bool hasNext = false;
    for (const QString& line : lines) {
        const QString key = line.section(QLatin1Char(' '), 0, 0);
        const QString value = line.section(QLatin1Char(' '), 1);
        if (key == QLatin1String("kind")) {
            state->kind = value;
        } else if (key == QLatin1String("format") || key == QLatin1String("start") ||
                   key == QLatin1String("step") || key == QLatin1String("list-sha256") ||
                   key == QLatin1String("pool")) {
            state->identity += line + QLatin1Char('\n');
        } else if (key == QLatin1String("next")) {
            hasNext = true;
            state->usedUp = value == QLatin1String("used-up");
            QString why;
            hasNext = state->usedUp || parseSerialValue(format_, value, &state->next, &why);
        } else if (key == QLatin1String("next-entry")) {
            state->next = value.toULongLong(&hasNext) - 1;
            state->usedUp = hasNext && state->next >= quint64(list_.size());
        } else if (key == QLatin1String("taken")) {
            state->taken = value.toLongLong();
        } else if (key == QLatin1String("last")) {
            state->last = value == QLatin1String("none") ? QString() : value;
        }
    }
    // Never a fresh count over a state that cannot be read: that would give numbers again.
    if (state->kind.isEmpty() || (!hasNext && state->kind != QLatin1String("pool"))) {
        *error = QStringLiteral("the serial state %1 cannot be read: no kind or next line")
                     .arg(statePath_);
        return false;
    }
    return true;
}

void SerialNumbers::publish(const State& state) {
    if (state.usedUp || (counter_ && state.next > end_) ||
        (!counter_ && state.next >= quint64(list_.size()))) {
        next_.clear();
        left_ = 0;
    } else if (counter_) {
        next_ = spellSerialValue(format_, state.next);
        left_ = hasEnd_ ? qint64((end_ - state.next) / step_ + 1) : -1;
    } else {
        next_ = spellSerialValue(format_, list_.at(int(state.next)));
        left_ = list_.size() - qint64(state.next);
    }
}

SerialTake SerialNumbers::take() {
    if (pooled()) {
        return takePooled();
    }
    SerialTake t;
    FileLock lock;
    if (!lock.lock(statePath_ + QStringLiteral(".lock"), &t.error)) {
        return t;
    }
    State state;
    bool exists = false;
    if (!readState(&state, &exists, &t.error)) {
        return t;
    }
    if (!exists || state.identity != identityText()) {
        t.error = QStringLiteral("the serial state %1 is gone or belongs to another counter")
                      .arg(statePath_);
        return t;
    }
    publish(state);
    if (left_ == 0) {
        t.usedUp = true;
        t.error = QStringLiteral("serial numbers used up");
        return t;
    }
    if (counter_) {
        t.value = state.next;
        // The next one, unless it would pass the end or the format's largest value.
        state.usedUp = end_ - state.next < step_;
        state.next = state.usedUp ? state.next : state.next + step_;
    } else {
        t.value = list_.at(int(state.next));
        state.next += 1;
    }
    t.spelled = spellSerialValue(format_, t.value);
    state.taken += 1;
    state.last = t.spelled;
    if (!writeFileDurably(statePath_, stateText(state), &t.error)) {
        return t;  // not on the disk: not given
    }
    publish(state);
    t.ok = true;
    return t;
}

QString serialCountersText(const SerialNumbers* numbers) {
    if (!numbers) {
        return QString();
    }
    if (numbers->pooled() && (numbers->left() > 0 || !numbers->poolUsedUp())) {
        const QString pool = QStringLiteral("pool %1: ").arg(numbers->pool());
        if (numbers->left() > 0) {
            return pool + QStringLiteral("next %1, %2 left in block")
                              .arg(numbers->next())
                              .arg(numbers->left());
        }
        return pool + (numbers->databaseAway()
                           ? QStringLiteral("block used up, the database is away")
                           : QStringLiteral("no block held"));
    }
    if (numbers->left() == 0) {
        return QStringLiteral("serial numbers used up");
    }
    const QString next = QStringLiteral("next %1").arg(numbers->next());
    return numbers->left() < 0 ? next
                               : QStringLiteral("%1, %2 left").arg(next).arg(numbers->left());
}

SerialNumbers::SerialNumbers() = default;

SerialNumbers::~SerialNumbers() {
    if (fetcher_) {
        fetcher_->wait();  // bounded by the connect timeout
    }
}

void SerialNumbers::setLine(const QString& conninfo, const QString& station) {
    conninfo_ = conninfo;
    station_ = station.isEmpty() ? QSysInfo::machineHostName() : station;
}

void SerialNumbers::refresh() {
    if (!pooled()) {
        return;
    }
    FileLock lock;
    QString error;
    PoolState state;
    bool exists = false;
    if (lock.lock(statePath_ + QStringLiteral(".lock"), &error) &&
        readPool(&state, &exists, &error) && exists) {
        publishPool(state);
    }
}

void SerialNumbers::retry() {
    if (pooled() && left_ * 2 <= block_) {
        fetchAhead();
    }
}

// A pool's numbers: the state holds the blocks taken and how far each is used. The pool's
// format comes from the state, else from the first block; a step's own must be the same.
bool SerialNumbers::openPool(const SerialSource& source, const SerialFormat& given,
                             QString* error) {
    pool_ = source.pool;
    block_ = parseBlock(source.block);
    if (block_ == 0) {
        *error = QStringLiteral("--serial-block wants a number from 1 to %1").arg(kSerialBlockMax);
        return false;
    }
    if (conninfo_.isEmpty()) {
        *error = QStringLiteral("--serial-pool needs the line's database (--db)");
        return false;
    }
    const auto formatProblem = [&](const QString& pools) {
        return QStringLiteral("the step's --serial-format %1 is not the format of pool %2 (%3)")
            .arg(given.name, pool_, pools);
    };
    FileLock lock;
    if (!lock.lock(statePath_ + QStringLiteral(".lock"), error)) {
        return false;
    }
    PoolState state;
    bool exists = false;
    if (!readPool(&state, &exists, error)) {
        return false;
    }
    if (exists) {
        if (state.pool != pool_) {
            *error = QStringLiteral(
                         "the serial state %1 belongs to pool %2, not to pool %3: give another "
                         "--serial-state, or the same pool")
                         .arg(statePath_, state.pool, pool_);
            return false;
        }
        if (given.isValid() && given.name != state.format) {
            *error = formatProblem(state.format);
            return false;
        }
        format_ = parseSerialFormat(state.format, error);
        if (!format_.isValid()) {
            return false;
        }
        publishPool(state);
        if (left_ > 0) {
            lock.unlock();
            if (left_ * 2 <= block_) {
                fetchAhead();
            }
            return true;
        }
    }
    // No number held: the first block now, which tells the pool's format too.
    SerialBlock block;
    QString why;
    db_ = std::make_unique<LineDb>(conninfo_);
    const LineDb::Status status = fetchBlock(db_.get(), &block, &why);
    if (status == LineDb::Status::Away) {
        if (!exists && !given.isValid()) {
            *error = QStringLiteral(
                         "serial pool %1: the database is away and this station holds no block, "
                         "so the pool's format is not known; give the step's --serial-format "
                         "(%2)")
                         .arg(pool_, why);
            return false;
        }
        if (!exists) {
            format_ = given;
            state.pool = pool_;
            state.format = given.name;
            if (!writeFileDurably(statePath_, poolText(state), error)) {
                return false;
            }
        }
        publishPool(state);  // boards are refused until the database is back
        return true;
    }
    if (status != LineDb::Status::Ok) {
        *error = QStringLiteral("serial pool %1: %2").arg(pool_, why);
        return false;
    }
    if (given.isValid() && given.name != block.format) {
        *error = formatProblem(block.format);  // the block stays a gap
        return false;
    }
    if (!exists) {
        state.pool = pool_;
        state.format = block.format;
        format_ = parseSerialFormat(block.format, error);
        if (!format_.isValid()) {
            return false;
        }
    }
    if (block.count == 0) {
        poolUsedUp_ = true;
    } else if (!keepBlock(block, &state, error)) {
        return false;
    }
    if (!writeFileDurably(statePath_, poolText(state), error)) {
        return false;
    }
    publishPool(state);
    return true;
}

SerialTake SerialNumbers::takePooled() {
    SerialTake t;
    FileLock lock;
    if (!lock.lock(statePath_ + QStringLiteral(".lock"), &t.error)) {
        return t;
    }
    PoolState state;
    bool exists = false;
    if (!readPool(&state, &exists, &t.error)) {
        return t;
    }
    if (!exists || state.pool != pool_ || state.format != format_.name) {
        t.error = QStringLiteral("the serial state %1 is gone or belongs to another pool")
                      .arg(statePath_);
        return t;
    }
    publishPool(state);
    if (left_ == 0 && fetching_) {
        // A block on its way: waited for, rather than a second one taken beside it.
        lock.unlock();
        fetcher_->wait();
        state = PoolState();
        if (!lock.lock(statePath_ + QStringLiteral(".lock"), &t.error) ||
            !readPool(&state, &exists, &t.error)) {
            return t;
        }
        if (!exists || state.pool != pool_) {
            t.error = QStringLiteral("the serial state %1 is gone or belongs to another pool")
                          .arg(statePath_);
            return t;
        }
        publishPool(state);
    }
    if (left_ == 0) {
        // Nothing is written to a board without its number on the disk first.
        if (away_) {
            fetchAhead();  // for the boards after this one
            t.error = kAway;
            return t;
        }
        SerialBlock block;
        if (!db_) {
            db_ = std::make_unique<LineDb>(conninfo_);
        }
        const LineDb::Status status = fetchBlock(db_.get(), &block, &t.error);
        if (status == LineDb::Status::Away) {
            t.error = kAway;
            return t;
        }
        if (status != LineDb::Status::Ok) {
            t.error = QStringLiteral("serial numbers: ") + t.error;
            return t;
        }
        if (block.count == 0) {
            poolUsedUp_ = true;
            t.usedUp = true;
            t.error = kUsedUp;
            return t;
        }
        if (!keepBlock(block, &state, &t.error)) {
            return t;
        }
    }
    Block& b = state.blocks.first();
    t.value = b.first + quint64(b.used) * b.step;
    b.used += 1;
    if (b.used >= b.count) {
        state.blocks.removeFirst();
    }
    t.spelled = spellSerialValue(format_, t.value);
    state.taken += 1;
    state.last = t.spelled;
    if (!writeFileDurably(statePath_, poolText(state), &t.error)) {
        return t;  // not on the disk: not given
    }
    publishPool(state);
    lock.unlock();
    if (left_ * 2 <= block_) {
        fetchAhead();
    }
    t.ok = true;
    return t;
}

// A block the database has committed, added to the state (not yet written).
bool SerialNumbers::keepBlock(const SerialBlock& block, PoolState* state, QString* error) const {
    if (block.format != state->format) {
        *error = QStringLiteral("serial pool %1 gave a block of format %2, this station's is %3")
                     .arg(pool_, block.format, state->format);
        return false;
    }
    const quint64 last = block.first + quint64(block.count - 1) * block.step;
    if (block.step == 0 || last < block.first || last > format_.maximum()) {
        *error = QStringLiteral("serial pool %1 gave a block that does not fit %2")
                     .arg(pool_, format_.name);
        return false;
    }
    Block b;
    b.first = block.first;
    b.step = block.step;
    b.count = block.count;
    state->blocks << b;
    return true;
}

// One block for this station, on the calling thread; `away_` follows the database's answer.
LineDb::Status SerialNumbers::fetchBlock(LineDb* db, SerialBlock* block, QString* error) {
    LineDb::Outcome outcome;
    if (!db->connected()) {
        outcome = db->connect();
    }
    if (outcome.ok()) {
        outcome = db->takeBlock(pool_, station_, block_, block);
    }
    if (!outcome.ok()) {
        db->disconnect();  // the next try connects anew
        *error = outcome.message;
    }
    away_ = outcome.status == LineDb::Status::Away;
    return outcome.status;
}

// The next block in the background, while the held ones last; one fetch at a time.
void SerialNumbers::fetchAhead() {
    if (poolUsedUp_ || fetching_.exchange(true)) {
        return;
    }
    if (fetcher_) {
        fetcher_->wait();  // it has ended: `fetching_` was false
    }
    fetcher_.reset(QThread::create([this] {
        SerialBlock block;
        QString error;
        {
            // Judged on the state on the disk: a block that came a moment ago may not have
            // reached the counters yet, and a second would only be a gap.
            FileLock lock;
            PoolState state;
            bool exists = false;
            if (lock.lock(statePath_ + QStringLiteral(".lock"), &error) &&
                readPool(&state, &exists, &error) && exists && state.pool == pool_) {
                qint64 held = 0;
                for (const Block& b : state.blocks) {
                    held += b.count - b.used;
                }
                if (held * 2 > block_) {
                    fetching_ = false;
                    return;
                }
            }
        }
        LineDb db(conninfo_);
        const LineDb::Status status = fetchBlock(&db, &block, &error);
        if (status == LineDb::Status::Ok && block.count == 0) {
            poolUsedUp_ = true;
        } else if (status == LineDb::Status::Ok) {
            // Written after the database's commit: a crash in between leaves a gap.
            FileLock lock;
            PoolState state;
            bool exists = false;
            if (lock.lock(statePath_ + QStringLiteral(".lock"), &error) &&
                readPool(&state, &exists, &error) && exists && state.pool == pool_ &&
                keepBlock(block, &state, &error)) {
                writeFileDurably(statePath_, poolText(state), &error);
            }
        }
        fetching_ = false;
        if (onChange_) {
            onChange_();
        }
    }));
    fetcher_->start();
}

bool SerialNumbers::readPool(PoolState* state, bool* exists, QString* error) const {
    QStringList lines;
    if (!stateLines(&lines, exists, error)) {
        return false;
    }
    if (!*exists) {
        return true;
    }
    QString kind;
    QStringList blockLines;
    for (const QString& line : lines) {
        const QString key = line.section(QLatin1Char(' '), 0, 0);
        const QString value = line.section(QLatin1Char(' '), 1);
        if (key == QLatin1String("kind")) {
            kind = value;
        } else if (key == QLatin1String("pool")) {
            state->pool = value;
        } else if (key == QLatin1String("format")) {
            state->format = value;
        } else if (key == QLatin1String("block")) {
            blockLines << value;
        } else if (key == QLatin1String("taken")) {
            state->taken = value.toLongLong();
        } else if (key == QLatin1String("last")) {
            state->last = value == QLatin1String("none") ? QString() : value;
        }
    }
    if (kind.isEmpty()) {
        *error = QStringLiteral("the serial state %1 cannot be read: no kind line").arg(statePath_);
        return false;
    }
    if (kind != QLatin1String("pool")) {
        *error = QStringLiteral(
                     "the serial state %1 belongs to a %2, not to pool %3: give another "
                     "--serial-state")
                     .arg(statePath_, kind, pool_);
        return false;
    }
    QString why;
    const SerialFormat format = parseSerialFormat(state->format, &why);
    // Never a fresh start over blocks that cannot be read: that would give numbers again.
    for (const QString& line : blockLines) {
        // "FIRST step S count C used U"
        const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        Block b;
        bool ok = format.isValid() && w.size() == 7 && w.at(1) == QLatin1String("step") &&
                  w.at(3) == QLatin1String("count") && w.at(5) == QLatin1String("used") &&
                  parseSerialValue(format, w.at(0), &b.first, &why);
        bool stepOk = false;
        bool countOk = false;
        bool usedOk = false;
        if (ok) {
            b.step = w.at(2).toULongLong(&stepOk);
            b.count = w.at(4).toLongLong(&countOk);
            b.used = w.at(6).toLongLong(&usedOk);
        }
        if (!ok || !stepOk || !countOk || !usedOk || b.step == 0 || b.used < 0 ||
            b.used > b.count) {
            *error = QStringLiteral("the serial state %1 cannot be read: block %2")
                         .arg(statePath_, line);
            return false;
        }
        if (b.used < b.count) {
            state->blocks << b;
        }
    }
    if (state->pool.isEmpty() || !format.isValid()) {
        *error = QStringLiteral("the serial state %1 cannot be read: no pool or format line")
                     .arg(statePath_);
        return false;
    }
    return true;
}

QByteArray SerialNumbers::poolText(const PoolState& state) const {
    QString text = kHeader + QStringLiteral(
                                 "# The blocks this station holds from the line's database, "
                                 "first number, step,\n# count and how many are used.\n");
    text += QStringLiteral("kind pool\npool %1\nformat %2\n").arg(state.pool, state.format);
    for (const Block& b : state.blocks) {
        text += QStringLiteral("block %1 step %2 count %3 used %4\n")
                    .arg(spellSerialValue(format_, b.first))
                    .arg(b.step)
                    .arg(b.count)
                    .arg(b.used);
    }
    text += QStringLiteral("taken %1\nlast %2\n")
                .arg(state.taken)
                .arg(state.last.isEmpty() ? QStringLiteral("none") : state.last);
    return text.toUtf8();
}

void SerialNumbers::publishPool(const PoolState& state) {
    left_ = 0;
    next_.clear();
    for (const Block& b : state.blocks) {
        left_ += b.count - b.used;
    }
    if (!state.blocks.isEmpty()) {
        const Block& b = state.blocks.first();
        next_ = spellSerialValue(format_, b.first + quint64(b.used) * b.step);
    }
}
