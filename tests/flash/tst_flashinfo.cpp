// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Flash.ini lookup and the Flash Info button, against kvsim.
#include <QtTest>

#include "simrig.h"

namespace {
// Drives the Flash Info lookup through a SimRig, which pairs the window and probe with the kvsim
// device, a temporary Flash.ini, and recorders for message boxes and sleeps. Lookup tests call
// findFlashPart directly on an idle window. Button tests first identify a simulated chip, click
// Flash Info, and then check the three Flash fields, the log, the boxes and the 'm' request frames
// the simulator received. kTable is shared by most tests: it has an entry before any section, a
// duplicate id, an entry on the same line as a section header, and a CR LF entry with blanks under
// another section.
const QByteArray kTable =
    "0x1c2017,1,1,BEFORE,\n"
    "[FLASH]\n"
    "0xef4018,256,65536,W25Q128JV,\n"
    "0xef4018,1,1,SECOND,\n"
    "[FLASH] 0xc22019,1,1,HIDDEN,\n"
    "[OTHER]\r\n"
    "0xC22019 , 256 , 131072 , MX25L 256 ,\r\n";

// The three Flash line edits as shown text, gathered so a test can compare them after one click.
struct InfoFields {
    QString id, size, name;
};

// Reads the line edits at call time, so it must be called after the click whose result it checks.
InfoFields fields(const SimRig& rig) {
    return {rig.ui()->lineEdit_FlashID->text(), rig.ui()->lineEdit_FlashSize->text(),
            rig.ui()->lineEdit_FlashName->text()};
}
}  // namespace

class FlashInfoTest : public QObject {
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void lookupReadsAfresh();
    void otherBuildTables_data();
    void otherBuildTables();
    void flashInfo_data();
    void flashInfo();
    void refused();
    void timeOut();
    void portClosed();
};

// Expected results against kTable. The first 0xef4018 line gives 256 × 65536 = 16777216, and the
// later SECOND line is ignored. The line above [FLASH] gives 1 × 1 = 1, because the header does
// not gate entries. The last line gives 256 × 131072 = 33554432, with blanks and CR LF removed and
// the name joined. The 0xc22019 entry written after "[FLASH]" never matches, because that whole
// line is skipped.
void FlashInfoTest::lookup_data() {
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("name");
    QTest::newRow("first match wins") << 0xef4018u << true << "16777216"
                                      << "W25Q128JV";
    QTest::newRow("line above [FLASH]") << 0x1c2017u << true << "1"
                                        << "BEFORE";
    QTest::newRow("other section, CR LF") << 0xc22019u << true << "33554432"
                                          << "MX25L256";
    QTest::newRow("not listed") << 0x123456u << false << "0"
                                << "";
}

// findFlashPart both returns whether the id is listed and fills the fields. The ID is shown as
// "0x" plus unpadded lower-case hex, and flashSize and flashName must agree with the fields.
void FlashInfoTest::lookup() {
    QFETCH(uint, id);
    QFETCH(bool, found);
    QFETCH(QString, size);
    QFETCH(QString, name);
    SimRig rig;
    rig.makeIdleWindow();
    rig.writeFlashIni(kTable);
    // flashId() yields a reference, so this sets the id the probe holds before the lookup.
    rig.probe->flashId() = id;
    QCOMPARE(rig.probe->findFlashPart(id), found);
    QCOMPARE(rig.ui()->lineEdit_FlashID->text(), QStringLiteral("0x%1").arg(id, 0, 16));
    QCOMPARE(rig.ui()->lineEdit_FlashSize->text(), size);
    QCOMPARE(rig.ui()->lineEdit_FlashName->text(), name);
    QCOMPARE(QString::number(rig.probe->flashSize()), size);
    QCOMPARE(rig.probe->flashName(), name);
}

