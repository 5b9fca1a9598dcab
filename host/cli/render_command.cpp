// SPDX-License-Identifier: MIT
// nqhost render: runs a WAV file or a test signal through a module into a WAV file.
#include "render_command.hpp"

#include "command_line.hpp"

#if NQHOST_AUDIO_FILES
#include "module_session.hpp"
#include "output_file.hpp"
#include "pin_arguments.hpp"
#include "printable_text.hpp"
#include "render_plan.hpp"
#include "test_signal.hpp"
#include "wav_file.hpp"

#include <cmath>
#include <map>
#include <unistd.h>

namespace {

constexpr double kMaxSeconds = 3600.0;
constexpr double kLongRenderSeconds = 20.0; // longer renders show a progress bar on a terminal

const std::map<std::string, TestSignal> kSignals{
    {"noise", TestSignal::Noise}, {"impulse", TestSignal::Impulse},
    {"sweep", TestSignal::Sweep}, {"silence", TestSignal::Silence}};

SampleSource samplesSource(std::vector<float> samples) {
    SampleSource source;
    source.kind = SampleSource::Kind::Samples;
    source.samples = std::move(samples);
    source.assigned = true;
    return source;
}

// Maps the input file's channels (or the signal) to the module's free sample-buffer inputs.
void connectInput(const ModuleInstance& instance, RenderPlan& plan, const WavData* wav, const std::string& inPath,
                  std::vector<float> signal, const std::vector<std::string>& channelMaps) {
    if (wav != nullptr && !channelMaps.empty()) {
        for (const std::string& text : channelMaps) {
            const PinSetting setting = splitSetting(text);
            const PinDescription& pin = findPin(instance, setting.pin);
            if (isOutputPin(pin) || pin.dataType() != PinDataType::SampleBuffer) {
                throw CommandFailure("--channel: pin " + inQuotes(pin.name()) + " is not a sample-buffer input");
            }
            const double channel = parseNumber(setting.value, "--channel " + inQuotes(pin.name()));
            if (channel != std::floor(channel) || channel < 1 || channel > wav->channels) {
                throw CommandFailure("--channel " + inQuotes(pin.name()) + ": '" + inPath + "' has channels 1 to " +
                                     std::to_string(wav->channels));
            }
            plan.input(pin.hostPin) = samplesSource(wav->channel(static_cast<int>(channel) - 1));
        }
        return;
    }
    if (wav != nullptr && wav->channels != 1) {
        throw CommandFailure("'" + inPath + "' has " + std::to_string(wav->channels) +
                             " channels; map them to pins with --channel 'PIN=N'");
    }
    const std::vector<int32_t> free = plan.freeInputs();
    if (free.empty()) {
        throw CommandFailure("the module has no sample-buffer input left for the " +
                             std::string(wav != nullptr ? "input file" : "signal"));
    }
    plan.input(free.front()) = samplesSource(wav != nullptr ? wav->channel(0) : std::move(signal));
}

} // namespace

