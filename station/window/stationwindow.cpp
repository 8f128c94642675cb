// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/window/stationwindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTime>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/userpaths.h"
#include "station/engine/boardsource.h"
#include "station/engine/stationengine.h"
#include "station/engine/stationoptions.h"
#include "station/window/slottile.h"

namespace {
constexpr int kTickMs = 1000;        // seconds and boards per hour move on
constexpr int kCloseWaitMs = 10000;  // the running boards' end when the window is closed
// Four tiles a row, matching the start size.
constexpr int kGridColumns = 4;
constexpr int kButtonPoints = 14;
constexpr int kCounterPoints = 16;
constexpr double kSecondsPerHour = 3600.0;
// Two rows more than the steps shown leave room for the header and frame.
constexpr int kStepRowsShown = 4;
constexpr QSize kStartSize(1180, 860);  // px: four tiles a row, two rows, the recipe above

// kColCount is last, so its value is the number of columns.
enum StepColumn { kColNumber, kColStep, kColFile, kColBytes, kColCrc, kColWindow, kColCount };

// The font is taken by value, so the widget's own font is not changed until the caller sets the
// result.
QFont sized(QFont font, int points, bool bold) {
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

}  // namespace

// The panels must be built before setRecipe, which writes into their edits and the recipe note.
StationWindow::StationWindow(const Recipe& recipe, const QString& worker, double budgetScale,
                             QWidget* parent)
    : QWidget(parent), worker_(worker), budgetScale_(budgetScale) {
    setWindowTitle(QStringLiteral("KV Zazo Station"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildRecipePanel());
    layout->addWidget(buildShiftBar());

    // gridHost_ parents every tile; tileFor adds them to grid_, and the scroll area lets more than
    // two rows scroll.
    gridHost_ = new QWidget;
    grid_ = new QGridLayout(gridHost_);
    grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea;
    scroll->setWidget(gridHost_);
    scroll->setWidgetResizable(true);
    scroll->setAccessibleName(QStringLiteral("Slots"));
    layout->addWidget(scroll, 1);

    // The tick is only started when a shift starts and stopped when it ends.
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, &StationWindow::tick);
    setRecipe(recipe);
    // With no shift yet the counters read zero and "Yield - %".
    showCounters();
    resize(kStartSize);
}

// Only the board source is stopped explicitly; an engine still held is released with the members.
StationWindow::~StationWindow() {
    if (source_) {
        source_->stop();
    }
}

QWidget* StationWindow::buildRecipePanel() {
    auto* box = new QGroupBox(QStringLiteral("Recipe"));
    auto* grid = new QGridLayout(box);
    int row = 0;
    stepsEdit_ = new QLineEdit;
    stepsEdit_->setPlaceholderText(QStringLiteral("update-mcu fw.KV340B + run"));
    stepsEdit_->setAccessibleName(QStringLiteral("Steps"));
    // Editing the steps refreshes the step list and the note through showEdited.
    connect(stepsEdit_, &QLineEdit::editingFinished, this, &StationWindow::showEdited);
    grid->addWidget(new QLabel(QStringLiteral("Steps:")), row, 0);
    grid->addWidget(stepsEdit_, row++, 1, 1, 3);

    stepList_ = new QTreeWidget;
    stepList_->setColumnCount(kColCount);
    stepList_->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Step"), QStringLiteral("File"),
                                QStringLiteral("Bytes"), QStringLiteral("CRC-32"),
                                QStringLiteral("As the window reads it")});
    stepList_->setRootIsDecorated(false);
    stepList_->setAccessibleName(QStringLiteral("Recipe steps"));
    // The list is capped at about four rows of the current font, so a long recipe scrolls instead
    // of pushing the tiles down.
    stepList_->setMaximumHeight(stepList_->fontMetrics().height() * (kStepRowsShown + 2));
    grid->addWidget(stepList_, row++, 0, 1, 4);

    // Captures grid and row by reference: each call fills one row and moves row on; with a button
    // the edit spans two columns and the button takes column 3.
    const auto line = [&](const QString& caption, QLineEdit* edit, QPushButton* button) {
        edit->setAccessibleName(caption);
        grid->addWidget(new QLabel(caption + QLatin1Char(':')), row, 0);
        grid->addWidget(edit, row, 1, 1, button ? 2 : 3);
        if (button) {
            grid->addWidget(button, row, 3);
        }
        ++row;
    };
    watchEdit_ = new QLineEdit;
    watchEdit_->setPlaceholderText(QStringLiteral(
        "empty: every USB serial port udev reports; or /dev/serial/by-path/*usb-0:1.*"));
    line(QStringLiteral("Ports"), watchEdit_, nullptr);
    usbEdit_ = new QLineEdit;
    usbEdit_->setPlaceholderText(QStringLiteral("VVVV:PPPP, with udev only"));
    line(QStringLiteral("USB ID"), usbEdit_, nullptr);
    resultsEdit_ = new QLineEdit;
    auto* openResults = new QPushButton(QStringLiteral("Open results folder"));
    connect(openResults, &QPushButton::clicked, this,
            [this] { openFolder(resultsEdit_->text(), false); });
    line(QStringLiteral("Results file"), resultsEdit_, openResults);
    logEdit_ = new QLineEdit;
    auto* openLogs = new QPushButton(QStringLiteral("Open log folder"));
    // True: the log entry is itself the folder to open.
    connect(openLogs, &QPushButton::clicked, this, [this] { openFolder(logEdit_->text(), true); });
    line(QStringLiteral("Log folder"), logEdit_, openLogs);
    loaderEdit_ = new QLineEdit;
    loaderEdit_->setPlaceholderText(
        QStringLiteral("flash-mode's loader file; empty: looked up as flash-mode does"));
    line(QStringLiteral("Loader file"), loaderEdit_, nullptr);
    serialEdit_ = new QLineEdit;
    // The serial line also refreshes the note, since showSteps judges it too.
    connect(serialEdit_, &QLineEdit::editingFinished, this, &StationWindow::showEdited);
    serialEdit_->setPlaceholderText(QStringLiteral(
        "for a step with --serial-at: --serial-start 1000 --serial-end 1999, --serial-list "
        "numbers.txt, or --serial-pool line3 (with the database)"));
    line(QStringLiteral("Serial numbers"), serialEdit_, nullptr);
    dbEdit_ = new QLineEdit;
    dbEdit_->setPlaceholderText(QStringLiteral(
        "the line's database, such as host=db1 dbname=line user=station4 (password in "
        "~/.pgpass); empty: the results file alone"));
    line(QStringLiteral("Database"), dbEdit_, nullptr);

    recipeNote_ = new QLabel;
    recipeNote_->setWordWrap(true);
    // The note shares the last row with the Load and Save buttons.
    grid->addWidget(recipeNote_, row, 0, 1, 2);
    loadButton_ = new QPushButton(QStringLiteral("Load recipe..."));
    saveButton_ = new QPushButton(QStringLiteral("Save recipe..."));
    connect(loadButton_, &QPushButton::clicked, this, [this] { chooseRecipe(false); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { chooseRecipe(true); });
    grid->addWidget(loadButton_, row, 2);
    grid->addWidget(saveButton_, row, 3);
    // Only column 1, the edits, grows with the window.
    grid->setColumnStretch(1, 1);
    return box;
}

