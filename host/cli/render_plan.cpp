// SPDX-License-Identifier: MIT
#include "render_plan.hpp"

#include "command_line.hpp"
#include "input_states.hpp"
#include "pin_arguments.hpp"
#include "wav_file.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// Turns pin settings into a RenderPlan and runs one or more module instances through it.
// applySettings gives each sample-buffer input a SampleSource and writes the other values straight
// to the instance. streamRender builds a VoiceRun per voice and goes chunk by chunk: it fills the
// stream windows, lets the voices write their columns of one interleaved buffer, and hands the
// kept frames to the sink. sampleAt turns a source and a position, counted from the start of the
// render, into a sample. runRender does the same for one voice, with a sink that collects the
// outputs in memory.
bool endsWithWav(const std::string& text) {
    if (text.size() < 4) return false;
    std::string tail = text.substr(text.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".wav";
}

const PinDescription& sampleInput(const ModuleInstance& instance, const std::string& name, const char* option) {
    const PinDescription& pin = findPin(instance, name);
    if (isOutputPin(pin) || pin.dataType() != PinDataType::SampleBuffer) {
        throw CommandFailure(std::string(option) + ": pin " + inQuotes(pin.name()) + " is not a sample-buffer input");
    }
    return pin;
}

SampleSource fileSource(const std::string& path, double sampleRate) {
    const WavData wav = readWav(path);
    if (wav.channels != 1) {
        throw CommandFailure("'" + path + "' has " + std::to_string(wav.channels) +
                             " channels; a control file must have one");
    }
    if (wav.sampleRate != sampleRate) {
        throw CommandFailure("'" + path + "' is at " + std::to_string(wav.sampleRate) + " Hz, the render at " +
                             formatNumber(sampleRate) + " Hz");
    }
    SampleSource source;
    source.kind = SampleSource::Kind::Samples;
    source.samples = wav.channel(0);
    return source;
}

float sampleAt(const SampleSource& source, int64_t position, int64_t frames) {
    switch (source.kind) {
    case SampleSource::Kind::Constant: return static_cast<float>(source.from);
    case SampleSource::Kind::Ramp: {
        const double t = frames > 1 ? static_cast<double>(position) / static_cast<double>(frames - 1) : 0.0;
        return static_cast<float>(source.from + (source.to - source.from) * t);
    }
    case SampleSource::Kind::Samples:
        if (source.samples.empty()) return 0.0f;
        return source.samples[static_cast<size_t>(std::min<int64_t>(position, source.samples.size() - 1))];
    }
    return 0.0f;
}

// Redraws only when the whole percentage changes. A drawn of -1 means that nothing has been
// printed, so the destructor ends the line only if there is one.
class ProgressBar {
public:
    explicit ProgressBar(bool shown) : visible(shown) {}
    ~ProgressBar() {
        if (visible && drawn >= 0) std::fputc('\n', stderr);
    }
    void update(int64_t done, int64_t total) {
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (!visible || percent == drawn) return;
        drawn = percent;
        // The bar is 40 characters wide: 37 percent fills 37 * 40 / 100 = 14 of them.
        const int filled = percent * 40 / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(40 - filled, ' ').c_str(), percent);
        std::fflush(stderr);
    }

private:
    bool visible;
    int drawn = -1;
};

} // namespace

// Finds the pin's source or appends a constant 0 for it. The reference points into a vector, so
// the next call that adds a pin can invalidate it.
SampleSource& RenderPlan::input(int32_t hostPin) {
    for (auto& [pin, source] : inputs) {
        if (pin == hostPin) return source;
    }
    return inputs.emplace_back(hostPin, SampleSource{}).second;
}

std::vector<int32_t> RenderPlan::freeInputs() const {
    std::vector<int32_t> pins;
    for (const auto& [pin, source] : inputs) {
        if (!source.assigned) pins.push_back(pin);
    }
    return pins;
}

