// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QFileDialog>
#include <QtTest>

#include "mcutestfiles.h"
#include "simrig.h"

namespace {
// What the window asked the open-file dialog.
struct Asked {
    // The three arguments in the order the hook receives them: caption, starting path and name
    // filter.
    QString caption;
    QString start;
    QString filter;
};
}  // namespace

// The two "Input File" choosers: dialog arguments, label, path and image members.
class TestMcuChooser : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    // Qt Test runs chooses once for each row added here, with init and cleanup around every row.
    void chooses_data();
    void chooses();
    void nextStartIsLastChoice();
    void cancelChangesNothing();
    void unreadableFile();
    void realDialogArguments_data();
    void realDialogArguments();

private:
    // Sets the hook to answer `answer` and record the call.
    void answerWith(const QString& answer) {
        // Each call replaces the previous hook. The answer is captured by value, so a later
        // answerWith does not change an earlier hook's answer. Every call appends one record to
        // asked, which lets a test count how often a dialog was opened. An empty answer acts as a
        // cancelled dialog, as cancelChangesNothing checks.
        probe->openFileHook() = [this, answer](const QString& c, const QString& s,
                                               const QString& f) {
            asked.append({c, s, f});
            return answer;
        };
    }
    // true presses the MCU "Input File" button and false the Flash one. The click runs the
    // window's slot before it returns, so the hook and the measurements are already done when the
    // asserts run.
    void click(bool mcu) {
        (mcu ? probe->ui()->pushButton_InputMCUCode : probe->ui()->pushButton_InputFlashCode)
            ->click();
    }

    std::unique_ptr<SimRig> rig;  // a window without a board, made afresh for each test
    // These point into rig and are left dangling once cleanup resets it; init sets them again for
    // every row.
    TempWorkDir* dir = nullptr;
    WindowProbe* probe = nullptr;
    MessageBoxWatcher* boxes = nullptr;
    // Every dialog call made through the hook during the current row, oldest first.
    QList<Asked> asked;
};

// Only rig is rebuilt per row; asked lives in the test object itself, so it has to be emptied here
// or counts would carry over from earlier rows.
void TestMcuChooser::init() {
    rig = std::make_unique<SimRig>();
    rig->makeWindow(false);
    dir = &rig->dir;
    probe = rig->probe.get();
    boxes = &rig->boxes;
    asked.clear();
}

// Destroying the rig between rows means no chooser path or image member survives into the next
// row.
void TestMcuChooser::cleanup() {
    rig.reset();
}

// The rows cover both choosers with a raw image and an empty file, plus container names for the
// MCU chooser. Choosing does not decode, so the expected length and CRC are always those of the
// file's bytes exactly as written.
void TestMcuChooser::chooses_data() {
    QTest::addColumn<bool>("mcu");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // 30000 bytes is above 23552, so the container row's stored form has the 512 bytes from offset
    // 800 moved to the end.
    const QByteArray image = patternImage(30000);
    QTest::newRow("mcu bin") << true << "app.bin" << image;
    // A container is measured whole: moved block and trailer included.
    QTest::newRow("mcu container") << true << "app.KV340A" << mcutest::container(image);
    QTest::newRow("mcu empty") << true << "empty.bin" << QByteArray();
    // A 100-byte file of zeros under a container name is measured, not decoded, and its CRC comes
    // out as 0.
    QTest::newRow("mcu zeros") << true << "zero.KV340B" << QByteArray(100, '\0');
    QTest::newRow("flash bin") << false << "flash.bin" << image;
    QTest::newRow("flash empty") << false << "flash.bin" << QByteArray();
}

