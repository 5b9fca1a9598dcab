// SPDX-License-Identifier: MIT
#include "sequence_comparison.hpp"

#include "host/services/printable_text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

bool isNan(uint32_t bits) { return std::isnan(std::bit_cast<float>(bits)); }

// Sign and magnitude to one ordered integer: -0 and +0 both 0.
int64_t ordered(uint32_t bits) {
    const auto magnitude = static_cast<int64_t>(bits & 0x7FFFFFFFu);
    return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}

std::string floatText(uint32_t bits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(std::bit_cast<float>(bits)), bits);
    return text;
}

std::string wordText(ChannelKind kind, uint32_t word) {
    return kind == ChannelKind::Whole ? std::to_string(static_cast<int32_t>(word)) : floatText(word);
}

std::string quoted(const std::string& text) {
    std::string word = printableText(text);
    word.insert(word.begin(), '\'');
    return word + '\'';
}

// The first of the channel's words that differ beyond the tolerance, as a text.
std::optional<std::string> channelDifference(const RecordedChannel& a, const RecordedChannel& b, uint64_t toleranceUlp,
                                             ComparisonTally& tally) {
    for (size_t i = 0; i < a.words.size(); ++i) {
        ++tally.compared;
        const uint32_t x = a.words[i], y = b.words[i];
        if (x == y || (a.kind != ChannelKind::Whole && isNan(x) && isNan(y))) continue;
        if (a.kind != ChannelKind::Whole) {
            const uint64_t apart = ulpDistance(x, y);
            if (apart <= toleranceUlp) {
                ++tally.withinTolerance;
                tally.largestUlp = std::max(tally.largestUlp, apart);
                continue;
            }
        }
        std::string where = a.kind == ChannelKind::Samples ? "sample " + std::to_string(i) + " of the call on output "
                                                            : "output ";
        std::string text = where + quoted(a.name) + ": " + wordText(a.kind, x) + " in A, " + wordText(a.kind, y) + " in B";
        if (a.kind != ChannelKind::Whole) {
            const uint64_t apart = ulpDistance(x, y);
            text += apart == std::numeric_limits<uint64_t>::max() ? "" : ", " + std::to_string(apart) + " ulp apart";
        }
        return text;
    }
    return std::nullopt;
}

std::optional<std::string> stepDifference(const RecordedStep& a, const RecordedStep& b, uint64_t toleranceUlp,
                                          ComparisonTally& tally) {
    if (a.text != b.text) return "the step is " + quoted(a.text) + " in A and " + quoted(b.text) + " in B";
    if (a.channels.size() != b.channels.size()) {
        return "A gives " + std::to_string(a.channels.size()) + " outputs, B " + std::to_string(b.channels.size());
    }
    for (size_t c = 0; c < a.channels.size(); ++c) {
        const RecordedChannel& x = a.channels[c];
        const RecordedChannel& y = b.channels[c];
        if (x.name != y.name || x.kind != y.kind) return "output " + quoted(x.name) + " in A is " + quoted(y.name) + " in B";
        if (x.words.size() != y.words.size()) {
            return "output " + quoted(x.name) + " has " + std::to_string(x.words.size()) + " samples in A, " +
                   std::to_string(y.words.size()) + " in B";
        }
        if (std::optional<std::string> text = channelDifference(x, y, toleranceUlp, tally)) return text;
    }
    return std::nullopt;
}

} // namespace

uint64_t ulpDistance(uint32_t a, uint32_t b) {
    if (isNan(a) || isNan(b)) return isNan(a) && isNan(b) ? 0 : std::numeric_limits<uint64_t>::max();
    const int64_t apart = ordered(a) - ordered(b);
    return static_cast<uint64_t>(apart < 0 ? -apart : apart);
}

std::optional<SequenceDifference> compareSequences(const RecordedSequence& a, const RecordedSequence& b,
                                                   uint64_t toleranceUlp, ComparisonTally& tally) {
    const size_t common = std::min(a.steps.size(), b.steps.size());
    for (size_t s = 0; s < common; ++s) {
        if (std::optional<std::string> what = stepDifference(a.steps[s], b.steps[s], toleranceUlp, tally)) {
            return SequenceDifference{a.steps[s].step, a.steps[s].text, *what};
        }
    }
    if (a.steps.size() == b.steps.size() && a.outcome == b.outcome) return std::nullopt;
    const RecordedSequence& longer = a.steps.size() > b.steps.size() ? a : b;
    const int32_t step = common < longer.steps.size() ? longer.steps[common].step : static_cast<int32_t>(common);
    const std::string text = common < longer.steps.size() ? longer.steps[common].text : std::string("the end");
    return SequenceDifference{step, text, "the sequence ends in A after " + std::to_string(a.steps.size()) + " steps (" +
                                              printableText(a.outcome) + "), in B after " +
                                              std::to_string(b.steps.size()) + " (" + printableText(b.outcome) + ")"};
}