QWidget* StationWindow::buildShiftBar() {
    auto* bar = new QWidget;
    auto* layout = new QHBoxLayout(bar);
    startButton_ = new QPushButton(QStringLiteral("Start"));
    stopButton_ = new QPushButton(QStringLiteral("Stop"));
    for (QPushButton* b : {startButton_, stopButton_}) {
        b->setFont(sized(b->font(), kButtonPoints, true));
        // Both buttons are made half again as tall as their natural height for a larger target.
        b->setMinimumHeight(b->sizeHint().height() * 3 / 2);
        layout->addWidget(b);
    }
    // Stop is only enabled while a shift runs; lockRecipe swaps the two buttons.
    stopButton_->setEnabled(false);
    connect(startButton_, &QPushButton::clicked, this, &StationWindow::start);
    connect(stopButton_, &QPushButton::clicked, this, &StationWindow::stop);
    shiftNote_ = new QLabel(QStringLiteral("No shift running."));
    shiftNote_->setWordWrap(true);
    layout->addWidget(shiftNote_, 1);
    passedLabel_ = new QLabel;
    failedLabel_ = new QLabel;
    yieldLabel_ = new QLabel;
    rateLabel_ = new QLabel;
    serialLabel_ = new QLabel;
    for (QLabel* l : {passedLabel_, failedLabel_, yieldLabel_, rateLabel_, serialLabel_}) {
        l->setFont(sized(l->font(), kCounterPoints, true));
        // Two average character widths of space before each counter.
        layout->addSpacing(l->fontMetrics().averageCharWidth() * 2);
        layout->addWidget(l);
    }
    dbLabel_ = new QLabel;
    dbLabel_->setWordWrap(true);
    layout->addSpacing(dbLabel_->fontMetrics().averageCharWidth() * 2);
    layout->addWidget(dbLabel_);
    return bar;
}

