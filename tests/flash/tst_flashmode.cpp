// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The KV5120 flash-mode switch against kvsim: loader frames, the jump, the flash boot after;
// the board maker's loader from the data folders, and the refusal without one.
#include <QtTest>

#include "flash/loaderimages.h"
#include "loaderdirs.h"
#include "simrig.h"

namespace {
// Exercises the Flash Mode button of a simulated KV5120. The device gets two handshakes, then the
// loader in 'I' frames of up to 15 words, then an 'O' jump frame; reopening the port then finds
// the chip in its flash boot, with the flash buttons on and the others off. imageBytes builds the
// expected bytes by laying each 32-bit word out low byte first, so 0x11223344 yields 44 33 22 11.
// When the build's embedded loader is empty, the loader is read from the per-user data folder,
// else the system one. When no usable file exists, a critical box says why and nothing is sent
// after identification.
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
    void makersLoader_data();
    void makersLoader();
    void refused_data();
    void refused();
};

// Frame counts follow from 15 words (60 bytes) per frame. NOR has 1224 words: 81 full frames plus
// one of 9 words at byte address 81 × 60 = 4860. NAND has 1208 words: 80 full frames plus one of 8
// at 80 × 60 = 4800.
void FlashModeTest::download_data() {
    QTest::addColumn<bool>("nand");
    QTest::addColumn<quintptr>("image");
    QTest::addColumn<int>("words");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("lastCount");
    QTest::addColumn<int>("lastAddress");
    QTest::addColumn<QString>("line");
    QTest::newRow("nor") << false << quintptr(norPlaceholderImage) << 1224 << 82 << 9 << 4860
                         << "Download zazo norflash code";
    QTest::newRow("nand") << true << quintptr(nandPlaceholderImage) << 1208 << 81 << 8 << 4800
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
    // The image pointer travels through the data table as an integer and is turned back into a
    // pointer here.
    const auto* loader = reinterpret_cast<const uint32_t*>(image);
    const QByteArray loaderBytes = imageBytes(loader, words);
    // Set before the rig is built, because the downloads here send the placeholder images, which
    // refused() shows being rejected when this is not set.
    const ScopedEnv simLoaders(kSimLoadersVariable, "1");
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV5120"}));
    // Boot mode 1 is the state in which the Flash Mode button is enabled.
    QCOMPARE(rig.probe->bootMode(), 1);
    QVERIFY(rig.ui()->pushButton_flashMode->isEnabled());
    rig.ui()->checkBox_NandFlash->setChecked(nand);
    QSignalSpy bar(rig.ui()->progressBar, &QProgressBar::valueChanged);

    rig.ui()->pushButton_flashMode->click();

    QVERIFY(rig.boxes.boxes.isEmpty());
    QCOMPARE(rig.probe->logLines().last(), line);
    QCOMPARE(rig.probe->busy(), 0);
    // The port stays open after the switch; reopening it below identifies the device afresh.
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
    // Flash Info now runs against the loader, using a one-line table.
    rig.writeFlashIni("0xef4018,256,65536,W25Q128JV,\n");
    rig.ui()->pushButton_FlashInfo->click();
    QCOMPARE(rig.ui()->lineEdit_FlashName->text(), QStringLiteral("W25Q128JV"));

    QVERIFY(rig.sim.stop());
    const QList<QByteArray> all = rig.sim.frames();
    int firstWords = -1;
    // Index of the first 'I' frame in the full record; it also places the jump frame at firstWords
    // + frames.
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
        // Every frame but the last carries 15 words. Byte 1 holds the word count, and bytes 2–3
        // hold the little-endian byte address of the frame's first word, 60 × i.
        const int n = last ? lastCount : 15;
        QCOMPARE(int(uint8_t(f[1])), n);
        QCOMPARE(le16At(f, 2), last ? lastAddress : 60 * i);
        QCOMPARE(f.mid(4, 4 * n), loaderBytes.mid(60 * i, 4 * n));
    }
    QCOMPARE(le16At(wordFrames.first(), 2), 0);
    // The jump frame follows the last word frame directly. Its bytes 4–7 hold 0x00800000 low byte
    // first, the address makersLoader reads back as last_go.
    const QByteArray go = all.at(firstWords + frames);
    QCOMPARE(go.left(8), QByteArray("O\0\0\0\x00\x00\x80\x00", 8));
    // The simulator's memory must hold the image from its start, and the simulator counts the
    // words it received.
    QCOMPARE(rig.sim.memory().left(loaderBytes.size()), loaderBytes);
    QCOMPARE(rig.sim.state().value("loader_words"), QString::number(words));
}

