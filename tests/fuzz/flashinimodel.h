// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdint>
#include <string>

// A second, plain reading of one Flash.ini line, written from the table rules, that the
// fuzzers hold the parser to.
namespace fuzz {

struct LineModel {
    bool idEnded = false;      // field 1 was ended by a comma
    uint32_t id = 0;           // field 1
    uint32_t factors[2] = {};  // fields 2 and 3, 0 unless ended by a comma
    std::string name;          // field 4, empty unless ended by a comma
};

constexpr size_t kModelFieldMax = 255;  // kept characters per field

inline bool modelKeepsInNumber(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' ||
           c == 'X';
}

inline uint32_t modelHexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return uint32_t(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return uint32_t(c - 'a') + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return uint32_t(c - 'A') + 10;
    }
    return 0;
}

inline uint32_t modelHex(const std::string& kept) {
    if (kept.size() < 3 || kept.size() > 10) {
        return 0;
    }
    uint32_t value = 0;
    int shift = 0;
    for (size_t i = kept.size(); i-- > 2;) {
        value |= modelHexDigit(kept[i]) << shift;
        shift += 4;
    }
    return value;
}

// Signed 32-bit decimal; anything else gives 0.
inline uint32_t modelDecimal(const std::string& kept) {
    if (kept.empty()) {
        return 0;
    }
    uint64_t value = 0;
    for (char c : kept) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + uint64_t(c - '0');
        if (value > 0x7FFFFFFFu) {
            return 0;
        }
    }
    return uint32_t(value);
}

inline uint32_t modelNumber(const std::string& kept) {
    if (kept.size() >= 2 && (kept[1] == 'x' || kept[1] == 'X')) {
        return modelHex(kept);
    }
    return modelDecimal(kept);
}

inline LineModel modelLine(const QString& line) {
    LineModel m;
    std::string field;
    int number = 1;
    for (const QChar qc : line) {
        const unsigned char c =
            qc.unicode() > 0xFF ? '?' : static_cast<unsigned char>(qc.unicode());
        if (c == ',') {
            if (number == 1) {
                m.idEnded = true;
                m.id = modelNumber(field);
            } else if (number <= 3) {
                m.factors[number - 2] = modelNumber(field);
            } else {
                m.name = field;
            }
            field.clear();
            if (++number > 4) {
                break;
            }
            continue;
        }
        const bool kept = number <= 3 ? modelKeepsInNumber(c) : (c >= 0x21 && c <= 0x7F);
        if (kept && field.size() < kModelFieldMax) {
            field.push_back(char(c));
        }
    }
    return m;
}

inline int32_t modelSize(const LineModel& m) {
    return int32_t(uint32_t(uint64_t(m.factors[0]) * m.factors[1]));  // low 32 bits
}

}  // namespace fuzz
