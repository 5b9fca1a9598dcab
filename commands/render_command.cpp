// SPDX-License-Identifier: MIT
// nqhost render: streams a WAV file or a test signal through a module into an audio file.
#include "render_command.hpp"

#include "module_session.hpp"
#include "pin_arguments.hpp"
#include "render_output.hpp"
#include "render_plan.hpp"
#include "test_signal.hpp"
#include "wav_file.hpp"

#include "host/services/command_end.hpp"
#include "host/services/command_inputs.hpp"
#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"
#include "host/services/output_file.hpp"
#include "host/services/printable_text.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <optional>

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

struct Options {
    std::string libraryPath, inPath, signalName, outPath, formatName, bitsText, tailText;
    double seconds = 2.0;
    std::optional<double> rate;
    int64_t block = 1024;
    int64_t callSize = 0; // the block size
    bool normalize = false;
    bool perChannel = false;
    std::string inputStates = "streaming";
    std::vector<std::string> settings, ramps, channelMaps;
    int timeoutMs = kDefaultCallLimitMs;
};

const CommandText kText{
    "render",
    "Runs audio through a module the way a host does and writes the outputs, one channel per output\n"
    "pin, block by block in any length. The input file or signal feeds the first sample-buffer input\n"
    "that no --set or --ramp names; other inputs hold their default unless set. List pins take an\n"
    "item's text or index. A summary of each output's levels follows every render.",
    "  nqhost render dist/linux-x64/korvane.so --signal noise --seconds 3 --out lp.wav \\\n"
    "      --set 'Input Mode=Pitch/Q' --set 'Q | Res(v)=0.2' --ramp 'Freq(Hz) | Pitch(v)=0.2:0.9'\n"
    "  nqhost render dist/linux-x64/korvane.so --in drums.wav --out hp.flac --bits 24 \\\n"
    "      --set 'Filter Type=HP' --tail auto --normalize\n"
    "  sox drums.wav -t wav - | nqhost render dist/linux-x64/korvane.so --in - --out - | play -\n"};

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB", options.libraryPath, "module library (.so or .dll)")->required();
    addModuleTimeoutOption(app, options.timeoutMs);
    CLI::Option* in = app.add_option("--in", options.inPath, "input WAV file, - for standard input")->type_name("FILE");
    CLI::Option* signal =
        app.add_option("--signal", options.signalName, "noise, impulse, sweep or silence instead of --in");
    app.add_option("--seconds", options.seconds, "length of the --signal in seconds, above 0 up to 172800 (default 2)")
        ->type_name("SECONDS")
        ->excludes(in);
    addOutputOption(app, "--out", options.outPath, "output file, - for standard output (a WAV file there)")->required();
    app.add_option("--format", options.formatName,
                   writableFormats() + " (default: from the --out name, else wav)");
    app.add_option("--bits", options.bitsText, "16, 24, 32 (integers) or float (default: float; 24 for flac)");
    app.add_option("--tail", options.tailText,
                   "SECONDS of silence rendered after the input, 0 to 172800, or auto: until every output stays "
                   "below -120 dBFS for 0.5 s, at most 60 s");
    app.add_flag("--normalize", options.normalize, "scale the outputs to a peak of -1 dBFS (renders twice)");
    addRateOption(app, options.rate, "the input file's, else 44100");
    addBlockOption(app, options.block);
    app.add_option("--call", options.callSize,
                   "samples per process call, 1 to the block size (default: the block size)")
        ->type_name("SAMPLES");
    app.add_option("--input-states", options.inputStates,
                   "streaming: file, signal and ramp inputs Running, the others Once (default); data: those inputs "
                   "Running, Stopped after holding one value for a block, Running at a change, as the plugin "
                   "adapters report them")
        ->check(CLI::IsMember({"streaming", "data"}));
    app.add_option("--set", options.settings,
                   "'PIN=VALUE': a value or list pin, or a sample-buffer input held constant or fed by a mono "
                   "WAV file ('PIN=control.wav')")
        ->allow_extra_args(false);
    app.add_option("--ramp", options.ramps, "'PIN=FROM:TO': a sample-buffer input ramped linearly over the input")
        ->allow_extra_args(false);
    CLI::Option* channels =
        app.add_option("--channel", options.channelMaps, "'PIN=N': feed channel N (from 1) of a multichannel --in to PIN")
            ->allow_extra_args(false);
    app.add_flag("--per-channel", options.perChannel,
                 "one instance for each channel of --in, each channel into the first free input; the output has "
                 "each instance's outputs in turn")
        ->excludes(channels);
    in->excludes(signal);
}