// Steps come from steps_, the last steps line that parsed, not from the edit's current text.
Recipe StationWindow::recipe() const {
    Recipe r;
    r.steps = steps_;
    r.results = resultsEdit_->text().trimmed();
    r.logDir = logEdit_->text().trimmed();
    r.watch = watchEdit_->text().trimmed();
    r.usb = usbEdit_->text().trimmed();
    r.loader = loaderEdit_->text().trimmed();
    r.db = dbEdit_->text().trimmed();
    // A bad serial line is reported by showSteps and Start; here r.serial keeps whatever the
    // parser leaves.
    QString ignored;  // Start judges the line
    serialSourceFromLine(serialEdit_->text(), &r.serial, &ignored);
    return r;
}

void StationWindow::setRecipe(const Recipe& recipe) {
    steps_ = recipe.steps;
    // The edit gets the steps' own line form, so after showSteps the shown texts match the edits.
    stepsEdit_->setText(stepsToLine(steps_));
    resultsEdit_->setText(recipe.results);
    logEdit_->setText(recipe.logDir);
    watchEdit_->setText(recipe.watch);
    usbEdit_->setText(recipe.usb);
    loaderEdit_->setText(recipe.loader);
    dbEdit_->setText(recipe.db);
    serialEdit_->setText(serialSourceToLine(recipe.serial));
    showSteps();
}

bool StationWindow::loadRecipe(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    Recipe r;
    // The recipe file's folder is passed so relative paths in it are read against that folder.
    if (!recipeFromJson(file.readAll(), QFileInfo(path).absolutePath(), &r, error)) {
        *error = QStringLiteral("%1: %2").arg(path, *error);
        return false;
    }
    setRecipe(r);
    return true;
}

bool StationWindow::saveRecipe(const QString& path, QString* error) const {
    QFile file(path);
    // Paths are written relative to the folder the recipe is saved in.
    const QByteArray text = recipeToJson(recipe(), QFileInfo(path).absolutePath());
    // A short write or a failed flush counts as failure, reported with the file's error string.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
        !file.flush()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void StationWindow::chooseRecipe(bool save) {
    const QString filter = QStringLiteral("Station recipe (*.json)");
    const QString path =
        save ? QFileDialog::getSaveFileName(this, QStringLiteral("Save recipe"), QString(), filter)
             : QFileDialog::getOpenFileName(this, QStringLiteral("Load recipe"), QString(), filter);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!(save ? saveRecipe(path, &error) : loadRecipe(path, &error))) {
        QMessageBox::critical(
            this, save ? QStringLiteral("Save recipe") : QStringLiteral("Load recipe"), error);
    }
}

