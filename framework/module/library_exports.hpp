// SPDX-License-Identifier: MIT
// What each module library's two exports do, shared by every module.
#pragma once

#include "abi/codes.hpp"
#include "abi/module_properties.h"
#include "abi/module_record.h"

#include <new>

struct ModuleDescription {
    const char* name;
    const char* id;
    const char* about;
};

// Writes the flags whatever the index; describes the one module at index 0.
inline int32_t describeModule(int32_t index, ModuleProperties* props, const ModuleDescription& description) noexcept {
    if (props == nullptr) return 0;
    props->flags = kModulePropertiesFlags;
    if (index != 0) return 0;
    props->name = description.name;
    props->id = description.id;
    props->about = description.about;
    return 1;
}

// Index 0, kind 1 makes an instance; anything else, or a failed allocation, gives null.
template <class Module> ModuleRecord* makeModuleOf(int32_t index, int32_t kind, HostCallback callback, void* hostData) noexcept {
    if (index != 0 || kind != 1) return nullptr;
    Module* module = new (std::nothrow) Module(callback, hostData);
    return module != nullptr ? module->getRecord() : nullptr;
}

#if defined(_WIN32)
#define NQ_EXPORT extern "C" __declspec(dllexport)
#else
#define NQ_EXPORT extern "C" __attribute__((visibility("default")))
#endif
