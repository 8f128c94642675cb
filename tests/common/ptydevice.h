// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <QByteArray>
#include <QString>
#include <QThread>
#include <cstdlib>

// A bare pseudo-terminal whose far end the test drives by hand: it writes replies
// exactly when it wants them to arrive.
class PtyDevice {
public:
    PtyDevice() {
        fd = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (fd >= 0 && ::grantpt(fd) == 0 && ::unlockpt(fd) == 0) {
            path = QString::fromLocal8Bit(::ptsname(fd));
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyDevice() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    bool isValid() const { return !path.isEmpty(); }
    // Writes `bytes` at once, then waits `settleMs`.
    bool send(const QByteArray& bytes) const {
        const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (settleMs > 0) {
            QThread::msleep(ulong(settleMs));
        }
        return ok;
    }
    // What the host wrote so far and nobody read.
    QByteArray received() const {
        QByteArray out;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
            out.append(chunk, int(n));
        }
        return out;
    }

    QString path;      // the terminal the window opens as its port
    int settleMs = 0;  // pause after each send: the kernel hands the bytes over before a read

private:
    int fd = -1;
};
