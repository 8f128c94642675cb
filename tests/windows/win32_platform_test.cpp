// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Checks the Win32 platform layer against the real Win32 calls; runs on Windows or under wine.
#include <windows.h>
// windows.h first: dbt.h uses its types.
#include <dbt.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devicemaprule.h"
#include "platform/win32_devicechange.h"
#include "platform/win32_devicemap.h"
#include "platform/win32_timing.h"

namespace {
// The key, under HKEY_LOCAL_MACHINE, where the test writes its values.
constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr wchar_t kDevicePortValue[] = L"\\Device\\USBSER000";
constexpr wchar_t kOtherPortValue[] = L"\\Device\\USBSER001";
// Differs from kDevicePortValue only by one more digit, so a prefix match would wrongly take it as
// the device port.
constexpr wchar_t kLongerPortValue[] = L"\\Device\\USBSER0000";  // starts like the device port
constexpr wchar_t kLongDataValue[] = L"\\Device\\KvZazoLongData";
// The long name is "\Device\" (8 units) plus 248 'L' units, 256 in all. Cut to 255 units, it fits
// the buffer together with its terminator.
constexpr size_t kLongNameUnits = 256;  // one more than a 256-unit name buffer takes
constexpr size_t kLongDataUnits = 200;  // 402 bytes with the terminator, over 256
constexpr int kSpinMs = 20;             // the counter check against the system clock
// win32SleepMs is asked for this many milliseconds and must take between 25 ms and 2 s.
constexpr int kSleepMs = 30;

// Every check adds to one of these; main prints both and exits with 1 when failed is nonzero.
int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
    ++(ok ? passed : failed);
}

// Printable form of a value name; long names are cut.
std::string narrow(const std::wstring& text) {
    // Keeps the first 24 units and replaces anything outside printable ASCII with '?'. The
    // 256-unit name prints as its first 24 units followed by "... (256 characters)".
    constexpr size_t kShown = 24;
    std::string out;
    for (wchar_t unit : text.substr(0, kShown)) {
        out.push_back(unit >= 0x20 && unit < 0x7F ? char(unit) : '?');
    }
    if (text.size() > kShown) {
        out += "... (" + std::to_string(text.size()) + " characters)";
    }
    return out;
}

// The values this program puts into the serial device map, removed again on every way out.
class TestValues {
public:
    // Records whether the key existed before, so removeAll deletes the key only when this program
    // created it. created is true whether the key was opened or newly made.
    TestValues() {
        HKEY existing = nullptr;
        keyExisted = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &existing) ==
                     ERROR_SUCCESS;
        if (keyExisted) {
            RegCloseKey(existing);
        }
        // HARDWARE is volatile, so its subkeys must be.
        created =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS;
    }
    ~TestValues() { removeAll(); }
    TestValues(const TestValues&) = delete;
    TestValues& operator=(const TestValues&) = delete;

    // The name is recorded before the write, so removeAll also deletes a name whose write failed.
    // The byte count includes the terminator: "COM7" is 5 units, which is 10 bytes.
    bool setString(const std::wstring& name, const std::wstring& port) {
        if (!created) {
            return false;
        }
        names.push_back(name);
        const DWORD bytes = DWORD((port.size() + 1) * sizeof(wchar_t));
        return RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(port.c_str()), bytes) == ERROR_SUCCESS;
    }

    // Deletes the values (and the key when this program made it); true when all are gone.
    bool removeAll() {
        // removeAll clears created, so the destructor's second call returns true without touching
        // the closed key.
        if (!created) {
            return true;
        }
        bool gone = true;
        for (const std::wstring& name : names) {
            RegDeleteValueW(key, name.c_str());
            // A query with no buffers only asks whether the value exists; gone stays true only if
            // every name reports ERROR_FILE_NOT_FOUND.
            gone = gone && RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr,
                                            nullptr) == ERROR_FILE_NOT_FOUND;
        }
        names.clear();
        RegCloseKey(key);
        created = false;
        if (!keyExisted) {
            // The key deletion is written first so it runs even when a value was not removed.
            gone = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSerialCommKey) == ERROR_SUCCESS && gone;
        }
        return gone;
    }

    // Public, so checkDeviceMap can read keyExisted and created.
    bool keyExisted = false;
    bool created = false;

private:
    HKEY key = nullptr;
    std::vector<std::wstring> names;
};

// The list entry the window makes of a value: " " for an unreadable one.
std::string entryOf(const Win32MapValue& value) {
    if (!value.ok) {
        return " ";
    }
    return portNameFromData(value.data.data(), value.data.size());
}

