// SPDX-License-Identifier: MIT
#include "filter_rig.hpp"

#include <cmath>
#include <cstdint>
#include <random>

namespace {

constexpr float kCutoff = 100.0f;          // 1 kHz in "Hz/Q" mode
constexpr float kFlatResonance = 0.0707f;  // Q 0.707
constexpr float kRingingResonance = 2.0f;  // Q 20

// The part shared by every rig: the buffers hold exactly one block, and rate and block size are
// set before open(). Pins and buffer contents are left to the caller. On failure it returns null
// and `error` comes from ModuleInstance::make.
std::unique_ptr<ModuleInstance> makeOpen(const ModuleLibrary& library, int32_t blockSize, std::string& error) {
    HostOptions options;
    options.bufferCapacity = blockSize;
    auto instance = ModuleInstance::make(library, error, options);
    if (instance == nullptr) return nullptr;
    instance->setSampleRate(kRigSampleRate);
    instance->setBlockSize(blockSize);
    instance->open();
    return instance;
}

void fill(float* buffer, int32_t count, float value) {
    for (int32_t n = 0; n < count; ++n) buffer[n] = value;
}

// Low-pass, "Hz/Q", the stage count taken, input streaming, processFilter installed.
void startFilter(ModuleInstance& filter, int32_t stages) {
    filter.setList(korvane::FilterType, 0);
    filter.setList(korvane::InputMode, 0);
    // The list counts from zero: one stage is entry 0, eight stages are entry 7.
    filter.setList(korvane::FilterStages, static_cast<int16_t>(stages - 1));
    filter.sendPinStatus(korvane::FilterStages, PinState::Running);
    filter.sendPinStatus(korvane::Input, PinState::Running);
    filter.sendPinStatus(korvane::Cutoff, PinState::Running);
}

} // namespace

// The load runs in the body, not in the initializer list, because it writes to `error`, which is
// declared after `library` and would not be constructed yet at that point.
DistLibrary::DistLibrary(const std::string& fileName) { library = ModuleLibrary::load(distLibraryPath(fileName), error); }

// NQ_DIST_DIR is a string literal set at build time, so "korvane" becomes that folder plus
// "/korvane.so".
std::string distLibraryPath(const std::string& name) { return std::string(NQ_DIST_DIR) + "/" + name + ".so"; }

// Writes the first `count` samples of both buffers, so `count` must not exceed the capacity the
// instance was made with. The steady values go in first; motion then overwrites the cutoff only,
// and resonance stays constant in both cases.
void fillControls(ModuleInstance& filter, int32_t count, ControlMotion motion) {
    float* cutoff = filter.buffer(korvane::Cutoff);
    fill(cutoff, count, kCutoff);
    fill(filter.buffer(korvane::Resonance), count, kFlatResonance);
    // The cutoff climbs from 100.00 to 100.07 over eight samples and drops back. Sample 8 is
    // 100.00, against 100.07 at sample 7 and 100.04 at sample 4.
    if (motion == ControlMotion::EverySample) {
        // Alternating neighbours: every sample differs from the one before, and from
        // the one four samples back, which is the one the last check saw.
        for (int32_t n = 0; n < count; ++n) cutoff[n] = kCutoff + static_cast<float>(n % 8) * 0.01f;
    }
}

// The fixed seed gives the same noise on every run, so rows and instruction counts stay
// comparable. Signal and controls are in the buffers before startFilter sends the first pin
// status. The caller keeps `stages` in the range of the stage list, as it is not checked here.
std::unique_ptr<ModuleInstance> makeRunningFilter(const ModuleLibrary& library, int32_t stages, int32_t blockSize,
                                                  ControlMotion motion, std::string& error) {
    auto filter = makeOpen(library, blockSize, error);
    if (filter == nullptr) return nullptr;
    std::mt19937 random(8);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    float* input = filter->buffer(korvane::Input);
    for (int32_t n = 0; n < blockSize; ++n) input[n] = noise(random);
    fillControls(*filter, blockSize, motion);
    startFilter(*filter, stages);
    return filter;
}

// The input buffer is all zeros when this returns, so the impulse that makes the filter ring has
// to be written into it by the caller.
std::unique_ptr<ModuleInstance> makeRingingFilter(const ModuleLibrary& library, int32_t stages, int32_t blockSize,
                                                  std::string& error) {
    auto filter = makeOpen(library, blockSize, error);
    if (filter == nullptr) return nullptr;
    fill(filter->buffer(korvane::Input), blockSize, 0.0f);
    fill(filter->buffer(korvane::Cutoff), blockSize, kCutoff);
    fill(filter->buffer(korvane::Resonance), blockSize, kRingingResonance);
    startFilter(*filter, stages);
    return filter;
}

// Takes no stage count and sends a status for the input pin alone; sending the others, as
// startFilter does, would set up a running filter instead.
std::unique_ptr<ModuleInstance> makeWaitingFilter(const ModuleLibrary& library, int32_t blockSize, std::string& error) {
    auto filter = makeOpen(library, blockSize, error);
    if (filter == nullptr) return nullptr;
    fill(filter->buffer(korvane::Input), blockSize, 0.0f);
    fillControls(*filter, blockSize, ControlMotion::Steady);
    filter->setList(korvane::FilterType, 0);
    filter->sendPinStatus(korvane::Input, PinState::Running); // installs processWaiting
    return filter;
}

// Pins are addressed by number here, and the block size is fixed at 1024 rather than chosen by the
// caller.
std::unique_ptr<ModuleInstance> makeQuantizer(const ModuleLibrary& library, std::string& error) {
    auto quantizer = makeOpen(library, 1024, error);
    if (quantizer == nullptr) return nullptr;
    quantizer->setFloat(1, 0.25f); // step size
    quantizer->setFloat(3, 1.0f);  // enabled
    return quantizer;
}