// The steps as typed, each file with its size and CRC-32; the reason when they cannot work.
// A field left unchanged (the focus gone to a box, say) keeps the note as it is: the reason a
// Start was refused stays in view.
void StationWindow::showEdited() {
    // Compared with the texts recorded at the last showSteps.
    if (stepsEdit_->text() != shownSteps_ || serialEdit_->text() != shownSerial_) {
        showSteps();
    }
}

void StationWindow::showSteps() {
    // Recorded so showEdited can tell an unchanged field from an edit.
    shownSteps_ = stepsEdit_->text();
    shownSerial_ = serialEdit_->text();
    QString error;
    const QVector<Step> steps = stepsFromLine(stepsEdit_->text(), &error);
    // A line that fails to parse keeps steps_ from the last good parse, so the list still shows
    // those steps while the note gives the error.
    if (error.isEmpty()) {
        steps_ = steps;
    }
    stepList_->clear();
    for (int i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_.at(i);
        QString name = step.name;
        if (step.eraseWhole) {
            name += QStringLiteral(" (erase whole)");
        }
        // Flash-mode steps are tagged with the loader kind the step will download.
        if (step.command == Command::FlashMode) {
            name += step.nand ? QStringLiteral(" (NAND)") : QStringLiteral(" (NOR)");
        }
        auto* item = new QTreeWidgetItem(stepList_);
        item->setText(kColNumber, QString::number(i + 1));
        item->setText(kColStep, name);
        // Only steps that take a file fill the file columns; the others leave them blank.
        if (commandTakesFile(step.command)) {
            const StepFile f = stepFile(step);
            item->setText(kColFile, step.file);
            item->setToolTip(kColFile, QFileInfo(step.file).absoluteFilePath());
            // An unreadable file shows "-" bytes and "cannot be read" in place of a checksum.
            item->setText(kColBytes, f.read ? QString::number(f.bytes) : QStringLiteral("-"));
            item->setText(kColCrc, f.read ? f.crc32 : QStringLiteral("cannot be read"));
            item->setText(kColWindow, f.windowLabel);
        }
    }
    for (int c = 0; c < kColCount; ++c) {
        stepList_->resizeColumnToContents(c);
    }
    // A parse error comes first, then recipeProblem, then the serial line, so the note names one
    // problem at a time.
    QString problem =
        error.isEmpty() ? recipeProblem(steps_, findFlashIni()) : QStringLiteral("steps: ") + error;
    SerialSource serial;
    QString serialError;
    if (problem.isEmpty()) {  // the serial numbers as Start judges them
        problem = serialSourceFromLine(serialEdit_->text(), &serial, &serialError)
                      ? serialSourceProblem(serial, steps_)
                      : serialError;
    }
    recipeNote_->setText(problem.isEmpty() ? QStringLiteral("Ready: %1 step(s).").arg(steps_.size())
                                           : QStringLiteral("Cannot start: ") + problem);
}

// The reason goes both to the note, where it stays, and to a dialog.
void StationWindow::refuse(const QString& why) {
    recipeNote_->setText(QStringLiteral("Cannot start: ") + why);
    QMessageBox::critical(this, QStringLiteral("Recipe refused"), why);
}

void StationWindow::lockRecipe(bool locked) {
    // The serial numbers edit and the Save button are not in this list, so they stay enabled
    // during a shift.
    for (QWidget* w :
         std::initializer_list<QWidget*>{stepsEdit_, watchEdit_, usbEdit_, resultsEdit_, logEdit_,
                                         loaderEdit_, dbEdit_, loadButton_}) {
        w->setEnabled(!locked);
    }
    startButton_->setEnabled(!locked);
    stopButton_->setEnabled(locked);
}