void FlashModeTest::notKv5120() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340B"}));
    QVERIFY(!rig.ui()->pushButton_flashMode->isEnabled());
    // The button is off for a KV340B. Forcing it on reaches the handler's own chip check, which
    // must leave the log, progress and busy count untouched.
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
    const ScopedEnv simLoaders(kSimLoadersVariable, "1");
    SimRig rig;
    // A KV5120 identification takes three handshakes, so the silence begins with the flash-mode
    // handshake.
    QVERIFY(rig.startIdentified({"--chip", "KV5120", "--silent-after", "3"}));
    QCOMPARE(rig.probe->chipId(), 0x51202018u);
    rig.platform.realSleep = false;
    rig.ui()->pushButton_flashMode->click();
    // The handshake's timeout box comes first, then the connection failure.
    QCOMPARE(rig.boxes.texts(), QStringList({"Time over!", "Fail to Connect a KV5120 device"}));
    QCOMPARE(rig.probe->busy(), 0);
    QVERIFY(rig.sim.stop());
    QVERIFY(rig.framesOf('I').isEmpty());
    QVERIFY(rig.framesOf('O').isEmpty());
}

void FlashModeTest::makersLoader_data() {
    QTest::addColumn<bool>("nand");
    QTest::addColumn<QString>("where");  // the folders that hold a loader file
    QTest::addColumn<QString>("sent");   // the one that goes
    // "where" places files in the user folder, the system folder or both; the "both" row shows
    // that the per-user file wins.
    QTest::newRow("user") << false << "user"
                          << "user";
    QTest::newRow("system nand") << true << "system"
                                 << "system";
    QTest::newRow("user first") << false << "both"
                                << "user";
}

// A build without the maker's loaders takes the file from the per-user data folder, else the
// system one, and sends exactly its bytes; the jump goes to 0x800000 as ever.
void FlashModeTest::makersLoader() {
    QFETCH(bool, nand);
    QFETCH(QString, where);
    QFETCH(QString, sent);
    const LoaderKind kind = nand ? LoaderKind::Nand : LoaderKind::Nor;
    // Only a build whose embedded loader is empty reads the data folders.
    if (embeddedLoader(kind).count > 0) {
        QSKIP("this build carries the maker's loader");
    }
    const LoaderDirs dirs;
    const QByteArray user = patternImage(4 * 100, 7);  // 6 full frames and one of 10 words
    // 31 words: two full frames and one of a single word.
    const QByteArray system = patternImage(4 * 31, 8);
    if (where != QLatin1String("system")) {
        QVERIFY(dirs.put(kind, user));
    }
    if (where != QLatin1String("user")) {
        // The third argument writes the file to the system folder instead of the per-user one.
        QVERIFY(dirs.put(kind, system, true));
    }
    const QByteArray expected = sent == QLatin1String("user") ? user : system;
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV5120"}));
    rig.ui()->checkBox_NandFlash->setChecked(nand);

    rig.ui()->pushButton_flashMode->click();

    QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join(", ")));
    QCOMPARE(rig.ui()->progressBar->value(), 100);
    QVERIFY(rig.sim.stop());
    const QList<QByteArray> wordFrames = rig.framesOf('I');
    // The frame count is the word count divided by 15, rounded up: (100 + 14) / 15 = 7 and (31 +
    // 14) / 15 = 3.
    QCOMPARE(wordFrames.size(), (expected.size() / 4 + 14) / 15);
    QCOMPARE(rig.sim.memory().left(expected.size()), expected);
    QCOMPARE(rig.sim.state().value("loader_words"), QString::number(expected.size() / 4));
    QCOMPARE(rig.sim.state().value("last_go"), QStringLiteral("0x00800000"));
    QCOMPARE(rig.sim.state().value("boot_mode"), QStringLiteral("2"));
}

