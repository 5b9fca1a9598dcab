// SPDX-License-Identifier: MIT
// nqhost render: streams a WAV file or a test signal through a module into an audio file.
#include "render_command.hpp"

#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"

#if NQHOST_AUDIO_FILES
#include "module_session.hpp"
#include "pin_arguments.hpp"
#include "render_output.hpp"
#include "render_plan.hpp"
#include "test_signal.hpp"
#include "wav_file.hpp"

#include "host/services/output_file.hpp"
#include "host/services/printable_text.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

constexpr double kMaxSeconds = 48 * 3600.0;
constexpr double kLongRenderSeconds = 20.0; // longer renders show a progress bar on a terminal
constexpr double kLongestAutoTail = 60.0;
const double kNormalizedPeak = std::pow(10.0, -1.0 / 20.0); // -1 dBFS

const std::map<std::string, TestSignal> kSignals{
    {"noise", TestSignal::Noise}, {"impulse", TestSignal::Impulse},
    {"sweep", TestSignal::Sweep}, {"silence", TestSignal::Silence}};

SampleSource streamSource(const std::shared_ptr<StreamWindow>& stream, int channel) {
    SampleSource source;
    source.kind = SampleSource::Kind::Stream;
    source.stream = stream;
    source.channel = channel;
    source.assigned = true;
    return source;
}

// Maps the input file's channels (or the signal) to the module's free sample-buffer inputs.
// With `voiceChannel`, that channel alone feeds the first free input.
void connectInput(const ModuleInstance& instance, RenderPlan& plan, const std::shared_ptr<StreamWindow>& input,
                  bool fromFile, const std::string& inPath, const std::vector<std::string>& channelMaps,
                  std::optional<int> voiceChannel) {
    plan.streams.push_back(input);
    if (fromFile && !channelMaps.empty()) {
        for (const std::string& text : channelMaps) {
            const PinSetting setting = splitSetting(text);
            const PinDescription& pin = findPin(instance, setting.pin);
            if (isOutputPin(pin) || pin.dataType() != PinDataType::SampleBuffer) {
                throw CommandFailure("--channel: pin " + inQuotes(pin.name()) + " is not a sample-buffer input");
            }
            const double channel = parseNumber(setting.value, "--channel " + inQuotes(pin.name()));
            if (channel != std::floor(channel) || channel < 1 || channel > input->channels()) {
                throw CommandFailure("--channel " + inQuotes(pin.name()) + ": '" + inPath + "' has channels 1 to " +
                                     std::to_string(input->channels()));
            }
            plan.input(pin.hostPin) = streamSource(input, static_cast<int>(channel) - 1);
        }
        return;
    }
    if (fromFile && input->channels() != 1 && !voiceChannel) {
        throw CommandFailure("'" + inPath + "' has " + std::to_string(input->channels()) +
                             " channels; map them to pins with --channel 'PIN=N', or run one instance for each "
                             "with --per-channel");
    }
    const std::vector<int32_t> free = plan.freeInputs();
    if (free.empty()) {
        throw CommandFailure("the module has no sample-buffer input left for the " +
                             std::string(fromFile ? "input file" : "signal"));
    }
    plan.input(free.front()) = streamSource(input, voiceChannel.value_or(0));
}

struct ChannelLevels {
    double peak = 0.0;
    double squares = 0.0;
    int64_t over = 0;      // samples beyond full scale
    int64_t notFinite = 0; // infinite or NaN, left out of the peak and RMS
};

std::string decibels(double level) {
    if (!(level > 0.0)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(level));
    return text;
}

std::string outputName(const ModuleInstance& instance, int32_t hostPin) {
    for (const PinDescription& pin : instance.pins()) {
        if (pin.hostPin == hostPin) return pin.name();
    }
    return std::to_string(hostPin);
}

} // namespace

