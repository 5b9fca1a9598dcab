// SPDX-License-Identifier: MIT
// Holds the filter module's output against the reference cascade wherever the
// module's state is known: from a fresh open, or from an event that clears its stage
// memories and forces a new design, with the input Running, through calls whose
// input is an ordinary non-zero signal and whose controls stay put, in Hz/Q mode,
// without gain compensation on the responses it scales.
#pragma once

#include "fuzz/oracles/biquad_cascade_reference.hpp"
#include "host/library/module_instance.hpp"

#include <optional>
#include <string>

class FilterReferenceCheck {
public:
    void opened(float sampleRate);
    void reopenedInPlace(float sampleRate);
    void lost() { stage = Stage::Lost; }
    void delivered(const ModuleInstance& instance, int32_t pin, int32_t state);
    // After a process call the host made; a failure text, or empty.
    std::string processed(ModuleInstance& instance, int32_t offset, int32_t count, int32_t moduleBlockSize);
    int64_t samplesCompared() const { return compared; }

private:
    enum class Stage { Lost, Armed, Following };
    bool startFollowing(ModuleInstance& instance, int32_t offset, int32_t count);

    Stage stage = Stage::Lost;
    float rateAtOpen = 0.0f;
    int32_t stageCount = 2;
    bool stagesKnown = true;
    bool inputRunning = false;
    bool memoriesClear = false;
    bool designForced = false;
    bool controlPhaseZero = false;
    float cutoff = 0.0f, resonance = 0.0f;
    std::optional<ReferenceCascade> cascade;
    double peak = 0.0;
    int64_t compared = 0;
};
