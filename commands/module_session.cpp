// SPDX-License-Identifier: MIT
#include "module_session.hpp"

#include "crash_report.hpp"
#include "pin_arguments.hpp"

#include "host/child/preflight.hpp"
#include "host/services/command_inputs.hpp"
#include "host/services/command_line.hpp"

#include <cmath>


namespace {

int moduleCallLimitMs = 10000;

} // namespace

void addModuleTimeoutOption(CLI::App& app) {
    app.add_option("--timeout-ms", moduleCallLimitMs,
                   "limit of each call while the library is first tried in a child process (default 10000)")
        ->check(CLI::Range(1, 3600000));
}

void preflightLibrary(const std::string& path) {
    const Preflight preflight = preflightInChild(path, moduleCallLimitMs);
    if (preflight.outcome == Preflight::Outcome::Crashed) throw CommandFailure("'" + path + "': " + preflight.reason, 4);
    if (preflight.outcome == Preflight::Outcome::Unusable) throw CommandFailure(preflight.reason, 3);
    reportModuleCrashes();
}

LoadedModule loadModule(const std::string& path) {
    noteCommandInput(path);
    preflightLibrary(path);
    LoadedModule module;
    std::string error;
    module.library = ModuleLibrary::load(path, error);
    if (module.library == nullptr) throw CommandFailure(error, 3);
    if (module.library->getModuleProperties(0, &module.properties) != 1) {
        throw CommandFailure("'" + path + "' describes no module at index 0", 3);
    }
    return module;
}

void checkSampleRate(double rate) {
    if (!(rate >= kMinSampleRate && rate <= kMaxSampleRate) || rate != std::floor(rate)) {
        throw CommandFailure("sample rate " + formatNumber(rate) + " is out of range (whole hertz, 8000 to 384000)");
    }
}

void checkBlockSize(int64_t size) {
    if (size < kMinBlockSize || size > kMaxBlockSize) {
        throw CommandFailure("block size " + std::to_string(size) + " is out of range (1 to 65536 samples)");
    }
}

std::unique_ptr<ModuleInstance> makeInstance(const LoadedModule& module, float sampleRate, int32_t blockSize) {
    std::string error;
    HostOptions options;
    options.bufferCapacity = blockSize;
    std::unique_ptr<ModuleInstance> instance = ModuleInstance::make(*module.library, error, options);
    if (instance == nullptr) throw CommandFailure(error);
    instance->setSampleRate(sampleRate);
    instance->setBlockSize(blockSize);
    return instance;
}

std::string propertyText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
