// SPDX-License-Identifier: MIT
#include "self_location.hpp"

#include <dlfcn.h>

namespace {

// Internal to this binary: its address can only be resolved to this binary's own
// mapping, whereas an exported entry's may be bound to a namesake loaded earlier.
const char kInsideThisBinary = 0;

} // namespace

std::string ownBinaryPath() {
    Dl_info info{};
    if (dladdr(&kInsideThisBinary, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}
