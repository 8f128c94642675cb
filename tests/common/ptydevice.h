// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <QByteArray>
#include <QElapsedTimer>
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
    // The terminal's width, as a resized window sets it (the program gets SIGWINCH from
    // its terminal only when it is the foreground job: the test sends it).
    bool setColumns(int columns) const {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        return ::ioctl(fd, TIOCSWINSZ, &size) == 0;
    }
    // Writes `bytes` at once.
    bool send(const QByteArray& bytes) const {
        return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Writes `bytes`, then waits until the terminal end `portFd` (the window's open
    // port) holds them all unread, so that the port's next read takes them as one
    // chunk however the kernel passes them on. Runs no event loop.
    bool sendWhole(const QByteArray& bytes, int portFd) const {
        constexpr int kArrivalBudgetMs = 10000;
        const int before = unread(portFd);
        if (before < 0 || !send(bytes)) {
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (unread(portFd) < before + bytes.size()) {
            if (clock.elapsed() > kArrivalBudgetMs) {
                return false;
            }
            QThread::usleep(200);
        }
        return true;
    }
    // Bytes waiting to be read on terminal end `portFd`, -1 on error.
    static int unread(int portFd) {
        int count = 0;
        return ::ioctl(portFd, FIONREAD, &count) == 0 ? count : -1;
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

    QString path;  // the terminal the window opens as its port

private:
    int fd = -1;
};
