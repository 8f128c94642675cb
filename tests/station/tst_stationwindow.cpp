// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The station window end to end against kvsim: a folder of links is the fixture, a link that
// appears a plugged board. The window is read and pressed as a screen reader does, through
// its accessible interfaces; records and chips are checked byte for byte.
#include <signal.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>
#include <functional>

#include "filesizelimit.h"
#include "messageboxwatcher.h"
#include "processes.h"
#include "refusedinputs.h"
#include "simprocess.h"
#include "station/engine/inprogress.h"
#include "station/engine/recipe.h"
#include "station/engine/stationoptions.h"
#include "station/window/slottile.h"
#include "station/window/stationwindow.h"
#include "stationrecords.h"
#include "testdata.h"

namespace {
constexpr int kBoardMs = 90000;  // one board's whole run, on a loaded machine
constexpr int kEndMs = 30000;

// The first accessible element under `root` (depth first) that `match` accepts.
QAccessibleInterface* findAccessible(QAccessibleInterface* root,
                                     const std::function<bool(QAccessibleInterface*)>& match) {
    if (!root) {
        return nullptr;
    }
    if (match(root)) {
        return root;
    }
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = findAccessible(root->child(i), match)) {
            return found;
        }
    }
    return nullptr;
}

QAccessibleInterface* named(QWidget* window, const QString& name) {
    return findAccessible(
        QAccessible::queryAccessibleInterface(window),
        [&](QAccessibleInterface* i) { return i->text(QAccessible::Name) == name; });
}

// What a screen reader reads for a slot's tile: its description (empty when there is none).
QString tileSays(QWidget* window, const QString& slot) {
    QAccessibleInterface* tile = named(window, slot);
    return tile ? tile->text(QAccessible::Description) : QString();
}

// Presses a button by its accessible name, as assistive technology does.
bool press(QWidget* window, const QString& caption) {
    QAccessibleInterface* button = named(window, caption);
    if (!button || button->role() != QAccessible::Button || !button->actionInterface() ||
        button->state().disabled) {
        return false;
    }
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// Answers the next question box with `answer`; its text goes to `text`.
void answerNextBox(QMessageBox::StandardButton answer, QString* text) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->button(answer)) {
            *text = box->text();
            timer->stop();
            timer->deleteLater();
            box->button(answer)->click();
        }
    });
    timer->start(20);
}

bool enabled(QWidget* window, const QString& caption) {
    QAccessibleInterface* i = named(window, caption);
    return i && !i->state().disabled;
}

// The longest time the event loop went without running a timer of `periodMs`.
class LoopWatch : public QObject {
public:
    explicit LoopWatch(int periodMs) {
        clock_.start();
        connect(&timer_, &QTimer::timeout, this,
                [this] { longest_ = qMax(longest_, clock_.restart()); });
        timer_.start(periodMs);
    }
    qint64 longestMs() const { return qMax(longest_, clock_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};
}  // namespace

class StationWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void shift();
    void recordNotWritten_data();
    void recordNotWritten();
    void applicationTakesPort();
    void endOfShift_data();
    void endOfShift();
    void refusedBeforeStart_data();
    void refusedBeforeStart();
    void recipeFile();
    void stopNowEndsStubbornWorkers_data();
    void stopNowEndsStubbornWorkers();
    void signalEndsShift_data();
    void signalEndsShift();
    void fileReplacedMidShift();
    void recipeFieldTypes_data();
    void recipeFieldTypes();
    void recipeRelativePaths();
    void startSaysWhatItMended();
    void serialNumbers();
    void databaseAway();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString slot(int n) const { return dir_->filePath(QStringLiteral("slots/slot%1").arg(n)); }
    bool plug(int n, const SimProcess& sim) const { return QFile::link(sim.portPath(), slot(n)); }
    StationWindowArguments arguments(const QStringList& steps) const;
};

void StationWindowTest::initTestCase() {
    QVERIFY(QFile::exists(QStringLiteral(KVZAZO_CLI_PATH)));
    QApplication::setQuitOnLastWindowClosed(false);
}

// Each case in a folder of its own, also its working folder (Flash.ini is read there).
void StationWindowTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("slots")));
    QVERIFY(QDir::setCurrent(dir_->path()));
    QVERIFY(QFile::copy(QStringLiteral(KV_FLASH_INI), dir_->filePath("Flash.ini")));
    // No per-user or installed Flash.ini of this machine's: the working folder's alone.
    qputenv("XDG_CONFIG_HOME", dir_->filePath("xdg-config").toLocal8Bit());
    qputenv("XDG_DATA_DIRS", dir_->filePath("xdg-data").toLocal8Bit());
}

// The window's command line, as a desktop shortcut gives it.
StationWindowArguments StationWindowTest::arguments(const QStringList& steps) const {
    QString error;
    const StationWindowArguments a = parseWindowArguments(
        QStringList{"--results", dir_->filePath("boards.jsonl"), "--log-dir", "logs", "--watch",
                    dir_->filePath(QStringLiteral("slots/slot*"))} +
            steps,
        &error);
    return error.isEmpty() ? a : StationWindowArguments();
}