// Copies the value's name unit by unit into a wstring, for comparison with the test's wide names.
std::wstring nameOf(const Win32MapValue& value) {
    return std::wstring(value.name.begin(), value.name.end());
}

// Index of the value with this name, -1 when none.
int indexOf(const std::vector<Win32MapValue>& map, const std::wstring& name) {
    // Unreadable values have no usable name, so only ok values are compared.
    for (size_t i = 0; i < map.size(); ++i) {
        if (map[i].ok && nameOf(map[i]) == name) {
            return int(i);
        }
    }
    return -1;
}

// The count is read once and each index from 0 to count - 1 is fetched in turn.
std::vector<Win32MapValue> readMap() {
    std::vector<Win32MapValue> map;
    const int count = win32DeviceMapCount();
    for (int i = 0; i < count; ++i) {
        map.push_back(win32DeviceMapValue(i));
    }
    return map;
}

int unreadable(const std::vector<Win32MapValue>& map) {
    int count = 0;
    for (const Win32MapValue& value : map) {
        count += value.ok ? 0 : 1;
    }
    return count;
}

// The wine version when running under wine, nullptr on Windows.
const char* wineVersion() {
    using Version = const char*(CDECL*)();
    // Under wine, ntdll exports wine_get_version; on Windows that export is missing, so
    // GetProcAddress returns nullptr.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto version = ntdll != nullptr ? reinterpret_cast<Version>(reinterpret_cast<void*>(
                                          GetProcAddress(ntdll, "wine_get_version")))
                                    : nullptr;
    return version != nullptr ? version() : nullptr;
}

// A registry value as read back for restoring.
struct SavedValue {
    std::wstring name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Takes the device map key away and puts it back, to see the layer on a missing key.
// Only under wine: the key is volatile there and lives in this test's own prefix.
void checkMissingKey() {
    // Without a readable key there is nothing to save and restore, so no check runs.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    std::vector<SavedValue> saved;
    // Enumerates until RegEnumValueW fails at the end. Each pass first gets the name, type and
    // data size, then fetches the data into a buffer of that size.
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        // Reset on every pass, because RegEnumValueW overwrites it with the name's length without
        // the terminator, and that length is used just below.
        DWORD units = 16384;
        SavedValue value;
        DWORD bytes = 0;
        if (RegEnumValueW(key, i, name, &units, nullptr, &value.type, nullptr, &bytes) !=
            ERROR_SUCCESS) {
            break;
        }
        value.name.assign(name, units);
        value.data.resize(bytes);
        RegQueryValueExW(key, name, nullptr, nullptr, value.data.data(), &bytes);
        saved.push_back(value);
    }
    RegCloseKey(key);
    // If the key cannot be deleted, it is still there with its values, so nothing needs restoring.
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSerialCommKey) != ERROR_SUCCESS) {
        std::printf("   the device map key could not be removed; missing key not checked\n");
        return;
    }
    // The layer must report a missing key as an empty map that does not open.
    check(!win32DeviceMapOpens(), "with the key removed the device map does not open");
    check(win32DeviceMapCount() == 0, "with the key removed the count is 0");
    check(!win32DeviceMapValue(0).ok, "with the key removed value 0 is not ok");
    // The key is recreated as volatile and every saved value is written back with its type and
    // bytes. Putting restored last lets every write run even after one of them fails.
    bool restored =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS;
    if (restored) {
        for (const SavedValue& value : saved) {
            restored = RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                                      DWORD(value.data.size())) == ERROR_SUCCESS &&
                       restored;
        }
        RegCloseKey(key);
    }
    check(restored && win32DeviceMapCount() == int(saved.size()),
          "the key and its " + std::to_string(saved.size()) + " value(s) are put back");
}

