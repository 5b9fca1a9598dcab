// WAV files through libsndfile: read as float samples, written as 32-bit float.
#pragma once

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

// Throws CommandFailure for a missing or unreadable file, a file that is not WAV, or
// one without samples.
WavData readWav(const std::string& path);

// One channel per vector, all of the same length; the file appears only when complete.
void writeWav(const std::string& path, int sampleRate, const std::vector<std::vector<float>>& channels);
