// SPDX-License-Identifier: MIT
// nqhost bench: the cost of one instance of any module of this interface. Opens it
// with its pins at their defaults or as set, reports every input as a host does at
// start, then calls the process function block after block for the given time.
#include "bench_command.hpp"

#include "module_session.hpp"
#include "pin_arguments.hpp"

#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"
#include "host/services/printable_text.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Goes up when a field of the JSON changes meaning or disappears.
constexpr int kBenchSchemaVersion = 1;
constexpr double kMaxSeconds = 3600.0;
constexpr int kBlocksPerClockRead = 16;

// A sample-buffer input held at a number, or white noise in -0.5..0.5.
void fillSamples(ModuleInstance& instance, const PinDescription& pin, const std::string& text, int32_t count) {
    float* samples = instance.buffer(pin.hostPin);
    if (text == "noise") {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (int32_t n = 0; n < count; ++n) samples[n] = noise(random);
        return;
    }
    const auto value = static_cast<float>(parseNumber(text, "pin " + inQuotes(pin.name())));
    for (int32_t n = 0; n < count; ++n) samples[n] = value;
}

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
    int64_t calls = 0;         // blocks whose process function ran: a sleeping module is not called
    int64_t silentBlocks = 0;  // sampled blocks after which every sample-buffer output held zeros
    int64_t sampledBlocks = 0; // one block of each group is looked at, outside the timing
    int64_t requests = 0;      // host requests during the calls
};

// False for a module without a sample-buffer output: its silence says nothing.
bool outputsSilent(ModuleInstance& instance, int32_t block) {
    bool anyOutput = false;
    for (const PinDescription& pin : instance.pins()) {
        if (pin.hostPin < 0 || !isOutputPin(pin) || isValuePin(pin)) continue;
        anyOutput = true;
        const float* samples = instance.buffer(pin.hostPin);
        for (int32_t n = 0; n < block; ++n) {
            if (samples[n] != 0.0f) return false;
        }
    }
    return anyOutput;
}

Measurement measure(ModuleInstance& instance, int32_t block, double seconds, bool progress) {
    using Clock = std::chrono::steady_clock;
    auto nextProgress = Clock::now();
    Measurement m;
    instance.clearRequests();
    while (m.seconds < seconds) {
        const auto groupBegin = Clock::now();
        for (int i = 0; i < kBlocksPerClockRead; ++i) m.calls += instance.process(0, block) ? 1 : 0;
        const auto now = Clock::now();
        m.seconds += std::chrono::duration<double>(now - groupBegin).count();
        m.blocks += kBlocksPerClockRead;
        m.silentBlocks += outputsSilent(instance, block) ? 1 : 0;
        ++m.sampledBlocks;
        m.requests += static_cast<int64_t>(instance.requests().size());
        instance.clearRequests();
        if (progress && now >= nextProgress) {
            std::fprintf(stderr, "\rnqhost bench: %.1f of %.1f s, %lld blocks", m.seconds, seconds,
                         static_cast<long long>(m.blocks));
            nextProgress = now + std::chrono::milliseconds(250);
        }
    }
    if (progress) std::fprintf(stderr, "\n");
    return m;
}

// What makes the figure the cost of doing nothing: the module slept, or produced only
// silence, for most of the run.
std::vector<std::string> idleWarnings(const Measurement& m) {
    std::vector<std::string> warnings;
    if (2 * m.calls < m.blocks) {
        warnings.push_back("the module slept for most of the run: its process function ran in " + std::to_string(m.calls) +
                           " of " + std::to_string(m.blocks) + " blocks, so this measures its idle path");
    } else if (2 * m.silentBlocks > m.sampledBlocks) {
        warnings.push_back("every output was silent in " + std::to_string(m.silentBlocks) + " of " +
                           std::to_string(m.sampledBlocks) +
                           " blocks looked at, so this likely measures its idle path; give its inputs a signal "
                           "(--set PIN=noise)");
    }
    return warnings;
}

struct Options {
    std::string libraryPath;
    std::vector<std::string> settings;
    double rate = 44100.0;
    int64_t block = 1024;
    double seconds = 2.0;
    bool json = false;
    int timeoutMs = kDefaultCallLimitMs;
};