// Nothing of the table is kept between lookups.
void FlashInfoTest::lookupReadsAfresh() {
    SimRig rig;
    rig.makeIdleWindow();
    rig.writeFlashIni("0xef4018,256,65536,OLD,\n");
    QVERIFY(rig.probe->findFlashPart(0xef4018));
    QCOMPARE(rig.probe->flashName(), QStringLiteral("OLD"));
    // Rewriting the file between lookups must change the result: NEW gives 2 × 3 = 6.
    rig.writeFlashIni("0xef4018,2,3,NEW,\n");
    QVERIFY(rig.probe->findFlashPart(0xef4018));
    QCOMPARE(rig.probe->flashName(), QStringLiteral("NEW"));
    QCOMPARE(rig.probe->flashSize(), 6);
    // With Flash.ini gone the lookup fails, and it also clears the size and name left by the
    // previous hit.
    QVERIFY(QFile::remove(rig.dir.file(QStringLiteral("Flash.ini"))));
    QVERIFY(!rig.probe->findFlashPart(0xef4018));
    QCOMPARE(rig.probe->flashSize(), 0);
    QCOMPARE(rig.probe->flashName(), QString());
}

// Flash.ini is read as bytes, one Latin-1 character each, on Qt 5 and Qt 6 alike: a
// part name with Latin-1 letters, saved in a Windows code page or in UTF-8, gives the
// same part in either build. The name keeps printable ASCII only.
void FlashInfoTest::otherBuildTables_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::newRow("latin-1") << QByteArray("0xc84018,256,65536,GD25Q128\xc9\xb5,\r\n");
    QTest::newRow("utf-8") << QByteArray("0xc84018,256,65536,GD25Q128\xc3\x89\xc2\xb5,\n");
    // A UTF-8 byte order mark before [FLASH] must not hide the entry on the next line.
    QTest::newRow("utf-8 bom") << QByteArray("\xef\xbb\xbf[FLASH]\n0xc84018,256,65536,GD25Q128,\n");
}

void FlashInfoTest::otherBuildTables() {
    QFETCH(QByteArray, table);
    SimRig rig;
    rig.makeIdleWindow();
    QVERIFY(rig.writeFlashIni(table));
    QVERIFY(rig.probe->findFlashPart(0xc84018));
    // 256 × 65536 = 16777216 in every row, whatever bytes followed the name.
    QCOMPARE(rig.probe->flashSize(), 16777216);
    QCOMPARE(rig.probe->flashName(), QStringLiteral("GD25Q128"));
    QCOMPARE(rig.ui()->lineEdit_FlashName->text(), QStringLiteral("GD25Q128"));
}

// Each row lists the selectors expected in the 'm' frames. One request goes out when the first id
// is listed. Two go out when it is not, or when there is no Flash.ini. In the rows that pass
// --flash-id2, the ID field ends up showing that second id.
void FlashInfoTest::flashInfo_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("withTable");
    QTest::addColumn<QList<int>>("selectors");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("name");
    QTest::newRow("KV340B, listed")
        << QStringList{"--chip", "KV340B"} << true << QList<int>{0} << "0xef4018"
        << "16777216"
        << "W25Q128JV";
    QTest::newRow("KV5120, listed")
        << QStringList{"--chip", "KV5120", "--kv5120-boot", "flash", "--flash-id", "0xc22019"}
        << true << QList<int>{0} << "0xc22019"
        << "33554432"
        << "MX25L256";
    // The first word is not listed: the second request (selector 1) decides.
    QTest::newRow("second request")
        << QStringList{"--chip", "KV340B", "--flash-id", "0x123456", "--flash-id2", "0x1c2017"}
        << true << QList<int>{0, 1} << "0x1c2017"
        << "1"
        << "BEFORE";
    QTest::newRow("listed by neither")
        << QStringList{"--chip", "KV340B", "--flash-id", "0x123456", "--flash-id2", "0xabcdef"}
        << true << QList<int>{0, 1} << "0xabcdef"
        << "0"
        << "";
    QTest::newRow("no Flash.ini") << QStringList{"--chip", "KV340B"} << false << QList<int>{0, 1}
                                  << "0xef4018"
                                  << "0"
                                  << "";
}

