// SPDX-License-Identifier: MIT
#include "rig.hpp"

#include "host/library/pin_range.hpp"

#include "host/library/output_oracles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Turns a module's pin descriptions into RigPin records, builds the settings those pins are tried
// with, and drives one instance through them while judging its output. rigPins gives each pin a
// role, and that role decides whether the pin gets noise, constant control values, a single value
// or a check. A Rig learns its pins when it is made; start then opens the module, writes the
// values and sends the pin events, and must come before process. The current setting and the noise
// generator are shared by start, apply and fillInputs, so the order of those calls decides what
// the module hears.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    // The test is <= so that the end of the text still yields an item: "a," gives "a" and "", and
    // empty text gives one empty item. The result therefore has at least one entry, which the
    // default's clamp in rigPins relies on.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        std::string item = text.substr(start, end - start);
        const size_t first = item.find_first_not_of(' ');
        // Only spaces are trimmed. An item made of nothing else becomes an empty string but keeps
        // its place, so later indices do not shift.
        item = first == std::string::npos ? std::string() : item.substr(first, item.find_last_not_of(' ') - first + 1);
        items.push_back(item);
        start = end + 1;
    }
    return items;
}

// Empty text returns before value is touched, so the caller's own starting number survives.
// Otherwise the whole text must be one finite number: "0.5" passes, while "0.5 dB" returns false
// although value then holds 0.5.
bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

bool isInput(const RigPin& pin) {
    return pin.role == PinRole::AudioInput || pin.role == PinRole::ControlBuffer || pin.role == PinRole::ListInput ||
           pin.role == PinRole::ValueInput;
}

// Records are pushed in pin order with none left out, so a pin's place in the vector equals its
// hostPin. describeSetting and Rig::apply index by host pin and depend on that.
std::vector<RigPin> rigPins(const ModuleInstance& instance) {
    std::vector<RigPin> pins;
    for (int32_t p = 0; instance.pin(p) != nullptr; ++p) {
        const PinDescription& description = *instance.pin(p);
        // The role stays Other for a data type the switch below does not name.
        RigPin pin{p, description.name(), PinRole::Other, description.dataType(), {}, std::nullopt, 0.0};
        // The direction is read only when the description wrote that field; a pin that left it out
        // is treated as an input.
        const bool output =
            description.written(description.props.direction) && description.props.direction == kPinDirectionOutput;
        const std::string extra = description.extraText();
        double number = 0.0;
        parseNumber(description.defaultText(), number);
        pin.defaultValue = number;
        switch (pin.dataType) {
        case PinDataType::SampleBuffer:
            if (output) pin.role = PinRole::BufferOutput;
            else pin.role = extra.empty() ? PinRole::AudioInput : PinRole::ControlBuffer;
            break;
        case PinDataType::List:
            pin.role = output ? PinRole::ValueOutput : PinRole::ListInput;
            pin.items = splitList(extra);
            // A list default is an item index, held within the list: with three items a default of
            // 7 becomes 2 and -1 becomes 0.
            pin.defaultValue = std::clamp(number, 0.0, static_cast<double>(pin.items.size()) - 1.0);
            break;
        case PinDataType::Float:
        case PinDataType::Int:
        case PinDataType::Byte: pin.role = output ? PinRole::ValueOutput : PinRole::ValueInput; break;
        }
        // The extra text of a list pin holds its item names, so it is not read as a range.
        if (pin.dataType != PinDataType::List) {
            if (const std::optional<PinRange> range = pinRange(extra)) pin.range = std::make_pair(range->minimum, range->maximum);
        }
        pins.push_back(pin);
    }
    return pins;
}

// The first entry for a pin wins, which is why Rig::apply removes the old entry before adding a
// new one.
double settingValue(const RigPin& pin, const Setting& setting) {
    for (const auto& [hostPin, value] : setting.values) {
        if (hostPin == pin.hostPin) return value;
    }
    return pin.defaultValue;
}

std::string describeSetting(const std::vector<RigPin>& pins, const Setting& setting) {
    std::string text;
    for (const auto& [hostPin, value] : setting.values) {
        const RigPin& pin = pins[static_cast<size_t>(hostPin)];
        text += text.empty() ? "" : ", ";
        text += "pin " + std::to_string(hostPin) + " '" + pin.name + "'=";
        // A list index within the items is shown by name; other values are printed as numbers, so
        // an index past the end still appears in the text.
        if (pin.role == PinRole::ListInput && value < pin.items.size()) text += pin.items[static_cast<size_t>(value)];
        else {
            char number[32];
            std::snprintf(number, sizeof number, "%g", value);
            text += number;
        }
    }
    return text.empty() ? "defaults" : text;
}