// Start pressed, three boards plugged at different times (one silent): two PASS, one FAIL with
// its reason, the chips byte for byte, the records as kvzazo-cli station writes them; a tile
// keeps PASS until its board goes, then WAITING; Stop ends the shift.
void StationWindowTest::shift() {
    const QByteArray image = patternImage(24000, 3);
    const QByteArray spi = patternImage(20000, 9);
    QVERIFY(writeFile(dir_->filePath("fw.bin"), image));
    QVERIFY(writeFile(dir_->filePath("spi.bin"), spi));
    SimProcess kv340a;
    SimProcess silent;
    SimProcess kv340b;
    QVERIFY2(kv340a.start({"--chip", "KV340A"}), qPrintable(kv340a.errorString()));
    QVERIFY2(silent.start({"--chip", "KV340A", "--silent"}), qPrintable(silent.errorString()));
    QVERIFY2(kv340b.start({"--chip", "KV340B"}), qPrintable(kv340b.errorString()));

    const StationWindowArguments args =
        arguments({"update-mcu", "fw.bin", "+", "update-flash", "spi.bin"});
    QCOMPARE(args.recipe.steps.size(), 2);
    StationWindow window(args.recipe, QStringLiteral(KVZAZO_CLI_PATH));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy ended(&window, &StationWindow::shiftEnded);
    QVERIFY(press(&window, QStringLiteral("Start")));
    QTRY_VERIFY(window.shiftRunning());
    QVERIFY(!enabled(&window, QStringLiteral("Steps")));  // the recipe is locked
    QVERIFY(!enabled(&window, QStringLiteral("Start")));

    QVERIFY(plug(1, kv340a));
    QTRY_VERIFY_WITH_TIMEOUT(tileSays(&window, "slot1").startsWith("RUNNING"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(tileSays(&window, "slot1"), QStringLiteral("PASS"), kBoardMs);
    QVERIFY(plug(2, silent));
    QTRY_VERIFY_WITH_TIMEOUT(tileSays(&window, "slot2").startsWith("RUNNING"), 10000);
    QVERIFY(plug(3, kv340b));
    QTRY_VERIFY_WITH_TIMEOUT(tileSays(&window, "slot2").startsWith("FAIL"), kBoardMs);
    QTRY_COMPARE_WITH_TIMEOUT(tileSays(&window, "slot3"), QStringLiteral("PASS"), kBoardMs);
    QVERIFY2(tileSays(&window, "slot2").contains("no chip answered"),
             qPrintable(tileSays(&window, "slot2")));
    QCOMPARE(tileSays(&window, "slot1"), QStringLiteral("PASS"));  // kept while in its slot
    QCOMPARE(window.passed(), 2);
    QCOMPARE(window.failed(), 1);
    QVERIFY(named(&window, "Passed 2"));
    QVERIFY(named(&window, "Failed 1"));
    QVERIFY(named(&window, "Yield 66.7 %"));

    // Taken out: its result stays, marked so, until the next board comes into the slot.
    QVERIFY(QFile::remove(slot(1)));
    QTRY_COMPARE_WITH_TIMEOUT(tileSays(&window, "slot1"), QStringLiteral("PASS: removed"), 10000);

    QVERIFY(press(&window, QStringLiteral("Stop")));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kEndMs);
    QVERIFY(!window.shiftRunning());
    QVERIFY(enabled(&window, QStringLiteral("Start")));
    QVERIFY(enabled(&window, QStringLiteral("Steps")));

    // The records, as kvzazo-cli station writes them.
    const QList<QJsonObject> all = records(dir_->filePath("boards.jsonl"));
    QCOMPARE(all.size(), 3);
    const QStringList expected{"slot",    "serial",   "vid",     "pid",  "chip",
                               "chip_id", "steps",    "ok",      "code", "reason",
                               "started", "finished", "seconds", "host", "version"};
    QMap<QString, QJsonObject> bySlot;
    for (const QJsonObject& r : all) {
        for (const QString& key : expected) {
            QVERIFY2(r.contains(key), qPrintable(key));
        }
        QCOMPARE(r.value("version").toString(), QStringLiteral(KVZAZO_VERSION));
        bySlot.insert(r.value("slot").toString(), r);
    }
    const QStringList chips{"KV340A", "KV340B"};
    const QList<QJsonObject> passed{bySlot.value(slot(1)), bySlot.value(slot(3))};
    for (int i = 0; i < passed.size(); ++i) {
        const QJsonObject& r = passed.at(i);
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
        QCOMPARE(r.value("code").toInt(), 0);
        QVERIFY(r.value("reason").isNull());
        QCOMPARE(r.value("chip").toString(), chips.at(i));
        const QJsonArray steps = r.value("steps").toArray();
        QCOMPARE(steps.size(), 2);
        const QList<QByteArray> files{image, spi};
        for (int s = 0; s < steps.size(); ++s) {
            const QJsonObject step = steps.at(s).toObject();
            QVERIFY(step.value("ok").toBool());
            QCOMPARE(step.value("bytes").toInt(), files.at(s).size());
            QCOMPARE(step.value("crc32").toString(), zlibCrc32(files.at(s)));
        }
    }
    const QJsonObject failed = bySlot.value(slot(2));
    QCOMPARE(failed.value("ok").toBool(), false);
    QCOMPARE(failed.value("code").toInt(), 3);
    QVERIFY(failed.value("reason").toString().contains("no chip answered"));
    QCOMPARE(failed.value("steps").toArray().size(), 0);
    QCOMPARE(QDir(dir_->filePath("logs")).entryList(QDir::Files).size(), 3);

    for (SimProcess* sim : {&kv340a, &kv340b}) {
        QVERIFY(sim->stop());
        QCOMPARE(sim->mcuFlash().left(image.size()), image);
        QCOMPARE(sim->extFlash().left(spi.size()), spi);
    }
}

void StationWindowTest::endOfShift_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("stop") << "stop";
    QTest::newRow("stop twice") << "stop twice";
    QTest::newRow("close") << "close";
}