void checkDeviceMap() {
    std::printf("-- serial device map\n");
    // The system may already hold values of its own, so counts are compared against this snapshot.
    const std::vector<Win32MapValue> before = readMap();
    std::printf("   %d value(s) present before the test\n", int(before.size()));

    // The destructor removes the test values on every way out of this function.
    TestValues values;
    check(values.created, "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM created or opened for writing");
    // 8 units of "\Device\" plus 248 'L' units make a 256-unit name.
    const std::wstring longName = L"\\Device\\" + std::wstring(kLongNameUnits - 8, L'L');
    check(values.setString(kDevicePortValue, L"COM7"), "\\Device\\USBSER000 = COM7 written");
    check(values.setString(kOtherPortValue, L"COM8"), "\\Device\\USBSER001 = COM8 written");
    check(values.setString(kLongerPortValue, L"COM10"), "\\Device\\USBSER0000 = COM10 written");
    const std::wstring fullName = longName.substr(0, kLongNameUnits - 1);
    check(values.setString(fullName, L"COM9"),
          "a value name of " + std::to_string(fullName.size()) + " characters written");
    check(values.setString(longName, L"COM6"),
          "a value name of " + std::to_string(longName.size()) + " characters written");
    check(values.setString(kLongDataValue, std::wstring(kLongDataUnits, L'D')),
          "a value with " + std::to_string((kLongDataUnits + 1) * 2) + " data bytes written");

    check(win32DeviceMapOpens(), "the device map opens");
    const std::vector<Win32MapValue> map = readMap();
    // Six setString calls were made above, so the map should hold six more values.
    check(map.size() == before.size() + 6, "the value count grows by 6 (" +
                                               std::to_string(before.size()) + " -> " +
                                               std::to_string(map.size()) + ")");

    const int device = indexOf(map, kDevicePortValue);
    const int other = indexOf(map, kOtherPortValue);
    // "COM7" is 4 UTF-16 units plus the terminator, 5 units of 2 bytes each.
    check(device >= 0 && map[size_t(device)].data.size() == 10,
          "\\Device\\USBSER000 reads back with its 10 data bytes (UTF-16 and terminator)");
    check(device >= 0 && entryOf(map[size_t(device)]) == "COM7",
          "\\Device\\USBSER000 gives the entry \"COM7\"");
    check(other >= 0 && entryOf(map[size_t(other)]) == "COM8",
          "\\Device\\USBSER001 gives the entry \"COM8\"");
    const int longer = indexOf(map, kLongerPortValue);
    check(longer >= 0 && entryOf(map[size_t(longer)]) == "COM10",
          "\\Device\\USBSER0000 gives the entry \"COM10\"");

    // The window's index bookkeeping: the one value named "\Device\USBSER000" is the port.
    std::vector<int> picked;
    // Only an exact name match may count: neither USBSER001 nor USBSER0000 may be picked.
    for (size_t i = 0; i < map.size(); ++i) {
        if (map[i].ok && isDevicePortName(map[i].name.data(), map[i].name.size())) {
            picked.push_back(int(i));
        }
    }
    check(picked.size() == 1 && picked[0] == device,
          "only the index of \\Device\\USBSER000 is taken as the device port (index " +
              std::to_string(device) + ")");

    // Values that do not fit the 256-unit name or the 256-byte data buffer are not read.
    const int full = indexOf(map, fullName);
    // The 255-unit name plus its terminator fills the 256-unit buffer exactly and still reads.
    check(full >= 0 && entryOf(map[size_t(full)]) == "COM9",
          "the name of " + std::to_string(fullName.size()) +
              " characters fits the buffer and gives \"COM9\"");
    check(indexOf(map, longName) < 0,
          "the name of " + std::to_string(longName.size()) + " characters is never returned");
    check(indexOf(map, kLongDataValue) < 0, "the value with long data is never returned");
    // The 256-unit name and the 402-byte value must be the only new unreadable entries.
    check(unreadable(map) == unreadable(before) + 2,
          "exactly the two oversized values fail to read (" +
              std::to_string(unreadable(map) - unreadable(before)) + ")");
    bool spaces = true;
    for (const Win32MapValue& value : map) {
        // Every unreadable entry must become a single space.
        spaces = spaces && (value.ok || entryOf(value) == " ");
    }
    check(spaces, "a value that cannot be read becomes the entry \" \"");
    // Both the index just past the end and -1 must come back not ok.
    check(!win32DeviceMapValue(int(map.size())).ok, "the index past the last value is not ok");
    check(!win32DeviceMapValue(-1).ok, "a negative index is not ok");

    for (size_t i = 0; i < map.size(); ++i) {
        std::printf("   [%d] %s -> \"%s\"\n", int(i),
                    map[i].ok ? narrow(nameOf(map[i])).c_str() : "(not read)",
                    entryOf(map[i]).c_str());
    }

    const bool keyExisted = values.keyExisted;
    check(values.removeAll(), "the test values are removed again");
    check(win32DeviceMapCount() == int(before.size()),
          "the value count is back to " + std::to_string(before.size()));
    // A key this test created was deleted by removeAll, so the missing-key checks run right away.
    // Under wine an existing key is removed and put back by checkMissingKey. On Windows the
    // system's key is left alone.
    if (!keyExisted) {
        check(!win32DeviceMapOpens(), "with the key gone the device map does not open");
        check(win32DeviceMapCount() == 0, "with the key gone the count is 0");
        check(!win32DeviceMapValue(0).ok, "with the key gone value 0 is not ok");
    } else if (wineVersion() != nullptr) {
        checkMissingKey();
    } else {
        std::printf("   the key belongs to the system; missing key not checked\n");
    }
}