// What the command line asks for, with the values that need each other checked.
struct RenderRequest {
    double tailSeconds = 0.0;
    bool autoTail = false;
    int32_t block = 0;
    int32_t callSize = 0;
};

// A bad command line found once every option is parsed: one line, exit status 2.
[[noreturn]] void badCommandLine(const std::string& reason) { throw CommandFailure(reason, ExitStatus::BadCommandLine); }

RenderRequest parseRequest(const Options& options) {
    if (options.inPath.empty() && options.signalName.empty()) throw CommandFailure("give --in FILE or --signal KIND");
    if (options.inPath.empty() && !kSignals.contains(options.signalName)) {
        throw CommandFailure("--signal '" + options.signalName + "' is not one of noise, impulse, sweep, silence");
    }
    RenderRequest request;
    request.autoTail = options.tailText == "auto";
    if (request.autoTail) {
        request.tailSeconds = kLongestAutoTail;
    } else if (!options.tailText.empty()) {
        request.tailSeconds = parseNumber(options.tailText, "--tail");
        if (!(request.tailSeconds >= 0.0 && request.tailSeconds <= kMaxSeconds)) {
            badCommandLine("--tail " + options.tailText + " is out of range (0 to 172800, or auto)");
        }
    }
    std::vector<std::string> inputFiles;
    if (!options.inPath.empty()) inputFiles.push_back(options.inPath);
    for (const std::string& text : options.settings) inputFiles.push_back(splitSetting(text).value);
    refuseOutputAmongInputs(options.outPath, inputFiles);
    request.block = static_cast<int32_t>(options.block);
    request.callSize = options.callSize == 0 ? request.block : static_cast<int32_t>(options.callSize);
    if (options.callSize < 0 || options.callSize > options.block) {
        badCommandLine("--call " + std::to_string(options.callSize) + " is out of range (1 to the block size)");
    }
    if (options.inPath.empty() && !(options.seconds > 0.0 && options.seconds <= kMaxSeconds)) {
        badCommandLine("--seconds " + formatNumber(options.seconds) + " is out of range (above 0, up to 172800)");
    }
    if (options.inPath.empty() && !options.channelMaps.empty()) {
        throw CommandFailure("--channel maps the channels of an --in file");
    }
    if (options.inPath.empty() && options.perChannel) {
        throw CommandFailure("--per-channel splits the channels of an --in file");
    }
    return request;
}

// The input file, or the test signal, and the rate the render runs at.
std::shared_ptr<StreamWindow> openInput(const Options& options, double& rate) {
    if (options.inPath.empty()) {
        rate = options.rate.value_or(44100.0);
        const int64_t frames = std::max<int64_t>(1, std::llround(options.seconds * rate));
        return std::make_shared<StreamWindow>(
            std::make_unique<TestSignalStream>(kSignals.at(options.signalName), frames, rate), options.signalName, false);
    }
    if (options.inPath == "-") noteCommandInputDescriptor(0);
    else noteCommandInput(options.inPath);
    auto wav = std::make_unique<WavReader>(options.inPath);
    rate = options.rate.value_or(wav->sampleRate());
    if (rate != wav->sampleRate()) {
        throw CommandFailure("'" + options.inPath + "' is at " + std::to_string(wav->sampleRate()) + " Hz, --rate is " +
                             formatNumber(rate));
    }
    checkSampleRate(rate);
    const std::string name = options.inPath == "-" ? "standard input" : options.inPath;
    return std::make_shared<StreamWindow>(std::move(wav), name, false);
}

// One pass over the input: an instance and its plan for each voice (one, or one for
// each channel of the input with --per-channel).
struct Pass {
    double rate = 0.0;
    std::vector<std::unique_ptr<ModuleInstance>> instances;
    std::vector<RenderPlan> plans;
    std::vector<RenderVoice> voices;
};

