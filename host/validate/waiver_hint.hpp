// SPDX-License-Identifier: MIT
// The closing line of a failed run whose failures a config could waive: which
// waivers to write, and into which file.
#pragma once

#include "report.hpp"

#include <string>

// Empty when no FAIL finding is left unwaived.
std::string waiverHint(const RunReport& report);
