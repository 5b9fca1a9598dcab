// The boundary headers compile as C++ with every warning an error.
#include "abi/codes.hpp"
#include "abi/gui_record.h"
#include "abi/module_event.h"
#include "abi/module_properties.h"
#include "abi/module_record.h"
#include "abi/pin_properties.h"
#include "abi/process_function.h"

int nqAbiHeadersCompileAsCxx() { return static_cast<int>(sizeof(ModuleRecord)); }
