// SPDX-License-Identifier: MIT
#include "nearest_name.hpp"

#include <algorithm>
#include <cctype>

namespace {

// Levenshtein distance, letters compared without case.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

} // namespace

std::optional<std::string> nearestName(std::string_view given, const std::vector<std::string>& names) {
    const size_t allowed = std::max<size_t>(2, given.size() / 3);
    std::optional<std::string> best;
    size_t bestDistance = allowed + 1;
    for (const std::string& name : names) {
        const size_t distance = editDistance(given, name);
        if (distance < bestDistance) best = name, bestDistance = distance;
    }
    return best;
}
