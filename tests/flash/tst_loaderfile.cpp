// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// KV5120 loader files: the checks before a file may go to a chip, where the tool looks for
// the board maker's loaders, and how the build tells a real loader from a placeholder.
#include <QProcess>
#include <QtTest>

#include "flash/loaderimages.h"
#include "flash/loaderlookup.h"
#include "loaderdirs.h"

namespace {
// Reads a loader shipped in KV_LOADER_DIR. A file that cannot be opened yields an empty array,
// which the rows below expect to be refused as empty rather than as a placeholder.
QByteArray placeholderFile(const char* name) {
    QFile file(QStringLiteral(KV_LOADER_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Turns words back into bytes least significant first, the inverse of loaderWords, so lookup can
// compare the words found with the file written; 0x04030201 becomes 01 02 03 04.
QByteArray bytesOf(const QVector<uint32_t>& words) {
    QByteArray bytes;
    for (const uint32_t word : words) {
        for (int b = 0; b < 4; ++b) {
            bytes.append(char(word >> (8 * b)));
        }
    }
    return bytes;
}
}  // namespace

class LoaderFileTest : public QObject {
    Q_OBJECT

private slots:
    void bytesProblem_data();
    void bytesProblem();
    void words();
    void candidates();
    void lookup_data();
    void lookup();
    void embedScript_data();
    void embedScript();
};

// Each row pairs file bytes with the exact text loaderBytesProblem must return; 4 x 16384 = 65536
// bytes is the largest size accepted.
void LoaderFileTest::bytesProblem_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem");  // empty: accepted
    // 64 bytes with the placeholder title written at offset 32; the empty expected problem shows a
    // title that late does not mark a placeholder.
    QByteArray late(64, 'x');
    late.replace(32, 29, "KV5120 NOR LOADER PLACEHOLDER");
    QTest::newRow("one word") << QByteArray("\x01\x02\x03\x04") << "";
    QTest::newRow("largest") << patternImage(4 * 16384) << "";
    // QByteArray("") is empty, not one zero byte.
    QTest::newRow("empty") << QByteArray("") << "the file is empty";
    QTest::newRow("3 bytes") << QByteArray("abc") << "3 bytes, not a whole number of 32-bit words";
    QTest::newRow("4097 bytes") << patternImage(4097)
                                << "4097 bytes, not a whole number of 32-bit words";
    QTest::newRow("16385 words") << patternImage(4 * 16385)
                                 << "16385 words, more than the 16384 a loader can have";
    QTest::newRow("nor placeholder")
        << placeholderFile("nor_loader_placeholder.bin")
        << "a placeholder for the simulator, not the board maker's loader";
    QTest::newRow("nand placeholder")
        << placeholderFile("nand_loader_placeholder.bin")
        << "a placeholder for the simulator, not the board maker's loader";
    QTest::newRow("title after 32 bytes") << late << "";
}

void LoaderFileTest::bytesProblem() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    QCOMPARE(loaderBytesProblem(bytes), problem);
}

// Each word is stored least significant byte first, as the frames carry it.
void LoaderFileTest::words() {
    const QVector<uint32_t> words = loaderWords(QByteArray("\x01\x02\x03\x04\xf5\xf6\xf7\xf8", 8));
    // Bytes 01 02 03 04 become 0x04030201, and the high bytes f5 to f8 give 0xf8f7f6f5 without
    // sign extension.
    QCOMPARE(words, (QVector<uint32_t>{0x04030201u, 0xf8f7f6f5u}));
}

// The per-user folder first, then the system ones, each once.
void LoaderFileTest::candidates() {
    // Trailing slashes are dropped, the empty entry is skipped, "/usr/share" and "/usr/share/"
    // give one candidate, and "/" yields a path from the root.
    const QStringList dirs{
        "/home/ann/.local/share", "/usr/local/share/", "", "/usr/share", "/usr/share/", "/"};
    QCOMPARE(loaderCandidates(LoaderKind::Nand, dirs),
             (QStringList{"/home/ann/.local/share/kvzazo/loaders/nand_loader.bin",
                          "/usr/local/share/kvzazo/loaders/nand_loader.bin",
                          "/usr/share/kvzazo/loaders/nand_loader.bin",
                          "/kvzazo/loaders/nand_loader.bin"}));
}

void LoaderFileTest::lookup_data() {
    QTest::addColumn<QString>("sim");       // KVZAZO_SIM_LOADERS; "-": unset; the port: /dev/pts/7
    QTest::addColumn<QString>("user");      // the per-user file: "" none, else its pattern salt
    QTest::addColumn<QString>("system");    // the system file, likewise
    QTest::addColumn<QString>("named");     // --loader: "" none, "file", "missing", "large"
    QTest::addColumn<QString>("expected");  // "user", "system", "named", "placeholder"
    QTest::addColumn<QString>("problem");   // part of the refusal; empty: found
    // With both a per-user and a system file the per-user one wins.
    QTest::newRow("user") << "-"
                          << "1"
                          << "2"
                          << ""
                          << "user"
                          << "";
    QTest::newRow("system") << "-"
                            << ""
                            << "2"
                            << ""
                            << "system"
                            << "";
    QTest::newRow("none") << "-"
                          << ""
                          << ""
                          << ""
                          << ""
                          << "none of these files exists";
    // With the variable at 1 the placeholder is used even though a per-user file exists.
    QTest::newRow("sim") << "1"
                         << "1"
                         << ""
                         << ""
                         << "placeholder"
                         << "";
    // 0 does not enable the placeholder, and neither does "yes" below, which with no files finds
    // nothing.
    QTest::newRow("sim 0") << "0"
                           << "1"
                           << ""
                           << ""
                           << "user"
                           << "";
    QTest::newRow("sim yes") << "yes"
                             << ""
                             << ""
                             << ""
                             << ""
                             << "none of these files exists";
    // The demo names its simulated board's port: a real board's port gets no placeholder.
    QTest::newRow("sim this port") << "/dev/pts/7"
                                   << "1"
                                   << ""
                                   << ""
                                   << "placeholder"
                                   << "";
    QTest::newRow("sim other port") << "/dev/pts/9"
                                    << "1"
                                    << ""
                                    << ""
                                    << "user"
                                    << "";
    // A named file wins even over the placeholder.
    QTest::newRow("named") << "1"
                           << "1"
                           << ""
                           << "file"
                           << "named"
                           << "";
    // A named file that does not exist is refused, not replaced by the per-user file that does.
    QTest::newRow("named missing") << "-"
                                   << "1"
                                   << ""
                                   << "missing"
                                   << ""
                                   << "no such file";
    // 70000 bytes is over 4 x 16384 = 65536.
    QTest::newRow("named large")
        << "-"
        << ""
        << ""
        << "large"
        << ""
        << "70000 bytes, more than the 65536 (16384 words) a loader can have";
}

// The order of the search; a file named on the command line is the only one looked at.
void LoaderFileTest::lookup() {
    QFETCH(QString, sim);
    QFETCH(QString, user);
    QFETCH(QString, system);
    QFETCH(QString, named);
    QFETCH(QString, expected);
    QFETCH(QString, problem);
    // The expected results and the "carries none" message hold only for a build without an
    // embedded NOR loader.
    if (embeddedLoader(LoaderKind::Nor).count > 0) {
        QSKIP("this build carries the maker's loader");
    }
    const LoaderDirs dirs;
    // For "-" an empty value is passed, which the column treats as unset.
    const ScopedEnv simLoaders(kSimLoadersVariable,
                               sim == QLatin1String("-") ? QByteArray() : sim.toUtf8());
    QMap<QString, QByteArray> files;
    // Lengths of 40, 41 and 42 words and different patterns make each file distinct, so the bytes
    // found tell which source was picked.
    files["user"] = patternImage(4 * 40, 1);
    files["system"] = patternImage(4 * 41, 2);
    files["named"] = patternImage(4 * 42, 3);
    files["placeholder"] = placeholderFile("nor_loader_placeholder.bin");
    if (!user.isEmpty()) {
        // Without the third argument put writes the per-user file; with true, the system one.
        QVERIFY(dirs.put(LoaderKind::Nor, files["user"]));
    }
    if (!system.isEmpty()) {
        QVERIFY(dirs.put(LoaderKind::Nor, files["system"], true));
    }
    QString path;
    if (!named.isEmpty()) {
        // The named file goes in the per-user directory. For "missing" only the path is set and no
        // file is written.
        path = dirs.user.filePath(QStringLiteral("named.bin"));
        if (named == QLatin1String("file")) {
            QVERIFY(writeFile(path, files["named"]));
        } else if (named == QLatin1String("large")) {
            QVERIFY(writeFile(path, patternImage(70000)));
        }
    }

    // /dev/pts/7 is the port given to the search; a variable naming another port gets no
    // placeholder.
    const FoundLoader found = findLoader(LoaderKind::Nor, path, QStringLiteral("/dev/pts/7"));

    if (problem.isEmpty()) {
        QVERIFY2(found.problem.isEmpty(), qPrintable(found.problem));
        QCOMPARE(bytesOf(found.words), files[expected]);
    } else {
        QVERIFY(found.words.isEmpty());
        QVERIFY2(found.problem.contains(problem), qPrintable(found.problem));
        // Every refusal names the NOR loader.
        QVERIFY2(found.problem.contains(QLatin1String("KV5120 NOR flash loader")),
                 qPrintable(found.problem));
    }
    // When nothing was found and nothing named, the full message lists both searched files,
    // per-user first.
    if (expected.isEmpty() && named.isEmpty()) {
        QCOMPARE(found.problem,
                 QStringLiteral("No KV5120 NOR flash loader: this build carries none, and none "
                                "of these files exists: %1, %2. Copy the board maker's NOR "
                                "loader image to the first of them.")
                     .arg(dirs.userFile(LoaderKind::Nor), dirs.systemFile(LoaderKind::Nor)));
    }
}

void LoaderFileTest::embedScript_data() {
    // Each column picks, per kind, the made-up maker image or the shipped placeholder as the
    // build's input.
    QTest::addColumn<QString>("nor");  // "maker" (a made-up image) or "placeholder"
    QTest::addColumn<QString>("nand");
    QTest::newRow("placeholders") << "placeholder"
                                  << "placeholder";
    QTest::newRow("maker's") << "maker"
                             << "maker";
    QTest::newRow("nor only") << "maker"
                              << "placeholder";
}

// The build embeds a maker's image given to it; for a placeholder it embeds none, so the
// tool can tell, and it always embeds the placeholders for the simulator.
void LoaderFileTest::embedScript() {
    QFETCH(QString, nor);
    QFETCH(QString, nand);
    QTemporaryDir dir;
    const QString maker = dir.filePath(QStringLiteral("maker.bin"));
    // 13 words, 52 bytes, of made-up data.
    QVERIFY(writeFile(maker, patternImage(4 * 13, 4)));
    const QString loaders = QStringLiteral(KV_LOADER_DIR);
    const auto image = [&](const QString& which, const char* placeholder) {
        return which == QLatin1String("maker") ? maker : loaders + QLatin1Char('/') + placeholder;
    };
    const QString out = dir.filePath(QStringLiteral("loaderimages.cpp"));
    QProcess cmake;
    // Runs embed.cmake in script mode with the two build inputs, the two simulator placeholders
    // and the output path.
    cmake.start(QStringLiteral(KV_CMAKE_COMMAND),
                {"-DNOR=" + image(nor, "nor_loader_placeholder.bin"),
                 "-DNAND=" + image(nand, "nand_loader_placeholder.bin"),
                 "-DNOR_SIM=" + loaders + "/nor_loader_placeholder.bin",
                 "-DNAND_SIM=" + loaders + "/nand_loader_placeholder.bin", "-DOUT=" + out, "-P",
                 loaders + "/embed.cmake"});
    // Waits at most 30 seconds; a failing script's stderr becomes the failure message.
    QVERIFY(cmake.waitForFinished(30000));
    QVERIFY2(cmake.exitCode() == 0, cmake.readAllStandardError().constData());
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The simulator placeholders are embedded with these word counts in every row.
    QVERIFY(text.contains(QLatin1String("extern const int norPlaceholderImageWords = 1224;")));
    QVERIFY(text.contains(QLatin1String("extern const int nandPlaceholderImageWords = 1208;")));
    for (const auto& kind :
         {qMakePair(QStringLiteral("nor"), nor), qMakePair(QStringLiteral("nand"), nand)}) {
        const QString name = kind.first + QStringLiteral("LoaderImage");
        // A maker image is embedded as kind + "LoaderImage" with its 13 words. A placeholder input
        // gives a null pointer and zero words, which lookup reads through embeddedLoader's count.
        if (kind.second == QLatin1String("maker")) {
            QVERIFY(text.contains(
                QStringLiteral("extern const uint32_t* const %1 = %1Data;").arg(name)));
            QVERIFY(text.contains(QStringLiteral("extern const int %1Words = 13;").arg(name)));
        } else {
            QVERIFY(text.contains(
                QStringLiteral("extern const uint32_t* const %1 = nullptr;").arg(name)));
            QVERIFY(text.contains(QStringLiteral("extern const int %1Words = 0;").arg(name)));
        }
    }
    // The made-up image's first word, built from its bytes least significant first.
    if (nor == QLatin1String("maker")) {
        const QByteArray head = patternImage(4, 4);
        // Assembled least significant byte first, then expected in the output as eight hex digits
        // with a u suffix.
        const uint32_t first = uint8_t(head[0]) | uint8_t(head[1]) << 8 | uint8_t(head[2]) << 16 |
                               uint32_t(uint8_t(head[3])) << 24;
        QVERIFY(text.contains(QStringLiteral("0x%1u").arg(first, 8, 16, QLatin1Char('0'))));
    }
}

// Runs without a GUI application; these tests build no widgets.
QTEST_GUILESS_MAIN(LoaderFileTest)
#include "tst_loaderfile.moc"
