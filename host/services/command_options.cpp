// SPDX-License-Identifier: MIT
#include "command_options.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Shortest text of a number: 44100, 0.5, 1e+06.
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::optional<double> parsedNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0') return std::nullopt;
    return value;
}

std::string outOfRange(const std::string& what, const std::string& text, const std::string& range) {
    return (what.empty() ? "" : what + " ") + text + " is out of range (" + range + ")";
}

// A validator that shows nothing in --help: the option's help states the range.
CLI::Validator quietValidator(std::function<std::string(const std::string&)> check) {
    return CLI::Validator([check = std::move(check)](std::string& text) { return check(text); }, "");
}

constexpr char kLargestSeed[] = "18446744073709551615";

CLI::Validator sampleRateValidator() {
    return quietValidator([](const std::string& text) -> std::string {
        const std::optional<double> rate = parsedNumber(text);
        if (!rate) return "'" + text + "' is not a number of hertz";
        return sampleRateInRange(*rate) ? "" : sampleRateOutOfRange(text);
    });
}

std::string rateHelp(const std::string& defaultText) {
    return "sample rate in Hz, a whole number from 8000 to 384000 (default " + defaultText + ")";
}

} // namespace

bool sampleRateInRange(double rate) {
    return rate >= kMinSampleRate && rate <= kMaxSampleRate && rate == std::floor(rate);
}

std::string sampleRateOutOfRange(const std::string& text) {
    return outOfRange("sample rate", text, "whole hertz, 8000 to 384000");
}

CLI::Validator wholeNumberIn(const std::string& what, double lowest, double highest, const std::string& unit) {
    const std::string range = numberText(lowest) + " to " + numberText(highest) + (unit.empty() ? "" : " " + unit);
    return quietValidator([what, lowest, highest, range](const std::string& text) -> std::string {
        const std::optional<double> value = parsedNumber(text);
        if (!value) return "'" + text + "' is not a whole number (" + range + ")";
        const bool inRange = *value >= lowest && *value <= highest && *value == std::floor(*value);
        return inRange ? "" : outOfRange(what, text, range);
    });
}

CLI::Validator secondsUpTo(const std::string& what, double highest) {
    const std::string range = "above 0, up to " + numberText(highest);
    return quietValidator([what, highest, range](const std::string& text) -> std::string {
        const std::optional<double> seconds = parsedNumber(text);
        if (!seconds) return "'" + text + "' is not a number of seconds (" + range + ")";
        return *seconds > 0.0 && *seconds <= highest ? "" : outOfRange(what, text + " s", range);
    });
}

CLI::Option* addRateOption(CLI::App& app, double& rate) {
    return app.add_option("--rate", rate, rateHelp(numberText(rate)))->type_name("HZ")->check(sampleRateValidator());
}

CLI::Option* addRateOption(CLI::App& app, std::optional<double>& rate, const std::string& defaultText) {
    return app.add_option_function<double>("--rate", [&rate](double given) { rate = given; }, rateHelp(defaultText))
        ->type_name("HZ")
        ->check(sampleRateValidator());
}

CLI::Option* addBlockOption(CLI::App& app, int64_t& block) {
    return app
        .add_option("--block", block,
                    "block size in samples, 1 to 65536 (default " + std::to_string(block) + ")")
        ->type_name("SAMPLES")
        ->check(wholeNumberIn("block size", kMinBlockSize, kMaxBlockSize, "samples"));
}

CLI::Option* addTimeoutOption(CLI::App& app, int& timeoutMs, const std::string& limit) {
    return app
        .add_option("--timeout-ms", timeoutMs,
                    limit + ", in ms from 1 to 3600000 (default " + std::to_string(timeoutMs) + ")")
        ->type_name("MS")
        ->check(wholeNumberIn("call limit", 1, kMaxCallLimitMs, "ms"));
}

CLI::Option* addSeedOption(CLI::App& app, const std::string& name, std::optional<uint64_t>& seed,
                           const std::string& help, const std::string& defaultText) {
    const auto parse = [](const std::string& text, uint64_t& value) {
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        return !text.empty() && error == std::errc() && stop == end;
    };
    const CLI::Validator wholeSeed = quietValidator([parse](const std::string& text) -> std::string {
        const std::string range = std::string("a whole number from 0 to ") + kLargestSeed;
        uint64_t value = 0;
        if (parse(text, value)) return "";
        return parsedNumber(text) ? outOfRange("seed", text, range) : "'" + text + "' is not " + range;
    });
    return app
        .add_option_function<std::string>(
            name,
            [&seed, parse](const std::string& text) {
                uint64_t value = 0;
                parse(text, value);
                seed = value;
            },
            help + ", a whole number from 0 to " + kLargestSeed +
                (defaultText.empty() ? std::string() : " (default: " + defaultText + ")"))
        ->type_name("SEED")
        ->check(wholeSeed);
}

CLI::Option* addOutputOption(CLI::App& app, const std::string& name, std::string& path, const std::string& help) {
    return app.add_option(name, path, help)->type_name("FILE");
}
