// SPDX-License-Identifier: MIT
// Picks the oracle for the module a library describes at index 0, by the module's
// name: the one place where the fuzz engine knows a module.
#pragma once

#include "module_oracle.hpp"

#include "host/library/module_library.hpp"

#include <memory>

// The module's own oracle, or the base one, which checks nothing, for a module
// without a model.
std::unique_ptr<ModuleOracle> oracleFor(const ModuleLibrary& library);