int runRender(int argc, char** argv) {
    CLI::App app{"Runs audio through a module the way a host does and writes the outputs, one channel per output\n"
                 "pin, block by block in any length. The input file or signal feeds the first sample-buffer input\n"
                 "that no --set or --ramp names; other inputs hold their default unless set. List pins take an\n"
                 "item's text or index. A summary of each output's levels follows every render.",
                 "nqhost render"};
    std::string libraryPath, inPath, signalName, outPath, formatName, bitsText, tailText;
    double seconds = 2.0;
    std::optional<double> rate;
    int64_t block = 1024;
    int timeoutMs = kDefaultCallLimitMs;
    int64_t callSize = 0;
    bool normalize = false;
    bool perChannel = false;
    std::string inputStates = "streaming";
    std::vector<std::string> settings, ramps, channelMaps;
    app.add_option("LIB", libraryPath, "module library (.so or .dll)")->required();
    addModuleTimeoutOption(app, timeoutMs);
    CLI::Option* in = app.add_option("--in", inPath, "input WAV file, - for standard input");
    CLI::Option* signal = app.add_option("--signal", signalName, "noise, impulse, sweep or silence instead of --in");
    CLI::Option* length = app.add_option("--seconds", seconds, "length of the --signal (default 2)");
    app.add_option("--out", outPath, "output file, - for standard output (a WAV file there)")->required();
    app.add_option("--format", formatName, "wav, flac, aiff, caf, au or w64 (default: from the --out name, else wav)");
    app.add_option("--bits", bitsText, "16, 24, 32 (integers) or float (default: float; 24 for flac)");
    app.add_option("--tail", tailText,
                   "SECONDS of silence rendered after the input, or auto: until every output stays below -120 dBFS "
                   "for 0.5 s, at most 60 s");
    app.add_flag("--normalize", normalize, "scale the outputs to a peak of -1 dBFS (renders twice)");
    addRateOption(app, rate, "the input file's, else 44100");
    addBlockOption(app, block);
    app.add_option("--call", callSize, "samples per process call, up to the block size (default: the block size)");
    app.add_option("--input-states", inputStates,
                   "streaming: file, signal and ramp inputs Running, the others Once (default); data: those inputs "
                   "Running, Stopped after holding one value for a block, Running at a change, as the plugin "
                   "adapters report them")
        ->check(CLI::IsMember({"streaming", "data"}));
    app.add_option("--set", settings,
                   "'PIN=VALUE': a value or list pin, or a sample-buffer input held constant or fed by a mono "
                   "WAV file ('PIN=control.wav')")->allow_extra_args(false);
    app.add_option("--ramp", ramps, "'PIN=FROM:TO': a sample-buffer input ramped linearly over the input")->allow_extra_args(false);
    CLI::Option* channels = app.add_option("--channel", channelMaps, "'PIN=N': feed channel N (from 1) of a multichannel --in to PIN")->allow_extra_args(false);
    app.add_flag("--per-channel", perChannel,
                 "one instance for each channel of --in, each channel into the first free input; the output has "
                 "each instance's outputs in turn")
        ->excludes(channels);
    in->excludes(signal);
    length->excludes(in);
    finishParser(app, "  nqhost render dist/linux-x64/korvane.so --signal noise --seconds 3 --out lp.wav \\\n"
                     "      --set 'Input Mode=Pitch/Q' --set 'Q | Res(v)=0.2' --ramp 'Freq(Hz) | Pitch(v)=0.2:0.9'\n"
                     "  nqhost render dist/linux-x64/korvane.so --in drums.wav --out hp.flac --bits 24 \\\n"
                     "      --set 'Filter Type=HP' --tail auto --normalize\n"
                     "  sox drums.wav -t wav - | nqhost render dist/linux-x64/korvane.so --in - --out - | play -\n");
    return runCommand(app, argc, argv, [&] {
        if (inPath.empty() && signalName.empty()) throw CommandFailure("give --in FILE or --signal KIND");
        const bool rateGiven = rate.has_value();
        double sampleRate = rate.value_or(0.0);
        if (inPath.empty() && !kSignals.contains(signalName)) {
            throw CommandFailure("--signal '" + signalName + "' is not one of noise, impulse, sweep, silence");
        }
        double tailSeconds = 0.0;
        const bool autoTail = tailText == "auto";
        if (autoTail) {
            tailSeconds = kLongestAutoTail;
        } else if (!tailText.empty()) {
            tailSeconds = parseNumber(tailText, "--tail");
            if (!(tailSeconds >= 0.0 && tailSeconds <= kMaxSeconds)) {
                throw CommandFailure("--tail " + tailText + " is out of range (0 to 172800, or auto)");
            }
        }
        std::vector<std::string> inputFiles;
        if (!inPath.empty()) inputFiles.push_back(inPath);
        for (const std::string& text : settings) inputFiles.push_back(splitSetting(text).value);
        refuseOutputAmongInputs(outPath, inputFiles);
        if (callSize == 0) callSize = block;
        if (callSize < 1 || callSize > block) {
            throw CommandFailure("--call " + std::to_string(callSize) + " is out of range (1 to the block size)");
        }
        if (inPath.empty() && !(seconds > 0.0 && seconds <= kMaxSeconds)) {
            throw CommandFailure("--seconds " + formatNumber(seconds) + " is out of range (above 0, up to 172800)");
        }
        if (inPath.empty() && !channelMaps.empty()) throw CommandFailure("--channel maps the channels of an --in file");
        if (inPath.empty() && perChannel) throw CommandFailure("--per-channel splits the channels of an --in file");
        const LoadedModule module = loadModule(libraryPath, timeoutMs);

        struct Pass {
            std::vector<std::unique_ptr<ModuleInstance>> instances;
            std::vector<RenderPlan> plans;
            std::vector<RenderVoice> voices;
        };
        const auto preparePass = [&] {
            std::shared_ptr<StreamWindow> input;
            if (!inPath.empty()) {
                auto wav = std::make_unique<WavReader>(inPath);
                if (!rateGiven) sampleRate = wav->sampleRate();
                if (sampleRate != wav->sampleRate()) {
                    throw CommandFailure("'" + inPath + "' is at " + std::to_string(wav->sampleRate()) +
                                         " Hz, --rate is " + formatNumber(sampleRate));
                }
                input = std::make_shared<StreamWindow>(std::move(wav), inPath == "-" ? "standard input" : inPath, false);
            } else {
                if (!rateGiven) sampleRate = 44100.0;
                const int64_t frames = std::max<int64_t>(1, std::llround(seconds * sampleRate));
                input = std::make_shared<StreamWindow>(
                    std::make_unique<TestSignalStream>(kSignals.at(signalName), frames, sampleRate), signalName, false);
            }
            checkSampleRate(sampleRate);
            const int voiceCount = perChannel ? input->channels() : 1;
            Pass pass;
            pass.plans.resize(static_cast<size_t>(voiceCount));
            for (int v = 0; v < voiceCount; ++v) {
                auto& instance = pass.instances.emplace_back(
                    makeInstance(module, static_cast<float>(sampleRate), static_cast<int32_t>(block)));
                RenderPlan& plan = pass.plans[static_cast<size_t>(v)];
                plan.sampleRate = sampleRate;
                plan.blockSize = static_cast<int32_t>(block);
                plan.callSize = static_cast<int32_t>(callSize);
                plan.statesFromData = inputStates == "data";
                plan.frames = input->frames();
                plan.tailFrames = std::llround(tailSeconds * sampleRate);
                plan.autoTail = autoTail;
                applySettings(*instance, plan, settings, ramps);
                connectInput(*instance, plan, input, !inPath.empty(), inPath, channelMaps,
                             perChannel ? std::optional<int>(v) : std::nullopt);
                if (plan.outputs.empty()) throw CommandFailure("the module has no sample-buffer output to render");
                pass.voices.push_back(RenderVoice{instance.get(), &plan});
            }
            return pass;
        };
        // Each output column's name, for the summary.
        const auto columnNames = [&](const Pass& pass) {
            std::vector<std::string> names;
            for (size_t v = 0; v < pass.voices.size(); ++v) {
                for (const int32_t pin : pass.plans[v].outputs) {
                    const std::string name = inQuotes(outputName(*pass.instances[v], pin));
                    names.push_back(perChannel ? "channel " + std::to_string(v + 1) + " " + name : name);
                }
            }
            return names;
        };

        Pass pass = preparePass();
        const std::vector<std::string> names = columnNames(pass);
        const int channels = static_cast<int>(names.size());
        RenderOutput out(outPath, chooseRenderFormat(outPath, formatName, bitsText, channels), static_cast<int>(sampleRate),
                         channels);
        const bool showProgress = static_cast<double>(pass.plans.front().frames + pass.plans.front().tailFrames) >
                                      kLongRenderSeconds * sampleRate && isatty(2);
        std::vector<ChannelLevels> levels(static_cast<size_t>(channels));
        double gain = 1.0;
        const auto measure = [&](const float* interleaved, int64_t frames) {
            for (int64_t i = 0; i < frames * channels; ++i) {
                ChannelLevels& level = levels[static_cast<size_t>(i % channels)];
                const double sample = std::fabs(static_cast<double>(interleaved[i]));
                if (!std::isfinite(sample)) {
                    ++level.notFinite;
                    level.over += std::isinf(sample) ? 1 : 0;
                    continue;
                }
                level.peak = std::max(level.peak, sample);
                level.squares += sample * sample;
                if (sample > 1.0) ++level.over;
            }
        };
        // Normalizing needs the peak first, and a WAV streamed with an automatic tail its length.
        const bool twoPasses = normalize || (autoTail && out.streams());
        if (twoPasses && inPath == "-") {
            throw CommandFailure(std::string(normalize ? "--normalize" : "--tail auto into a pipe or device") +
                                 " renders twice, and standard input cannot be read twice: give --in a file");
        }
        RenderEnd end;
        if (twoPasses) {
            end = streamRender(pass.voices, showProgress, measure);
            double peak = 0.0;
            for (const ChannelLevels& level : levels) {
                peak = std::max(peak, level.peak);
                if (normalize && level.notFinite > 0) {
                    throw CommandFailure("--normalize: an output has infinite or NaN samples, which no gain scales");
                }
            }
            if (normalize && peak > 0.0) gain = kNormalizedPeak / peak;
            levels.assign(levels.size(), ChannelLevels{});
            pass = preparePass();
            for (RenderPlan& plan : pass.plans) {
                plan.tailFrames = end.frames - plan.frames; // the length the first pass found
                plan.autoTail = false;
            }
        }
        std::optional<int64_t> frames;
        if (end.frames > 0) frames = end.frames;
        else if (!autoTail) frames = pass.plans.front().frames + pass.plans.front().tailFrames;
        out.start(frames);
        std::vector<float> scaled;
        const RenderEnd written = streamRender(pass.voices, showProgress,
                                               [&](const float* interleaved, int64_t frames) {
            if (gain != 1.0) {
                scaled.assign(interleaved, interleaved + frames * channels);
                for (float& sample : scaled) sample = static_cast<float>(sample * gain);
                interleaved = scaled.data();
            }
            measure(interleaved, frames);
            out.write(interleaved, frames);
        });
        out.finish();
        if (end.tailLimitReached || written.tailLimitReached) {
            std::fprintf(stderr, "warning: the outputs did not fall below -120 dBFS for 0.5 s within %s s of tail; "
                                 "the render ends there\n", formatNumber(kLongestAutoTail).c_str());
        }
        std::FILE* messages = messageStream();
        std::fprintf(messages, "wrote %s: %lld samples at %s Hz, %d channel%s\n", printableText(outPath).c_str(),
                     static_cast<long long>(written.frames), formatNumber(sampleRate).c_str(), channels,
                     channels == 1 ? "" : "s");
        for (int c = 0; c < channels; ++c) {
            const ChannelLevels& level = levels[static_cast<size_t>(c)];
            const std::string& name = names[static_cast<size_t>(c)];
            const double rms = written.frames > 0 ? std::sqrt(level.squares / static_cast<double>(written.frames)) : 0.0;
            std::fprintf(messages, "  %s: peak %s, RMS %s, %lld samples over full scale%s\n", name.c_str(),
                         decibels(level.peak).c_str(), decibels(rms).c_str(), static_cast<long long>(level.over),
                         level.notFinite > 0 ? (", " + std::to_string(level.notFinite) + " not finite").c_str() : "");
            if (level.over > 0 || level.notFinite > 0) {
                std::fprintf(stderr, "warning: %s clips: %lld samples over full scale (peak %s); --normalize scales "
                                     "it to -1 dBFS\n", name.c_str(), static_cast<long long>(level.over),
                             decibels(level.peak).c_str());
            }
        }
        return 0;
    });
}

#else

int runRender(int, char**) { return exitCode(commandNotInThisBuild("render", "libsndfile")); }

#endif
