// SPDX-License-Identifier: MIT
// Runs a fuzz sequence against a module library through our host and holds every
// step to the oracles: no write outside the processed range, every sample of it
// written, inputs left as they were, no subnormal or -0.0 sample output, finite
// outputs while every input and control has been finite; and reports every step to
// the module's own oracle (fuzz/oracles), which holds it to a model of the module.
#pragma once

#include "fuzz_action.hpp"
#include "step_recorder.hpp"

#include "host/library/module_library.hpp"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

struct SequenceOutcome {
    bool passed = true;
    int32_t failedStep = -1; // the action after which an oracle failed
    std::string failure;     // what failed, with the action
    int32_t steps = 0;
    int64_t referenceChecks = 0; // outputs held against a reference model: samples or values
};

// Each action runs on the instance the previous ones left; the first runs on one
// made and opened with initialSetup(). With `trace`, each action is printed first;
// a `recorder` is told of each once it has run.
SequenceOutcome runSequence(const ModuleLibrary& library, std::span<const FuzzAction> actions,
                            std::FILE* trace = nullptr, StepRecorder* recorder = nullptr);

SequenceOutcome runBytes(const ModuleLibrary& library, std::span<const uint8_t> bytes, std::FILE* trace = nullptr,
                         StepRecorder* recorder = nullptr);
