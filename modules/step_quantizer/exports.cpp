// SPDX-License-Identifier: MIT
#include "module/library_exports.hpp"
#include "step_quantizer.hpp"

// Exposes the step quantizer to the host: one entry point describes the module, the other builds a
// Module through makeModuleOf.
NQ_EXPORT int32_t NQ_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return describeModule(index, props, {"wq:Stepgrid", "wq:Stepgrid", ""});
}

NQ_EXPORT ModuleRecord* NQ_CALL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    return makeModuleOf<Module>(index, kind, callback, hostData);
}