// A DEV_BROADCAST_PORT_W with `name` in a buffer; `terminated` false leaves the NUL out of it.
std::vector<unsigned char> portBroadcast(const std::wstring& name, bool terminated = true) {
    // The header up to dbcp_name plus the name's units; for "COM7" with its NUL that is the offset
    // plus 10 bytes.
    const size_t units = name.size() + (terminated ? 1 : 0);
    const size_t size = offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + units * sizeof(wchar_t);
    // Room for a whole struct and a stray unit after the given size.
    std::vector<unsigned char> buffer(size + sizeof(DEV_BROADCAST_PORT_W) + sizeof(wchar_t), 0);
    auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(buffer.data());
    port->dbcp_size = DWORD(size);
    port->dbcp_devicetype = DBT_DEVTYP_PORT;
    port->dbcp_reserved = 0;
    std::memcpy(port->dbcp_name, name.c_str(), name.size() * sizeof(wchar_t));
    if (!terminated) {
        // The 'X' sits right after "COM3" and past dbcp_size. The expected name "COM3" shows the
        // decoder stopped at dbcp_size.
        port->dbcp_name[name.size()] = L'X';  // beyond dbcp_size: must not be read
    }
    return buffer;
}

std::string kindName(Win32DeviceChange::Kind kind) {
    switch (kind) {
        case Win32DeviceChange::Arrival:
            return "Arrival";
        case Win32DeviceChange::Removal:
            return "Removal";
        case Win32DeviceChange::NodesChanged:
            return "NodesChanged";
        case Win32DeviceChange::Other:
            return "Other";
    }
    // Only a value outside the four kinds reaches here.
    return "?";
}

std::string describe(const Win32DeviceChange& change) {
    std::string port;
    for (char16_t unit : change.portName) {
        // Units outside ASCII print as '?'.
        port.push_back(unit < 0x80 ? char(unit) : '?');
    }
    return kindName(change.kind) + (change.isPort ? " port \"" + port + "\"" : " (no port)");
}

Win32DeviceChange decodeAsMsg(UINT message, WPARAM wParam, LPARAM lParam, bool* decoded) {
    MSG msg = {};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    Win32DeviceChange change;
    // The stale kind and name make a case fail when the decoder leaves these fields unset.
    change.kind = Win32DeviceChange::Removal;  // must be overwritten
    change.portName = u"stale";
    *decoded = win32DecodeDeviceChangeMsg(&msg, &change);
    return change;
}

