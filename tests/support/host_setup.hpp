// SPDX-License-Identifier: MIT
// A library loaded and an instance made on our host, each a test failure with the
// host's message when it cannot be had.
#pragma once

#include "host/library/module_instance.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

inline std::unique_ptr<ModuleLibrary> loadLibrary(const std::string& path) {
    std::string error;
    auto library = ModuleLibrary::load(path, error);
    if (!library) ADD_FAILURE() << error;
    return library;
}

// Sample rate and block size set, not yet open.
inline std::unique_ptr<ModuleInstance> makeInstance(const ModuleLibrary& library, float sampleRate, int32_t blockSize,
                                                    HostOptions options = {}) {
    std::string error;
    auto instance = ModuleInstance::make(library, error, options);
    if (!instance) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    instance->setSampleRate(sampleRate);
    instance->setBlockSize(blockSize);
    return instance;
}
