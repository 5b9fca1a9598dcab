// SPDX-License-Identifier: MIT
#include "render_plan.hpp"

#include "pin_arguments.hpp"
#include "wav_file.hpp"

#include "host/library/input_states.hpp"
#include "host/services/command_inputs.hpp"
#include "host/services/command_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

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

SampleSource fileSource(const std::string& path, RenderPlan& plan) {
    noteCommandInput(path);
    auto wav = std::make_unique<WavReader>(path);
    if (wav->channels() != 1) {
        throw CommandFailure("'" + path + "' has " + std::to_string(wav->channels()) +
                             " channels; a control file must have one");
    }
    if (wav->sampleRate() != plan.sampleRate) {
        throw CommandFailure("'" + path + "' is at " + std::to_string(wav->sampleRate()) + " Hz, the render at " +
                             formatNumber(plan.sampleRate) + " Hz");
    }
    SampleSource source;
    source.kind = SampleSource::Kind::Stream;
    source.stream = std::make_shared<StreamWindow>(std::move(wav), path, true);
    plan.streams.push_back(source.stream);
    return source;
}

float sampleAt(const SampleSource& source, int64_t position, int64_t frames) {
    switch (source.kind) {
    case SampleSource::Kind::Constant: return static_cast<float>(source.from);
    case SampleSource::Kind::Ramp: {
        const double t =
            frames > 1 ? std::min(1.0, static_cast<double>(position) / static_cast<double>(frames - 1)) : 0.0;
        return static_cast<float>(source.from + (source.to - source.from) * t);
    }
    case SampleSource::Kind::Samples:
        if (source.samples.empty()) return 0.0f;
        return source.samples[static_cast<size_t>(std::min<int64_t>(position, source.samples.size() - 1))];
    case SampleSource::Kind::Stream: return source.stream->at(position, source.channel);
    }
    return 0.0f;
}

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
            source = fileSource(setting.value, plan);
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
        source = SampleSource{SampleSource::Kind::Ramp, ends[0], ends[1], {}, true, nullptr, 0};
    }
}

namespace {

// What one voice keeps from call to call.
class VoiceRun {
public:
    VoiceRun(const RenderVoice& voice, size_t firstColumn) : instance(*voice.instance), plan(*voice.plan), column(firstColumn) {
        instance.open();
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
        followedSamples.resize(sources.size());
        for (const int32_t pin : plan.valuePins) instance.sendPinStatus(pin, PinState::Once);
        held.assign(plan.outputs.size(), 0.0f);
    }

    // Frames [chunkStart, chunkStart + count) into the voice's columns of `chunk`.
    void run(int64_t chunkStart, int64_t count, float* chunk, size_t width) {
        const auto processCall = [&](int64_t start, int64_t length) {
            const auto frames = static_cast<int32_t>(length);
            for (const auto& [pin, source] : plan.inputs) {
                float* buffer = instance.buffer(pin);
                for (int32_t i = 0; i < frames; ++i) buffer[i] = sampleAt(source, chunkStart + start + i, plan.frames);
            }
            const bool processed = instance.process(0, frames);
            for (size_t o = 0; o < plan.outputs.size(); ++o) {
                const float* buffer = instance.buffer(plan.outputs[o]);
                float* out = chunk + static_cast<size_t>(start) * width + column + o;
                for (int32_t i = 0; i < frames; ++i) out[static_cast<size_t>(i) * width] = processed ? buffer[i] : held[o];
                if (processed && frames > 0) held[o] = buffer[frames - 1];
            }
        };
        for (size_t i = 0; i < sources.size(); ++i) {
            followedSamples[i].resize(static_cast<size_t>(count));
            for (int64_t n = 0; n < count; ++n) followedSamples[i][static_cast<size_t>(n)] = sampleAt(*sources[i], chunkStart + n, plan.frames);
        }
        // Each call's stretch of the length is followed as one run of a plugin host: a
        // call cut where a state is due ends at the next multiple of the call size, not a
        // call size later, so that the calls fall where a host running `--call` samples at
        // a time makes them, whatever the chunk size. A chunk starts at a multiple of the
        // call size.
        for (int64_t run = 0; run < count; run += plan.callSize) {
            const int64_t frames = std::min<int64_t>(plan.callSize, count - run);
            followRun(
                followers, frames, plan.callSize, [](size_t) { return 0.0f; },
                [&](size_t i) { return followedSamples[i].data() + run; },
                [&](size_t i, PinState state) { instance.sendPinStatus(followedPins[i], state); },
                [&](int64_t start, int64_t length) { processCall(run + start, length); });
        }
    }

private:
    ModuleInstance& instance;
    const RenderPlan& plan;
    size_t column;
    std::vector<InputStateFollower> followers;
    std::vector<const SampleSource*> sources;
    std::vector<int32_t> followedPins;
    std::vector<std::vector<float>> followedSamples; // by follower: the chunk's samples
    std::vector<float> held;
};

} // namespace

