// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvsim {

// Each step depends on the one before it: the master must be granted and unlocked before ptsname
// works and the slave can be opened. On any failure, `error` gets the failing call's name and
// errno's text before close() runs, so close() cannot change the reported errno. Both descriptors
// are then left at -1.
bool Pty::open(std::string& error) {
    auto fail = [&](const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        close();
        return false;
    };
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        return fail("posix_openpt");
    }
    if (grantpt(master_) != 0) {
        return fail("grantpt");
    }
    if (unlockpt(master_) != 0) {
        return fail("unlockpt");
    }
    const char* name = ptsname(master_);
    if (!name) {
        return fail("ptsname");
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        return fail("open slave");
    }
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) {
        return fail("tcgetattr");
    }
    // Raw mode at 115200 baud is set through our own slave descriptor. The master is made
    // non-blocking so the poll loop never stalls on a read or a write.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
        return fail("tcsetattr");
    }
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail("fcntl");
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    return true;
}

// Each descriptor is reset to -1, so close can run again from the destructor or after a failed
// open without closing anything twice.
void Pty::close() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

}  // namespace kvsim
