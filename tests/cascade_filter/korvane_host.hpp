// SPDX-License-Identifier: MIT
// A korvane instance on our host, opened at 44.1 kHz with a block of 1024, and
// the pin numbers the tests speak in.
#pragma once

#include "host/library/module_instance.hpp"
#include "modules/cascade_filter/korvane_pins.hpp"
#include "tests/support/host_setup.hpp"
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace korvane {

inline const ModuleLibrary& library() {
    static std::unique_ptr<ModuleLibrary> loaded = loadLibrary(distLibrary("korvane"));
    return *loaded;
}

inline std::unique_ptr<ModuleInstance> openInstance(float sampleRate = 44100.0f, HostOptions options = {},
                                                   int32_t blockSize = 1024) {
    auto instance = makeInstance(library(), sampleRate, blockSize, options);
    if (instance) instance->open();
    return instance;
}

inline void fill(ModuleInstance& instance, int32_t pin, float value, int32_t count) {
    float* buffer = instance.buffer(pin);
    for (int32_t i = 0; i < count; ++i) buffer[i] = value;
}

inline uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A fixed pseudo-random signal in [-1, 1): the same samples on every target.
inline std::vector<float> noise(int32_t count, uint32_t seed) {
    std::vector<float> samples(static_cast<size_t>(count));
    for (auto& sample : samples) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    return samples;
}

// Streams the input and puts processFilter in charge, with the controls already in the buffers.
inline void startFiltering(ModuleInstance& instance) {
    instance.sendPinStatus(Input, PinState::Running);
    instance.sendPinStatus(Cutoff, PinState::Running);
}

} // namespace korvane