void FlashInfoTest::flashInfo() {
    QFETCH(QStringList, args);
    QFETCH(bool, withTable);
    QFETCH(QList<int>, selectors);
    QFETCH(QString, id);
    QFETCH(QString, size);
    QFETCH(QString, name);
    SimRig rig;
    if (withTable) {
        rig.writeFlashIni(kTable);
    }
    // startIdentified opens the port and identifies the chip given by args; Flash Info must be
    // enabled afterwards.
    QVERIFY(rig.startIdentified(args));
    QVERIFY(rig.ui()->pushButton_FlashInfo->isEnabled());
    // The log is counted after identification, so only lines written by the click can change the
    // count.
    const int logLines = rig.probe->logLines().size();

    rig.ui()->pushButton_FlashInfo->click();

    QCOMPARE(rig.ui()->lineEdit_FlashID->text(), id);
    QCOMPARE(rig.ui()->lineEdit_FlashSize->text(), size);
    QCOMPARE(rig.ui()->lineEdit_FlashName->text(), name);
    QCOMPARE(rig.probe->busy(), 0);
    QVERIFY(rig.boxes.boxes.isEmpty());
    QCOMPARE(rig.probe->logLines().size(), logLines);  // Flash Info logs nothing of its own
    // The simulator is stopped before its frame record is read.
    QVERIFY(rig.sim.stop());
    const QList<QByteArray> requests = rig.framesOf('m');
    QCOMPARE(requests.size(), selectors.size());
    for (int i = 0; i < requests.size(); ++i) {
        // Each request frame starts with 'm', the byte 1 and the selector, in the order the
        // requests were sent.
        QCOMPARE(requests.at(i).left(3), QByteArray("m\x01", 2) + char(selectors.at(i)));
    }
}

void FlashInfoTest::refused() {
    SimRig rig;
    rig.writeFlashIni(kTable);
    // The simulator refuses every 'm' command, so both requests are tried and each logs the error
    // line, hence the count of 2.
    QVERIFY(rig.startIdentified({"--chip", "KV340B", "--refuse", "m"}));
    // A stale name is planted so the check below shows that a refused lookup clears it.
    rig.ui()->lineEdit_FlashName->setText(QStringLiteral("stale"));
    rig.ui()->pushButton_FlashInfo->click();
    const QStringList lines = rig.probe->logLines();
    QCOMPARE(lines.count(QStringLiteral("Get flash id,and return error command")), 2);
    // A refusal resets the fields to "0", "0" and empty, and raises no box.
    QCOMPARE(fields(rig).id, QStringLiteral("0"));
    QCOMPARE(fields(rig).size, QStringLiteral("0"));
    QCOMPARE(fields(rig).name, QString());
    QVERIFY(rig.boxes.boxes.isEmpty());
}

// A device that stops answering: each attempt waits 201 polls of 20 ms, then "Time over!".
void FlashInfoTest::timeOut() {
    SimRig rig;
    rig.writeFlashIni(kTable);
    // KV340B identification takes two handshakes; nothing is answered after them.
    QVERIFY(rig.startIdentified({"--chip", "KV340B", "--silent-after", "2"}));
    QCOMPARE(rig.probe->chipId(), 0x1971340Bu);
    // With realSleep off the sleeps are only counted, so the test does not really wait about 8 s.
    rig.platform.realSleep = false;
    const int calls = rig.platform.sleepCalls;
    const int64_t slept = rig.platform.sleptMs;

    rig.ui()->pushButton_FlashInfo->click();

    QCOMPARE(rig.boxes.texts(), QStringList({"Time over!", "Time over!"}));
    for (const SeenBox& b : rig.boxes.boxes) {
        QCOMPARE(b.title, QStringLiteral("Message"));
        QVERIFY(b.critical);
    }
    // Two attempts of 201 polls each: 402 sleep calls and 402 × 20 = 8040 ms recorded.
    QCOMPARE(rig.platform.sleepCalls - calls, 2 * 201);
    QCOMPARE(rig.platform.sleptMs - slept, int64_t(2 * 201 * 20));
    QCOMPARE(fields(rig).id, QStringLiteral("0"));
    QCOMPARE(rig.probe->busy(), 0);
}

void FlashInfoTest::portClosed() {
    SimRig rig;
    // makeIdleWindow leaves the port closed, so the button is forced on to reach the click
    // handler.
    rig.makeIdleWindow();
    rig.ui()->pushButton_FlashInfo->setEnabled(true);
    rig.ui()->lineEdit_FlashID->setText(QStringLiteral("0x1"));
    rig.ui()->pushButton_FlashInfo->click();
    // The closed port is reported twice, and the ID field keeps the value set above.
    QCOMPARE(rig.boxes.texts(), QStringList({"Please open the port!", "Please open the port!"}));
    QCOMPARE(fields(rig).id, QStringLiteral("0x1"));  // nothing else changes
}

QTEST_MAIN(FlashInfoTest)
#include "tst_flashinfo.moc"
