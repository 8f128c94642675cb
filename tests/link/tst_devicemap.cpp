// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <QSerialPortInfo>
#include <QtTest>

#include "demo/demoplatform.h"
#include "fakeplatform.h"
#include "link/devicemapentry.h"
#include "platform/linuxdevicemap.h"

namespace {
// Widens each 16-bit unit of v.name to one QChar, so names can be compared with string literals; a
// surrogate pair comes through as two separate QChars.
QString valueName(const DeviceMapValue& v) {
    QString name;
    for (uint16_t unit : v.name) {
        name.append(QChar(unit));
    }
    return name;
}
}  // namespace

// The serial device map on Linux and in the demo: value names, port data, order, events.
class TestDeviceMap : public QObject {
    Q_OBJECT
private slots:
    void linuxValueNames_data();
    void linuxValueNames();
    void portOrder();
    void encodedValue();
    void udevEvents_data();
    void udevEvents();
    void machinePorts();
    void watchStartsAndStops();
    void demoMap();
    void demoShiftsUsbSerialNames_data();
    void demoShiftsUsbSerialNames();
};

void TestDeviceMap::linuxValueNames_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");
    QTest::newRow("ttyACM0") << "ttyACM0"
                             << "\\Device\\USBSER000";
    QTest::newRow("ttyACM1") << "ttyACM1"
                             << "\\Device\\USBSER001";
    QTest::newRow("ttyACM12") << "ttyACM12"
                              << "\\Device\\USBSER012";
    QTest::newRow("ttyACM1234") << "ttyACM1234"
                                << "\\Device\\USBSER1234";
    QTest::newRow("ttyS0") << "ttyS0"
                           << "\\Device\\Serial0";
    QTest::newRow("ttyS13") << "ttyS13"
                            << "\\Device\\Serial13";
    QTest::newRow("ttyUSB0") << "ttyUSB0"
                             << "\\Device\\ttyUSB0";
    QTest::newRow("ttyACM") << "ttyACM"
                            << "\\Device\\ttyACM";
    QTest::newRow("rfcomm0") << "rfcomm0"
                             << "\\Device\\rfcomm0";
}

void TestDeviceMap::linuxValueNames() {
    QFETCH(QString, port);
    QFETCH(QString, name);
    QCOMPARE(linuxPortValueName(port), name);
}

// Names are grouped by their letter prefix in alphabetical order, then ordered by the trailing
// number as a number. So ttyACM10 follows ttyACM1, and ttyS10 follows ttyS2, where a plain string
// sort would put ttyS10 first.
void TestDeviceMap::portOrder() {
    QCOMPARE(
        sortedPortNames(
            {"ttyS10", "ttyACM10", "ttyUSB0", "ttyS2", "ttyACM1", "ttyACM0", "ttyAMA0"}),
        (QStringList{"ttyACM0", "ttyACM1", "ttyACM10", "ttyAMA0", "ttyS2", "ttyS10", "ttyUSB0"}));
}

// The data is the port name in UTF-16 little-endian plus a two-byte terminator, so the seven units
// of "ttyACM0" become 7 × 2 + 2 = 16 bytes.
void TestDeviceMap::encodedValue() {
    const DeviceMapValue v = encodeDeviceMapValue("\\Device\\USBSER000", "ttyACM0");
    QVERIFY(v.ok);
    QCOMPARE(valueName(v), QStringLiteral("\\Device\\USBSER000"));
    QCOMPARE(v.data, QByteArray("t\0t\0y\0A\0C\0M\0"
                                "0\0\0\0",
                                16));
    const DeviceMapEntry entry = decodeDeviceMapValue(v);
    QCOMPARE(entry.portName, QStringLiteral("ttyACM0"));
    QVERIFY(entry.isDevicePort);
    // A default value, with no name and no data, decodes to a single space as the port name, the
    // same text the port list shows for an unreadable value.
    QCOMPARE(decodeDeviceMapValue(DeviceMapValue{}).portName, QStringLiteral(" "));
}

// Only "add" and "remove" map to Arrival and Removal; every other udev action, such as change or
// bind, becomes Other.
void TestDeviceMap::udevEvents_data() {
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<int>("kind");
    QTest::newRow("add") << QByteArray("add") << int(DeviceEvent::Arrival);
    QTest::newRow("remove") << QByteArray("remove") << int(DeviceEvent::Removal);
    QTest::newRow("change") << QByteArray("change") << int(DeviceEvent::Other);
    QTest::newRow("bind") << QByteArray("bind") << int(DeviceEvent::Other);
}

void TestDeviceMap::udevEvents() {
    QFETCH(QByteArray, action);
    QFETCH(int, kind);
    const DeviceEvent e = udevTtyEvent(action.constData(), "ttyACM0");
    QCOMPARE(int(e.kind), kind);
    // The port fields are checked only for the two mapped kinds.
    if (kind != DeviceEvent::Other) {
        QVERIFY(e.isPort);
        QCOMPARE(e.portName, QStringLiteral("ttyACM0"));
    }
    // A missing action or a missing device name is tolerated and yields Other rather than an
    // arrival or removal.
    QCOMPARE(int(udevTtyEvent(nullptr, "ttyACM0").kind), int(DeviceEvent::Other));
    QCOMPARE(int(udevTtyEvent("add", nullptr).kind), int(DeviceEvent::Other));
}

