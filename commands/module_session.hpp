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

// Sample rates and block sizes nqhost accepts.
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 384000.0;
constexpr int32_t kMinBlockSize = 1;
constexpr int32_t kMaxBlockSize = 65536;

// Tries the library in a child process first (loads it, describes index 0 and makes
// an instance, each call within the --timeout-ms limit), then loads it here and
// reports any later crash of a module call as one line and exit status 4. Throws
// CommandFailure with status 3 when the library is unusable, 4 when it crashed or hung.
LoadedModule loadModule(const std::string& path);
void preflightLibrary(const std::string& path); // the first part alone

// --timeout-ms, for every command that calls loadModule or preflightLibrary.
void addModuleTimeoutOption(CLI::App& app);

void checkSampleRate(double rate);
void checkBlockSize(int64_t size);

// A made instance with its pins learned and rate and block size set, not yet open.
std::unique_ptr<ModuleInstance> makeInstance(const LoadedModule& module, float sampleRate, int32_t blockSize);

// A text field of ModuleProperties, empty when null.
std::string propertyText(const char* text);
