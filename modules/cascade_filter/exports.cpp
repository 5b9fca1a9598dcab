// SPDX-License-Identifier: MIT
#include "cascade_filter.hpp"
#include "module/library_exports.hpp"

namespace {

// Connects the two exported entry points to the module framework: one hands over the names and
// about text, the other passes the host's creation request to the template for CascadeFilter.
constexpr const char* kAbout =
    "RZ_Korvane2 v1.0.13\n"
    "Cascade biquad filter, 1 to 8 stages. Built with the NQ module framework.";

} // namespace

NQ_EXPORT int32_t NQ_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return describeModule(index, props, {"RZ_Korvane2", "RZ_Korvane2 1.0.1+", kAbout});
}

NQ_EXPORT ModuleRecord* NQ_CALL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    return makeModuleOf<CascadeFilter>(index, kind, callback, hostData);
}
