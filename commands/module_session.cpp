// SPDX-License-Identifier: MIT
#include "module_session.hpp"

#include "crash_report.hpp"
#include "pin_arguments.hpp"

#include "host/child/preflight.hpp"
#include "host/services/command_failure.hpp"
#include "host/services/command_inputs.hpp"
#include "host/services/command_options.hpp"

LoadedModule loadModule(const std::string& path, int callLimitMs) {
    noteCommandInput(path);
    const Preflight preflight = preflightInChild(path, callLimitMs);
    if (preflight.outcome == Preflight::Outcome::Crashed) {
        throw CommandFailure("'" + path + "': " + preflight.reason, ExitStatus::ModuleCrashed);
    }
    if (preflight.outcome == Preflight::Outcome::Unusable) throw CommandFailure(preflight.reason);
    reportModuleCrashes();
    LoadedModule module;
    std::string error;
    module.library = ModuleLibrary::load(path, error);
    if (module.library == nullptr) throw CommandFailure(error);
    if (module.library->getModuleProperties(0, &module.properties) != 1) {
        throw CommandFailure("'" + path + "' describes no module at index 0");
    }
    return module;
}

CLI::Option* addModuleTimeoutOption(CLI::App& app, int& callLimitMs) {
    return addTimeoutOption(app, callLimitMs, "limit of each call while the library is first tried in a child process");
}

void checkSampleRate(double rate) {
    if (!sampleRateInRange(rate)) throw CommandFailure(sampleRateOutOfRange(formatNumber(rate)));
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