// The message a window procedure sees, for the system delivery path.
Win32DeviceChange lastFromWindow;
// Globals, because windowProc receives only the standard window-procedure arguments; it sets both
// fields.
bool windowDecoded = false;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE) {
        MSG msg = {};
        msg.hwnd = window;
        msg.message = message;
        msg.wParam = wParam;
        msg.lParam = lParam;
        // WM_DEVICECHANGE is answered with TRUE; every other message goes to DefWindowProcW.
        windowDecoded = win32DecodeDeviceChangeMsg(&msg, &lastFromWindow);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void checkDeviceChange() {
    std::printf("-- device-change messages\n");
    struct Case {
        const char* what;
        WPARAM event;
        std::vector<unsigned char> broadcast;  // empty: lParam 0
        bool decoded;
        Win32DeviceChange::Kind kind;
        bool isPort;
        std::u16string port;
    };
    // A zero-filled volume header with only its size and type set: an arrival that must not be
    // taken as a port.
    std::vector<unsigned char> volume(sizeof(DEV_BROADCAST_VOLUME), 0);
    auto* volumeHeader = reinterpret_cast<DEV_BROADCAST_VOLUME*>(volume.data());
    volumeHeader->dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
    volumeHeader->dbcv_devicetype = DBT_DEVTYP_VOLUME;
    // A query remove is expected as Other with no port, even with a port header. An empty
    // broadcast passes lParam 0, and that arrival must still decode, but without a port.
    const Case cases[] = {
        {"arrival of COM7", DBT_DEVICEARRIVAL, portBroadcast(L"COM7"), true,
         Win32DeviceChange::Arrival, true, u"COM7"},
        {"removal of COM7", DBT_DEVICEREMOVECOMPLETE, portBroadcast(L"COM7"), true,
         Win32DeviceChange::Removal, true, u"COM7"},
        {"arrival of COM12", DBT_DEVICEARRIVAL, portBroadcast(L"COM12"), true,
         Win32DeviceChange::Arrival, true, u"COM12"},
        {"device nodes changed",
         DBT_DEVNODES_CHANGED,
         {},
         true,
         Win32DeviceChange::NodesChanged,
         false,
         u""},
        {"arrival of a volume", DBT_DEVICEARRIVAL, volume, true, Win32DeviceChange::Arrival, false,
         u""},
        {"arrival without a header",
         DBT_DEVICEARRIVAL,
         {},
         true,
         Win32DeviceChange::Arrival,
         false,
         u""},
        {"query remove of COM7", DBT_DEVICEQUERYREMOVE, portBroadcast(L"COM7"), true,
         Win32DeviceChange::Other, false, u""},
        {"port name without NUL inside dbcp_size", DBT_DEVICEARRIVAL, portBroadcast(L"COM3", false),
         true, Win32DeviceChange::Arrival, true, u"COM3"},
    };
    for (const Case& c : cases) {
        bool decoded = false;
        const LPARAM lParam =
            c.broadcast.empty() ? 0 : reinterpret_cast<LPARAM>(c.broadcast.data());
        const Win32DeviceChange change = decodeAsMsg(WM_DEVICECHANGE, c.event, lParam, &decoded);
        check(decoded == c.decoded && change.kind == c.kind && change.isPort == c.isPort &&
                  change.portName == c.port,
              std::string(c.what) + " -> " + describe(change));
    }
    // Starts as true, so the check fails unless the decoder reports false for WM_PAINT.
    bool decoded = true;
    const std::vector<unsigned char> com7 = portBroadcast(L"COM7");
    decodeAsMsg(WM_PAINT, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(com7.data()), &decoded);
    check(!decoded, "a message other than WM_DEVICECHANGE is not decoded");

    // Through a window procedure, as the system delivers the message to the window.
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KvZazoDeviceChangeTest";
    RegisterClassW(&windowClass);
    // A message-only window: it is never shown, yet it still receives sent messages.
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) {
        std::printf("   no window could be created (error %lu); window path not checked\n",
                    GetLastError());
        return;
    }
    // SendMessageW calls windowProc before it returns, so lastFromWindow is already set for the
    // check below.
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(com7.data()));
    check(windowDecoded && lastFromWindow.kind == Win32DeviceChange::Removal &&
              lastFromWindow.isPort && lastFromWindow.portName == u"COM7",
          "removal of COM7 sent to a window -> " + describe(lastFromWindow));
    DestroyWindow(window);
}

