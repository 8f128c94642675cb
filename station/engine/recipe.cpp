// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/recipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include "flash/flashtable.h"
#include "link/chips.h"
#include "mcu/crc32.h"
#include "mcu/image.h"
#include "station/engine/serialformat.h"
#include "station/engine/stationoptions.h"
#include "station/engine/stepplan.h"

namespace {
// Recipes whose "format" field is not this exact text are refused by recipeFromJson before any
// other field is looked at.
constexpr char kFormat[] = "kvzazo-station-recipe";
// Only this version loads; recipeFromJson refuses a recipe of any other "version", older or newer.
constexpr int kFormatVersion = 1;
// 1 << 20 is 1 MiB, so stepFile holds at most this much of an image in memory at once, whatever
// the file's size.
constexpr qint64 kReadChunk = 1 << 20;  // bytes read at a time for a CRC
// XORed in before the first update and after the last to give the usual zlib CRC-32; an empty file
// thus yields 0xFFFFFFFF ^ 0xFFFFFFFF, printed as "00000000".
constexpr uint32_t kCrcInvert = 0xFFFFFFFFu;

// Leaves a word bare unless it is empty or holds whitespace or a quote; otherwise wraps it in
// double quotes and writes each quote inside as three, the form QProcess::splitCommand in
// stepsFromLine reads back as one literal quote.
QString quoted(const QString& word) {
    if (!word.isEmpty() && !word.contains(QRegularExpression(QStringLiteral("[\\s\"']")))) {
        return word;
    }
    QString text = word;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// An empty path stays empty, so recipe fields that were never set do not turn into the folder
// itself; any other path is resolved against `folder` and cleaned of "." and "..".
QString absoluteIn(const QString& folder, const QString& path) {
    return path.isEmpty() ? path : QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

// A path as typed is taken from the working folder, as Start takes it; the recipe keeps it
// relative to its own folder, where loading looks for it.
QString relativeTo(const QString& folder, const QString& path) {
    // Example: folder /line/r, working folder /home/op and path img/a.bin give
    // ../../home/op/img/a.bin, which absoluteIn(folder, …) turns back into /home/op/img/a.bin on
    // load.
    return path.isEmpty() ? path
                          : QDir(folder).relativeFilePath(absoluteIn(QDir::currentPath(), path));
}

QString typeName(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return QStringLiteral("a boolean");
        case QJsonValue::Double:
            return QStringLiteral("a number");
        case QJsonValue::String:
            return QStringLiteral("a string");
        case QJsonValue::Array:
            return QStringLiteral("an array");
        case QJsonValue::Object:
            return QStringLiteral("an object");
        default:
            return QStringLiteral("nothing");
    }
}

// A field of the recipe is of the type it needs, or absent; false with why when not.
bool fieldIs(const QJsonObject& o, const QString& where, const char* key, QJsonValue::Type type,
             QString* error) {
    // An absent key comes back undefined and is accepted, so every optional field may be left out;
    // `where` prefixes the key in the message, e.g. "steps[2].file".
    const QJsonValue value = o.value(QLatin1String(key));
    if (value.isUndefined() || value.type() == type) {
        return true;
    }
    const QString wanted = type == QJsonValue::Bool ? QStringLiteral("a boolean (true or false)")
                           : type == QJsonValue::String ? QStringLiteral("a string")
                           : type == QJsonValue::Double ? QStringLiteral("a number")
                           : type == QJsonValue::Array  ? QStringLiteral("an array")
                                                        : QStringLiteral("an object");
    *error = QStringLiteral("\"%1%2\" wants %3, not %4")
                 .arg(where, QLatin1String(key), wanted, typeName(value));
    return false;
}

// A chip the steps could meet, in the boot it is found in.
struct Candidate {
    // Paired with bootMode, passed as they stand to stepPlanProblem and mcuImageLimit.
    uint32_t chipId;
    int bootMode;
    const char* name;
};
// KV5120 appears twice, once per boot mode, so a step plan is tried against it in both; refusals
// that read the same are kept once in recipeProblem.
constexpr Candidate kCandidates[] = {{kChipKV340A, 0, "KV340A"},
                                     {kChipKV340B, 0, "KV340B"},
                                     {kChipKV5120, 1, "KV5120"},
                                     {kChipKV5120, 2, "KV5120"}};

// Takes `name VALUE` or `name=VALUE` out of `args`; false with a message when it has none.
bool takeOption(QStringList* args, const QString& name, QString* value, QString* error) {
    // Only the first occurrence is taken; a second `name` stays in `args` for the later parser to
    // judge.
    for (int i = 0; i < args->size(); ++i) {
        const QString arg = args->at(i);
        // Words after "--" are never treated as options.
        if (arg == QLatin1String("--")) {
            break;
        }
        // `name=VALUE` form: the value is everything after the first '=', and may be empty.
        if (arg.startsWith(name + QLatin1Char('='))) {
            *value = arg.mid(name.size() + 1);
            // The option is removed from `args` so parseStationArguments does not see it as an
            // unknown word.
            args->removeAt(i);
            return true;
        }
        if (arg == name) {
            // `name` as the last word has no value to take: this is the only failure.
            if (i + 1 >= args->size()) {
                *error = QStringLiteral("option %1 needs a value").arg(name);
                return false;
            }
            *value = args->at(i + 1);
            // Removes the option and its value together, e.g. ["--recipe", "a.json", "x"] leaves
            // ["x"] with value "a.json".
            args->erase(args->begin() + i, args->begin() + i + 2);
            return true;
        }
    }
    // Absent option: true with `value` untouched, so the caller's empty default stands.
    return true;
}

// Update Flash cannot go on without the part table; Check Flash and Flash Info can.
bool needsFlashTable(Command command) {
    // Only this command makes recipeProblem fail when Flash.ini cannot be found; the other flash
    // commands check sizes against it only when it can be read.
    return command == Command::UpdateFlash;
}
}  // namespace

QByteArray recipeToJson(const Recipe& recipe, const QString& folder) {
    QJsonArray steps;
    for (const Step& step : recipe.steps) {
        QJsonObject s{{"command", step.name}};
        // Steps whose command takes no file get no "file" key, so loading adds no file word for
        // them.
        if (commandTakesFile(step.command)) {
            s.insert(QStringLiteral("file"), relativeTo(folder, step.file));
        }
        if (step.eraseWhole) {
            s.insert(QStringLiteral("erase_whole"), true);
        }
        if (step.nand) {
            s.insert(QStringLiteral("nand"), true);
        }
        // serial_format is written only alongside serial_at, and an empty format is stored as
        // "u32le" so the saved recipe names its format explicitly.
        if (!step.serialAt.isEmpty()) {
            s.insert(QStringLiteral("serial_at"), step.serialAt);
            s.insert(QStringLiteral("serial_format"),
                     step.serialFormat.isEmpty() ? QStringLiteral("u32le") : step.serialFormat);
        }
        steps.append(s);
    }
    QJsonObject o{{"format", kFormat}, {"version", kFormatVersion}, {"steps", steps}};
    // Empty values are left out of the JSON; on load an absent key reads back as an empty string,
    // so the two match.
    const auto put = [&o](const char* key, const QString& value) {
        if (!value.isEmpty()) {
            o.insert(QLatin1String(key), value);
        }
    };
    // Paths are stored relative to the recipe's folder so the recipe and its files can move
    // together; watch, usb, db and the serial numbers are stored as typed.
    put("results", relativeTo(folder, recipe.results));
    put("log_dir", relativeTo(folder, recipe.logDir));
    put("watch", recipe.watch);
    put("usb", recipe.usb);
    put("loader", relativeTo(folder, recipe.loader));
    put("db", recipe.db);
    put("serial_start", recipe.serial.start);
    put("serial_step", recipe.serial.step);
    put("serial_end", recipe.serial.end);
    put("serial_list", relativeTo(folder, recipe.serial.list));
    put("serial_state", relativeTo(folder, recipe.serial.state));
    put("serial_pool", recipe.serial.pool);
    put("serial_block", recipe.serial.block);
    // Indented output keeps the recipe readable and editable by hand.
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool recipeFromJson(const QByteArray& text, const QString& folder, Recipe* recipe, QString* error) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    // A parse error is reported with its byte offset; valid JSON that is an array or scalar gets a
    // shorter message.
    if (!doc.isObject()) {
        *error = parse.error != QJsonParseError::NoError ? QStringLiteral("not JSON: %1 at byte %2")
                                                               .arg(parse.errorString())
                                                               .arg(parse.offset)
                                                         : QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != QLatin1String(kFormat)) {
        *error = QStringLiteral("not a station recipe (\"format\" is not \"%1\")").arg(kFormat);
        return false;
    }
    // The type check comes first so a string such as "1" is refused as not a number rather than
    // compared.
    if (!fieldIs(o, QString(), "version", QJsonValue::Double, error)) {
        return false;
    }
    // toInt() truncates, so a version of 1.5 would read as 1.
    if (o.value(QStringLiteral("version")).toInt() != kFormatVersion) {
        *error = QStringLiteral("recipe version %1 is not known here")
                     .arg(o.value(QStringLiteral("version")).toVariant().toString());
        return false;
    }
    // Top-level string fields are type-checked together before any is used; the serial_* fields
    // are read with toString() below without this check.
    for (const char* key : {"results", "log_dir", "watch", "usb", "loader", "db"}) {
        if (!fieldIs(o, QString(), key, QJsonValue::String, error)) {
            return false;
        }
    }
    if (!fieldIs(o, QString(), "steps", QJsonValue::Array, error)) {
        return false;
    }
    // The steps go through the command line's own parser: the same rules.
    QStringList words;
    // Each step becomes the words the command line would have given, joined by "+", so parseSteps
    // applies the same rules as on the command line.
    const QJsonArray stepArray = o.value(QStringLiteral("steps")).toArray();
    for (int i = 0; i < stepArray.size(); ++i) {
        const QString where = QStringLiteral("steps[%1].").arg(i);
        if (!stepArray.at(i).isObject()) {
            *error = QStringLiteral("\"steps[%1]\" wants an object, not %2")
                         .arg(i)
                         .arg(typeName(stepArray.at(i)));
            return false;
        }
        const QJsonObject s = stepArray.at(i).toObject();
        if (!fieldIs(s, where, "command", QJsonValue::String, error) ||
            !fieldIs(s, where, "file", QJsonValue::String, error) ||
            !fieldIs(s, where, "erase_whole", QJsonValue::Bool, error) ||
            !fieldIs(s, where, "nand", QJsonValue::Bool, error)) {
            return false;
        }
        // "+" separates steps, so it goes only between two steps, never before the first.
        if (!words.isEmpty()) {
            words << QStringLiteral("+");
        }
        words << s.value(QStringLiteral("command")).toString();
        if (s.value(QStringLiteral("erase_whole")).toBool()) {
            words << QStringLiteral("--erase-whole");
        }
        if (s.value(QStringLiteral("nand")).toBool()) {
            words << QStringLiteral("--nand");
        }
        // serial_at becomes "--serial-at VALUE" and serial_format "--serial-format VALUE".
        for (const char* key : {"serial_at", "serial_format"}) {
            if (s.contains(QLatin1String(key))) {
                words << QStringLiteral("--") + QString::fromLatin1(key).replace('_', '-')
                      << s.value(QLatin1String(key)).toString();
            }
        }
        // The file goes last, as a positional word, resolved against the recipe's folder rather
        // than the working folder.
        if (s.contains(QStringLiteral("file"))) {
            words << absoluteIn(folder, s.value(QStringLiteral("file")).toString());
        }
    }
    // Filled in a local copy and assigned to *recipe only at the end, so a refused recipe leaves
    // the caller's recipe as it was.
    Recipe r;
    // An empty "steps" array skips parseSteps and yields a recipe with no steps; recipeProblem
    // refuses that later.
    if (!words.isEmpty()) {
        QString stepError;
        r.steps = parseSteps(words, &stepError);
        if (!stepError.isEmpty()) {
            *error = QStringLiteral("steps: ") + stepError;
            return false;
        }
    }
    r.results = absoluteIn(folder, o.value(QStringLiteral("results")).toString());
    r.logDir = absoluteIn(folder, o.value(QStringLiteral("log_dir")).toString());
    r.watch = o.value(QStringLiteral("watch")).toString();
    r.usb = o.value(QStringLiteral("usb")).toString();
    r.loader = absoluteIn(folder, o.value(QStringLiteral("loader")).toString());
    r.db = o.value(QStringLiteral("db")).toString();
    // The checks below run in this order, so only the first problem found is reported.
    const QString dbProblem = dbOptionProblem(r.db);
    if (!dbProblem.isEmpty()) {  // as kvzazo-cli station judges its --db
        *error = QStringLiteral("\"db\": ") + dbProblem;
        return false;
    }
    r.serial.start = o.value(QStringLiteral("serial_start")).toString();
    r.serial.step = o.value(QStringLiteral("serial_step")).toString();
    r.serial.end = o.value(QStringLiteral("serial_end")).toString();
    r.serial.list = absoluteIn(folder, o.value(QStringLiteral("serial_list")).toString());
    r.serial.state = absoluteIn(folder, o.value(QStringLiteral("serial_state")).toString());
    r.serial.pool = o.value(QStringLiteral("serial_pool")).toString();
    r.serial.block = o.value(QStringLiteral("serial_block")).toString();
    // Called after steps are parsed because the serial source is judged against the steps that use
    // it.
    const QString serialProblem = serialSourceProblem(r.serial, r.steps);
    if (!serialProblem.isEmpty()) {  // as kvzazo-cli station judges its options
        *error = serialProblem;
        return false;
    }
    QString vid;
    QString pid;
    if (!r.usb.isEmpty() && !parseUsbId(r.usb, &vid, &pid)) {
        *error = QStringLiteral("\"usb\" ") + usbIdWanted();
        return false;
    }
    // Both set is refused here; parseWindowArguments clears one when the command line sets the
    // other.
    if (!r.usb.isEmpty() && !r.watch.isEmpty()) {
        *error = QStringLiteral("watch and usb exclude each other");
        return false;
    }
    *recipe = r;
    return true;
}

QString stepsToLine(const QVector<Step>& steps) {
    QStringList words;
    // stepArguments gives the steps as command-line words; each is quoted only where needed to
    // survive splitting back in stepsFromLine.
    for (const QString& word : stepArguments(steps)) {
        words << quoted(word);
    }
    return words.join(QLatin1Char(' '));
}

QVector<Step> stepsFromLine(const QString& line, QString* error) {
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    // Splitting honours the quotes that stepsToLine writes.
    const QStringList words = QProcess::splitCommand(line);
#else
    // Before Qt 5.15 the line is split on spaces only.
    const QStringList words = line.split(QLatin1Char(' '), QString::SkipEmptyParts);
#endif
    // A blank line gives no steps and leaves `error` untouched, unlike parseSteps.
    if (words.isEmpty()) {
        return {};
    }
    return parseSteps(words, error);
}

StepFile stepFile(const Step& step) {
    StepFile f;
    // A FIFO or a device is never opened: it could hold the window for ever.
    if (!commandTakesFile(step.command) || !imageFileProblem(step.file).isEmpty()) {
        // The default StepFile has `read` false, which tells the caller no figures are available.
        return f;
    }
    QFile file(step.file);
    if (!file.open(QIODevice::ReadOnly)) {
        return f;
    }
    // Two CRCs in one pass: `zlib` for display, `window` raw for the image labels.
    uint32_t zlib = kCrcInvert;
    uint32_t window = 0;  // the window's CRC: no inversions
    QByteArray chunk;
    while (!(chunk = file.read(kReadChunk)).isEmpty()) {
        const auto* data = reinterpret_cast<const uint8_t*>(chunk.constData());
        zlib = imageCrc32Update(zlib, data, size_t(chunk.size()));
        window = imageCrc32Update(window, data, size_t(chunk.size()));
    }
    f.read = true;
    // bytes is the file's size as reported, taken after the read.
    f.bytes = file.size();
    // Zero-padded to eight lowercase hex digits, e.g. 0x1a2b gives "00001a2b".
    f.crc32 = QStringLiteral("%1").arg(zlib ^ kCrcInvert, 8, 16, QLatin1Char('0'));
    const bool mcu = step.command == Command::UpdateMcu || step.command == Command::CheckMcu;
    // MCU steps and flash steps are labelled by different functions; the size is cast to int32_t
    // to suit them.
    f.windowLabel =
        mcu ? mcuImageLabel(window, int32_t(f.bytes)) : flashImageLabel(window, int32_t(f.bytes));
    return f;
}

qint64 largestFlashPart(const QString& flashIni) {
    QFile file(flashIni);
    // -1 means no table at all (empty path or unreadable), kept apart from 0, which means a table
    // with no usable part.
    if (flashIni.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    qint64 largest = 0;
    while (!file.atEnd()) {
        const QString line = flashIniLineText(file.readLine());
        // Section headers and lines without a comma are skipped; only part lines count.
        if (isFlashIniSectionLine(line) || !line.contains(QLatin1Char(','))) {
            continue;
        }
        QByteArray id;
        // The first field is reduced to hex-number characters before parsing, e.g. " 0x12 "
        // becomes "0x12".
        for (const char c : line.section(QLatin1Char(','), 0, 0).toLatin1()) {
            if (QByteArray("0123456789abcdefABCDEFxX").contains(c)) {
                id.append(c);
            }
        }
        const auto part = parseFlashIniLine(line, parseNumberField(id));
        // Lines that parseFlashIniLine rejects are skipped, not reported.
        if (part && part->size > largest) {
            largest = part->size;
        }
    }
    return largest;
}

QString recipeProblem(const QVector<Step>& steps, const QString& flashIni) {
    if (steps.isEmpty()) {
        return QStringLiteral("the recipe has no steps");
    }
    // The chips these steps could meet at all.
    QStringList refusals;
    // The largest MCU image limit among chips that accept the steps, and that chip's name, used
    // for the size check and its message.
    int32_t mcuLimit = 0;
    QString mcuLargest;
    bool any = false;
    // Every candidate is tried; a recipe is accepted when at least one chip in one boot mode can
    // run all its steps.
    for (const Candidate& c : kCandidates) {
        const QString problem = stepPlanProblem(steps, c.chipId, c.bootMode, QLatin1String(c.name));
        if (!problem.isEmpty()) {
            if (!refusals.contains(problem)) {
                refusals << problem;
            }
            continue;
        }
        any = true;
        if (mcuImageLimit(c.chipId) > mcuLimit) {
            mcuLimit = mcuImageLimit(c.chipId);
            mcuLargest = QLatin1String(c.name);
        }
    }
    // With no chip accepting, all distinct refusal reasons are joined with "; " so the operator
    // sees each.
    if (!any) {
        return QStringLiteral("no chip can run these steps: ") +
               refusals.join(QStringLiteral("; "));
    }
    // -2 not looked up, -1 no readable table, 0 no part listed, above 0 the largest part's size;
    // the table is read at most once.
    qint64 flashLimit = -2;  // not looked up yet
    for (int i = 0; i < steps.size(); ++i) {
        const Step& step = steps.at(i);
        if (needsFlashTable(step.command) && flashLimit == -2) {
            flashLimit = largestFlashPart(flashIni);
            if (flashLimit < 0) {
                // The path is named only when one was given but could not be read.
                const QString why = flashIni.isEmpty()
                                        ? QString()
                                        : QStringLiteral(" (%1 cannot be read)")
                                              .arg(QDir::toNativeSeparators(flashIni));
                // Steps are numbered from 1 in the message, e.g. the third step is "step 3".
                return QStringLiteral(
                           "step %1 (%2) looks the flash part up in Flash.ini: none in the "
                           "working folder, the per-user folder or installed%3")
                    .arg(i + 1)
                    .arg(step.name, why);
            }
            if (flashLimit == 0) {
                return QStringLiteral("%1 lists no flash part").arg(flashIni);
            }
        }
        if (!commandTakesFile(step.command)) {
            continue;
        }
        const QString problem = imageFileProblem(step.file);
        if (!problem.isEmpty()) {
            return problem;
        }
        const qint64 bytes = QFileInfo(step.file).size();
        const bool mcu = step.command == Command::UpdateMcu || step.command == Command::CheckMcu;
        // A container's CRC trailer is not written.
        const qint64 image = isRawImagePath(step.file) ? bytes : bytes - kContainerTrailerSize;
        if (mcu && image > mcuLimit) {
            return QStringLiteral(
                       "%1: %2 bytes, more than any chip of these steps takes "
                       "(the %3 takes %4)")
                .arg(step.file)
                .arg(image)
                .arg(mcuLargest)
                .arg(mcuLimit);
        }
        // Only MCU steps have a minimum size; flash images do not.
        if (mcu && image < kMcuImageMinimum) {
            return QStringLiteral("%1: %2 bytes, fewer than the %3 an MCU image has at least")
                .arg(step.file)
                .arg(image)
                .arg(kMcuImageMinimum);
        }
        // The serial field must fit within what is written: the image for MCU steps, the whole
        // file for flash steps.
        if (!step.serialAt.isEmpty()) {  // the number's field within the bytes written
            QString error;
            const SerialFormat format = parseSerialFormat(step.serialFormat, &error);
            // An unparsable format is reported with parseSerialFormat's message instead of a fit
            // check.
            const QString fit = format.isValid()
                                    ? serialFitProblem(parseSerialOffset(step.serialAt), format,
                                                       mcu ? image : bytes)
                                    : error;
            if (!fit.isEmpty()) {
                return step.file + QStringLiteral(": ") + fit;
            }
        }
        // For other flash commands the table is read only here, and a missing one is not an error;
        // the size check below then does not run.
        if (!mcu && flashLimit == -2) {
            flashLimit = largestFlashPart(flashIni);  // checked where there is a table
        }
        // Flash sizes compare the whole file, trailer included, against the largest part.
        if (!mcu && flashLimit > 0 && bytes > flashLimit) {
            return QStringLiteral(
                       "%1: %2 bytes, more than the largest flash part in %3 "
                       "(%4 bytes)")
                .arg(step.file)
                .arg(bytes)
                .arg(flashIni)
                .arg(flashLimit);
        }
    }
    // Empty means every step passed every check.
    return QString();
}

StationWindowArguments parseWindowArguments(QStringList args, QString* error) {
    StationWindowArguments a;
    QString recipePath;
    // removeAll drops --start and --version wherever they stand, even after "--"; their presence
    // alone sets the flag.
    a.start = args.removeAll(QStringLiteral("--start")) > 0;
    a.version = args.removeAll(QStringLiteral("--version")) > 0;
    // --version returns at once; nothing else on the line is judged.
    if (a.version) {
        return a;
    }
    // --recipe and --screenshot are taken out before the station parser sees the rest, since it
    // does not know them.
    if (!takeOption(&args, QStringLiteral("--recipe"), &recipePath, error) ||
        !takeOption(&args, QStringLiteral("--screenshot"), &a.screenshot, error)) {
        return a;
    }
    const StationOptions options = parseStationArguments(args, error);
    // With help asked for, any parse error is dropped so help is shown rather than the error.
    if (options.help) {
        a.help = true;
        error->clear();
        return a;
    }
    // The window starts without steps as well: the line lead types them or loads a recipe.
    if (options.steps.isEmpty() && *error == QLatin1String("no command given")) {
        error->clear();
    }
    if (!error->isEmpty()) {
        return a;
    }
    if (!recipePath.isEmpty()) {
        QFile file(recipePath);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(recipePath, file.errorString());
            return a;
        }
        // Paths inside the recipe are resolved against the recipe file's own folder; any error is
        // prefixed with the recipe's path.
        if (!recipeFromJson(file.readAll(), QFileInfo(recipePath).absolutePath(), &a.recipe,
                            error)) {
            *error = QStringLiteral("%1: %2").arg(recipePath, *error);
            return a;
        }
    }
    Recipe& r = a.recipe;
    // Options given on the command line override the recipe field by field; the steps are replaced
    // whole, not added to.
    if (!options.steps.isEmpty()) {
        r.steps = options.steps;
    }
    if (!options.results.isEmpty()) {
        r.results = options.results;
    }
    if (!options.logDir.isEmpty()) {
        r.logDir = options.logDir;
    }
    if (!options.watch.isEmpty()) {
        // Setting watch clears usb and setting usb clears watch, so the exclusion recipeFromJson
        // enforces still holds after overriding.
        r.watch = options.watch;
        r.usb.clear();
    }
    if (!options.loader.isEmpty()) {
        r.loader = options.loader;
    }
    if (!options.vid.isEmpty()) {
        r.usb = options.vid + QLatin1Char(':') + options.pid;
        r.watch.clear();
    }
    // The serial settings are replaced as one group, and only when the command line sets a serial
    // source.
    if (options.serial.active()) {
        r.serial = options.serial;
    }
    if (!options.db.isEmpty()) {
        r.db = options.db;
    }
    // These three come from the command line only; a recipe does not carry them.
    a.budgetScale = options.budgetScale;
    a.station = options.station;
    a.dbPauseScale = options.dbPauseScale;
    return a;
}
