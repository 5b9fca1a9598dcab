// SPDX-License-Identifier: MIT
// A caller's view of each step a sequence takes, for one that keeps what the module
// did (nqhost compare runs the same sequence through two libraries this way).
#pragma once

#include "host/library/module_instance.hpp"

#include <cstdint>
#include <string>

struct StepTaken {
    int32_t step;
    const std::string& text;        // the step as the trace describes it
    ModuleInstance* instance;       // as the step left it, to be read only; null while there is none
    int64_t processedBegin;         // the samples a process call of this step wrote,
    int64_t processedEnd;           // an empty range for any other step
};

class StepRecorder {
public:
    virtual ~StepRecorder() = default;
    virtual void stepTaken(const StepTaken& step) = 0;
};