// With lists of 3 and 2 items, full gives 3 * 2 = 6 settings, while the short form gives 1 + 2 + 1
// = 4: the defaults, then each other item by itself. A list with fewer than two items offers no
// choice and is passed over.
std::vector<Setting> listSettings(const std::vector<RigPin>& pins, bool full) {
    std::vector<Setting> settings{Setting{}};
    for (const RigPin& pin : pins) {
        if (pin.role != PinRole::ListInput || pin.items.size() < 2) continue;
        if (full) {
            // Each list multiplies what is there so far. The loop starts from the one empty
            // setting, so without lists the result is still one run at the defaults.
            std::vector<Setting> grown;
            for (const Setting& base : settings) {
                for (size_t item = 0; item < pin.items.size(); ++item) {
                    Setting setting = base;
                    setting.values.emplace_back(pin.hostPin, static_cast<double>(item));
                    grown.push_back(setting);
                }
            }
            settings = grown;
        } else {
            for (size_t item = 0; item < pin.items.size(); ++item) {
                // The default item is left out because the empty setting at the front already
                // covers it.
                if (static_cast<double>(item) != pin.defaultValue) {
                    settings.push_back(Setting{{{pin.hostPin, static_cast<double>(item)}}});
                }
            }
        }
    }
    return settings;
}

// Ends are tried one control at a time, not combined: two ranged controls give the base and four
// more settings.
std::vector<Setting> withControlEnds(const std::vector<RigPin>& pins, const Setting& base) {
    std::vector<Setting> settings{base};
    for (const RigPin& pin : pins) {
        if (!pin.range || (pin.role != PinRole::ControlBuffer && pin.role != PinRole::ValueInput)) continue;
        for (double end : {pin.range->first, pin.range->second}) {
            Setting setting = base;
            setting.values.emplace_back(pin.hostPin, end);
            settings.push_back(setting);
        }
    }
    return settings;
}

Rig::Rig(CheckContext& checkContext, HostOptions options) : context(checkContext), noise(checkContext.seed()) {
    std::string error;
    module = ModuleInstance::make(context.library(), error, options);
    // The next line dereferences the module, so this depends on abort not returning.
    if (!module) context.abort(error);
    pinList = rigPins(*module);
}

// Buffer pins are not handled here: their samples come from fillInputs. Conversions to an index or
// integer drop the fraction, so 2.7 is written as 2.
void Rig::writeValue(const RigPin& pin, double value) {
    if (pin.role == PinRole::ListInput) module->setList(pin.hostPin, static_cast<int16_t>(value));
    else if (pin.role == PinRole::ValueInput && pin.dataType == PinDataType::Float) {
        module->setFloat(pin.hostPin, static_cast<float>(value));
    } else if (pin.role == PinRole::ValueInput) module->setInt(pin.hostPin, static_cast<int32_t>(value));
}

void Rig::start(float sampleRate, int32_t size, const Setting& setting, bool streaming) {
    module->setSampleRate(sampleRate);
    module->setBlockSize(size);
    blockSize = size;
    module->open();
    // Stored before fillInputs runs, because that reads the control buffer values from current.
    current = setting;
    for (const RigPin& pin : pinList) {
        if (isInput(pin) && pin.hostPin < module->hostPinCount()) writeValue(pin, settingValue(pin, setting));
    }
    fillInputs(0, blockSize);
    // Events go out in a second pass, after the values and buffers are in place, so that a module
    // reacting to one pin already finds the others set.
    for (const RigPin& pin : pinList) {
        if (!isInput(pin) || pin.hostPin >= module->hostPinCount()) continue;
        const bool buffer = pin.role == PinRole::AudioInput || pin.role == PinRole::ControlBuffer;
        // Only buffers can be Running; single values are sent as Once, and so are buffers when the
        // run is not streaming.
        module->sendPinStatus(pin.hostPin, buffer && streaming ? PinState::Running : PinState::Once);
    }
}

void Rig::apply(const Setting& setting) {
    for (const auto& [hostPin, value] : setting.values) {
        const RigPin& pin = pinList[static_cast<size_t>(hostPin)];
        // Without this, settingValue would keep finding the older entry and the control buffer
        // would be refilled with the old value.
        std::erase_if(current.values, [&, changed = hostPin](const auto& entry) { return entry.first == changed; });
        current.values.emplace_back(hostPin, value);
        writeValue(pin, value);
        // This refills the whole block and also draws new noise for the audio inputs. Two rigs
        // stay in step only if they apply the same changes in the same order.
        if (pin.role == PinRole::ControlBuffer) fillInputs(0, blockSize);
        module->sendPinStatus(hostPin, pin.role == PinRole::ControlBuffer ? PinState::Running : PinState::Once);
    }
}

