// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "platform/linuxdevicemap.h"
#include "platform/localzone.h"
#include "platform/platform.h"

namespace {
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerMicro = 1000;
constexpr int64_t kSpinNs = 5000;           // the last few microseconds are spun, not slept
constexpr unsigned long kTimerSlackNs = 1;  // the kernel may wake us this late (default 50 us)

// Linux services: real ports, udev events, monotonic clock.
class LinuxPlatform : public Platform {
public:
    void sleepMs(int ms) override {
        timespec req{ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&req, &req) != 0 && errno == EINTR) {
        }
    }
    int64_t counterFrequency() override { return kNanosPerSecond; }
    int64_t counterNow() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
    }
    LocalTime localTime() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        LocalTime t = localTimeAt(ts.tv_sec);
        t.milliseconds = int(ts.tv_nsec / 1000000);
        return t;
    }
    // Linux takes the Windows 10 path of the hot-plug handling.
    int windowsVersion() override { return 0xC0; }
    int deviceMapCount() override { return map.count(); }
    bool deviceMapOpen() override { return true; }
    DeviceMapValue deviceMapValue(int index) override { return map.value(index); }
    void watchDevices(std::function<void(const DeviceEvent&)> handler) override {
        map.watch(std::move(handler));
    }
    // A hung-up terminal reports POLLHUP at once; every read then gives nothing.
    bool portHungUp(intptr_t handle) override {
        pollfd fd{int(handle), POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLHUP) != 0;
    }

private:
    LinuxDeviceMap map;
};

// Sleeps to an absolute deadline on the monotonic clock with the thread's timer slack at its
// least, then spins what is left: never shorter than asked, a core free meanwhile.
class PreciseLinuxPlatform : public LinuxPlatform {
public:
    void pauseUs(int64_t us) override {
        static thread_local bool slackSet = false;
        if (!slackSet) {
            prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
            slackSet = true;
        }
        const int64_t deadline = counterNow() + us * kNanosPerMicro;
        const int64_t wake = deadline - kSpinNs;
        if (wake > counterNow()) {
            const timespec at{time_t(wake / kNanosPerSecond), long(wake % kNanosPerSecond)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
        }
        while (counterNow() < deadline) {
        }
    }
};
}  // namespace

#ifndef _WIN32
Platform& systemPlatform() {
    static LinuxPlatform platform;
    return platform;
}

Platform& precisePlatform() {
    static PreciseLinuxPlatform platform;
    return platform;
}
#endif