void applySettings(ModuleInstance& instance, RenderPlan& plan, const std::vector<std::string>& settings,
                   const std::vector<std::string>& ramps) {
    applyDefaultValues(instance);
    for (const PinDescription& pin : instance.pins()) {
        if (pin.hostPin < 0) continue;
        if (isOutputPin(pin)) {
            if (pin.dataType() == PinDataType::SampleBuffer) plan.outputs.push_back(pin.hostPin);
        } else if (pin.dataType() == PinDataType::SampleBuffer) {
            plan.input(pin.hostPin).from = defaultNumber(pin).value_or(0.0);
        } else if (isValuePin(pin)) {
            plan.valuePins.push_back(pin.hostPin);
        }
    }
    for (const std::string& text : settings) {
        const PinSetting setting = splitSetting(text);
        const PinDescription& pin = findPin(instance, setting.pin);
        if (isOutputPin(pin)) throw CommandFailure("--set: pin " + inQuotes(pin.name()) + " is an output");
        if (pin.dataType() != PinDataType::SampleBuffer) {
            setPinValue(instance, pin, setting.value);
            continue;
        }
        SampleSource source;
        if (endsWithWav(setting.value)) {
            source = fileSource(setting.value, plan.sampleRate);
        } else {
            source.from = parseNumber(setting.value, "--set " + inQuotes(pin.name()));
        }
        source.assigned = true;
        plan.input(pin.hostPin) = std::move(source);
    }
    for (const std::string& text : ramps) {
        const PinSetting setting = splitSetting(text);
        const PinDescription& pin = sampleInput(instance, setting.pin, "--ramp");
        const std::vector<double> ends = parseNumberList(setting.value, 2, "--ramp " + inQuotes(pin.name()));
        SampleSource& source = plan.input(pin.hostPin);
        source = SampleSource{SampleSource::Kind::Ramp, ends[0], ends[1], {}, true};
    }
}

std::vector<std::vector<float>> runRender(ModuleInstance& instance, const RenderPlan& plan, bool showProgress) {
    instance.open();
    std::vector<InputStateFollower> followers;
    std::vector<const SampleSource*> sources;
    std::vector<int32_t> followedPins;
    for (const auto& [pin, source] : plan.inputs) {
        if (source.streaming() && !plan.statesFromData) instance.sendPinStatus(pin, PinState::Running);
    }
    for (const auto& [pin, source] : plan.inputs) {
        if (plan.statesFromData && source.streaming()) {
            followers.emplace_back(InputFeed::Data, plan.blockSize);
            sources.push_back(&source);
            followedPins.push_back(pin);
        } else if (!source.streaming()) {
            instance.sendPinStatus(pin, PinState::Once);
        }
    }
    for (const int32_t pin : plan.valuePins) instance.sendPinStatus(pin, PinState::Once);

    std::vector<std::vector<float>> outputs(plan.outputs.size(), std::vector<float>(plan.frames, 0.0f));
    std::vector<float> held(plan.outputs.size(), 0.0f);
    ProgressBar progress(showProgress);
    const auto processCall = [&](int64_t start, int64_t count) {
        const auto frames = static_cast<int32_t>(count);
        for (const auto& [pin, source] : plan.inputs) {
            float* buffer = instance.buffer(pin);
            for (int32_t i = 0; i < frames; ++i) buffer[i] = sampleAt(source, start + i, plan.frames);
        }
        const bool processed = instance.process(0, frames);
        for (size_t o = 0; o < plan.outputs.size(); ++o) {
            const float* buffer = instance.buffer(plan.outputs[o]);
            for (int32_t i = 0; i < frames; ++i) outputs[o][start + i] = processed ? buffer[i] : held[o];
            if (processed && frames > 0) held[o] = buffer[frames - 1];
        }
        progress.update(start + frames, plan.frames);
    };
    followRun(
        followers, plan.frames, plan.callSize, [](size_t) { return 0.0f; },
        [&](size_t i, int64_t n) { return sampleAt(*sources[i], n, plan.frames); },
        [&](size_t i, PinState state) { instance.sendPinStatus(followedPins[i], state); }, processCall);
    return outputs;
}