// Returns false when a shift already runs or the recipe is refused; the checks run in order and
// the first failing one is shown.
bool StationWindow::start() {
    if (engine_) {
        return false;
    }
    QString error;
    // The steps text is parsed again here, so an unparsable line refuses Start even when steps_
    // still holds an older good list.
    const QVector<Step> typed = stepsFromLine(stepsEdit_->text(), &error);
    if (!error.isEmpty()) {
        refuse(QStringLiteral("steps: ") + error);
        return false;
    }
    // Set before recipe(), which reads steps_.
    steps_ = typed;
    showSteps();
    const Recipe r = recipe();
    SerialSource serial;
    if (!serialSourceFromLine(serialEdit_->text(), &serial, &error)) {
        refuse(error);
        return false;
    }
    // As kvzazo-cli station judges it.
    const QString serialProblem = serialSourceProblem(serial, r.steps);
    if (!serialProblem.isEmpty()) {
        refuse(serialProblem);
        return false;
    }
    // Ports and USB ID choose the board source, so only one may be given.
    if (!r.watch.isEmpty() && !r.usb.isEmpty()) {
        refuse(QStringLiteral("Ports and USB ID exclude each other"));
        return false;
    }
    QString vid;
    QString pid;
    // vid and pid are filled only when a USB ID is given; otherwise they stay empty for
    // UdevSource.
    if (!r.usb.isEmpty() && !parseUsbId(r.usb, &vid, &pid)) {
        refuse(QStringLiteral("USB ID ") + usbIdWanted());
        return false;
    }
    const QString dbProblem = dbOptionProblem(r.db);
    if (!dbProblem.isEmpty()) {  // as kvzazo-cli station judges its --db
        refuse(QStringLiteral("Database: ") + dbProblem);
        return false;
    }
    // Records go to the database only after they are in the results file, so a database without a
    // results file is refused.
    if (!r.db.isEmpty() && r.results.isEmpty()) {
        refuse(
            QStringLiteral("Database needs a Results file: records are kept on the disk "
                           "first"));
        return false;
    }
    // The worker is checked last, just before the engine is built.
    if (!QFileInfo(worker_).isExecutable()) {
        refuse(QStringLiteral("kvzazo-cli, which programs the boards, is not at %1")
                   .arg(QDir::toNativeSeparators(worker_)));
        return false;
    }

    StationSetup setup;
    setup.steps = r.steps;
    setup.program = worker_;
    setup.resultsPath = r.results;
    setup.logDir = r.logDir;
    setup.loaderFile = r.loader;
    setup.version = QStringLiteral(KVZAZO_VERSION);
    setup.budgetScale = budgetScale_;
    setup.serial = r.serial;
    setup.db = r.db;
    setup.station = stationName_;
    setup.dbPauseScale = dbPauseScale_;
    auto engine = std::make_unique<StationEngine>(setup);
    // The steps are judged there, as kvzazo-cli station judges them.
    if (!engine->start(&error)) {
        refuse(error);
        return false;
    }
    std::unique_ptr<BoardSource> source;
    // A Ports pattern chooses WatchSource; otherwise UdevSource, with the USB ID when given.
    if (!r.watch.isEmpty()) {
        source = std::make_unique<WatchSource>(r.watch);
    } else {
        source = std::make_unique<UdevSource>(vid, pid);
    }
    StationEngine* e = engine.get();
    connect(source.get(), &BoardSource::plugged, e, &StationEngine::plug);
    connect(source.get(), &BoardSource::unplugged, e, &StationEngine::unplug);
    connect(source.get(), &BoardSource::warning, this, [this](const QString& text) {
        shiftNote_->setText(QStringLiteral("Warning: ") + text);
    });
    // The tiles show the slots as the engine has them.
    connect(e, &StationEngine::slotChanged, this,
            [this](const SlotState& state) { tileFor(state.slot)->render(state); });
    connect(e, &StationEngine::serialsChanged, this, &StationWindow::showCounters);
    connect(e, &StationEngine::dbChanged, this, &StationWindow::showDb);
    connect(e, &StationEngine::boardFinished, this, &StationWindow::finished);
    connect(e, &StationEngine::problem, this, [this](const QString& text) {
        shiftNote_->setText(QStringLiteral("Problem: ") + text);
    });
    connect(e, &StationEngine::notice, this, [this](const QString& text) {
        recipeNote_->setText(recipeNote_->text() + QLatin1Char('\n') + text);
    });
    // After a halt one press of Stop aborts at once: stops_ = 1 makes the next stop() its second
    // press.
    connect(e, &StationEngine::halted, this, [this](const QString& why) {
        shiftNote_->setText(QStringLiteral("Stopped: ") + why);
        stopButton_->setText(QStringLiteral("Stop now"));
        stops_ = 1;
    });
    // The engine says so from inside its own calls: the shift ends once they have returned.
    connect(e, &StationEngine::idle, this, &StationWindow::endShift, Qt::QueuedConnection);
    // Kept in the members before the source starts; if it cannot start both are dropped, the
    // source first, and the shift never began.
    engine_ = std::move(engine);
    source_ = std::move(source);
    if (!source_->start(&error)) {
        source_.reset();
        engine_.reset();
        refuse(error);
        return false;
    }
    // Counters reset only once the shift really starts, so a refused Start keeps the last shift's
    // totals in view.
    stops_ = 0;
    passed_ = 0;
    failed_ = 0;
    since_.start();
    tick_.start();
    stopButton_->setText(QStringLiteral("Stop"));
    lockRecipe(true);
    shiftNote_->setText(QStringLiteral("Shift running since %1: plug the boards.")
                            .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss"))) +
                        (QStringList{QString()} + engine_->notes()).join(QLatin1Char('\n')));
    showCounters();
    showDb(engine_->dbState());
    emit shiftStarted();
    return true;
}