// Stop once: no new boards, running boards end as the Exit button ends them (an MCU update runs
// to its end and passes); Stop now, or closing the window (which asks first), ends them at once,
// recorded as stopped. The board plugged after Stop is left alone.
void StationWindowTest::endOfShift() {
    QFETCH(QString, how);
    const QByteArray image = patternImage(30000, 6);
    QVERIFY(writeFile(dir_->filePath("fw.bin"), image));
    SimProcess first;
    SimProcess late;
    QVERIFY2(first.start({"--chip", "KV340A", "--line-bps", "11520"}),
             qPrintable(first.errorString()));
    QVERIFY2(late.start({"--chip", "KV340A"}), qPrintable(late.errorString()));
    auto window = std::make_unique<StationWindow>(arguments({"update-mcu", "fw.bin"}).recipe,
                                                  QStringLiteral(KVZAZO_CLI_PATH));
    window->show();
    QSignalSpy ended(window.get(), &StationWindow::shiftEnded);
    QVERIFY(plug(1, first));
    QVERIFY(window->start());
    QTRY_VERIFY_WITH_TIMEOUT(first.frames().size() > 5, kBoardMs);
    QVERIFY(tileSays(window.get(), "slot1").startsWith("RUNNING step 1 of 1"));

    if (how == QLatin1String("close")) {
        QString asked;
        answerNextBox(QMessageBox::No, &asked);
        QVERIFY(!window->close());  // kept open: the shift goes on
        QVERIFY2(asked.contains("A shift is running with 1 board(s) in progress"),
                 qPrintable(asked));
        QVERIFY(window->shiftRunning());
        answerNextBox(QMessageBox::Yes, &asked);
        QVERIFY(window->close());
        QCOMPARE(ended.count(), 1);
    } else {
        QVERIFY(press(window.get(), QStringLiteral("Stop")));
        QTRY_VERIFY(named(window.get(), QStringLiteral("Stop now")));
        QVERIFY(plug(2, late));
        QTRY_VERIFY_WITH_TIMEOUT(tileSays(window.get(), "slot2").startsWith("WAITING"), 10000);
        QVERIFY(tileSays(window.get(), "slot1").startsWith("RUNNING"));
        if (how == QLatin1String("stop twice")) {
            QVERIFY(press(window.get(), QStringLiteral("Stop now")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kBoardMs);
    }
    // Stop once: the update ran to its end and passed; else it was stopped.
    const bool ranToEnd = how == QLatin1String("stop");
    if (how != QLatin1String("close")) {
        QCOMPARE(tileSays(window.get(), "slot1"),
                 ranToEnd ? QStringLiteral("PASS") : QStringLiteral("FAIL: stopped"));
    }
    QVERIFY(!window->shiftRunning());
    const QList<QJsonObject> all = records(dir_->filePath("boards.jsonl"));
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().value("code").toInt(), ranToEnd ? 0 : 130);
    QCOMPARE(all.first().value("reason").toString(),
             ranToEnd ? QString() : QStringLiteral("stopped"));
    window.reset();
    QVERIFY(late.stop());
    QCOMPARE(late.state().value("frames"), QStringLiteral("0"));
    QVERIFY(first.stop());
    if (how == QLatin1String("stop")) {
        QCOMPARE(first.mcuFlash().left(image.size()), image);  // ended as Exit ends it
    }
}

void StationWindowTest::refusedBeforeStart_data() {
    refusedInputRows();
    QTest::newRow("serial past end")
        << QStringList{"--serial-start", "1", "update-mcu", "fw.bin", "--serial-at", "98"}
        << StepFileKind::Bytes << patternImage(100, 1)
        << "fw.bin: --serial-at 0x62: a u32le field (4 bytes) reaches past the end of the "
           "100-byte image"
        << QByteArray();
    QTest::newRow("dev full") << QStringList{"--results", "/dev/full", "update-mcu", "fw.bin"}
                              << StepFileKind::Bytes << patternImage(100, 1)
                              << "records cannot be kept: /dev/full is not a regular file"
                              << QByteArray();
}

// A recipe that cannot work is refused when Start is pressed, with the reason in a box;
// nothing reaches the board and no record is written.
void StationWindowTest::refusedBeforeStart() {
    QFETCH(QStringList, steps);
    QFETCH(StepFileKind, kind);
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    QFETCH(QByteArray, flashIni);
    QVERIFY(makeRefusedInput(QDir(dir_->path()), kind, file, flashIni));
    SimProcess board;
    QVERIFY2(board.start({"--chip", "KV340A"}), qPrintable(board.errorString()));
    QVERIFY(plug(1, board));
    const StationWindowArguments args = arguments(steps);
    QVERIFY(!args.recipe.steps.isEmpty());
    StationWindow window(args.recipe, QStringLiteral(KVZAZO_CLI_PATH));
    window.show();
    MessageBoxWatcher boxes;
    QVERIFY(press(&window, QStringLiteral("Start")));
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Recipe refused"));
    QVERIFY2(boxes.boxes.first().text.startsWith(reason), qPrintable(boxes.boxes.first().text));
    QVERIFY(boxes.boxes.first().critical);
    QVERIFY(findAccessible(
        QAccessible::queryAccessibleInterface(&window), [&](QAccessibleInterface* i) {
            return i->text(QAccessible::Name).startsWith(QStringLiteral("Cannot start: ") + reason);
        }));  // the reason stays on the window
    QVERIFY(!window.shiftRunning());
    QVERIFY(enabled(&window, QStringLiteral("Start")));
    QVERIFY(!QFile::exists(dir_->filePath("boards.jsonl")));
    QVERIFY(window.findChildren<SlotTile*>().isEmpty());
    QVERIFY(board.stop());
    QCOMPARE(board.state().value("frames"), QStringLiteral("0"));
}

// Saved and loaded again: the same recipe, its paths relative to the recipe's folder; a file
// that is not a recipe is refused with why.
void StationWindowTest::recipeFile() {
    QVERIFY(writeFile(dir_->filePath("fw.bin"), patternImage(1000, 1)));
    QVERIFY(writeFile(dir_->filePath("spi.bin"), patternImage(1000, 2)));
    QString error;
    Recipe r;
    r.steps = parseSteps(
        {"flash-mode", "--nand", "+", "update-flash", "--erase-whole", dir_->filePath("spi.bin"),
         "+", "check-flash", dir_->filePath("spi.bin"), "+", "run"},
        &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    r.results = dir_->filePath("out/boards.jsonl");
    r.logDir = dir_->filePath("logs");
    r.usb = QStringLiteral("1fc9:0083");
    r.loader = dir_->filePath("loaders/nand.bin");
    r.serial.start = QStringLiteral("02:00:00:00:00:01");
    r.serial.end = QStringLiteral("02:00:00:00:0F:FF");
    r.serial.state = dir_->filePath("line1.serial");
    r.db = QStringLiteral("host=db1 dbname=line user=station4");
    r.steps[1].serialAt = QStringLiteral("0x100");
    r.steps[1].serialFormat = QStringLiteral("mac48");
    StationWindow window(r, QStringLiteral(KVZAZO_CLI_PATH));
    const QString path = dir_->filePath("line1.json");
    QVERIFY2(window.saveRecipe(path, &error), qPrintable(error));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(saved.readAll()).object();
    QCOMPARE(o.value("format").toString(), QStringLiteral("kvzazo-station-recipe"));
    QCOMPARE(o.value("steps").toArray().at(1).toObject().value("file").toString(),
             QStringLiteral("spi.bin"));
    QCOMPARE(o.value("results").toString(), QStringLiteral("out/boards.jsonl"));
    QCOMPARE(o.value("db").toString(), r.db);

    // From another folder: the files still found beside the recipe.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    StationWindow other(Recipe(), QStringLiteral(KVZAZO_CLI_PATH));
    QVERIFY2(other.loadRecipe(path, &error), qPrintable(error));
    const Recipe back = other.recipe();
    QCOMPARE(stepsToLine(back.steps), stepsToLine(r.steps));
    QCOMPARE(back.results, r.results);
    QCOMPARE(back.logDir, r.logDir);
    QCOMPARE(back.usb, r.usb);
    QCOMPARE(back.loader, r.loader);
    QCOMPARE(back.serial.start, r.serial.start);
    QCOMPARE(back.serial.end, r.serial.end);
    QCOMPARE(back.serial.state, r.serial.state);
    QCOMPARE(back.db, r.db);
    QCOMPARE(back.steps.at(1).serialAt, QStringLiteral("0x100"));
    QCOMPARE(back.steps.at(1).serialFormat, QStringLiteral("mac48"));
    QVERIFY(QDir::setCurrent(dir_->path()));

    QVERIFY(writeFile(dir_->filePath("bad.json"), "{\"steps\": []}"));
    QVERIFY(!other.loadRecipe(dir_->filePath("bad.json"), &error));
    QVERIFY2(error.contains("not a station recipe"), qPrintable(error));
    QVERIFY(writeFile(dir_->filePath("bad.json"),
                      "{\"format\": \"kvzazo-station-recipe\", \"version\": 1, \"steps\": "
                      "[{\"command\": \"update-mcu\"}]}"));
    QVERIFY(!other.loadRecipe(dir_->filePath("bad.json"), &error));
    QVERIFY2(error.contains("update-mcu needs a FILE"), qPrintable(error));
    // Judged as kvzazo-cli station judges its options: a value too wide for its format.
    QVERIFY(writeFile(dir_->filePath("bad.json"),
                      "{\"format\": \"kvzazo-station-recipe\", \"version\": 1, \"steps\": "
                      "[{\"command\": \"update-mcu\", \"file\": \"fw.bin\", \"serial_at\": "
                      "\"0\", \"serial_format\": \"u16le\"}], \"serial_start\": \"65536\"}"));
    QVERIFY(!other.loadRecipe(dir_->filePath("bad.json"), &error));
    QVERIFY2(error.contains("65536 is too wide for u16le"), qPrintable(error));
    // A recipe of an older window, without a database: loaded as before, none set.
    QVERIFY(writeFile(dir_->filePath("old.json"),
                      "{\"format\": \"kvzazo-station-recipe\", \"version\": 1, \"steps\": "
                      "[{\"command\": \"run\"}], \"results\": \"b.jsonl\"}"));
    QVERIFY2(other.loadRecipe(dir_->filePath("old.json"), &error), qPrintable(error));
    QVERIFY(other.recipe().db.isEmpty());
    QVERIFY(!QJsonDocument::fromJson(recipeToJson(other.recipe(), dir_->path()))
                 .object()
                 .contains("db"));
}

// A shift with serial numbers: each tile shows its board's number, the counters the next
// number and how many are left; each board holds its own number.
void StationWindowTest::serialNumbers() {
    const QByteArray image = patternImage(8000, 4);
    QVERIFY(writeFile(dir_->filePath("fw.bin"), image));
    SimProcess first;
    SimProcess second;
    QVERIFY2(first.start({"--chip", "KV340A"}), qPrintable(first.errorString()));
    QVERIFY2(second.start({"--chip", "KV340A"}), qPrintable(second.errorString()));
    const StationWindowArguments args =
        arguments({"--serial-start", "000041", "--serial-end", "000043", "update-mcu", "fw.bin",
                   "--serial-at", "16", "--serial-format", "ascii:6"});
    QCOMPARE(args.recipe.serial.start, QStringLiteral("000041"));
    StationWindow window(args.recipe, QStringLiteral(KVZAZO_CLI_PATH));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(press(&window, QStringLiteral("Start")));
    QTRY_VERIFY(window.shiftRunning());
    QTRY_VERIFY(named(&window, "Serial: next 000041, 3 left"));
    QVERIFY(plug(1, first));
    QTRY_COMPARE_WITH_TIMEOUT(tileSays(&window, "slot1"), QStringLiteral("PASS"), kBoardMs);
    QVERIFY(plug(2, second));
    QTRY_COMPARE_WITH_TIMEOUT(tileSays(&window, "slot2"), QStringLiteral("PASS"), kBoardMs);
    QTRY_VERIFY(named(&window, "Serial: next 000043, 1 left"));
    const auto showing = [&window](const QString& text) {
        return findAccessible(QAccessible::queryAccessibleInterface(&window),
                              [&](QAccessibleInterface* i) {
                                  return i->text(QAccessible::Name).contains(text);
                              }) != nullptr;
    };
    QVERIFY(showing(QStringLiteral("No. 000041")));
    QVERIFY(showing(QStringLiteral("No. 000042")));
    QVERIFY(press(&window, QStringLiteral("Stop")));
    QTRY_VERIFY_WITH_TIMEOUT(!window.shiftRunning(), kEndMs);
    QVERIFY(first.stop());
    QVERIFY(second.stop());
    QCOMPARE(first.mcuFlash().mid(16, 6), QByteArray("000041"));
    QCOMPARE(second.mcuFlash().mid(16, 6), QByteArray("000042"));
    const QList<QJsonObject> all = records(dir_->filePath("boards.jsonl"));
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0).value("serial_number").toString(), QStringLiteral("000041"));
}

