// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The KV5120 flash-mode switch against kvsim: loader frames, the jump, the flash boot after.
#include <QtTest>

#include "flash/loaderimages.h"
#include "simrig.h"

namespace {
QByteArray imageBytes(const uint32_t* words, int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < 4; ++b) {
            bytes.append(char(words[i] >> (8 * b)));
        }
    }
    return bytes;
}
}  // namespace

class FlashModeTest : public QObject {
    Q_OBJECT

private slots:
    void download_data();
    void download();
    void notKv5120();
    void handshakeFails();
};

void FlashModeTest::download_data() {
    QTest::addColumn<bool>("nand");
    QTest::addColumn<quintptr>("image");
    QTest::addColumn<int>("words");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("lastCount");
    QTest::addColumn<int>("lastAddress");
    QTest::addColumn<QString>("line");
    QTest::newRow("nor") << false << quintptr(norLoaderImage) << 1224 << 82 << 9 << 4860
                         << "Download zazo norflash code";
    QTest::newRow("nand") << true << quintptr(nandLoaderImage) << 1208 << 81 << 8 << 4800
                          << "Download zazo nandflash code";
}

void FlashModeTest::download() {
    QFETCH(bool, nand);
    QFETCH(quintptr, image);
    QFETCH(int, words);
    QFETCH(int, frames);
    QFETCH(int, lastCount);
    QFETCH(int, lastAddress);
    QFETCH(QString, line);
    const auto* loader = reinterpret_cast<const uint32_t*>(image);
    const QByteArray loaderBytes = imageBytes(loader, words);
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV5120"}));
    QCOMPARE(rig.probe->bootMode(), 1);
    QVERIFY(rig.ui()->pushButton_flashMode->isEnabled());
    rig.ui()->checkBox_NandFlash->setChecked(nand);
    QSignalSpy bar(rig.ui()->progressBar, &QProgressBar::valueChanged);

    rig.ui()->pushButton_flashMode->click();

    QVERIFY(rig.boxes.boxes.isEmpty());
    QCOMPARE(rig.probe->logLines().last(), line);
    QCOMPARE(rig.probe->busy(), 0);
    QVERIFY(rig.probe->serial()->isOpen());
    QVERIFY(bar.size() >= 2);
    QCOMPARE(bar.at(bar.size() - 2).at(0).toInt(), 99);
    QCOMPARE(bar.last().at(0).toInt(), 100);

    // The device now runs the loader: identified again, it is a KV5120 in its flash boot.
    rig.probe->openSerialPort();
    QCOMPARE(rig.probe->chipId(), 0x51202018u);
    QVERIFY(rig.probe->bootMode() != 1);
    QVERIFY(rig.probe->logLines().contains("KV5120 update flash Boot_Version:20180613"));
    QVERIFY(rig.ui()->pushButton_UpdateFlash->isEnabled());
    QVERIFY(rig.ui()->pushButton_FlashInfo->isEnabled());
    QVERIFY(rig.ui()->pushButton_CheckFlash->isEnabled());
    QVERIFY(!rig.ui()->pushButton_UpdateMCU->isEnabled());
    QVERIFY(!rig.ui()->pushButton_CheckMCU->isEnabled());
    QVERIFY(!rig.ui()->pushButton_flashMode->isEnabled());
    QVERIFY(!rig.ui()->pushButton_RunApp->isEnabled());
    rig.writeFlashIni("0xef4018,256,65536,W25Q128JV,\n");
    rig.ui()->pushButton_FlashInfo->click();
    QCOMPARE(rig.ui()->lineEdit_FlashName->text(), QStringLiteral("W25Q128JV"));

    QVERIFY(rig.sim.stop());
    const QList<QByteArray> all = rig.sim.frames();
    int firstWords = -1;
    for (int i = 0; i < all.size() && firstWords < 0; ++i) {
        if (all.at(i)[0] == 'I') {
            firstWords = i;
        }
    }
    QVERIFY(firstWords >= 2);
    // Two handshakes first: mode '0', then mode '1'.
    QCOMPARE(all.at(firstWords - 2).left(2), QByteArray("K0"));
    QCOMPARE(all.at(firstWords - 1).left(2), QByteArray("K1"));
    const QList<QByteArray> wordFrames = rig.framesOf('I');
    QCOMPARE(wordFrames.size(), frames);
    for (int i = 0; i < wordFrames.size(); ++i) {
        const QByteArray& f = wordFrames.at(i);
        const bool last = i == frames - 1;
        const int n = last ? lastCount : 15;
        QCOMPARE(int(uint8_t(f[1])), n);
        QCOMPARE(le16At(f, 2), last ? lastAddress : 60 * i);
        QCOMPARE(f.mid(4, 4 * n), loaderBytes.mid(60 * i, 4 * n));
    }
    QCOMPARE(le16At(wordFrames.first(), 2), 0);
    const QByteArray go = all.at(firstWords + frames);
    QCOMPARE(go.left(8), QByteArray("O\0\0\0\x00\x00\x80\x00", 8));
    QCOMPARE(rig.sim.memory().left(loaderBytes.size()), loaderBytes);
    QCOMPARE(rig.sim.state().value("loader_words"), QString::number(words));
}

void FlashModeTest::notKv5120() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340B"}));
    QVERIFY(!rig.ui()->pushButton_flashMode->isEnabled());
    rig.ui()->pushButton_flashMode->setEnabled(true);
    const QStringList log = rig.probe->logLines();
    const int progress = rig.ui()->progressBar->value();

    rig.ui()->pushButton_flashMode->click();

    QCOMPARE(rig.boxes.texts(), QStringList{"Update Flash Mode is only for KV5120"});
    QCOMPARE(rig.boxes.boxes.first().title, QStringLiteral("Message"));
    QCOMPARE(rig.probe->logLines(), log);
    QCOMPARE(rig.ui()->progressBar->value(), progress);
    QCOMPARE(rig.probe->busy(), 0);
    QVERIFY(rig.sim.stop());
    QCOMPARE(rig.sim.frames().size(), 2);  // the two handshakes of the identification
}

// The KV5120 stops answering after its identification: no loader frame goes out.
void FlashModeTest::handshakeFails() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV5120", "--silent-after", "3"}));
    QCOMPARE(rig.probe->chipId(), 0x51202018u);
    rig.platform.realSleep = false;
    rig.ui()->pushButton_flashMode->click();
    QCOMPARE(rig.boxes.texts(), QStringList({"Time over!", "Fail to Connect a KV5120 device"}));
    QCOMPARE(rig.probe->busy(), 0);
    QVERIFY(rig.sim.stop());
    QVERIFY(rig.framesOf('I').isEmpty());
    QVERIFY(rig.framesOf('O').isEmpty());
}

QTEST_MAIN(FlashModeTest)
#include "tst_flashmode.moc"
