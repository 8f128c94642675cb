// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// kvsim: a stand-in for a KV Zazo boot device on a pseudo-terminal.
#include <cstdio>

#include "options.h"
#include "simulator.h"

namespace {
constexpr int kUsageError = 2;
}

int main(int argc, char** argv) {
    kvsim::Options options;
    const std::string error = kvsim::parseOptions(argc, argv, options);
    if (!error.empty()) {
        std::fprintf(stderr, "kvsim: %s (see kvsim --help)\n", error.c_str());
        return kUsageError;
    }
    if (options.help) {
        std::fputs(kvsim::helpText().c_str(), stdout);
        return 0;
    }
    kvsim::Simulator simulator(options);
    return simulator.run();
}