// The step's file replaced on disk during the shift: both boards get the bytes read at Start,
// the records name them, and the window says so once.
void StationWindowTest::fileReplacedMidShift() {
    const QByteArray image = patternImage(26000, 5);
    const QString path = dir_->filePath("fw.bin");
    QVERIFY(writeFile(path, image));
    SimProcess first;
    SimProcess second;
    QVERIFY2(first.start({"--chip", "KV340A"}), qPrintable(first.errorString()));
    QVERIFY2(second.start({"--chip", "KV340B"}), qPrintable(second.errorString()));
    StationWindow window(arguments({"update-mcu", "fw.bin"}).recipe,
                         QStringLiteral(KVZAZO_CLI_PATH));
    window.show();
    QSignalSpy ended(&window, &StationWindow::shiftEnded);
    QVERIFY(window.start());
    QVERIFY(plug(1, first));
    QTRY_COMPARE_WITH_TIMEOUT(tileSays(&window, "slot1"), QStringLiteral("PASS"), kBoardMs);
    QVERIFY(writeFile(path + QStringLiteral(".new"), patternImage(18000, 13)));
    QVERIFY(QFile::remove(path) && QFile::rename(path + QStringLiteral(".new"), path));
    const auto told = [&] {
        int count = 0;
        findAccessible(QAccessible::queryAccessibleInterface(&window),
                       [&](QAccessibleInterface* i) {
                           count += i->text(QAccessible::Name)
                                        .count(QStringLiteral("changed on disk since the "
                                                              "station started"));
                           return false;
                       });
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(told(), 1, 10000);
    QVERIFY(writeFile(path, patternImage(22000, 14)));  // again, while the next board runs
    QVERIFY(plug(2, second));
    QTRY_COMPARE_WITH_TIMEOUT(tileSays(&window, "slot2"), QStringLiteral("PASS"), kBoardMs);
    QCOMPARE(told(), 1);
    QVERIFY(press(&window, QStringLiteral("Stop")));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kEndMs);

    const QList<QJsonObject> all = records(dir_->filePath("boards.jsonl"));
    QCOMPARE(all.size(), 2);
    for (const QJsonObject& r : all) {
        const QJsonObject step = r.value("steps").toArray().at(0).toObject();
        QCOMPARE(step.value("bytes").toInt(), image.size());
        QCOMPARE(step.value("crc32").toString(), zlibCrc32(image));
    }
    for (SimProcess* sim : {&first, &second}) {
        QVERIFY(sim->stop());
        QCOMPARE(sim->mcuFlash().left(image.size()), image);
    }
}