void checkTiming() {
    std::printf("-- timing\n");
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // The layer's frequency must equal QueryPerformanceFrequency's.
    const int64_t f = win32CounterFrequency();
    check(f > 0 && f == frequency.QuadPart,
          "counter frequency " + std::to_string(f) + " Hz equals QueryPerformanceFrequency");

    // The microsecond wait: target = t0 + (us * f) / 1000000, spin until reached.
    for (int64_t us : {int64_t(0), int64_t(50), int64_t(125), int64_t(130)}) {
        const int64_t t0 = win32CounterNow();
        const int64_t target = t0 + (us * f) / 1000000;
        int64_t now = win32CounterNow();
        while (now < target) {
            now = win32CounterNow();
        }
        const int64_t elapsedUs = (now - t0) * 1000000 / f;
        check(now >= target && elapsedUs + 1 >= us,
              "Delay_us(" + std::to_string(us) + ") waits " + std::to_string(elapsedUs) + " us");
    }

    // The counter against the system clock, over a longer spin.
    FILETIME start;
    FILETIME end;
    GetSystemTimePreciseAsFileTime(&start);
    const int64_t t0 = win32CounterNow();
    // 20 ms is 20,000 us, converted to counter ticks the same way as in the loop above.
    const int64_t target = t0 + (int64_t(kSpinMs) * 1000 * f) / 1000000;
    while (win32CounterNow() < target) {
    }
    GetSystemTimePreciseAsFileTime(&end);
    auto ticks = [](const FILETIME& t) {
        return (int64_t(t.dwHighDateTime) << 32) | int64_t(t.dwLowDateTime);
    };
    // FILETIME counts 100 ns units. The spin must take between 19,000 us and 400,000 us of system
    // time.
    const int64_t wallUs = (ticks(end) - ticks(start)) / 10;  // 100 ns units
    check(wallUs >= (kSpinMs - 1) * 1000 && wallUs < 20 * kSpinMs * 1000,
          "a " + std::to_string(kSpinMs) + " ms counter wait takes " + std::to_string(wallUs) +
              " us of system time");

    const int64_t s0 = win32CounterNow();
    win32SleepMs(kSleepMs);
    const int64_t sleptUs = (win32CounterNow() - s0) * 1000000 / f;
    check(sleptUs >= (kSleepMs - 5) * 1000 && sleptUs < 2000000,
          "Sleep(" + std::to_string(kSleepMs) + ") takes " + std::to_string(sleptUs) + " us");
    const int64_t z0 = win32CounterNow();
    // A negative sleep must return within a second: the counter difference times 1000 divided by f
    // gives milliseconds.
    win32SleepMs(-5);
    check((win32CounterNow() - z0) * 1000 / f < 1000, "a negative sleep returns");

    // Local time: the layer's fields lie between two GetLocalTime readings.
    SYSTEMTIME before;
    SYSTEMTIME after;
    GetLocalTime(&before);
    const LocalTime t = win32LocalTime();
    GetLocalTime(&after);
    auto key = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        // Packs the fields into one number that grows with time, with 13 months and 32 days per
        // step, so order can be compared without date arithmetic.
        return (((((int64_t(y) * 13 + mo) * 32 + d) * 24 + h) * 60 + mi) * 60 + s) * 1000 + ms;
    };
    const int64_t k = key(t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
    const int64_t kb = key(before.wYear, before.wMonth, before.wDay, before.wHour, before.wMinute,
                           before.wSecond, before.wMilliseconds);
    const int64_t ka = key(after.wYear, after.wMonth, after.wDay, after.wHour, after.wMinute,
                           after.wSecond, after.wMilliseconds);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.milliseconds);
    check(kb <= k && k <= ka,
          std::string("local time ") + text + " lies between two GetLocalTime readings");
    check(t.year >= 2000 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
              t.hour <= 23 && t.minute <= 59 && t.second <= 59 && t.milliseconds <= 999 &&
              t.hour >= 0 && t.minute >= 0 && t.second >= 0 && t.milliseconds >= 0,
          "local time fields are in range");
}

#ifdef KV_APP_ICON
// The program icon from app/kvzazo.rc, linked into this program too.
void checkIcon() {
    std::printf("-- icon resource\n");
    HMODULE module = GetModuleHandleW(nullptr);
    // The group entry lists the icon images; each size below is then looked up in it.
    HRSRC group = FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    check(group != nullptr, "the icon group IDI_ICON1 is in the executable");
    if (group == nullptr) {
        return;
    }
    auto* directory = static_cast<BYTE*>(LockResource(LoadResource(module, group)));
    for (int size : {16, 32, 48, 256}) {
        // Picks the image that best matches each size. Its width must equal the size exactly, so
        // falling back to a nearby size fails the check.
        const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
        HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
        HICON icon = nullptr;
        if (image != nullptr) {
            icon = CreateIconFromResourceEx(
                static_cast<BYTE*>(LockResource(LoadResource(module, image))),
                SizeofResource(module, image), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
        }
        int width = 0;
        ICONINFO info = {};
        if (icon != nullptr && GetIconInfo(icon, &info)) {
            BITMAP bitmap = {};
            GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap,
                       &bitmap);
            width = bitmap.bmWidth;
            // GetIconInfo creates both bitmaps, and they must be deleted here.
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
        check(width == size, "IDI_ICON1 has a " + std::to_string(size) + "x" +
                                 std::to_string(size) + " image (" + std::to_string(width) + ")");
    }
}
#endif
}  // namespace

int main() {
    // Unbuffered, so every line is already written if the program stops early.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const char* wine = wineVersion();
    std::printf("running on %s%s\n", wine != nullptr ? "wine " : "Windows",
                wine != nullptr ? wine : "");
    checkDeviceMap();
    checkDeviceChange();
    checkTiming();
#ifdef KV_APP_ICON
    checkIcon();
#endif
    std::printf("%d passed, %d failed\n", passed, failed);
    // The exit code is 0 only when no check failed.
    return failed == 0 ? 0 : 1;
}
