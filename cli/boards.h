// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include "cli/options.h"
#include "cli/output.h"

// Runs the command on every --port at once, one worker process per board; returns the
// highest exit code of the boards.
int runBoards(const Options& options, Output& output);
