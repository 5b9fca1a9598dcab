// Counts what a module does that the audio path must not: allocate or free memory,
// take a lock, wait or sleep, start a thread. Counting is on only while the monitor
// says so, that is inside a module's process or event call and outside the host.
// On Linux nqhost itself defines the C library's functions and forwards them; on
// Win32 the module's import table entries are redirected to counting forwards.
#pragma once

#include "realtime_counters.hpp"

#include <string>

// Prepares the forwards; on Win32 redirects the imports of the library at path,
// which must be loaded. False with a reason when that fails.
bool installRealtimeHooks(const std::string& libraryPath, std::string& error);
