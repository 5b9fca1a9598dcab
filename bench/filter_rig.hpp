// SPDX-License-Identifier: MIT
// The filter and quantizer set up through the real boundary the way the host runs
// them, shared by the benchmark rows and the instruction-count driver.
#pragma once

#include "host/library/module_instance.hpp"
#include "host/library/module_library.hpp"
#include "modules/cascade_filter/korvane_pins.hpp"

#include <cstdint>
#include <memory>
#include <string>

constexpr float kRigSampleRate = 44100.0f;

enum class ControlMotion {
    Steady,      // cutoff and resonance constant
    EverySample, // the cutoff moves on every sample, so every control check redesigns
};

// A module library of this preset's build, loaded by name; null with `error` set.
struct DistLibrary {
    std::unique_ptr<ModuleLibrary> library;
    std::string error;
    explicit DistLibrary(const std::string& fileName);
    explicit operator bool() const { return library != nullptr; }
};

// The library file of this preset's build, by module library name.
std::string distLibraryPath(const std::string& name);

// An open filter in "Hz/Q" low-pass mode with `stages` stages and processFilter
// installed, fed with noise (its output is never silent); null with `error` set.
std::unique_ptr<ModuleInstance> makeRunningFilter(const ModuleLibrary& library, int32_t stages, int32_t blockSize,
                                                  ControlMotion motion, std::string& error);

// Fills the control buffers: cutoff 100 (1 kHz) and resonance 0.0707 (Q 0.707),
// the cutoff moving by one float step each sample when asked to.
void fillControls(ModuleInstance& filter, int32_t count, ControlMotion motion);

// A resonant filter (Q 20 at 1 kHz) fed with one impulse and silence after it.
std::unique_ptr<ModuleInstance> makeRingingFilter(const ModuleLibrary& library, int32_t stages, int32_t blockSize,
                                                  std::string& error);

// A filter whose input is silent and which sits in processWaiting.
std::unique_ptr<ModuleInstance> makeWaitingFilter(const ModuleLibrary& library, int32_t blockSize, std::string& error);

// An open quantizer; events on its input pin run its handler.
std::unique_ptr<ModuleInstance> makeQuantizer(const ModuleLibrary& library, std::string& error);