void StationWindowTest::recipeFieldTypes_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    const auto recipe = [](const QByteArray& fields) {
        return "{\"format\": \"kvzazo-station-recipe\", \"version\": 1, " + fields + "}";
    };
    const QByteArray mcu = "{\"command\": \"update-mcu\", \"file\": \"fw.bin\"}";
    QTest::newRow("nand string")
        << recipe("\"steps\": [{\"command\": \"flash-mode\", \"nand\": \"true\"}]")
        << "\"steps[0].nand\" wants a boolean (true or false), not a string";
    QTest::newRow("erase number")
        << recipe("\"steps\": [" + mcu +
                  ", {\"command\": \"update-flash\", \"file\": \"spi.bin\", \"erase_whole\": 1}]")
        << "\"steps[1].erase_whole\" wants a boolean (true or false), not a number";
    QTest::newRow("file number") << recipe(
                                        "\"steps\": [{\"command\": \"update-mcu\", \"file\": 7}]")
                                 << "\"steps[0].file\" wants a string, not a number";
    QTest::newRow("command null") << recipe("\"steps\": [{\"command\": null}]")
                                  << "\"steps[0].command\" wants a string, not null";
    QTest::newRow("step string") << recipe("\"steps\": [\"run\"]")
                                 << "\"steps[0]\" wants an object, not a string";
    QTest::newRow("steps object") << recipe("\"steps\": {}")
                                  << "\"steps\" wants an array, not an object";
    QTest::newRow("results bool") << recipe("\"steps\": [" + mcu + "], \"results\": true")
                                  << "\"results\" wants a string, not a boolean";
    QTest::newRow("usb number") << recipe("\"steps\": [" + mcu + "], \"usb\": 1234")
                                << "\"usb\" wants a string, not a number";
    QTest::newRow("usb short") << recipe("\"steps\": [" + mcu + "], \"usb\": \"1fc9:83\"")
                               << "\"usb\" wants VVVV:PPPP in hex, such as 1fc9:0083";
    QTest::newRow("db number") << recipe("\"steps\": [" + mcu + "], \"db\": 5432")
                               << "\"db\" wants a string, not a number";
    // As kvzazo-cli station refuses its --db: the same words.
    const QString withPassword = QStringLiteral("host=db1 dbname=line password=secret");
    QTest::newRow("db password") << recipe("\"steps\": [" + mcu + "], \"db\": \"" +
                                           withPassword.toUtf8() + "\"")
                                 << QStringLiteral("\"db\": ") + dbOptionProblem(withPassword);
    QTest::newRow("version string")
        << QByteArray("{\"format\": \"kvzazo-station-recipe\", \"version\": \"1\", \"steps\": []}")
        << "\"version\" wants a number, not a string";
}

