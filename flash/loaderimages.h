// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The two KV5120 loaders, embedded at build time from flash/loaders as 32-bit words
// (each travels least significant byte first, as stored in the image file).
extern const uint32_t norLoaderImage[];
extern const int norLoaderImageWords;
extern const uint32_t nandLoaderImage[];
extern const int nandLoaderImageWords;

constexpr int kLoaderMaxWords = 16384;  // the 'I' frame address has 16 bits
