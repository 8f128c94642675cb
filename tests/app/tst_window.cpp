// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>

#include "fakeplatform.h"
#include "windowprobe.h"

// The window as built: title, flags, size, controls and texts; and Exit.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shell();
    void controls_data();
    void controls();
    void exitClosesAndSaves();
    void slotTable();
};

// Runs once before every other slot. With quit-on-last-window-closed turned off, the window hidden
// by Exit in exitClosesAndSaves cannot end the application's event loop, so the test functions
// after it still run.
void TestWindow::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
}

// Builds the window in an empty temporary working directory, so config.ini is absent. The checks
// then cover the static look of the window, its idle state before any port is chosen, and how the
// layout shares out extra width.
void TestWindow::shell() {
    TempWorkDir dir;
    FakePlatform platform;
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    QCOMPARE(w.windowTitle(), QStringLiteral("KV_Zazo_GUI_V2.0"));
    QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
    // Set as 0x08004003; Qt adds the title and system-menu hints that go with the buttons.
    QCOMPARE(int(w.windowFlags() & ~(Qt::WindowTitleHint | Qt::WindowSystemMenuHint)), 0x08004003);
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    // Size and minimum size are equal, so the window can grow from 960×660 but never shrink below
    // it.
    QCOMPARE(w.size(), QSize(960, 660));
    QCOMPARE(w.minimumSize(), QSize(960, 660));
    QCOMPARE(w.font().family(), QStringLiteral("微软雅黑"));
    QCOMPARE(w.font().pointSize(), 8);
    // Compared as int because QFont::weight() returns an int in Qt 5 and a QFont::Weight enum in
    // Qt 6.
    QCOMPARE(int(w.font().weight()), kWindowFontWeight);
    QCOMPARE(w.cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(probe.ui()->textEdit->font().pointSize(), 11);
    QVERIFY(probe.ui()->textEdit->font().bold());
    // Both CRC labels start at a checksum of 0x0 and a length of 0, since no image has been loaded
    // yet.
    QCOMPARE(probe.ui()->label_MCUCRC->text(), QStringLiteral("Mcu code,CRC = 0x0  Len: 0"));
    QCOMPARE(probe.ui()->label_FlashCRC->text(), QStringLiteral("Flash code,CRC = 0x0  Len: 0"));
    // An exact match, not contains: the failed read of config.ini is the only text logged while
    // the window is built.
    QCOMPARE(probe.log(), QStringLiteral("Open config.ini fail"));
    QCOMPARE(probe.ui()->progressBar->value(), 0);
    // No chip identified and no port chosen yet; -1 is the port index before any selection.
    QCOMPARE(probe.chipId(), 0u);
    QCOMPARE(probe.writeDelayUs(), 125);
    QCOMPARE(probe.portIndex(), -1);
    QVERIFY(!probe.serial()->isOpen());
    // timer1 is already running with a one-second period straight after construction, before the
    // window is shown.
    QVERIFY(probe.timer1()->isActive());
    QCOMPARE(probe.timer1()->interval(), 1000);
    // Each of these eight buttons must start disabled; the object name passed to QVERIFY2 tells
    // which one was enabled when this fails.
    for (auto* b : {probe.ui()->pushButton_OpenCom, probe.ui()->pushButton_UpdateMCU,
                    probe.ui()->pushButton_CheckMCU, probe.ui()->pushButton_flashMode,
                    probe.ui()->pushButton_UpdateFlash, probe.ui()->pushButton_FlashInfo,
                    probe.ui()->pushButton_CheckFlash, probe.ui()->pushButton_RunApp}) {
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    }
    // Widening the window widens the left group box only.
    w.show();
    // Widths only mean something once the layout has run on a shown and exposed window, so both
    // are read after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const int right = probe.ui()->groupBox_2->width();
    const int left = probe.ui()->groupBox->width();
    w.resize(1200, 700);
    // QTRY_VERIFY polls because the resize takes effect through the event loop and not at once.
    QTRY_VERIFY(probe.ui()->groupBox->width() > left);
    // The right-hand group box keeps exactly the width it had before the resize.
    QCOMPARE(probe.ui()->groupBox_2->width(), right);
    // geometry() is relative to the parent group box, so the port combo box keeps this position
    // and size whatever the window's width.
    QCOMPARE(probe.ui()->comboBox_Comm->geometry(), QRect(20, 24, 211, 25));
}

// One row per named child widget: its object name, its exact class name and its expected text. An
// empty QString means the widget's text must be empty.
void TestWindow::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    // The row tag is also the object name, so a failing row is reported under the widget's own
    // name.
    auto row = [](const char* n, const char* c, const QString& t) {
        QTest::newRow(n) << QString::fromLatin1(n) << QString::fromLatin1(c) << t;
    };
    row("groupBox", "QGroupBox", QStringLiteral("Message"));
    row("groupBox_2", "QGroupBox", QStringLiteral("Control"));
    row("pushButton_InputMCUCode", "QPushButton", QStringLiteral("Input File"));
    row("pushButton_InputFlashCode", "QPushButton", QStringLiteral("Input File"));
    row("pushButton_OpenCom", "QPushButton", QStringLiteral("Open Comm"));
    row("pushButton_UpdateMCU", "QPushButton", QStringLiteral("Update MCU"));
    row("pushButton_CheckMCU", "QPushButton", QStringLiteral("Check Mcu CRC"));
    row("pushButton_flashMode", "QPushButton", QStringLiteral("KV5120 enter flash mode"));
    row("pushButton_UpdateFlash", "QPushButton", QStringLiteral("Update Flash"));
    row("pushButton_FlashInfo", "QPushButton", QStringLiteral("Flash Info"));
    row("pushButton_CheckFlash", "QPushButton", QStringLiteral("Check Flash CRC"));
    row("pushButton_RunApp", "QPushButton", QStringLiteral("Run Uart Application"));
    row("pushButton_Exit", "QPushButton", QStringLiteral("Exit"));
    row("checkBox_EraseWhole", "QCheckBox", QStringLiteral("Erase whole flash"));
    // The trailing space is part of the check box's label and must match.
    row("checkBox_NandFlash", "QCheckBox", QStringLiteral("KV5120 NandFlash "));
    row("label_6", "QLabel", QStringLiteral("MCU:  "));
    // These labels hold rich text, and the comparison is against the raw HTML string, not the
    // rendered text.
    row("label_3", "QLabel", QStringLiteral("<html><head/><body><p>Flash ID: </p></body></html>"));
    row("label_4", "QLabel",
        QStringLiteral("<html><head/><body><p>Flash Size: </p></body></html>"));
    row("label_5", "QLabel",
        QStringLiteral("<html><head/><body><p>Flash Name: </p></body></html>"));
    row("lineEdit_MCU", "QLineEdit", QString());
    row("lineEdit_Flash", "QLineEdit", QString());
    row("lineEdit_McuType", "QLineEdit", QString());
    row("lineEdit_FlashID", "QLineEdit", QString());
    row("lineEdit_FlashSize", "QLineEdit", QString());
    row("lineEdit_FlashName", "QLineEdit", QString());
    // None of the casts in controls() handles QComboBox or QProgressBar, so for those rows only
    // the object name and the class are checked.
    row("comboBox_Comm", "QComboBox", QString());
    row("textEdit", "QTextEdit", QString());
    row("progressBar", "QProgressBar", QString());
}