void TestMcuChooser::chooses() {
    QFETCH(bool, mcu);
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    // The hook answers with this path, so no real dialog opens.
    const QString path = dir->file(name);
    QVERIFY(writeFile(path, bytes));
    answerWith(path);
    click(mcu);

    // Exactly one dialog call per click.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].caption,
             mcu ? QStringLiteral("Select Mcu Code") : QStringLiteral("Select Flash Code"));
    QCOMPARE(asked[0].filter,
             mcu ? QStringLiteral("file(*.bin *.KV340A *.KV340B)") : QStringLiteral("file(*.bin)"));
    // A fresh window starts both choosers at "./".
    QCOMPARE(asked[0].start, QStringLiteral("./"));

    // The label prints the CRC in lowercase hex without leading zeros and the length in decimal.
    // For the empty rows it reads "CRC = 0x0  Len: 0".
    const uint32_t crc = crcOf(bytes);
    const QString label = QStringLiteral("%1 code,CRC = 0x%2  Len: %3")
                              .arg(mcu ? "Mcu" : "Flash")
                              .arg(crc, 0, 16)
                              .arg(bytes.size());
    auto* ui = probe->ui();
    QCOMPARE((mcu ? ui->label_MCUCRC : ui->label_FlashCRC)->text(), label);
    QCOMPARE((mcu ? ui->lineEdit_MCU : ui->lineEdit_Flash)->text(), path);
    // The stored path, length and CRC members must agree with what the label and the line edit
    // show.
    QCOMPARE(mcu ? probe->mcuFilePath() : probe->flashFilePath(), path);
    QCOMPARE(mcu ? probe->mcuImageLength() : probe->flashImageLength(), bytes.size());
    QCOMPARE(mcu ? probe->mcuImageCrc() : probe->flashImageCrc(), crc);
    // The other image is untouched.
    QCOMPARE(mcu ? probe->flashImageLength() : probe->mcuImageLength(), 0);
    QCOMPARE((mcu ? ui->label_FlashCRC : ui->label_MCUCRC)->text(),
             mcu ? QStringLiteral("Flash code,CRC = 0x0  Len: 0")
                 : QStringLiteral("Mcu code,CRC = 0x0  Len: 0"));
    // Choosing only measures: no code buffer is left allocated and no message box is shown.
    QCOMPARE(probe->codeData(), nullptr);
    QVERIFY(boxes->boxes.isEmpty());
}

// The Flash click is also answered with a.bin, yet its dialog was asked to start at "./". That is
// because each chooser's start depends only on its own previous choice. The third call, back on
// the MCU side, starts at a.bin.
void TestMcuChooser::nextStartIsLastChoice() {
    const QString first = dir->file("a.bin");
    QVERIFY(writeFile(first, "abc"));
    answerWith(first);
    click(true);
    click(false);
    answerWith(QString());
    click(true);
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked[1].start, QStringLiteral("./"));  // the flash chooser keeps its own
    QCOMPARE(asked[2].start, first);
}

// One good MCU choice, then an empty answer to both choosers. Every MCU member and label must stay
// as they were, and the Flash side must stay at its initial state.
void TestMcuChooser::cancelChangesNothing() {
    const QString path = dir->file("a.KV340B");
    QVERIFY(writeFile(path, "abc"));
    answerWith(path);
    click(true);
    const QString label = probe->ui()->label_MCUCRC->text();
    answerWith(QString());
    click(true);
    click(false);
    QCOMPARE(asked.size(), 3);
    QCOMPARE(probe->ui()->label_MCUCRC->text(), label);
    QCOMPARE(probe->ui()->lineEdit_MCU->text(), path);
    QCOMPARE(probe->mcuFilePath(), path);
    QCOMPARE(probe->mcuImageLength(), 3);
    // 0xCA6598D0 is the CRC of "abc", matching the "abc" row of the CRC tests.
    QCOMPARE(probe->mcuImageCrc(), 0xCA6598D0u);
    // The Flash path member starts as "./" while its line edit starts empty; a cancel changes
    // neither.
    QCOMPARE(probe->flashFilePath(), QStringLiteral("./"));
    QCOMPARE(probe->ui()->lineEdit_Flash->text(), QString());
    QCOMPARE(probe->ui()->label_FlashCRC->text(), QStringLiteral("Flash code,CRC = 0x0  Len: 0"));
    QVERIFY(boxes->boxes.isEmpty());
}