// The first press stops taking new boards and lets the running ones finish; any later press aborts
// them.
void StationWindow::stop() {
    if (!engine_) {
        return;
    }
    if (++stops_ == 1) {
        stopButton_->setText(QStringLiteral("Stop now"));
        shiftNote_->setText(
            QStringLiteral("Taking no more boards; running boards end as the Exit button ends "
                           "them. Stop now ends them at once."));
        engine_->stopTaking();
    } else {
        shiftNote_->setText(QStringLiteral("Ending the running boards now."));
        engine_->abort();
    }
}

void StationWindow::stopNow() {
    if (engine_) {
        // Raising stops_ to at least 1 makes stop()'s increment reach 2 or more, so this always
        // aborts the running boards.
        stops_ = qMax(stops_, 1);
        stop();
    }
}

// Guarded because closeEvent and the queued idle signal can both call it; the second call returns
// at once.
void StationWindow::endShift() {
    if (!engine_) {
        return;
    }
    // Read before the source and the engine go; the source is stopped and released before the
    // uploads are finished.
    const QString halt = engine_->halt();
    source_->stop();
    source_.reset();
    // What waits for the database gets a few seconds; the rest goes at the next start.
    const bool db = engine_->dbState().used;
    const int waiting = engine_->finishUploads();
    engine_.reset();
    tick_.stop();
    lockRecipe(false);
    stopButton_->setText(QStringLiteral("Stop"));
    // With 12 passed, 1 failed, no halt and 3 records waiting this reads "Shift ended at hh:mm:ss:
    // 12 passed, 1 failed. 3 record(s) wait for the database; ...".
    shiftNote_->setText(QStringLiteral("Shift ended at %1: %2 passed, %3 failed.%4")
                            .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")))
                            .arg(passed_)
                            .arg(failed_)
                            .arg(halt.isEmpty() ? QString() : QStringLiteral(" Stopped: ") + halt) +
                        (db && waiting > 0 ? QStringLiteral(" %1 record(s) wait for the database; "
                                                            "they are sent at the next start.")
                                                 .arg(waiting)
                                           : QString()));
    emit shiftEnded();
}

