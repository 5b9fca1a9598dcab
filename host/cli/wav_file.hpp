// SPDX-License-Identifier: MIT
// WAV files: read as float samples through libsndfile, written as 32-bit float.
#pragma once

#include "output_file.hpp"

#include <cstdint>
#include <string>
#include <vector>

struct WavData {
    int channels = 0;
    int sampleRate = 0;
    int64_t frames = 0;
    std::vector<float> interleaved;

    std::vector<float> channel(int index) const;
};

// Throws CommandFailure for a missing or unreadable file, one that is not a regular
// file, a file that is not WAV, one that ends before its header says, or one without
// samples.
WavData readWav(const std::string& path);

// A 32-bit float WAV file of a length known before it starts: its header is written
// first, so that it streams to a pipe or a device as well (see OutputFile). Made
// before a render, so that an output it cannot write is refused before the work.
class WavWriter {
public:
    WavWriter(const std::string& path, int sampleRate, size_t channels, size_t frames); // throws CommandFailure
    // All the samples, one vector per channel, then the file is finished.
    void write(const std::vector<std::vector<float>>& channels);

private:
    OutputFile output;
    size_t channelCount;
    size_t frameCount;
};
