// SPDX-License-Identifier: MIT
// The boundary headers compile as C++ with every warning an error.
#include "abi/codes.hpp"
#include "abi/gui_record.h"
#include "abi/module_event.h"
#include "abi/module_properties.h"
#include "abi/module_record.h"
#include "abi/pin_properties.h"
#include "abi/process_function.h"

// The values travel to a host that reads them as numbers: a name may never move one.
static_assert(kPinDirectionInput == 0 && kPinDirectionOutput == 1 && kPinDirectionHostOnly == 3);
static_assert(kPinFlagAutoDuplicate == 0x8 && kPinFlagHostOnly == 0x200 && kPinFlagNoModulePin == 0x400 &&
              kPinFlagKeepModulePin == 0x8000);
static_assert(kModulePropertiesFlags == 0x8B6);
static_assert(skipsModulePin(kPinFlagNoModulePin) && skipsModulePin(kPinFlagNoModulePin | kPinFlagHostOnly));
static_assert(!skipsModulePin(0) && !skipsModulePin(kPinFlagNoModulePin | kPinFlagKeepModulePin) &&
              !skipsModulePin(kPinFlagKeepModulePin));

int nqAbiHeadersCompileAsCxx() { return static_cast<int>(sizeof(ModuleRecord)); }
