// SPDX-License-Identifier: MIT
// The pins of a module as the validator drives them, and the settings and runs the
// processing checks are made of.
#pragma once

#include "check.hpp"

#include "host/library/module_instance.hpp"

#include <optional>
#include <string>
#include <vector>

enum class PinRole {
    AudioInput,    // sample buffer without a range: gets a test signal
    ControlBuffer, // sample buffer with a range text: gets constant control values
    ListInput,     // list pin: an item index
    ValueInput,    // Float, Int or Byte input
    BufferOutput,
    ValueOutput,
    Other, // a data type without storage
};

struct RigPin {
    int32_t hostPin;
    std::string name;
    PinRole role;
    PinDataType dataType;
    std::vector<std::string> items;              // list items
    std::optional<std::pair<double, double>> range; // lowest and highest number of the range text
    double defaultValue = 0.0;                   // parsed default (an item index for lists)
};

std::vector<RigPin> rigPins(const ModuleInstance& instance);
bool isInput(const RigPin& pin);

// Values for the input pins that are not audio; unset pins take their defaults.
struct Setting {
    std::vector<std::pair<int32_t, double>> values; // host pin, value (item index for lists)
};

std::vector<std::string> splitList(const std::string& text); // comma-separated, items trimmed
bool parseNumber(const std::string& text, double& value);

// Defaults for every pin, then the setting's values.
double settingValue(const RigPin& pin, const Setting& setting);
std::string describeSetting(const std::vector<RigPin>& pins, const Setting& setting);

// Settings over the list pins: each item of each list with the others at their
// defaults, or every combination (full).
std::vector<Setting> listSettings(const std::vector<RigPin>& pins, bool full);
// The setting itself, then each ranged or numeric control at each end of its range.
std::vector<Setting> withControlEnds(const std::vector<RigPin>& pins, const Setting& base);

// One instance driven the usual way: rate, block size, open, values, pin events.
class Rig {
public:
    Rig(CheckContext& context, HostOptions options = {});
    ModuleInstance& instance() { return *module; }
    const std::vector<RigPin>& pins() const { return pinList; }

    void start(float sampleRate, int32_t blockSize, const Setting& setting, bool streaming = true);
    void apply(const Setting& setting);                // writes the values, then one event per changed pin
    void fillInputs(int32_t offset, int32_t frames);   // audio noise, controls at their values
    void fillImpulse(int32_t offset, int32_t frames, bool impulse); // audio: 1 then 0
    bool process(int32_t offset, int32_t frames);      // then checks outputs; false if it found a fault
    bool checkOutputs(int32_t offset, int32_t frames); // finite, no subnormal, no -0.0 if so configured
    std::vector<float> outputTrace(int32_t offset, int32_t frames); // every output sample and value
    void copyInputsFrom(Rig& other, int32_t offset, int32_t frames);

private:
    void writeValue(const RigPin& pin, double value);

    CheckContext& context;
    std::unique_ptr<ModuleInstance> module;
    std::vector<RigPin> pinList;
    Setting current;
    int32_t blockSize = 1024;
    std::mt19937_64 noise; // per rig, so that rigs doing the same calls see the same inputs
};

// Rates and block sizes of the processing matrix per level.
std::vector<float> matrixRates(Level level);
std::vector<int32_t> matrixBlockSizes(Level level);