int runRender(int argc, char** argv) {
    CLI::App app{"Runs audio through a module the way a host does and writes the outputs as a 32-bit float WAV\n"
                 "file. The input file or signal feeds the first sample-buffer input that no --set or --ramp\n"
                 "names; other inputs hold their default unless set. List pins take an item's text or index.",
                 "nqhost render"};
    std::string libraryPath, inPath, signalName, outPath;
    double seconds = 2.0;
    double rate = 0.0;
    int64_t block = 1024;
    int64_t callSize = 0;
    std::string inputStates = "streaming";
    std::vector<std::string> settings, ramps, channelMaps;
    app.add_option("LIB", libraryPath, "module library (.so or .dll)")->required();
    addModuleTimeoutOption(app);
    CLI::Option* in = app.add_option("--in", inPath, "input WAV file");
    CLI::Option* signal = app.add_option("--signal", signalName, "noise, impulse, sweep or silence instead of --in");
    CLI::Option* length = app.add_option("--seconds", seconds, "length of the --signal (default 2)");
    app.add_option("--out", outPath, "output WAV file, 32-bit float, one channel per output pin")->required();
    const CLI::Option* rateOption =
        app.add_option("--rate", rate, "sample rate in Hz (default: the input file's, else 44100)");
    app.add_option("--block", block, "block size in samples (default 1024)");
    app.add_option("--call", callSize, "samples per process call, up to the block size (default: the block size)");
    app.add_option("--input-states", inputStates,
                   "streaming: file, signal and ramp inputs Running, the others Once (default); data: those inputs "
                   "Running, Stopped after holding one value for a block, Running at a change, as the plugin "
                   "adapters report them")
        ->check(CLI::IsMember({"streaming", "data"}));
    app.add_option("--set", settings,
                   "'PIN=VALUE': a value or list pin, or a sample-buffer input held constant or fed by a mono "
                   "WAV file ('PIN=control.wav')")->allow_extra_args(false);
    app.add_option("--ramp", ramps, "'PIN=FROM:TO': a sample-buffer input ramped linearly over the whole render")->allow_extra_args(false);
    app.add_option("--channel", channelMaps, "'PIN=N': feed channel N (from 1) of a multichannel --in to PIN")->allow_extra_args(false);
    in->excludes(signal);
    length->excludes(in);
    finishParser(app, "  nqhost render dist/linux-x64/korvane.so --signal noise --seconds 3 --out lp.wav \\\n"
                     "      --set 'Input Mode=Pitch/Q' --set 'Q | Res(v)=0.2' --ramp 'Freq(Hz) | Pitch(v)=0.2:0.9'\n"
                     "  nqhost render dist/linux-x64/korvane.so --in drums.wav --out hp.wav --set 'Filter Type=HP'\n");
    return runCommand(app, argc, argv, [&] {
        if (inPath.empty() && signalName.empty()) throw CommandFailure("give --in FILE or --signal KIND");
        const bool rateGiven = rateOption->count() > 0;
        if (rateGiven) checkSampleRate(rate);
        std::optional<WavData> wav;
        if (!inPath.empty()) {
            wav = readWav(inPath);
            if (!rateGiven) rate = wav->sampleRate;
            if (rate != wav->sampleRate) {
                throw CommandFailure("'" + inPath + "' is at " + std::to_string(wav->sampleRate) + " Hz, --rate is " +
                                     formatNumber(rate));
            }
        } else if (!kSignals.contains(signalName)) {
            throw CommandFailure("--signal '" + signalName + "' is not one of noise, impulse, sweep, silence");
        }
        if (!rateGiven && !wav) rate = 44100.0;
        checkSampleRate(rate);
        checkBlockSize(block);
        if (callSize == 0) callSize = block;
        if (callSize < 1 || callSize > block) {
            throw CommandFailure("--call " + std::to_string(callSize) + " is out of range (1 to the block size)");
        }
        if (!wav && !(seconds > 0.0 && seconds <= kMaxSeconds)) {
            throw CommandFailure("--seconds " + formatNumber(seconds) + " is out of range (above 0, up to 3600)");
        }
        const LoadedModule module = loadModule(libraryPath);
        const std::unique_ptr<ModuleInstance> instance =
            makeInstance(module, static_cast<float>(rate), static_cast<int32_t>(block));
        RenderPlan plan;
        plan.sampleRate = rate;
        plan.blockSize = static_cast<int32_t>(block);
        plan.callSize = static_cast<int32_t>(callSize);
        plan.statesFromData = inputStates == "data";
        plan.frames = wav ? wav->frames : std::max<int64_t>(1, std::llround(seconds * rate));
        applySettings(*instance, plan, settings, ramps);
        if (!wav && !channelMaps.empty()) throw CommandFailure("--channel maps the channels of an --in file");
        connectInput(*instance, plan, wav ? &*wav : nullptr, inPath,
                     wav ? std::vector<float>{} : makeTestSignal(kSignals.at(signalName), plan.frames, rate),
                     channelMaps);
        if (plan.outputs.empty()) throw CommandFailure("the module has no sample-buffer output to render");
        WavWriter out(outPath, static_cast<int>(rate), plan.outputs.size(), static_cast<size_t>(plan.frames));
        const bool longRender = static_cast<double>(plan.frames) > kLongRenderSeconds * rate;
        const std::vector<std::vector<float>> outputs = runRender(*instance, plan, longRender && isatty(2));
        out.write(outputs);
        std::fprintf(messageStream(), "wrote %s: %lld samples at %s Hz, %zu channel%s\n", printableText(outPath).c_str(),
                    static_cast<long long>(plan.frames), formatNumber(rate).c_str(), outputs.size(),
                    outputs.size() == 1 ? "" : "s");
        return 0;
    });
}

#else

// Keeps the command's entry point in builds where NQHOST_AUDIO_FILES is off, so that callers need
// no condition of their own.
int runRender(int, char**) { return commandNotInThisBuild("render", "libsndfile"); }

#endif
