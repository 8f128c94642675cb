// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QtTest>

#include "link/chips.h"
#include "platform/winversion.h"
#include "simrig.h"

namespace {
// Version codes in the form windowsVersion() returns, as the winVersionCodes table confirms; the
// tests set them on the platform to choose the hot-plug path the window takes.
constexpr int kWin10 = 0xC0;
constexpr int kWin7 = 0x90;  // QSysInfo::WV_WINDOWS7

// Builds a readable value straight from raw units and bytes, without encodeDeviceMapValue, so a
// test can feed names and data the encoder would not produce.
DeviceMapValue rawValue(const QVector<uint16_t>& name, const QByteArray& data) {
    DeviceMapValue v;
    v.ok = true;
    v.name = name;
    v.data = data;
    return v;
}

// ORs high into each UTF-16 unit, so 'A' (0x41) with high 0x4100 becomes 0x4141; the default 0
// leaves the text as it is.
QVector<uint16_t> units(const QString& text, uint16_t high = 0) {
    QVector<uint16_t> out;
    for (QChar c : text) {
        out << uint16_t(c.unicode() | high);
    }
    return out;
}
}  // namespace

// The port list from the device map, the scan that opens the board's port, and hot-plug.
class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listEntries();
    void devicePortRule();
    void keyCannotOpen();
    void scanWithoutBoard();
    void arrivalWin10();
    void removalWin10();
    void otherEventsWin10();
    void nodesChanged();
    void nodesChangedBoardGone();
    void nodesChangedHeldOffWhileBusy();
    void otherEventsOtherVersions();
    void winVersionCodes_data();
    void winVersionCodes();
};

// Keeps the application running when a test's window closes, since every test builds and drops its
// own window.
void TestDiscovery::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestDiscovery::listEntries() {
    SimRig rig;
    rig.platform.addPort(QStringLiteral("\\Device\\Serial0"), QStringLiteral("COM1"));
    rig.platform.addPort(QStringLiteral("\\Device\\USBSER001"), QStringLiteral("COM7"));
    rig.platform.map.append(DeviceMapValue{});  // a value that cannot be read
    rig.platform.addPort(QStringLiteral("\\Device\\USBSER000"), QStringLiteral("COM12"));
    rig.makeWindow(false);
    WindowProbe& probe = *rig.probe;
    // A stale item is added first, so the check proves chenck clears the list before it refills
    // it.
    probe.ui()->comboBox_Comm->addItem(QStringLiteral("stale"));
    probe.chenck();
    QStringList items;
    for (int i = 0; i < probe.ui()->comboBox_Comm->count(); ++i) {
        items << probe.ui()->comboBox_Comm->itemText(i);
    }
    // Items follow the map's order, not a sorted order, and the unreadable value shows as a single
    // space.
    QCOMPARE(items, (QStringList{"COM1", "COM7", " ", "COM12"}));
    // portIndex 3 points at COM12, whose value name is USBSER000, while the combo box selection
    // stays at 0.
    QCOMPARE(probe.portIndex(), 3);
    QCOMPARE(probe.ui()->comboBox_Comm->currentIndex(), 0);
    // Past the last value: a single space, and the index stays.
    QCOMPARE(probe.getComm(4), QStringLiteral(" "));
    QCOMPARE(probe.portIndex(), 3);
}

// portIndex becomes 0 only for an exact, case-sensitive match of \Device\USBSER000. A longer name,
// a shorter one, another number or lower case all give -1.
void TestDiscovery::devicePortRule() {
    struct Case {
        QVector<uint16_t> name;
        bool device;
    };
    const QString exact = QStringLiteral("\\Device\\USBSER000");
    const QList<Case> cases = {
        {units(exact), true},
        {units(QStringLiteral("\\device\\usbser000")), false},
        {units(exact + QStringLiteral("0")), false},
        {units(QStringLiteral("\\Device\\USBSER00")), false},
        {units(QStringLiteral("\\Device\\USBSER001")), false},
        // Only the low byte of each unit is read.
        {units(exact, 0x4100), true},
    };
    // Each case gets a fresh rig, so only that case's single value is in the map.
    for (const Case& c : cases) {
        SimRig rig;
        // "COM3" as UTF-16LE with terminator, plus a stray non-zero high byte.
        rig.platform.map.append(rawValue(c.name, QByteArray("C\0O\0M\x01"
                                                            "3\0\0\0",
                                                            10)));
        rig.makeWindow(false);
        // The stray 0x01 shows up as its own character between M and 3, and the zero bytes are
        // absent. So getComm reads the data byte by byte, skipping zero bytes, rather than as
        // UTF-16 units.
        QCOMPARE(rig.probe->getComm(0), QString::fromLatin1("COM\x01"
                                                            "3"));
        QCOMPARE(rig.probe->portIndex(), c.device ? 0 : -1);
    }
}

