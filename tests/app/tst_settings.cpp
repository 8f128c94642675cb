// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif

#include "app/settingsformat.h"
#include "fakeplatform.h"
#include "messageboxwatcher.h"
#include "windowprobe.h"

// config.ini: what the reader takes from each line, and the round trip through the window.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void reader_data();
    void reader();
    void roundTrip();
    void missingFile();
    void unwritableKeepsOldFile();
    void otherBuildFiles_data();
    void otherBuildFiles();
    void systemCodePage();

private:
    static void writeFile(const QString& path, const QByteArray& bytes);
};

void TestSettings::writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void TestSettings::reader_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("erase");
    QTest::addColumn<bool>("nand");
    QTest::addColumn<QString>("mcuPath");
    QTest::addColumn<QString>("mcuEdit");
    QTest::addColumn<QString>("flashPath");
    QTest::addColumn<QString>("flashEdit");
    QTest::newRow("written") << QByteArray("EWHOLE:1\nNFLASH:0\n/a/m.bin\n/b/f.bin\n") << true
                             << false << "/a/m.bin"
                             << "/a/m.bin"
                             << "/b/f.bin"
                             << "/b/f.bin";
    QTest::newRow("crlf") << QByteArray("EWHOLE:0\r\nNFLASH:1\r\nm.bin\r\nf.bin\r\n") << false
                          << true << "m.bin"
                          << "m.bin"
                          << "f.bin"
                          << "f.bin";
    QTest::newRow("bare-one") << QByteArray("1\nx\n") << true << false << "./"
                              << ""
                              << "./"
                              << "";
    QTest::newRow("no-one") << QByteArray("EWHOLE:yes\nNFLASH:2\n") << false << false << "./"
                            << ""
                            << "./"
                            << "";
    QTest::newRow("blanks") << QByteArray("EWHOLE:0\nNFLASH:0\n  /a b/m.bin \n\tf.bin\n") << false
                            << false << "/a b/m.bin"
                            << "  /a b/m.bin "
                            << "f.bin"
                            << "\tf.bin";
    QTest::newRow("short") << QByteArray("EWHOLE:1\nNFLASH:1\n") << true << true << "./"
                           << ""
                           << "./"
                           << "";
    QTest::newRow("empty") << QByteArray() << false << false << "./"
                           << ""
                           << "./"
                           << "";
    QTest::newRow("extra-lines") << QByteArray("0\n0\nm\nf\nEWHOLE:1\n") << false << false << "m"
                                 << "m"
                                 << "f"
                                 << "f";
}

void TestSettings::reader() {
    QFETCH(QByteArray, file);
    QFETCH(bool, erase);
    QFETCH(bool, nand);
    QFETCH(QString, mcuPath);
    QFETCH(QString, mcuEdit);
    QFETCH(QString, flashPath);
    QFETCH(QString, flashEdit);
    TempWorkDir dir;
    writeFile(dir.file(QStringLiteral("config.ini")), file);
    FakePlatform platform;
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    QCOMPARE(probe.ui()->checkBox_EraseWhole->isChecked(), erase);
    QCOMPARE(probe.ui()->checkBox_NandFlash->isChecked(), nand);
    QCOMPARE(probe.mcuFilePath(), mcuPath);
    QCOMPARE(probe.ui()->lineEdit_MCU->text(), mcuEdit);
    QCOMPARE(probe.flashFilePath(), flashPath);
    QCOMPARE(probe.ui()->lineEdit_Flash->text(), flashEdit);
    QVERIFY(!probe.log().contains(QStringLiteral("Open config.ini fail")));
}

void TestSettings::roundTrip() {
    TempWorkDir dir;
    FakePlatform platform;
    {
        MainWindow w(nullptr, &platform);
        WindowProbe probe(&w);
        probe.ui()->checkBox_EraseWhole->setChecked(true);
        probe.mcuFilePath() = QStringLiteral("/images/app.KV340B");
        probe.flashFilePath() = QStringLiteral("/images/flash image.bin");
    }
    QFile f(dir.file(QStringLiteral("config.ini")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(),
             QByteArray("EWHOLE:1\nNFLASH:0\n/images/app.KV340B\n/images/flash image.bin\n"));
    f.close();
    QCOMPARE(formatSettings(false, true, QStringLiteral("./"), QStringLiteral("./")),
             QStringLiteral("EWHOLE:0\nNFLASH:1\n./\n./\n"));

    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    QVERIFY(probe.ui()->checkBox_EraseWhole->isChecked());
    QVERIFY(!probe.ui()->checkBox_NandFlash->isChecked());
    QCOMPARE(probe.ui()->lineEdit_MCU->text(), QStringLiteral("/images/app.KV340B"));
    QCOMPARE(probe.flashFilePath(), QStringLiteral("/images/flash image.bin"));
}

void TestSettings::missingFile() {
    TempWorkDir dir;
    FakePlatform platform;
    {
        MainWindow w(nullptr, &platform);
        WindowProbe probe(&w);
        QCOMPARE(probe.log(), QStringLiteral("Open config.ini fail"));
        QCOMPARE(probe.mcuFilePath(), QStringLiteral("./"));
        QCOMPARE(probe.flashSize(), 0);
        QVERIFY(probe.flashName().isEmpty());
    }
    QFile f(dir.file(QStringLiteral("config.ini")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("EWHOLE:0\nNFLASH:0\n./\n./\n"));
}

// A settings file that cannot be replaced: the box, and the old file left whole.
void TestSettings::unwritableKeepsOldFile() {
    TempWorkDir dir;
    FakePlatform platform;
    const QString sub = dir.file(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(sub));
    const QString old = QDir::currentPath();
    QDir::setCurrent(sub);
    // config.ini is a directory here: it can be read as nothing and never be written.
    QVERIFY(QDir().mkpath(sub + QStringLiteral("/config.ini")));
    MessageBoxWatcher boxes;
    { MainWindow w(nullptr, &platform); }
    QDir::setCurrent(old);
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("打开文件失败")});
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Message"));
    QVERIFY(QFileInfo(sub + QStringLiteral("/config.ini")).isDir());
}

