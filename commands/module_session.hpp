// SPDX-License-Identifier: MIT
// Loading a module library and making an instance of its module for a command.
#pragma once

#include "host/library/module_instance.hpp"
#include "host/library/module_library.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

struct LoadedModule {
    std::unique_ptr<ModuleLibrary> library;
    ModuleProperties properties{}; // as index 0 described it; unwritten texts are null
};

// Notes the library as an input of the command, then tries it in a child process first
// (loads it, describes index 0 and makes an instance, each call within `callLimitMs`),
// then loads it here and reports any later crash of a module call as one line and
// ExitStatus::ModuleCrashed. Throws CommandFailure: CouldNotDo when the library is
// unusable, ModuleCrashed when it crashed or hung.
LoadedModule loadModule(const std::string& path, int callLimitMs);

// --timeout-ms, the `callLimitMs` of loadModule, for every command that loads a library.
CLI::Option* addModuleTimeoutOption(CLI::App& app, int& callLimitMs);

// The sample rate of an input file, which no option has checked: throws CommandFailure
// when it is out of the range of --rate.
void checkSampleRate(double rate);

// A made instance with its pins learned and rate and block size set, not yet open.
std::unique_ptr<ModuleInstance> makeInstance(const LoadedModule& module, float sampleRate, int32_t blockSize);

// A text field of ModuleProperties, empty when null.
std::string propertyText(const char* text);