// When the map cannot be opened, no board port is chosen even though the board's value was added,
// and the list starts with the error text.
void TestDiscovery::keyCannotOpen() {
    SimRig rig;
    rig.platform.addPort(kBoardPortValue, QStringLiteral("COM3"));
    rig.platform.addPort(QStringLiteral("\\Device\\Serial0"), QStringLiteral("COM1"));
    rig.platform.mapOpens = false;
    rig.makeWindow(false);
    rig.probe->chenck();
    QCOMPARE(rig.probe->ui()->comboBox_Comm->count(), 2);
    QCOMPARE(rig.probe->ui()->comboBox_Comm->itemText(0), QStringLiteral("Cannot open regedit!"));
    QCOMPARE(rig.probe->portIndex(), -1);
}

void TestDiscovery::scanWithoutBoard() {
    SimRig rig;
    rig.platform.addPort(QStringLiteral("\\Device\\USBSER001"), QStringLiteral("ttyACM1"));
    rig.makeWindow(false);
    WindowProbe& probe = *rig.probe;
    // lastPortIndex is seeded with 5 to show that a scan finding no board resets it to -1.
    probe.lastPortIndex() = 5;
    probe.timerEvent();
    QVERIFY(!probe.timer1()->isActive());
    QCOMPARE(probe.portIndex(), -1);
    QCOMPARE(probe.lastPortIndex(), -1);
    QCOMPARE(probe.ui()->comboBox_Comm->count(), 1);
    QVERIFY(!probe.serial()->isOpen());
    // With no board, the scan stops timer1, leaves every button off, shows no message box and
    // clears busy.
    QCOMPARE(rig.buttonStates(), QStringLiteral("00000000"));
    QVERIFY(rig.boxes.boxes.isEmpty());
    QCOMPARE(probe.busy(), 0);
}