void StationWindow::closeEvent(QCloseEvent* event) {
    if (!engine_) {
        event->accept();
        return;
    }
    // No is the default, so Enter keeps the shift running.
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Close the station"),
        QStringLiteral("A shift is running with %1 board(s) in progress. End it now and close? "
                       "Running boards are stopped at once and recorded as stopped.")
            .arg(engine_->running()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // Abort ends the running boards now instead of letting them finish.
    engine_->abort();
    // Records written and workers ended before the window goes; the loop runs meanwhile.
    if (engine_ && engine_->running() > 0) {
        QEventLoop loop;
        connect(this, &StationWindow::shiftEnded, &loop, &QEventLoop::quit);
        QTimer::singleShot(kCloseWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Returns at once if the shift already ended inside the loop; otherwise it ends here, after
    // the timeout.
    endShift();
    event->accept();
}

// Tiles are only ever added, never removed, so a slot keeps its tile for the life of the window.
SlotTile* StationWindow::tileFor(const QString& slot) {
    SlotTile* t = tiles_.value(slot);
    if (t) {
        return t;
    }
    t = new SlotTile(slot, gridHost_);
    tiles_.insert(slot, t);
    // Slots in the order of their paths: the fixture's sockets side by side.
    int i = 0;
    // Every tile is placed again on each addition, so the grid follows tiles_'s order; the fifth
    // tile, i = 4, goes to row 1, column 0.
    for (SlotTile* each : tiles_) {
        grid_->addWidget(each, i / kGridColumns, i % kGridColumns);
        ++i;
    }
    return t;
}

// Counted as the slot's state has it: a board whose record is not on the disk never passes.
void StationWindow::finished(const QJsonObject& record) {
    // The result comes from the engine's slot state, not from the record itself.
    const SlotState state = engine_->slotState(record.value(QStringLiteral("slot")).toString());
    // Anything but Pass counts as failed, Not recorded included.
    ++(state.result == SlotState::Result::Pass ? passed_ : failed_);
    showCounters();
}

void StationWindow::showCounters() {
    // 9 passed and 1 failed give done = 10 and "Yield 90.0 %".
    const int done = passed_ + failed_;
    passedLabel_->setText(QStringLiteral("Passed %1").arg(passed_));
    failedLabel_->setText(QStringLiteral("Failed %1").arg(failed_));
    yieldLabel_->setText(done == 0
                             ? QStringLiteral("Yield - %")
                             : QStringLiteral("Yield %1 %").arg(100.0 * passed_ / done, 0, 'f', 1));
    // Before the first start since_ is invalid and the rate shows "-".
    const double hours =
        since_.isValid() ? double(since_.elapsed()) / 1000.0 / kSecondsPerHour : 0.0;
    // 30 boards in half an hour give "60 boards/h", rounded to whole boards.
    rateLabel_->setText(hours > 0 && done > 0
                            ? QStringLiteral("%1 boards/h").arg(done / hours, 0, 'f', 0)
                            : QStringLiteral("- boards/h"));
    // With no engine no serial source is passed, and an empty text hides the label's caption.
    const QString serials = serialCountersText(engine_ ? engine_->serials() : nullptr);
    serialLabel_->setText(serials.isEmpty() ? QString() : QStringLiteral("Serial: ") + serials);
}

void StationWindow::showDb(const DbState& state) {
    QString text = dbStateText(state);
    if (!text.isEmpty()) {
        // Only the first letter is raised, for a label that starts the sentence.
        text[0] = text.at(0).toUpper();
    }
    dbLabel_->setText(text);
    // The last error is kept in the tooltip, out of the bar's limited room.
    dbLabel_->setToolTip(state.lastError);
}

void StationWindow::tick() {
    for (SlotTile* t : tiles_) {
        t->tick();
    }
    showCounters();
    // Saved on every tick, so only while a shift runs.
    if (!screenshot_.isEmpty()) {
        grab().save(screenshot_);
    }
}

void StationWindow::openFolder(const QString& path, bool isFolder) {
    if (path.isEmpty()) {
        return;
    }
    // A results file opens its containing folder; a log folder opens itself, relative paths taken
    // from the current directory.
    const QString folder =
        isFolder ? QFileInfo(path).absoluteFilePath() : QFileInfo(path).absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