RenderEnd streamRender(const std::vector<RenderVoice>& voices, bool showProgress, const RenderSink& sink) {
    const RenderPlan& plan = *voices.front().plan;
    std::vector<VoiceRun> runs;
    runs.reserve(voices.size());
    std::vector<StreamWindow*> streams; // each once, though voices share the input
    size_t width = 0;
    for (const RenderVoice& voice : voices) {
        runs.emplace_back(voice, width);
        width += voice.plan->outputs.size();
        for (const std::shared_ptr<StreamWindow>& stream : voice.plan->streams) {
            if (std::find(streams.begin(), streams.end(), stream.get()) == streams.end()) streams.push_back(stream.get());
        }
    }
    // Chunks of whole calls, so that the calls fall where they would over the whole length.
    constexpr int64_t kChunkTarget = 16384;
    const int64_t chunkFrames = (kChunkTarget + plan.callSize - 1) / plan.callSize * plan.callSize;
    const int64_t longest = plan.frames + plan.tailFrames;
    const auto quietNeeded = static_cast<int64_t>(std::llround(0.5 * plan.sampleRate));
    constexpr float kQuiet = 1e-6f; // -120 dBFS
    std::vector<float> chunk(static_cast<size_t>(chunkFrames) * width, 0.0f);
    ProgressBar progress(showProgress);
    int64_t chunkStart = 0;
    int64_t quietRun = 0;
    while (chunkStart < longest) {
        const int64_t count = std::min(chunkFrames, longest - chunkStart);
        for (StreamWindow* stream : streams) stream->fill(chunkStart, count);
        for (VoiceRun& run : runs) run.run(chunkStart, count, chunk.data(), width);
        int64_t kept = count;
        if (plan.autoTail) {
            for (int64_t f = 0; f < count; ++f) {
                const float* frame = chunk.data() + static_cast<size_t>(f) * width;
                const bool quiet = std::all_of(frame, frame + width, [](float x) { return std::fabs(x) < kQuiet; });
                quietRun = quiet ? quietRun + 1 : 0;
                if (chunkStart + f >= plan.frames && quietRun >= quietNeeded) {
                    kept = f + 1;
                    break;
                }
            }
        }
        sink(chunk.data(), kept);
        chunkStart += kept;
        progress.update(chunkStart, longest);
        if (plan.autoTail && quietRun >= quietNeeded && chunkStart >= plan.frames) return RenderEnd{chunkStart, false};
    }
    return RenderEnd{chunkStart, plan.autoTail && plan.tailFrames > 0};
}

std::vector<std::vector<float>> runRender(ModuleInstance& instance, RenderPlan& plan, bool showProgress) {
    std::vector<std::vector<float>> outputs(plan.outputs.size());
    streamRender({RenderVoice{&instance, &plan}}, showProgress, [&](const float* interleaved, int64_t frames) {
        for (int64_t f = 0; f < frames; ++f) {
            for (size_t o = 0; o < outputs.size(); ++o) outputs[o].push_back(interleaved[f * outputs.size() + o]);
        }
    });
    return outputs;
}