// config.ini as the other Qt version's build writes it. Qt 5 writes the system's 8-bit
// code page, Qt 6 is told to do the same (its own default would be UTF-8). On Linux that
// code page is UTF-8 in both, whatever the locale: each build reads the other's file back
// unchanged and writes it byte for byte the same, non-ASCII paths included. (Where the two
// could differ, on Windows, systemCodePage below checks the choice.)
void TestSettings::otherBuildFiles_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("mcuPath");
    QTest::addColumn<QString>("flashPath");
    QTest::addColumn<bool>("rewritten");  // written again, the bytes are the same
    const QByteArray mcuBytes("/home/j\xc3\xbcrgen/\xe5\x9b\xba\xe4\xbb\xb6/app.KV340B");
    const QByteArray flashBytes(
        "/donn\xc3\xa9"
        "es/Gr\xc3\xb6\xc3\x9f"
        "e flash.bin");
    const QString mcu = QString::fromUtf8("/home/jürgen/固件/app.KV340B");
    const QString flash = QString::fromUtf8("/données/Größe flash.bin");
    const QByteArray lf = "EWHOLE:1\nNFLASH:0\n" + mcuBytes + "\n" + flashBytes + "\n";
    QTest::newRow("utf-8") << lf << mcu << flash << true;
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");  // text mode on Windows
    QTest::newRow("utf-8 crlf") << crlf << mcu << flash << false;
    // A Latin-1 byte (a Windows code page's \xfc) is no UTF-8: both builds read U+FFFD.
    QTest::newRow("latin-1 byte") << QByteArray("EWHOLE:1\nNFLASH:0\n/home/j\xfcrgen/app.bin\n./\n")
                                  << QStringLiteral("/home/j\uFFFDrgen/app.bin") << "./" << false;
}

void TestSettings::otherBuildFiles() {
    QFETCH(QByteArray, file);
    QFETCH(QString, mcuPath);
    QFETCH(QString, flashPath);
    QFETCH(bool, rewritten);
    QVERIFY2(QString::fromLocal8Bit("\xc3\xbc") == QString(QChar(0xFC)),
             "needs a UTF-8 locale (CTest runs this test with LC_ALL=C.UTF-8)");
    TempWorkDir dir;
    const QString path = dir.file(QStringLiteral("config.ini"));
    writeFile(path, file);
    FakePlatform platform;
    {
        MainWindow w(nullptr, &platform);
        WindowProbe probe(&w);
        QVERIFY(probe.ui()->checkBox_EraseWhole->isChecked());
        QCOMPARE(probe.mcuFilePath(), mcuPath);
        QCOMPARE(probe.ui()->lineEdit_MCU->text(), mcuPath);
        QCOMPARE(probe.flashFilePath(), flashPath);
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    if (rewritten) {
        QCOMPARE(written, file);
    }
    // Read back by a second window: the same values again.
    f.close();
    MainWindow w(nullptr, &platform);
    WindowProbe probe(&w);
    QCOMPARE(probe.mcuFilePath(), mcuPath);
    QCOMPARE(probe.flashFilePath(), flashPath);
}

// The choice of encoding itself. Only here can a build on Linux tell it is made: the system's
// 8-bit code page is UTF-8 there whatever the locale, even a Latin-1 one made with localedef
// (Qt 6 takes UTF-8 on every Unix; Qt 5 asks ICU, whose default charset Linux builds fix to
// UTF-8), so the files above read and write alike without it. On Windows it is the ANSI
// code page, which the Qt 5 build has always written.
void TestSettings::systemCodePage() {
    QByteArray bytes;
    QTextStream stream(&bytes);
    useSettingsEncoding(stream);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QCOMPARE(stream.encoding(), QStringConverter::System);
#else
    QCOMPARE(stream.codec(), QTextCodec::codecForLocale());
#endif
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
