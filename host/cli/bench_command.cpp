// SPDX-License-Identifier: MIT
// nqhost bench: the cost of one instance of any module of this interface. Opens it
// with its pins at their defaults or as set, reports every input as a host does at
// start, then calls the process function block after block for the given time.
#include "bench_command.hpp"

#include "command_line.hpp"
#include "module_session.hpp"
#include "pin_arguments.hpp"
#include "printable_text.hpp"

#include <chrono>
#include <cstdio>
#include <random>

namespace {

// The range check in runBench uses this limit, but its message spells out 3600, so the two have to
// change together.
constexpr double kMaxSeconds = 3600.0;
// Reading the clock costs time too. Timing 16 blocks per pair of reads spreads that cost, which
// matters most for small blocks and cheap modules.
constexpr int kBlocksPerClockRead = 16;

// A sample-buffer input held at a number, or white noise in -0.5..0.5.
void fillSamples(ModuleInstance& instance, const PinDescription& pin, const std::string& text, int32_t count) {
    // The buffer is filled once, before measuring. The loop in measure writes no input again, so
    // each block is offered the samples written here.
    float* samples = instance.buffer(pin.hostPin);
    if (text == "noise") {
        // The fixed seed repeats the same noise from run to run, so that figures can be compared.
        // The generator is made anew for each pin, so two inputs set to noise carry the same
        // samples.
        std::mt19937 random(1);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (int32_t n = 0; n < count; ++n) samples[n] = noise(random);
        return;
    }
    // Text other than "noise" has to be a number. The pin's name goes along so that a complaint
    // can say which setting was meant.
    const auto value = static_cast<float>(parseNumber(text, "pin " + inQuotes(pin.name())));
    for (int32_t n = 0; n < count; ++n) samples[n] = value;
}

// Applies one --set to an input. The pin's kind decides what the text means: one value for a value
// pin, a whole block of samples for a buffer.
void setInput(ModuleInstance& instance, const PinDescription& pin, const std::string& text, int32_t block) {
    if (isOutputPin(pin)) throw CommandFailure("pin " + inQuotes(pin.name()) + " is an output");
    if (isValuePin(pin)) {
        setPinValue(instance, pin, text);
    } else {
        fillSamples(instance, pin, text, block);
    }
}

struct Measurement {
    double seconds = 0.0;
    int64_t blocks = 0;
    int64_t calls = 0;    // blocks whose process function ran: a sleeping module is not called
    int64_t requests = 0; // host requests during the calls
};

Measurement measure(ModuleInstance& instance, int32_t block, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    auto nextProgress = begin;
    Measurement m;
    instance.clearRequests();
    while (m.seconds < seconds) {
        for (int i = 0; i < kBlocksPerClockRead; ++i) m.calls += instance.process(0, block) ? 1 : 0;
        m.blocks += kBlocksPerClockRead;
        m.requests += static_cast<int64_t>(instance.requests().size());
        instance.clearRequests();
        const auto now = Clock::now();
        m.seconds = std::chrono::duration<double>(now - begin).count();
        if (now >= nextProgress) {
            std::fprintf(stderr, "\rnqhost bench: %.1f of %.1f s, %lld blocks", m.seconds, seconds,
                         static_cast<long long>(m.blocks));
            nextProgress = now + std::chrono::milliseconds(250);
        }
    }
    std::fprintf(stderr, "\n");
    return m;
}

} // namespace

int runBench(int argc, char** argv) {
    CLI::App app{"Measures what one instance of a module costs: ns per sample and the share of one core it takes\n"
                 "at the sample rate. Pins hold their defaults unless set; every input reports its state as a\n"
                 "host does at start, sample buffers Running.",
                 "nqhost bench"};
    std::string libraryPath;
    std::vector<std::string> settings;
    double rate = 44100.0;
    int64_t block = 1024;
    double seconds = 2.0;
    bool json = false;
    app.add_option("LIB", libraryPath, "module library (.so or .dll)")->required();
    addModuleTimeoutOption(app);
    app.add_option("--set", settings,
                   "'PIN=VALUE': a value pin's value, or a sample-buffer input held at a number or 'noise'")
        ->allow_extra_args(false);
    app.add_option("--rate", rate, "sample rate in Hz (default 44100)");
    app.add_option("--block", block, "block size in samples (default 1024)");
    app.add_option("--seconds", seconds, "measuring time (default 2)");
    app.add_flag("--json", json, "one JSON object on standard output, for scripts");
    finishParser(app, "  nqhost bench dist/linux-x64/korvane.so --set Input=noise --set 'Filter Stages=8'\n"
                     "  nqhost bench dist/linux-x64/korvane.so --set Input=noise --block 64 --json\n");
    return runCommand(app, argc, argv, [&] {
        checkSampleRate(rate);
        checkBlockSize(block);
        if (!(seconds > 0.0 && seconds <= kMaxSeconds)) {
            throw CommandFailure("measuring time " + formatNumber(seconds) + " s is out of range (up to 3600)");
        }
        const auto blockSize = static_cast<int32_t>(block);
        const LoadedModule module = loadModule(libraryPath);
        const std::unique_ptr<ModuleInstance> instance = makeInstance(module, static_cast<float>(rate), blockSize);
        applyDefaultValues(*instance);
        for (const PinDescription& pin : instance->pins()) {
            if (pin.hostPin < 0 || isOutputPin(pin) || isValuePin(pin)) continue;
            if (const std::optional<double> value = defaultNumber(pin)) {
                fillSamples(*instance, pin, formatNumber(*value), blockSize);
            }
        }
        for (const std::string& text : settings) {
            const PinSetting setting = splitSetting(text);
            setInput(*instance, findPin(*instance, setting.pin), setting.value, blockSize);
        }
        instance->open();
        for (const PinDescription& pin : instance->pins()) {
            if (pin.hostPin < 0 || isOutputPin(pin)) continue;
            instance->sendPinStatus(pin.hostPin, isValuePin(pin) ? PinState::Once : PinState::Running);
        }

        const Measurement m = measure(*instance, blockSize, seconds);
        const double samples = static_cast<double>(m.blocks) * static_cast<double>(block);
        const double nsPerSample = m.seconds * 1e9 / samples;
        const double corePercent = nsPerSample * rate * 1e-9 * 100.0;
        const std::string name = printableText(propertyText(module.properties.name));
        if (json) {
            std::printf("{\"library\": %s, \"module\": %s, \"rate\": %g, \"block\": %d, \"seconds\": %.3f, "
                        "\"samples\": %.0f, \"nsPerSample\": %.4f, \"corePercent\": %.4f, \"processCallShare\": %.4f, "
                        "\"hostRequestsPerBlock\": %.4f}\n",
                        jsonString(printableText(libraryPath)).c_str(), jsonString(name).c_str(), rate, blockSize, m.seconds, samples, nsPerSample,
                        corePercent, static_cast<double>(m.calls) / static_cast<double>(m.blocks),
                        static_cast<double>(m.requests) / static_cast<double>(m.blocks));
        } else {
            std::printf("%s: %.4f ns per sample, %.3f %% of one core at %g Hz (block %d, %.0f samples in %.2f s)\n",
                        name.c_str(), nsPerSample, corePercent, rate, blockSize, samples, m.seconds);
            if (m.calls < m.blocks) {
                std::printf("the module asked to sleep: %lld of %lld blocks called its process function\n",
                            static_cast<long long>(m.calls), static_cast<long long>(m.blocks));
            }
        }
        return 0;
    });
}
