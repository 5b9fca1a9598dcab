// SPDX-License-Identifier: MIT
// What one library did over one seeded sequence, as a compare child writes it and
// its parent reads it back: after every step, the samples a process call wrote to
// each sample-buffer output, the value of every other output and the state each
// output last reported. Samples and values are float32 bits, as the module left
// them. Every target is little-endian x86, so the words are written as they are.
#pragma once

#include "fuzz/engine/sequence_runner.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class ChannelKind : uint32_t {
    Samples = 0, // float32 bits of the processed range
    Value = 1,   // float32 bits of a value output
    Whole = 2,   // a list item, an integer or a reported state
};

struct RecordedChannel {
    std::string name;
    ChannelKind kind = ChannelKind::Samples;
    std::vector<uint32_t> words;
};

struct RecordedStep {
    int32_t step = 0;
    std::string text;
    std::vector<RecordedChannel> channels;
};

struct RecordedSequence {
    std::vector<RecordedStep> steps;
    std::string outcome; // "passed", or the failure the sequence stopped at
};

// Writes each step as the runner reports it, then the outcome.
class SequenceRecordWriter final : public StepRecorder {
public:
    explicit SequenceRecordWriter(std::FILE* output) : file(output) {}
    void stepTaken(const StepTaken& step) override;
    // False when any write failed.
    bool finish(const SequenceOutcome& outcome);

private:
    void word(uint32_t value);
    void text(const std::string& value);
    std::FILE* file;
    bool failed = false;
};

// Throws CommandFailure for a record that cannot be read or is cut short.
RecordedSequence readSequenceRecord(const std::string& path);
