// SPDX-License-Identifier: MIT
// The options that several nqhost commands share, each declared once with its name,
// help and range. A value out of its range, or not a number, is refused while the
// command line is parsed: a bad command line, with the range in the message as in
// --help.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The sample rates, block sizes and call limits nqhost accepts.
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 384000.0;
constexpr int32_t kMinBlockSize = 1;
constexpr int32_t kMaxBlockSize = 65536;
constexpr int kDefaultCallLimitMs = 10000;
constexpr int kMaxCallLimitMs = 3600000;

// Whole hertz from kMinSampleRate to kMaxSampleRate.
bool sampleRateInRange(double rate);
// "sample rate TEXT is out of range (...)".
std::string sampleRateOutOfRange(const std::string& text);

// --rate in Hz. The plain form's default is the value it holds; the optional one
// stays empty unless given, and `defaultText` says what is used then.
CLI::Option* addRateOption(CLI::App& app, double& rate);
CLI::Option* addRateOption(CLI::App& app, std::optional<double>& rate, const std::string& defaultText);
// --block in samples; its default is the value it holds.
CLI::Option* addBlockOption(CLI::App& app, int64_t& block);
// --timeout-ms: `limit` says which calls it bounds; its default is the value it holds.
CLI::Option* addTimeoutOption(CLI::App& app, int& timeoutMs, const std::string& limit);
// A seed option: a whole number from 0 to 2^64 - 1 exactly, never clamped. `help`
// says what the seed is, `defaultText` what is used without it (none when empty).
CLI::Option* addSeedOption(CLI::App& app, const std::string& name, std::optional<uint64_t>& seed,
                           const std::string& help, const std::string& defaultText);
// An output file option, shown as FILE.
CLI::Option* addOutputOption(CLI::App& app, const std::string& name, std::string& path, const std::string& help);

// A command's own ranges. `what` starts the message ("block size 0 is out of range
// (1 to 65536 samples)"); `unit` follows the range.
CLI::Validator wholeNumberIn(const std::string& what, double lowest, double highest, const std::string& unit = "");
// Seconds above 0, up to `highest`.
CLI::Validator secondsUpTo(const std::string& what, double highest);
