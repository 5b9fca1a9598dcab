// SPDX-License-Identifier: MIT
// A library with the two exports that describes no module, for nqhost's refusal.
#include "module/library_exports.hpp"

NQ_EXPORT int32_t NQ_CALL getModuleProperties(int32_t, ModuleProperties* props) {
    props->flags = kModulePropertiesFlags;
    return 0;
}

NQ_EXPORT ModuleRecord* NQ_CALL makeModule(int32_t, int32_t, HostCallback, void*) { return nullptr; }