void TestWindow::controls() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    TempWorkDir dir;
    QFile(QStringLiteral("config.ini")).open(QIODevice::WriteOnly);  // empty: log stays empty
    FakePlatform platform;
    MainWindow w(nullptr, &platform);
    // findChild searches the whole widget tree by object name. A null result fails with the name
    // that was not found.
    QWidget* widget = w.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    // className() gives the most derived class, so a subclass of the expected widget fails this
    // row.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    // QAbstractButton matches both the QPushButton and the QCheckBox rows; each widget takes at
    // most one of these branches.
    if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
        QCOMPARE(b->text(), text);
    } else if (auto* g = qobject_cast<QGroupBox*>(widget)) {
        QCOMPARE(g->title(), text);
    } else if (auto* l = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(l->text(), text);
    } else if (auto* e = qobject_cast<QLineEdit*>(widget)) {
        QCOMPARE(e->text(), text);
        // Every line edit in the table is display-only.
        QVERIFY(e->isReadOnly());
    } else if (auto* t = qobject_cast<QTextEdit*>(widget)) {
        QCOMPARE(t->toPlainText(), text);
        // The log text edit, by contrast, must accept typing.
        QVERIFY(!t->isReadOnly());
    }
}

void TestWindow::exitClosesAndSaves() {
    TempWorkDir dir;
    FakePlatform platform;
    // Allocated on the heap so the window is destroyed at a chosen point. config.ini must appear
    // only after delete, not when Exit is clicked.
    auto* w = new MainWindow(nullptr, &platform);
    WindowProbe probe(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    probe.ui()->checkBox_NandFlash->setChecked(true);
    // The fake platform's sleep counter is read just before the click, so only Exit's own wait is
    // measured.
    const int sleptBefore = int(platform.sleptMs);
    probe.ui()->pushButton_Exit->click();
    QCOMPARE(probe.exitRequested(), 1);
    // The click's wait adds up to exactly 500 ms on the fake platform's counter.
    QCOMPARE(int(platform.sleptMs) - sleptBefore, 500);
    QVERIFY(!w->isVisible());
    QVERIFY(!QFile::exists(QStringLiteral("config.ini")));  // written at destruction
    delete w;
    QFile f(QStringLiteral("config.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The saved file holds the NandFlash box set above (NFLASH:1), the untouched EraseWhole box
    // (EWHOLE:0) and both default ./ paths.
    QCOMPARE(f.readAll(), QByteArray("EWHOLE:0\nNFLASH:1\n./\n./\n"));
}

// The window's own meta-object: exactly these 17 private slots, in this order, no signals.
void TestWindow::slotTable() {
    // Declaration order as moc records it, so moving a slot in the class declaration fails this
    // test as surely as renaming one.
    const QStringList expected = {
        "GetComm(int,QString)",
        "Chenck_KV_Zazo_device()",
        "Timer1_Out_Event()",
        "Open_SerialPort()",
        "Close_SerialPort()",
        "serial_receiveData()",
        "on_pushButton_OpenCom_clicked()",
        "on_pushButton_RunApp_clicked()",
        "on_pushButton_InputMCUCode_clicked()",
        "on_pushButton_InputFlashCode_clicked()",
        "on_pushButton_UpdateMCU_clicked()",
        "on_pushButton_CheckMCU_clicked()",
        "on_pushButton_UpdateFlash_clicked()",
        "on_pushButton_FlashInfo_clicked()",
        "on_pushButton_CheckFlash_clicked()",
        "on_pushButton_Exit_clicked()",
        "on_pushButton_flashMode_clicked()",
    };
    const QMetaObject& mo = MainWindow::staticMetaObject;
    QCOMPARE(QString::fromLatin1(mo.className()), QStringLiteral("MainWindow"));
    QStringList seen;
    // Starting at methodOffset() skips every method inherited from QMainWindow and its bases. A
    // signal or a non-private method declared in MainWindow would then fail the type or access
    // check.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        QCOMPARE(m.methodType(), QMetaMethod::Slot);
        QCOMPARE(m.access(), QMetaMethod::Private);
        seen << QString::fromLatin1(m.methodSignature());
    }
    QCOMPARE(seen, expected);
    // Only the first slot, GetComm, has its return type checked: it must return QString.
    QCOMPARE(QString::fromLatin1(mo.method(mo.methodOffset()).typeName()),
             QStringLiteral("QString"));
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