// A field of the wrong type is refused, naming the field and the type it wants.
void StationWindowTest::recipeFieldTypes() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    Recipe r;
    QString got;
    QVERIFY(!recipeFromJson(text, dir_->path(), &r, &got));
    QCOMPARE(got, error);
}

// Paths typed relative to the working folder are saved relative to the recipe's folder and
// found again from any other working folder.
void StationWindowTest::recipeRelativePaths() {
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("work/images")));
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("recipes")));
    QVERIFY(writeFile(dir_->filePath("work/images/fw.bin"), patternImage(1000, 3)));
    QVERIFY(QDir::setCurrent(dir_->filePath("work")));
    QString error;
    Recipe typed;
    typed.steps = stepsFromLine(QStringLiteral("update-mcu images/fw.bin + run"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    typed.results = QStringLiteral("out/boards.jsonl");
    typed.logDir = QStringLiteral("logs");
    typed.loader = QStringLiteral("images/loader.bin");
    StationWindow window(typed, QStringLiteral(KVZAZO_CLI_PATH));
    const QString path = dir_->filePath("recipes/line.json");
    QVERIFY2(window.saveRecipe(path, &error), qPrintable(error));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(saved.readAll()).object();
    QCOMPARE(o.value("steps").toArray().at(0).toObject().value("file").toString(),
             QStringLiteral("../work/images/fw.bin"));
    QCOMPARE(o.value("results").toString(), QStringLiteral("../work/out/boards.jsonl"));

    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    StationWindow other(Recipe(), QStringLiteral(KVZAZO_CLI_PATH));
    QVERIFY2(other.loadRecipe(path, &error), qPrintable(error));
    const Recipe back = other.recipe();
    QCOMPARE(back.steps.size(), 2);
    QCOMPARE(back.steps.at(0).file, dir_->filePath("work/images/fw.bin"));
    QCOMPARE(back.results, dir_->filePath("work/out/boards.jsonl"));
    QCOMPARE(back.logDir, dir_->filePath("work/logs"));
    QCOMPARE(back.loader, dir_->filePath("work/images/loader.bin"));
    QVERIFY(QDir::setCurrent(dir_->path()));
}

// A records file cut short and a board left in progress by a killed station: Start mends the
// one and records the other as interrupted, and the shift line says both.
void StationWindowTest::startSaysWhatItMended() {
    QVERIFY(writeFile(dir_->filePath("fw.bin"), patternImage(1000, 2)));
    const QString results = dir_->filePath("boards.jsonl");
    const QByteArray first = "{\"slot\":\"/dev/ttyACM0\",\"ok\":true}\n";
    QVERIFY(writeFile(results, first + "{\"slot\":\"/dev/tty"));
    InProgress left(results);
    QString error;
    QVERIFY2(left.mark(slot(1), {{"slot", slot(1)}, {"steps", QJsonArray()}}, 0, QString(), &error),
             qPrintable(error));
    StationWindow window(arguments({"update-mcu", "fw.bin"}).recipe,
                         QStringLiteral(KVZAZO_CLI_PATH));
    window.show();
    QVERIFY(press(&window, QStringLiteral("Start")));
    QTRY_VERIFY(window.shiftRunning());
    const auto says = [&](const QString& words) {
        return findAccessible(QAccessible::queryAccessibleInterface(&window),
                              [&](QAccessibleInterface* i) {
                                  return i->text(QAccessible::Name).contains(words);
                              }) != nullptr;
    };
    QVERIFY(says(QStringLiteral("last line was cut short and is dropped")));
    QVERIFY(says(QStringLiteral("recorded as interrupted: ") + slot(1)));
    const QList<QJsonObject> all = records(results);
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(1).value("slot").toString(), slot(1));
    QCOMPARE(all.at(1).value("reason").toString(),
             QStringLiteral("interrupted: the station stopped before the first step"));
    QVERIFY(press(&window, QStringLiteral("Stop")));
    QTRY_VERIFY_WITH_TIMEOUT(!window.shiftRunning(), kEndMs);
}

void StationWindowTest::stopNowEndsStubbornWorkers_data() {
    // The worker; READY: a file it makes once its traps are set, MARK: one it may write.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("killed");
    // Ctrl-C is let by; SIGTERM ends it, as it ends kvzazo-cli.
    QTest::newRow("ends on SIGTERM")
        << QByteArray(
               "trap '' INT\ntrap 'kill $child; echo term > MARK; exit 143' TERM\n"
               "sleep 600 &\nchild=$!\ntouch READY\nwait\n")
        << false;
    // Neither ends it: only SIGKILL does.
    QTest::newRow("ignores SIGTERM")
        << QByteArray("trap '' INT TERM\ntouch READY\nexec sleep 600\n") << true;
}