void TestDiscovery::arrivalWin10() {
    SimRig rig;
    QVERIFY(rig.sim.start({"--chip", "KV340A"}));
    rig.makeWindow();
    WindowProbe& probe = *rig.probe;
    probe.timerEvent();  // nothing listed yet
    QVERIFY(!probe.serial()->isOpen());
    // Marks the log, so the later rig.log() calls return only the lines written after this point.
    rig.markLog();

    // The board's port arrives: logged, and half a second later opened and identified.
    rig.platform.addPort(kBoardPortValue, rig.sim.portPath());
    // The arrival starts timer1 at 500 ms. The port is opened on its tick, not inside the event
    // handler, which is why QTRY_VERIFY has to let the event loop run.
    rig.platform.inject(DeviceEvent::Arrival, QStringLiteral("ttyACM0"));
    QCOMPARE(rig.log(), QStringList{QStringLiteral("Insert ttyACM0")});
    QVERIFY(probe.timer1()->isActive());
    QCOMPARE(probe.timer1()->interval(), 500);
    QTRY_VERIFY(probe.serial()->isOpen());
    QCOMPARE(probe.ui()->lineEdit_McuType->text(), QStringLiteral("KV340A"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("11101111"));
    // timer1 is stopped after the successful open, so no further scan is pending.
    QVERIFY(!probe.timer1()->isActive());

    // Another arrival while the link is open only logs.
    rig.platform.inject(DeviceEvent::Arrival, QStringLiteral("ttyUSB0"));
    QCOMPARE(rig.log().last(), QStringLiteral("Insert ttyUSB0"));
    QVERIFY(!probe.timer1()->isActive());
    QVERIFY(probe.serial()->isOpen());
}

void TestDiscovery::removalWin10() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340B"}));
    WindowProbe& probe = *rig.probe;
    const QString port = rig.sim.portPath();

    // A port that is not the open one: logged, nothing else.
    rig.markLog();
    rig.platform.inject(DeviceEvent::Removal, QStringLiteral("ttyS4"));
    QCOMPARE(rig.log(), QStringList{QStringLiteral("Remove ttyS4")});
    QVERIFY(probe.serial()->isOpen());
    QVERIFY(!probe.timer1()->isActive());

    // The open port goes, while an operation is marked running: the link closes all the same.
    rig.platform.map.clear();
    // busy is forced to 1 to show that removing the open port is not held off by a running
    // operation, unlike NodesChanged in nodesChangedHeldOffWhileBusy.
    probe.busy() = 1;
    rig.platform.inject(DeviceEvent::Removal, port);
    QCOMPARE(rig.log().last(), QStringLiteral("Remove ") + port);
    QVERIFY(!probe.serial()->isOpen());
    QCOMPARE(probe.ui()->pushButton_OpenCom->text(), QStringLiteral("Open Comm"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("00000000"));
    QVERIFY(probe.timer1()->isActive());
    QCOMPARE(probe.timer1()->interval(), 500);
    // busy is reset to 0 before the 500 ms rescan runs.
    probe.busy() = 0;

    // The rescan finds no board; when it comes back, it is opened and identified again.
    QTRY_VERIFY(!probe.timer1()->isActive());
    QCOMPARE(probe.ui()->comboBox_Comm->count(), 0);
    QVERIFY(!probe.serial()->isOpen());
    // The handshake count is saved so the reconnect can be shown to send exactly two more 'K'
    // requests, matching the two that identifying a KV340B takes in
    // secondCandidateAfterSilentMismatch.
    const int handshakes = rig.framesOf('K').size();
    rig.platform.addPort(kBoardPortValue, port);
    rig.platform.inject(DeviceEvent::Arrival, port);
    QTRY_VERIFY(probe.serial()->isOpen());
    QCOMPARE(probe.ui()->lineEdit_McuType->text(), QStringLiteral("KV340B"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("11101111"));
    QTRY_COMPARE(rig.framesOf('K').size(), handshakes + 2);
    QVERIFY(rig.boxes.boxes.isEmpty());
}

// With the version these Win10 tests run under, NodesChanged, non-port arrivals and removals, and
// Other events produce no log line, leave the link open and start no rescan.
void TestDiscovery::otherEventsWin10() {
    SimRig rig;
    QVERIFY(rig.startIdentified({"--chip", "KV340A"}));
    WindowProbe& probe = *rig.probe;
    rig.markLog();
    const QString port = rig.sim.portPath();
    rig.platform.inject(DeviceEvent::NodesChanged);
    rig.platform.inject(DeviceEvent::Removal, port, false);  // not a port header
    rig.platform.inject(DeviceEvent::Arrival, port, false);
    rig.platform.inject(DeviceEvent::Other, port);
    QCOMPARE(rig.log(), QStringList());
    QVERIFY(probe.serial()->isOpen());
    QVERIFY(!probe.timer1()->isActive());
}

void TestDiscovery::nodesChanged() {
    SimRig rig;
    rig.platform.winVersion = kWin7;
    rig.platform.addPort(QStringLiteral("\\Device\\Serial0"), QStringLiteral("ttyS0"));
    QVERIFY(rig.startIdentified({"--chip", "KV340A"}));
    WindowProbe& probe = *rig.probe;
    // Serial0 is listed before the board, so the board sits at index 1.
    QCOMPARE(probe.ui()->comboBox_Comm->currentIndex(), 1);
    QCOMPARE(probe.lastPortIndex(), 1);
    rig.markLog();

    // Any change while idle cycles the link: closed, a second's wait, list refreshed.
    rig.platform.realSleep = false;
    const int sleeps = rig.platform.sleepCalls;
    const int64_t slept = rig.platform.sleptMs;
    rig.platform.inject(DeviceEvent::NodesChanged);
    // The one-second wait is taken as 100 sleep calls totalling 1000 ms.
    QCOMPARE(rig.platform.sleepCalls - sleeps, 100);
    QCOMPARE(rig.platform.sleptMs - slept, int64_t(1000));
    QVERIFY(!probe.serial()->isOpen());
    QCOMPARE(probe.ui()->pushButton_OpenCom->text(), QStringLiteral("Open Comm"));
    QCOMPARE(rig.buttonStates(), QStringLiteral("00000000"));
    // The line names the first entry of the refreshed list, not the board's port.
    QCOMPARE(rig.log(), QStringList{QStringLiteral("Insert ttyS0")});
    QCOMPARE(probe.ui()->comboBox_Comm->currentIndex(), 0);
    // portIndex still names the board at 1 while the combo box shows 0; the rescan 2000 ms later
    // reselects the board.
    QCOMPARE(probe.portIndex(), 1);
    QCOMPARE(probe.lastPortIndex(), 1);
    QVERIFY(probe.timer1()->isActive());
    QCOMPARE(probe.timer1()->interval(), 2000);

    // Two seconds later the board is opened and identified again.
    rig.platform.realSleep = true;
    QTRY_VERIFY_WITH_TIMEOUT(probe.serial()->isOpen(), 5000);
    QCOMPARE(probe.ui()->lineEdit_McuType->text(), QStringLiteral("KV340A"));
    QCOMPARE(probe.ui()->comboBox_Comm->currentIndex(), 1);
    QCOMPARE(rig.buttonStates(), QStringLiteral("11101111"));
    QVERIFY(rig.boxes.boxes.isEmpty());
}

// The map is replaced by Serial0 alone, so the refresh finds no board. The link closes, a Remove
// line names the old port, both indices drop to -1 and no rescan is scheduled.
void TestDiscovery::nodesChangedBoardGone() {
    SimRig rig;
    rig.platform.winVersion = kWin7;
    QVERIFY(rig.startIdentified({"--chip", "KV340A"}));
    WindowProbe& probe = *rig.probe;
    const QString port = rig.sim.portPath();
    rig.markLog();
    rig.platform.realSleep = false;
    rig.platform.map.clear();
    rig.platform.addPort(QStringLiteral("\\Device\\Serial0"), QStringLiteral("ttyS0"));
    rig.platform.inject(DeviceEvent::NodesChanged);
    QCOMPARE(rig.log(), QStringList{QStringLiteral("Remove ") + port});
    QVERIFY(!probe.serial()->isOpen());
    QVERIFY(!probe.timer1()->isActive());
    QCOMPARE(probe.portIndex(), -1);
    QCOMPARE(probe.lastPortIndex(), -1);
    // A second change with the board still gone says nothing.
    rig.platform.inject(DeviceEvent::NodesChanged);
    // Only the first change logged a line.
    QCOMPARE(rig.log().size(), 1);
    QVERIFY(!probe.timer1()->isActive());
}

void TestDiscovery::nodesChangedHeldOffWhileBusy() {
    SimRig rig;
    rig.platform.winVersion = kWin7;
    QVERIFY(rig.startIdentified({"--chip", "KV340B", "--delay-ms", "200"}));
    WindowProbe& probe = *rig.probe;
    rig.markLog();
    const int sleptBefore = rig.platform.sleepCalls;
    // A device change arrives while Run Uart Application waits for the handshake reply.
    int busyWhenInjected = -1;
    // The single shot fires while click() is still waiting for the handshake reply, which the sim
    // holds back by 200 ms, so the event arrives with busy set.
    QTimer::singleShot(50, [&] {
        busyWhenInjected = probe.busy();
        rig.platform.inject(DeviceEvent::NodesChanged);
    });
    probe.ui()->pushButton_RunApp->click();
    // The event came while busy was 1 and left the link, the log and timer1 untouched.
    QCOMPARE(busyWhenInjected, 1);
    QVERIFY(probe.serial()->isOpen());
    QCOMPARE(rig.log(), QStringList());
    QVERIFY(!probe.timer1()->isActive());
    QVERIFY(rig.boxes.boxes.isEmpty());
    // Exactly one 'O' frame reaches the simulated board, so the operation finished normally after
    // the held-off event.
    QTRY_COMPARE(rig.framesOf('O').size(), 1);
    QVERIFY(rig.platform.sleepCalls - sleptBefore < 51);  // the reply came in time
}

// Under kWin7, an arrival or a removal, even of the open port, writes nothing and keeps the link
// open.
void TestDiscovery::otherEventsOtherVersions() {
    SimRig rig;
    rig.platform.winVersion = kWin7;
    QVERIFY(rig.startIdentified({"--chip", "KV340A"}));
    WindowProbe& probe = *rig.probe;
    rig.markLog();
    rig.platform.inject(DeviceEvent::Removal, rig.sim.portPath());
    rig.platform.inject(DeviceEvent::Arrival, QStringLiteral("ttyACM3"));
    QCOMPARE(rig.log(), QStringList());
    QVERIFY(probe.serial()->isOpen());
    QVERIFY(!probe.timer1()->isActive());
}

// The codes Qt 5's QSysInfo::windowsVersion() gave, which a Qt 6 build derives itself.
void TestDiscovery::winVersionCodes_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("code");
    QTest::newRow("10") << 10 << 0 << kWin10;  // Windows 11 too: 10.0, build 22000 on
    QTest::newRow("8.1") << 6 << 3 << 0xB0;
    QTest::newRow("8") << 6 << 2 << 0xA0;
    QTest::newRow("7") << 6 << 1 << kWin7;
    QTest::newRow("vista") << 6 << 0 << 0x80;
    QTest::newRow("xp") << 5 << 1 << 0x30;
    QTest::newRow("unknown 10.1") << 10 << 1 << 0xF0;  // WV_NT_based
    // A major and minor pair not in the table, such as 11.0 or 10.1, gives 0xF0.
    QTest::newRow("unknown 11") << 11 << 0 << 0xF0;
}

void TestDiscovery::winVersionCodes() {
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, code);
    QCOMPARE(winVersionCode(major, minor), code);
}

QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