void FlashModeTest::refused_data() {
    QTest::addColumn<bool>("nand");
    QTest::addColumn<QString>("file");  // "none", "dir" (a folder in its place), "file" (bytes)
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // The placeholder NAND image under KV_LOADER_DIR supplies the bytes of the "placeholder" row.
    QFile placeholder(QStringLiteral(KV_LOADER_DIR "/nand_loader_placeholder.bin"));
    QVERIFY(placeholder.open(QIODevice::ReadOnly));
    QTest::newRow("none nor") << false << "none" << QByteArray() << "none of these files exists";
    QTest::newRow("none nand") << true << "none" << QByteArray() << "none of these files exists";
    // Each row breaks one condition: no file, an empty file, a length that is not a multiple of 4,
    // a placeholder image, or a folder at the file's path.
    QTest::newRow("empty") << false << "file" << QByteArray("") << "the file is empty";
    QTest::newRow("4097 bytes") << false << "file" << patternImage(4097)
                                << "4097 bytes, not a whole number of 32-bit words";
    QTest::newRow("placeholder") << true << "file" << placeholder.readAll()
                                 << "a placeholder for the simulator";
    QTest::newRow("directory") << false << "dir" << QByteArray() << "not a regular file";
}

// No loader to send: the box "Message" says why and names the files; nothing goes to the
// device after its identification, not even the handshake.
void FlashModeTest::refused() {
    QFETCH(bool, nand);
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const LoaderKind kind = nand ? LoaderKind::Nand : LoaderKind::Nor;
    if (embeddedLoader(kind).count > 0) {
        QSKIP("this build carries the maker's loader");
    }
    const LoaderDirs dirs;
    if (file == QLatin1String("file")) {
        QVERIFY(dirs.put(kind, bytes));
    } else if (file == QLatin1String("dir")) {
        // mkpath creates a directory at the loader file's own path, so the lookup finds something
        // that is not a regular file.
        QVERIFY(QDir().mkpath(dirs.userFile(kind)));
    }
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV5120"}));
    rig.ui()->checkBox_NandFlash->setChecked(nand);
    const QStringList log = rig.probe->logLines();
    const int progress = rig.ui()->progressBar->value();

    rig.ui()->pushButton_flashMode->click();

    QCOMPARE(rig.boxes.boxes.size(), 1);
    const SeenBox box = rig.boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Message"));
    QVERIFY(box.critical);
    // The text must name the reason and the loader kind. With no file it lists every candidate
    // path; otherwise it names the per-user path followed by ": ".
    QVERIFY2(box.text.contains(reason), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("KV5120 %1 flash loader").arg(loaderKindName(kind))),
             qPrintable(box.text));
    if (file == QLatin1String("none")) {
        for (const QString& path : dirs.candidates(kind)) {
            QVERIFY2(box.text.contains(path), qPrintable(box.text));
        }
    } else {
        QVERIFY2(box.text.contains(dirs.userFile(kind) + QStringLiteral(": ")),
                 qPrintable(box.text));
    }
    QCOMPARE(rig.probe->logLines(), log);
    QCOMPARE(rig.ui()->progressBar->value(), progress);
    QCOMPARE(rig.probe->busy(), 0);
    QVERIFY(rig.sim.stop());
    const QList<QByteArray> frames = rig.sim.frames();
    QCOMPARE(frames.size(), 3);  // the handshakes of the identification: a KV5120 is third
    for (const QByteArray& frame : frames) {
        QCOMPARE(frame.left(1), QByteArray("K"));
    }
    // Boot mode stays 1, so the device never switched boots.
    QCOMPARE(rig.sim.state().value("boot_mode"), QStringLiteral("1"));
}

QTEST_MAIN(FlashModeTest)
#include "tst_flashmode.moc"