// Stop now asks each worker to end (SIGTERM) and kills one still there after a short grace;
// each is recorded as stopped, and the window goes on meanwhile.
void StationWindowTest::stopNowEndsStubbornWorkers() {
    QFETCH(QByteArray, script);
    QFETCH(bool, killed);
    QVERIFY(writeFile(dir_->filePath("fw.bin"), patternImage(1000, 1)));
    const QString mark = dir_->filePath("got-sigterm");
    const QString ready = dir_->filePath("ready");
    const QString worker = dir_->filePath("worker.sh");
    script.replace("MARK", mark.toUtf8()).replace("READY", ready.toUtf8());
    QVERIFY(writeFile(worker, "#!/bin/sh\n" + script));
    QVERIFY(QFile::setPermissions(worker, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::link(dir_->filePath("fw.bin"), slot(1)));  // any file is a port to it
    StationWindow window(arguments({"update-mcu", "fw.bin"}).recipe, worker);
    window.show();
    QSignalSpy ended(&window, &StationWindow::shiftEnded);
    QVERIFY(window.start());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 10000);
    QVERIFY(press(&window, QStringLiteral("Stop")));
    QTRY_VERIFY(named(&window, QStringLiteral("Stop now")));
    QVERIFY(window.shiftRunning());  // Ctrl-C went by
    LoopWatch loop(20);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(press(&window, QStringLiteral("Stop now")));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kEndMs);
    QVERIFY2(loop.longestMs() < 1000, qPrintable(QString::number(loop.longestMs())));
    QCOMPARE(QFile::exists(mark), !killed);
    if (killed) {
        QVERIFY(clock.elapsed() >= 1500);  // the grace went first
    }

    const QList<QJsonObject> all = records(dir_->filePath("boards.jsonl"));
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().value("code").toInt(), 130);
    QCOMPARE(all.first().value("reason").toString(), QStringLiteral("stopped"));
    const QStringList logs = QDir(dir_->filePath("logs")).entryList(QDir::Files);
    QCOMPARE(logs.size(), 1);
    QFile log(QDir(dir_->filePath("logs")).filePath(logs.first()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().contains("SIGTERM: worker killed"), killed);
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(slot(1).toUtf8()).isEmpty(), 10000);
}

void StationWindowTest::signalEndsShift_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// kvzazo-station ended by the session (SIGTERM) or its terminal (SIGHUP) ends the shift as Stop
// now does: the running board recorded as stopped, its worker ended; then it exits with 0.
void StationWindowTest::signalEndsShift() {
    QFETCH(int, signal);
    QVERIFY(writeFile(dir_->filePath("fw.bin"), patternImage(30000, 6)));
    SimProcess board;
    QVERIFY2(board.start({"--chip", "KV340A", "--line-bps", "11520"}),
             qPrintable(board.errorString()));
    QVERIFY(plug(1, board));
    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    station.setProcessEnvironment(env);
    station.setWorkingDirectory(dir_->path());
    station.start(
        QStringLiteral(KVZAZO_STATION_PATH),
        {"--start", "--results", dir_->filePath("boards.jsonl"), "--log-dir", "logs", "--watch",
         dir_->filePath(QStringLiteral("slots/slot*")), "update-mcu", "fw.bin"});
    QVERIFY(station.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(board.frames().size() > 5, kBoardMs);
    ::kill(pid_t(station.processId()), signal);
    QVERIFY(station.waitForFinished(kEndMs));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 0);

    const QList<QJsonObject> all = records(dir_->filePath("boards.jsonl"));
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().value("code").toInt(), 130);
    QCOMPARE(all.first().value("reason").toString(), QStringLiteral("stopped"));
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(slot(1).toUtf8()).isEmpty(), 10000);
    QVERIFY(board.stop());
}

void StationWindowTest::recordNotWritten_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("write fails") << "write fails";
    QTest::newRow("file removed") << "file removed";
}

// A record that does not reach the disk: the tile says NOT RECORDED with why, in the failure
// colour, never PASS; the shift takes no more boards and says why.
void StationWindowTest::recordNotWritten() {
    QFETCH(QString, how);
    QVERIFY(writeFile(dir_->filePath("fw.bin"), patternImage(12000, 4)));
    // Above the step file, which the station copies at its start; the records file is past it.
    constexpr rlim_t kLimitBytes = 65536;
    QVERIFY(writeFile(
        dir_->filePath("boards.jsonl"),
        "{\"slot\":\"earlier\",\"pad\":\"" + QByteArray(int(kLimitBytes), 'x') + "\"}\n"));
    SimProcess board;
    SimProcess late;
    QVERIFY2(board.start({"--chip", "KV340A", "--line-bps", "11520"}),
             qPrintable(board.errorString()));
    QVERIFY2(late.start({"--chip", "KV340A"}), qPrintable(late.errorString()));
    // Started before the limit: kvsim's own dumps are not held to it.
    std::unique_ptr<FileSizeLimit> limit;
    if (how == QLatin1String("write fails")) {
        limit = std::make_unique<FileSizeLimit>(kLimitBytes);  // the records file is past it
    }
    StationWindow window(arguments({"update-mcu", "fw.bin"}).recipe,
                         QStringLiteral(KVZAZO_CLI_PATH));
    window.show();
    QSignalSpy ended(&window, &StationWindow::shiftEnded);
    QVERIFY(plug(1, board));
    QVERIFY(window.start());
    if (how == QLatin1String("file removed")) {
        QTRY_VERIFY_WITH_TIMEOUT(board.frames().size() > 5, kBoardMs);
        QVERIFY(QFile::remove(dir_->filePath("boards.jsonl")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(tileSays(&window, "slot1").startsWith("NOT RECORDED: "), kBoardMs);
    const QString says = tileSays(&window, "slot1");
    QVERIFY2(says.contains(how == QLatin1String("write fails") ? "File too large"
                                                               : "was removed or replaced"),
             qPrintable(says));
    QCOMPARE(window.tile(slot(1))->state(), SlotTile::State::Fail);  // the failure colour
    QCOMPARE(window.passed(), 0);
    QCOMPARE(window.failed(), 1);
    QVERIFY(named(&window, "Passed 0"));
    // No board ran, so the shift is over; the reason stays on the window.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kEndMs);
    limit.reset();
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](const QLabel* l) {
        return l->text().contains("Stopped: taking no more boards: the record of");
    }));
    QVERIFY(plug(2, late));
    QVERIFY(late.stop());
    QCOMPARE(late.state().value("frames"), QStringLiteral("0"));
    QCOMPARE(tileSays(&window, "slot1"), says);
    QVERIFY(board.stop());
}

