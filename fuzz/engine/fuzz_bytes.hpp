// SPDX-License-Identifier: MIT
// The bytes that drive one fuzz sequence, read front to back; past the end every
// read gives 0. The seeded runner and the coverage-guided harness feed the same
// decoder: the one from a generator, the other from the fuzzer's input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class FuzzBytes {
public:
    explicit FuzzBytes(std::span<const uint8_t> bytes) : data(bytes) {}

    uint8_t byte() { return position < data.size() ? data[position++] : 0; }
    uint32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }
    bool exhausted() const { return position >= data.size(); }

private:
    std::span<const uint8_t> data;
    size_t position = 0;
};

// Enough bytes for the longest sequence, from splitmix64 seeded with `seed`: the
// same seed gives the same bytes on every target.
std::vector<uint8_t> seededBytes(uint64_t seed);
