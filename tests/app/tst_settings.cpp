// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>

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

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