// The expected list is built from QSerialPortInfo, not fixed names, so the test holds on any
// machine. It checks that LinuxDeviceMap lists the same ports in sortedPortNames order, names each
// value by linuxPortValueName and stores the port name as its data.
void TestDeviceMap::machinePorts() {
    // Whatever ports this machine has, each is listed once, in order, named by the rule.
    QStringList expected;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        expected << info.portName();
    }
    expected = sortedPortNames(expected);
    LinuxDeviceMap map;
    QCOMPARE(map.count(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const DeviceMapValue v = map.value(i);
        QVERIFY(v.ok);
        QCOMPARE(valueName(v), linuxPortValueName(expected.at(i)));
        QCOMPARE(decodeDeviceMapValue(v).portName, expected.at(i));
    }
    // An index one past the end, or a negative one, returns a value with ok false.
    QVERIFY(!map.value(expected.size()).ok);
    QVERIFY(!map.value(-1).ok);
}

void TestDeviceMap::watchStartsAndStops() {
    // No serial hardware comes and goes here: the monitor is set up (or quietly not) and
    // taken down again without events and without harm.
    LinuxDeviceMap map;
    int events = 0;
    // Watching twice in a row, and later stopping twice in a row, are both exercised, so a
    // repeated start and a repeated stop must each be accepted.
    map.watch([&events](const DeviceEvent&) { ++events; });
    map.watch([&events](const DeviceEvent&) { events += 10; });
    // Lets any queued monitor notification reach the callbacks before the count is checked; with
    // no hardware changes, neither callback may run.
    QCoreApplication::processEvents();
    map.watch(nullptr);
    map.watch(nullptr);
    QCOMPARE(events, 0);
}

void TestDeviceMap::demoMap() {
    FakePlatform system;
    system.addPort("\\Device\\Serial0", "ttyS0");
    system.addPort("\\Device\\USBSER000", "ttyACM0");
    system.map.append(DeviceMapValue{});
    system.addPort("\\Device\\USBSER001", "ttyACM1");
    system.winVersion = 0x1234;
    system.time.hour = 17;
    // The demo wraps the system and adds one simulated board whose port is the given
    // pseudo-terminal path.
    DemoPlatform demo(system, "/dev/pts/9");

    // Four system values, including the unreadable one, plus the simulated board give five.
    QCOMPARE(demo.deviceMapCount(), 5);
    QStringList names, ports;
    for (int i = 0; i < demo.deviceMapCount(); ++i) {
        const DeviceMapValue v = demo.deviceMapValue(i);
        names << valueName(v);
        ports << decodeDeviceMapValue(v).portName;
    }
    // The board's entry comes first under USBSER000, and each system USBSER name is moved up by
    // one (000 → 001, 001 → 002) so none collides with it. Serial0 and the empty, unreadable value
    // keep their names.
    QCOMPARE(names, (QStringList{"\\Device\\USBSER000", "\\Device\\Serial0", "\\Device\\USBSER001",
                                 "", "\\Device\\USBSER002"}));
    // The port data is untouched by the renaming, and the unreadable value still decodes to a
    // single space.
    QCOMPARE(ports, (QStringList{"/dev/pts/9", "ttyS0", "ttyACM0", " ", "ttyACM1"}));
    QVERIFY(!demo.deviceMapValue(5).ok);

    // Everything else is the system's.
    QCOMPARE(demo.windowsVersion(), 0x1234);
    QCOMPARE(demo.localTime().hour, 17);
    demo.sleepMs(30);
    QCOMPARE(system.sleptMs, int64_t(30));
    QCOMPARE(demo.counterFrequency(), system.counterFrequency());
    // counterNow must advance the system's virtual clock, which shows the call is passed through
    // to the system.
    const int64_t before = system.virtualNs;
    demo.counterNow();
    QVERIFY(system.virtualNs > before);
    int events = 0;
    // A device event injected on the system reaches the watcher registered on the demo.
    demo.watchDevices([&events](const DeviceEvent&) { ++events; });
    system.inject(DeviceEvent::Arrival, "ttyACM2");
    QCOMPARE(events, 1);

    // A map the system cannot read still lists the simulated board.
    system.mapOpens = false;
    // deviceMapOpen reports success even though the system's map will not open. The board stays at
    // index 0, and index 1 decodes to a single space.
    QVERIFY(demo.deviceMapOpen());
    QCOMPARE(decodeDeviceMapValue(demo.deviceMapValue(0)).portName, QStringLiteral("/dev/pts/9"));
    QCOMPARE(decodeDeviceMapValue(demo.deviceMapValue(1)).portName, QStringLiteral(" "));
}

// Only a name that is exactly USBSER followed by digits is shifted, and the three-digit padding is
// kept (009 → 010). 999 grows to four digits as 1000. A bare USBSER, a trailing letter or another
// prefix pass through unchanged.
void TestDeviceMap::demoShiftsUsbSerialNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shifted");
    QTest::newRow("000") << "\\Device\\USBSER000"
                         << "\\Device\\USBSER001";
    QTest::newRow("009") << "\\Device\\USBSER009"
                         << "\\Device\\USBSER010";
    QTest::newRow("999") << "\\Device\\USBSER999"
                         << "\\Device\\USBSER1000";
    QTest::newRow("Serial0") << "\\Device\\Serial0"
                             << "\\Device\\Serial0";
    QTest::newRow("USBSER") << "\\Device\\USBSER"
                            << "\\Device\\USBSER";
    QTest::newRow("suffix") << "\\Device\\USBSER000x"
                            << "\\Device\\USBSER000x";
}

void TestDeviceMap::demoShiftsUsbSerialNames() {
    QFETCH(QString, name);
    QFETCH(QString, shifted);
    // The port data is checked too, so shifting rewrites only the value name.
    const DeviceMapValue v = shiftUsbSerialValue(encodeDeviceMapValue(name, "ttyACM0"));
    QCOMPARE(valueName(v), shifted);
    QCOMPARE(decodeDeviceMapValue(v).portName, QStringLiteral("ttyACM0"));
}

QTEST_MAIN(TestDeviceMap)
#include "tst_devicemap.moc"
