// SPDX-License-Identifier: MIT
// Loads a module library and finds its two exports, saying clearly why it could not.
#pragma once

#include "abi/module_properties.h"
#include "abi/module_record.h"
#include "boundary_observer.hpp"

#include <memory>
#include <string>

class ModuleLibrary {
public:
    // Null with a one-line reason in `error`: file missing, not a module library,
    // wrong architecture, loader failure or a missing export.
    static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string& error);
#if defined(__linux__)
    // Loads a copy of the file held in memory, so that its globals (tables, saved
    // control state) belong to this load alone and to no other load of the same file.
    static std::unique_ptr<ModuleLibrary> loadPrivateCopy(const std::string& path, std::string& error);
#endif
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    int32_t getModuleProperties(int32_t index, ModuleProperties* props) const {
        const ObservedCall observed({BoundaryCall::GetModuleProperties, index});
        return describe(index, props);
    }
    ModuleRecord* makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) const {
        const ObservedCall observed({BoundaryCall::MakeModule, index, kind});
        return make(index, kind, callback, hostData);
    }
    const std::string& path() const { return libraryPath; }
    // Any other exported symbol of the library, or null.
    void* symbol(const char* name) const;

private:
    ModuleLibrary() = default;
    static std::unique_ptr<ModuleLibrary> open(const std::string& path, const std::string& loadPath,
                                               std::string& error);
    void* handle = nullptr;
    int copyDescriptor = -1; // the in-memory copy, kept open while loaded so its name stays unique
    GetModulePropertiesFunction describe = nullptr;
    MakeModuleFunction make = nullptr;
    std::string libraryPath;
};

// The architecture a library file is built for, read from its header ("x86-64 ELF",
// "32-bit x86 PE", ...), or empty when the file is neither ELF nor PE.
std::string libraryArchitecture(const std::string& path, bool& loadableHere);