// Writes frames samples from offset on and leaves the rest of the block alone. Each audio sample
// takes from the generator in pin order, so the split into calls affects which pin gets which
// noise.
void Rig::fillInputs(int32_t offset, int32_t frames) {
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    for (const RigPin& pin : pinList) {
        float* samples = module->buffer(pin.hostPin);
        if (samples == nullptr) continue;
        if (pin.role == PinRole::AudioInput) {
            for (int32_t i = offset; i < offset + frames; ++i) samples[i] = signal(noise);
        } else if (pin.role == PinRole::ControlBuffer) {
            std::fill(samples + offset, samples + offset + frames, static_cast<float>(settingValue(pin, current)));
        }
    }
}

void Rig::fillImpulse(int32_t offset, int32_t frames, bool impulse) {
    for (const RigPin& pin : pinList) {
        if (pin.role != PinRole::AudioInput || module->buffer(pin.hostPin) == nullptr) continue;
        float* samples = module->buffer(pin.hostPin);
        std::fill(samples + offset, samples + offset + frames, 0.0f);
        // The 1 lands on the first frame of this stretch, not of the block: with offset 64 it is
        // sample 64. Calls for later stretches pass impulse as false to stay silent.
        if (impulse && frames > 0) samples[offset] = 1.0f;
    }
}

bool Rig::process(int32_t offset, int32_t frames) {
    module->process(offset, frames);
    return checkOutputs(offset, frames);
}

bool Rig::checkOutputs(int32_t offset, int32_t frames) {
    bool clean = true;
    auto judge = [&](const RigPin& pin, std::span<const float> samples, int32_t first) {
        struct Oracle {
            int64_t (*find)(std::span<const float>);
            const char* what;
            bool enabled;
        };
        const Oracle oracles[] = {{oracles::firstNotFinite, "is not finite", true},
                                  {oracles::firstSubnormal, "is subnormal", true},
                                  {oracles::firstNegativeZero, "is -0.0", context.config().outputNeverNegativeZero}};
        for (const Oracle& oracle : oracles) {
            const int64_t at = oracle.enabled ? oracle.find(samples) : -1;
            if (at < 0) continue;
            char value[32];
            std::snprintf(value, sizeof value, "%g", static_cast<double>(samples[static_cast<size_t>(at)]));
            context.fail("output pin " + std::to_string(pin.hostPin) + " '" + pin.name + "' sample " +
                         std::to_string(first + at) + " " + oracle.what + " (" + value + ")" + context.atWithSeed());
            clean = false;
        }
    };
    for (const RigPin& pin : pinList) {
        if (pin.role == PinRole::BufferOutput && module->buffer(pin.hostPin) != nullptr && frames > 0) {
            judge(pin, std::span<const float>(module->buffer(pin.hostPin) + offset, static_cast<size_t>(frames)), offset);
        } else if (pin.role == PinRole::ValueOutput && pin.dataType == PinDataType::Float) {
            const float value = module->getFloat(pin.hostPin);
            judge(pin, std::span<const float>(&value, 1), 0);
        }
    }
    return clean;
}

// Pins are matched by host pin number, so both rigs should hold the same module. Only buffers are
// copied; single values and the current setting stay as they are.
void Rig::copyInputsFrom(Rig& other, int32_t offset, int32_t frames) {
    for (const RigPin& pin : pinList) {
        float* to = module->buffer(pin.hostPin);
        const float* from = other.module->buffer(pin.hostPin);
        if (isInput(pin) && to != nullptr && from != nullptr) std::copy(from + offset, from + offset + frames, to + offset);
    }
}

// Samples are laid out pin after pin, with one entry for each float value: two buffers and one
// value over 64 frames give 129 numbers. Traces can be compared only when pins and frames match.
std::vector<float> Rig::outputTrace(int32_t offset, int32_t frames) {
    std::vector<float> trace;
    for (const RigPin& pin : pinList) {
        if (pin.role == PinRole::BufferOutput && module->buffer(pin.hostPin) != nullptr) {
            trace.insert(trace.end(), module->buffer(pin.hostPin) + offset, module->buffer(pin.hostPin) + offset + frames);
        } else if (pin.role == PinRole::ValueOutput && pin.dataType == PinDataType::Float) {
            trace.push_back(module->getFloat(pin.hostPin));
        }
    }
    return trace;
}

// Levels above quick share one list, which includes a rate that is not a whole number. Its 11
// rates and the 15 block sizes below make 165 pairs, against 3 at quick.
std::vector<float> matrixRates(Level level) {
    if (level == Level::Quick) return {44100.0f};
    return {8000.0f, 11025.0f, 22050.0f, 37800.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f, 384000.0f,
            44099.5f};
}

std::vector<int32_t> matrixBlockSizes(Level level) {
    if (level == Level::Quick) return {1, 64, 1024};
    return {1, 2, 3, 4, 5, 7, 16, 17, 63, 64, 100, 256, 1024, 2048, 4096};
}