// For each chooser, a readable 9-byte file first sets the measurements. Then a path inside a
// directory that does not exist makes the read fail.
void TestMcuChooser::unreadableFile() {
    for (bool mcu : {true, false}) {
        const QString good = dir->file(mcu ? "m.bin" : "f.bin");
        QVERIFY(writeFile(good, "123456789"));
        answerWith(good);
        click(mcu);
        const QString missing = dir->file("gone/missing.bin");
        answerWith(missing);
        // Clearing here keeps only the box from the failed read, so exactly one box is expected.
        boxes->clear();
        click(mcu);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes->boxes[0].text, QStringLiteral("Read fail,please check the path!"));
        QCOMPARE(boxes->boxes[0].buttons, QStringList{QStringLiteral("OK")});
        QVERIFY(boxes->boxes[0].critical);
        auto* ui = probe->ui();
        // The path is kept and shown; the measurements stay those of the last good file.
        QCOMPARE((mcu ? ui->lineEdit_MCU : ui->lineEdit_Flash)->text(), missing);
        QCOMPARE(mcu ? probe->mcuFilePath() : probe->flashFilePath(), missing);
        // 0x2DFD2D88 is the CRC of "123456789", so these values still belong to the good file.
        QCOMPARE(mcu ? probe->mcuImageCrc() : probe->flashImageCrc(), 0x2DFD2D88u);
        QCOMPARE(mcu ? probe->mcuImageLength() : probe->flashImageLength(), 9);
        QCOMPARE((mcu ? ui->label_MCUCRC : ui->label_FlashCRC)->text(),
                 QStringLiteral("%1 code,CRC = 0x2dfd2d88  Len: 9").arg(mcu ? "Mcu" : "Flash"));
        answerWith(QString());
        click(mcu);
        // The failed path still becomes the chooser's next starting point.
        QCOMPARE(asked.last().start, missing);
    }
}

// One row per chooser, run against the real dialog.
void TestMcuChooser::realDialogArguments_data() {
    QTest::addColumn<bool>("mcu");
    QTest::newRow("mcu") << true;
    QTest::newRow("flash") << false;
}

// With no hook set, the window opens a real QFileDialog. click blocks in the dialog's modal loop,
// so the timer below is the only way to inspect it and close it.
void TestMcuChooser::realDialogArguments() {
    // Without the hook the window opens the standard dialog; look at it and cancel.
    QFETCH(bool, mcu);
    const QString start = dir->file("old.bin");
    QVERIFY(writeFile(start, "x"));
    (mcu ? probe->mcuFilePath() : probe->flashFilePath()) = start;
    QString title;
    QStringList filters;
    QString directory;
    QStringList selected;
    QTimer poll;
    // The timer fires inside the dialog's own event loop. Once the dialog is the active modal
    // widget, the callback records its settings and rejects it, which lets click return.
    connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (d) {
            title = d->windowTitle();
            filters = d->nameFilters();
            directory = d->directory().absolutePath();
            selected = d->selectedFiles();
            d->reject();
        }
    });
    poll.start(10);
    click(mcu);
    QCOMPARE(title, mcu ? QStringLiteral("Select Mcu Code") : QStringLiteral("Select Flash Code"));
    QCOMPARE(filters, QStringList{mcu ? QStringLiteral("file(*.bin *.KV340A *.KV340B)")
                                      : QStringLiteral("file(*.bin)")});
    // The dialog's directory is the start path's folder. Both sides are compared as absolute
    // paths.
    QCOMPARE(directory, QDir(dir->path()).absolutePath());
    QCOMPARE(selected, QStringList{start});
    // Rejecting the dialog counts as a cancel, so the stored path keeps the value set before the
    // click.
    QCOMPARE(mcu ? probe->mcuFilePath() : probe->flashFilePath(), start);
}

// QTEST_MAIN creates a QApplication here, which the window and the real dialog need.
QTEST_MAIN(TestMcuChooser)
#include "tst_mcuchooser.moc"