Pass planPass(const Options& options, const RenderRequest& request, const LoadedModule& module) {
    Pass pass;
    const std::shared_ptr<StreamWindow> input = openInput(options, pass.rate);
    const int voiceCount = options.perChannel ? input->channels() : 1;
    pass.plans.resize(static_cast<size_t>(voiceCount));
    for (int v = 0; v < voiceCount; ++v) {
        auto& instance = pass.instances.emplace_back(makeInstance(module, static_cast<float>(pass.rate), request.block));
        RenderPlan& plan = pass.plans[static_cast<size_t>(v)];
        plan.sampleRate = pass.rate;
        plan.blockSize = request.block;
        plan.callSize = request.callSize;
        plan.statesFromData = options.inputStates == "data";
        plan.frames = input->frames();
        plan.tailFrames = std::llround(request.tailSeconds * pass.rate);
        plan.autoTail = request.autoTail;
        applySettings(*instance, plan, options.settings, options.ramps);
        connectInput(*instance, plan, input, !options.inPath.empty(), options.inPath, options.channelMaps,
                     options.perChannel ? std::optional<int>(v) : std::nullopt);
        if (plan.outputs.empty()) throw CommandFailure("the module has no sample-buffer output to render");
        pass.voices.push_back(RenderVoice{instance.get(), &plan});
    }
    return pass;
}

std::string outputName(const ModuleInstance& instance, int32_t hostPin) {
    for (const PinDescription& pin : instance.pins()) {
        if (pin.hostPin == hostPin) return pin.name();
    }
    return std::to_string(hostPin);
}

// Each output column's name, for the summary.
std::vector<std::string> columnNames(const Pass& pass, bool perChannel) {
    std::vector<std::string> names;
    for (size_t v = 0; v < pass.voices.size(); ++v) {
        for (const int32_t pin : pass.plans[v].outputs) {
            const std::string name = inQuotes(outputName(*pass.instances[v], pin));
            names.push_back(perChannel ? "channel " + std::to_string(v + 1) + " " + name : name);
        }
    }
    return names;
}

struct ChannelLevels {
    double peak = 0.0;
    double squares = 0.0;
    int64_t over = 0;      // samples beyond full scale
    int64_t notFinite = 0; // infinite or NaN, left out of the peak and RMS
};

// The levels of each output column over a pass.
class LevelMeter {
public:
    explicit LevelMeter(int channelCount) : levels(static_cast<size_t>(channelCount)) {}

