// SPDX-License-Identifier: MIT
// The closing lines of a failed run: for failures a config could waive, which
// waivers to write and into which file; for failures of the audio thread's rules,
// which no design excuses, that the work must leave the audio path.
#pragma once

#include "report.hpp"

#include <string>

// Empty when no FAIL finding of a rule other than the real-time ones is left unwaived.
std::string waiverHint(const RunReport& report);
// Empty when no FAIL finding of a real-time rule is left unwaived.
std::string realtimeHint(const RunReport& report);