// `run` starts the application and a real chip's USB port goes with it: the tile keeps PASS,
// marked removed, until the next board comes into the slot.
void StationWindowTest::applicationTakesPort() {
    const QByteArray image = patternImage(12000, 7);
    QVERIFY(writeFile(dir_->filePath("fw.bin"), image));
    SimProcess leaving;
    SimProcess next;
    QVERIFY2(leaving.start({"--chip", "KV340A", "--unplug-on-run"}),
             qPrintable(leaving.errorString()));
    QVERIFY2(next.start({"--chip", "KV340B"}), qPrintable(next.errorString()));
    StationWindow window(arguments({"update-mcu", "fw.bin", "+", "run"}).recipe,
                         QStringLiteral(KVZAZO_CLI_PATH));
    window.show();
    QVERIFY(window.start());
    QVERIFY(plug(1, leaving));
    // The go came: its port is gone.
    QTRY_VERIFY2_WITH_TIMEOUT(
        !leaving.isRunning(),
        qPrintable(tileSays(&window, "slot1") +
                   QStringLiteral(", frames %1").arg(leaving.frames().size())),
        kBoardMs);
    QVERIFY(leaving.waitForExit());
    QVERIFY(QFile::remove(slot(1)));  // its terminal's name may soon be another's
    QTRY_COMPARE_WITH_TIMEOUT(tileSays(&window, "slot1"), QStringLiteral("PASS: removed"),
                              kBoardMs);
    QCOMPARE(window.passed(), 1);
    QCOMPARE(window.failed(), 0);
    QCOMPARE(leaving.mcuFlash().left(image.size()), image);

    QVERIFY(plug(1, next));
    QTRY_VERIFY_WITH_TIMEOUT(tileSays(&window, "slot1").startsWith("RUNNING"), kBoardMs);
    QTRY_COMPARE_WITH_TIMEOUT(tileSays(&window, "slot1"), QStringLiteral("PASS"), kBoardMs);
    QCOMPARE(window.passed(), 2);
    const QList<QJsonObject> all = records(dir_->filePath("boards.jsonl"));
    QCOMPARE(all.size(), 2);
    for (const QJsonObject& r : all) {
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("reason").toString()));
    }
    window.stop();
    QVERIFY(next.stop());
}

// A database that does not answer at Start: the shift starts, the window says the database is
// away, boards pass, and at the shift's end it says how many records wait for the next start.
void StationWindowTest::databaseAway() {
    const QByteArray image = patternImage(8000, 6);
    QVERIFY(writeFile(dir_->filePath("fw.bin"), image));
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("nosock")));
    SimProcess board;
    QVERIFY2(board.start({"--chip", "KV340A"}), qPrintable(board.errorString()));
    const StationWindowArguments args =
        arguments({"--station", "window-7", "--db-pause-scale", "0.05", "--db",
                   QStringLiteral("host=%1 port=5999 dbname=line user=kvline")
                       .arg(dir_->filePath(QStringLiteral("nosock"))),
                   "update-mcu", "fw.bin"});
    QVERIFY(!args.recipe.db.isEmpty());
    QCOMPARE(args.station, QStringLiteral("window-7"));
    StationWindow window(args.recipe, QStringLiteral(KVZAZO_CLI_PATH));
    window.setStationName(args.station);
    window.setDbPauseScale(args.dbPauseScale);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(press(&window, QStringLiteral("Start")));
    QTRY_VERIFY(window.shiftRunning());
    const auto showing = [&window](const QString& text) {
        return findAccessible(QAccessible::queryAccessibleInterface(&window),
                              [&](QAccessibleInterface* i) {
                                  return i->text(QAccessible::Name).contains(text);
                              }) != nullptr;
    };
    QTRY_VERIFY(showing(QStringLiteral("Database: away since")));
    QVERIFY(plug(1, board));
    QTRY_COMPARE_WITH_TIMEOUT(tileSays(&window, "slot1"), QStringLiteral("PASS"), kBoardMs);
    QTRY_VERIFY(showing(QStringLiteral("1 record waiting")));
    QVERIFY(press(&window, QStringLiteral("Stop")));
    QTRY_VERIFY_WITH_TIMEOUT(!window.shiftRunning(), kEndMs);
    QVERIFY(showing(QStringLiteral("1 record(s) wait for the database")));
    const QList<QJsonObject> all = records(dir_->filePath("boards.jsonl"));
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().value("station").toString(), QStringLiteral("window-7"));
    QVERIFY(!all.first().value("id").toString().isEmpty());
    QVERIFY(board.stop());
    QCOMPARE(board.mcuFlash().left(image.size()), image);
}

QTEST_MAIN(StationWindowTest)
#include "tst_stationwindow.moc"
