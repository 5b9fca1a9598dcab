// SPDX-License-Identifier: MIT
#include "pin_range.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Reads a comma-separated text into numbers and their bounds. `pinRange` cuts out the items and
// this helper accepts one only if, with outer spaces trimmed, the whole of it is a finite number;
// others are skipped.
std::optional<double> finiteNumber(const std::string& item) {
    const size_t first = item.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const std::string text = item.substr(first, item.find_last_not_of(' ') - first + 1);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

std::optional<PinRange> pinRange(const std::string& extraText) {
    PinRange range;
    for (size_t start = 0; start <= extraText.size();) {
        // Without a further comma the end is the text's length, and the next start passes it and
        // stops the loop: "20,10" gives items at 0 and 3, then start 6, with bounds 10 and 20.
        const size_t end = std::min(extraText.find(',', start), extraText.size());
        if (const std::optional<double> number = finiteNumber(extraText.substr(start, end - start))) {
            range.numbers.push_back(*number);
        }
        start = end + 1;
    }
    if (range.numbers.empty()) return std::nullopt;
    const auto [lowest, highest] = std::minmax_element(range.numbers.begin(), range.numbers.end());
    range.minimum = *lowest;
    range.maximum = *highest;
    return range;
}
