// SPDX-License-Identifier: MIT
/* The boundary headers compile as C with every warning an error, so their layout
   asserts fire on each target. */
#include "abi/gui_record.h"
#include "abi/module_event.h"
#include "abi/module_properties.h"
#include "abi/module_record.h"
#include "abi/pin_properties.h"
#include "abi/process_function.h"

int nqAbiHeadersCompileAsC(void) { return (int)sizeof(ModuleRecord); }