const CommandText kText{
    "bench",
    "Measures what one instance of a module costs: ns per sample and the share of one core it takes\n"
    "at the sample rate. Pins hold their defaults unless set; every input reports its state as a\n"
    "host does at start, sample buffers Running.",
    "  nqhost bench dist/linux-x64/korvane.so --set Input=noise --set 'Filter Stages=8'\n"
    "  nqhost bench dist/linux-x64/korvane.so --set Input=noise --block 64 --json\n"};

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB", options.libraryPath, "module library (.so or .dll)")->required();
    addModuleTimeoutOption(app, options.timeoutMs);
    app.add_option("--set", options.settings,
                   "'PIN=VALUE': a value pin's value, or a sample-buffer input held at a number or 'noise'")
        ->allow_extra_args(false);
    addRateOption(app, options.rate);
    addBlockOption(app, options.block);
    app.add_option("--seconds", options.seconds, "measuring time, above 0 up to 3600 seconds (default 2)")
        ->type_name("SECONDS")
        ->check(secondsUpTo("measuring time", kMaxSeconds));
    app.add_flag("--json", options.json, "one JSON object on standard output, for scripts (docs/schema/bench.schema.json)");
}

// An open instance with its pins at their defaults or as set, every input reported
// as a host does at start.
std::unique_ptr<ModuleInstance> benchInstance(const LoadedModule& module, const Options& options) {
    const auto blockSize = static_cast<int32_t>(options.block);
    std::unique_ptr<ModuleInstance> instance = makeInstance(module, static_cast<float>(options.rate), blockSize);
    applyDefaultValues(*instance);
    for (const PinDescription& pin : instance->pins()) {
        if (pin.hostPin < 0 || isOutputPin(pin) || isValuePin(pin)) continue;
        if (const std::optional<double> value = defaultNumber(pin)) {
            fillSamples(*instance, pin, formatNumber(*value), blockSize);
        }
    }
    for (const std::string& text : options.settings) {
        const PinSetting setting = splitSetting(text);
        setInput(*instance, findPin(*instance, setting.pin), setting.value, blockSize);
    }
    instance->open();
    for (const PinDescription& pin : instance->pins()) {
        if (pin.hostPin < 0 || isOutputPin(pin)) continue;
        instance->sendPinStatus(pin.hostPin, isValuePin(pin) ? PinState::Once : PinState::Running);
    }
    return instance;
}

void report(const Options& options, const std::string& moduleName, const Measurement& m) {
    const double samples = static_cast<double>(m.blocks) * static_cast<double>(options.block);
    const double nsPerSample = m.seconds * 1e9 / samples;
    const double corePercent = nsPerSample * options.rate * 1e-9 * 100.0;
    const double instancesPerCore = std::floor(100.0 / corePercent);
    const std::string name = printableText(moduleName);
    const std::vector<std::string> warnings = idleWarnings(m);
    if (options.json) {
        const nlohmann::ordered_json root = {
            {"schemaVersion", kBenchSchemaVersion},
            {"library", printableText(options.libraryPath)},
            {"module", name},
            {"rate", options.rate},
            {"block", static_cast<int32_t>(options.block)},
            {"seconds", m.seconds},
            {"samples", samples},
            {"nsPerSample", nsPerSample},
            {"corePercent", corePercent},
            {"instancesPerCore", instancesPerCore},
            {"processCallShare", static_cast<double>(m.calls) / static_cast<double>(m.blocks)},
            {"silentOutputShare", static_cast<double>(m.silentBlocks) / static_cast<double>(m.sampledBlocks)},
            {"hostRequestsPerBlock", static_cast<double>(m.requests) / static_cast<double>(m.blocks)},
            {"warnings", warnings}};
        std::printf("%s\n", root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    } else {
        std::printf("%s: %.4f ns per sample, %.3g %% of one core at %g Hz, %.0f instances per core "
                    "(block %d, %.0f samples in %.2f s)\n",
                    name.c_str(), nsPerSample, corePercent, options.rate, instancesPerCore,
                    static_cast<int32_t>(options.block), samples, m.seconds);
        if (m.calls < m.blocks && warnings.empty()) {
            std::printf("the module asked to sleep: %lld of %lld blocks called its process function\n",
                        static_cast<long long>(m.calls), static_cast<long long>(m.blocks));
        }
    }
    for (const std::string& warning : warnings) std::fprintf(stderr, "nqhost bench: warning: %s\n", warning.c_str());
}

ExitStatus run(const Options& options) {
    const LoadedModule module = loadModule(options.libraryPath, options.timeoutMs);
    const std::unique_ptr<ModuleInstance> instance = benchInstance(module, options);
    const Measurement m = measure(*instance, static_cast<int32_t>(options.block), options.seconds,
                                  !options.json && stderrIsTerminal());
    report(options, propertyText(module.properties.name), m);
    return ExitStatus::Success;
}

} // namespace

int runBench(int argc, char** argv) { return runCommand(argc, argv, kText, addOptions, run); }
