// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace kvsim {

// The device's end of the serial link: a pseudo-terminal whose slave side the
// tool opens like any serial port. We keep a slave descriptor of our own open,
// so the master never reads EIO while the tool has the port closed.
class Pty {
public:
    Pty() = default;
    ~Pty() { close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens the pair in raw mode; on failure returns false and sets `error`.
    bool open(std::string& error);
    // Closes both our descriptors: the tool's port sees a hang-up.
    void close();

    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace kvsim
