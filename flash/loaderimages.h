// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The KV5120 loaders embedded at build time as 32-bit words (each travels least
// significant byte first, as stored in the image file).

// The board maker's loaders, when the build was given them (-DKV_NOR_LOADER=...,
// -DKV_NAND_LOADER=...). A build that carries only the placeholders has a null pointer and
// 0 words here, and the tool reads the maker's files at run time.
extern const uint32_t* const norLoaderImage;
extern const int norLoaderImageWords;
extern const uint32_t* const nandLoaderImage;
extern const int nandLoaderImageWords;

// The placeholders of flash/loaders, for the simulator only: text and a counting pattern,
// never device code.
extern const uint32_t norPlaceholderImage[];
extern const int norPlaceholderImageWords;
extern const uint32_t nandPlaceholderImage[];
extern const int nandPlaceholderImageWords;

constexpr int kLoaderMaxWords = 16384;  // the 'I' frame address has 16 bits
