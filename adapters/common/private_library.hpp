// SPDX-License-Identifier: MIT
// A module library loaded for one user alone (a plugin instance, a scan): a copy of
// the file held in memory, so that its globals (korvane's tables, built for the rate
// of the instance that opened it) are shared with no other load.
#pragma once

#include "host/library/module_library.hpp"

#include <memory>
#include <string>

// Null with the reason in `error`; refuses at once a path that is not a regular file
// (a FIFO, a directory, a device), without waiting on it.
std::unique_ptr<ModuleLibrary> loadPrivateLibrary(const std::string& path, std::string& error);
