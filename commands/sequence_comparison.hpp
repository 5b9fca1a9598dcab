// SPDX-License-Identifier: MIT
// Two libraries' records of the same sequence, held against each other: the same
// steps, the same outputs, and every sample and value the same float (NaN matches
// NaN), or within a tolerance counted in units in the last place.
#pragma once

#include "sequence_record.hpp"

#include <cstdint>
#include <optional>
#include <string>

// Floats apart, counted along the number line: 1 between neighbours, 0 between
// +0 and -0; the largest value for a NaN against a number.
uint64_t ulpDistance(uint32_t a, uint32_t b);

struct ComparisonTally {
    int64_t compared = 0;        // samples and values
    int64_t withinTolerance = 0; // compared equal only by the tolerance
    uint64_t largestUlp = 0;     // of those
};

struct SequenceDifference {
    int32_t step = 0;
    std::string stepText;
    std::string what; // the sample and both values, or how the records part
};

// The first difference beyond `toleranceUlp`, or none; adds what it compared to `tally`.
std::optional<SequenceDifference> compareSequences(const RecordedSequence& a, const RecordedSequence& b,
                                                   uint64_t toleranceUlp, ComparisonTally& tally);