    void measure(const float* interleaved, int64_t frames) {
        const auto channelCount = static_cast<int64_t>(levels.size());
        for (int64_t i = 0; i < frames * channelCount; ++i) {
            ChannelLevels& level = levels[static_cast<size_t>(i % channelCount)];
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
    }
    void reset() { levels.assign(levels.size(), ChannelLevels{}); }
    const std::vector<ChannelLevels>& channels() const { return levels; }

private:
    std::vector<ChannelLevels> levels;
};

// The gain that brings the peak of the first pass to -1 dBFS.
double normalizingGain(const LevelMeter& meter) {
    double peak = 0.0;
    for (const ChannelLevels& level : meter.channels()) {
        peak = std::max(peak, level.peak);
        if (level.notFinite > 0) {
            throw CommandFailure("--normalize: an output has infinite or NaN samples, which no gain scales");
        }
    }
    return peak > 0.0 ? kNormalizedPeak / peak : 1.0;
}

struct Rendered {
    int64_t frames = 0;
    bool tailLimitReached = false;
};

// Runs the render into the output, measuring what it writes. Normalizing needs the
// peak first, and a WAV streamed with an automatic tail its length: those render
// twice, the first pass only measured.
Rendered renderInto(RenderOutput& out, const Options& options, const RenderRequest& request,
                    const LoadedModule& module, Pass& pass, LevelMeter& meter) {
    const bool showProgress = static_cast<double>(pass.plans.front().frames + pass.plans.front().tailFrames) >
                                  kLongRenderSeconds * pass.rate && stderrIsTerminal();
    const bool twoPasses = options.normalize || (request.autoTail && out.streams());
    if (twoPasses && options.inPath == "-") {
        throw CommandFailure(std::string(options.normalize ? "--normalize" : "--tail auto into a pipe or device") +
                             " renders twice, and standard input cannot be read twice: give --in a file");
    }
    RenderEnd first;
    double gain = 1.0;
    if (twoPasses) {
        first = streamRender(pass.voices, showProgress, [&](const float* interleaved, int64_t frames) {
            meter.measure(interleaved, frames);
        });
        if (options.normalize) gain = normalizingGain(meter);
        meter.reset();
        pass = planPass(options, request, module);
        for (RenderPlan& plan : pass.plans) {
            plan.tailFrames = first.frames - plan.frames; // the length the first pass found
            plan.autoTail = false;
        }
    }
    std::optional<int64_t> length;
    if (first.frames > 0) length = first.frames;
    else if (!request.autoTail) length = pass.plans.front().frames + pass.plans.front().tailFrames;
    out.start(length);
    const auto channelCount = static_cast<int64_t>(meter.channels().size());
    std::vector<float> scaled;
    const RenderEnd written = streamRender(pass.voices, showProgress, [&](const float* interleaved, int64_t frames) {
        if (gain != 1.0) {
            scaled.assign(interleaved, interleaved + frames * channelCount);
            for (float& sample : scaled) sample = static_cast<float>(sample * gain);
            interleaved = scaled.data();
        }
        meter.measure(interleaved, frames);
        out.write(interleaved, frames);
    });
    out.finish();
    return {written.frames, first.tailLimitReached || written.tailLimitReached};
}

std::string decibels(double level) {
    if (!(level > 0.0)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(level));
    return text;
}

// What was written, each output's levels, and a warning for each that clips: said
// once the output has its name.
void printSummary(const Options& options, double rate, const std::vector<std::string>& names,
                  const LevelMeter& meter, const Rendered& rendered) {
    if (rendered.tailLimitReached) {
        std::fprintf(stderr, "warning: the outputs did not fall below -120 dBFS for 0.5 s within %s s of tail; "
                             "the render ends there\n", formatNumber(kLongestAutoTail).c_str());
    }
    std::FILE* messages = messageStream();
    printOnceWritten(messages, "wrote " + printableText(options.outPath) + ": " + std::to_string(rendered.frames) +
                                   " samples at " + formatNumber(rate) + " Hz, " + std::to_string(names.size()) +
                                   (names.size() == 1 ? " channel" : " channels"));
    for (size_t c = 0; c < names.size(); ++c) {
        const ChannelLevels& level = meter.channels()[c];
        const double rms = rendered.frames > 0 ? std::sqrt(level.squares / static_cast<double>(rendered.frames)) : 0.0;
        const std::string overs = std::to_string(level.over) + " samples over full scale";
        printOnceWritten(messages, "  " + names[c] + ": peak " + decibels(level.peak) + ", RMS " + decibels(rms) + ", " +
                                       overs +
                                       (level.notFinite > 0 ? ", " + std::to_string(level.notFinite) + " not finite" : ""));
        if (level.over > 0 || level.notFinite > 0) {
            printOnceWritten(stderr, "warning: " + names[c] + " clips: " + overs + " (peak " + decibels(level.peak) +
                                         "); --normalize scales it to -1 dBFS");
        }
    }
}

ExitStatus run(const Options& options) {
    const RenderRequest request = parseRequest(options);
    const LoadedModule module = loadModule(options.libraryPath, options.timeoutMs);
    Pass pass = planPass(options, request, module);
    const std::vector<std::string> names = columnNames(pass, options.perChannel);
    const int channelCount = static_cast<int>(names.size());
    const RenderFormat format = chooseRenderFormat(options.outPath, options.formatName, options.bitsText, channelCount);
    RenderOutput out(options.outPath, format, static_cast<int>(pass.rate), channelCount);
    LevelMeter meter(channelCount);
    const Rendered rendered = renderInto(out, options, request, module, pass, meter);
    printSummary(options, pass.rate, names, meter, rendered);
    return ExitStatus::Success;
}

} // namespace

int runRender(int argc, char** argv) { return runCommand(argc, argv, kText, addOptions, run); }
