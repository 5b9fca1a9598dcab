// SPDX-License-Identifier: MIT
// Our own WAV reader, for the builds without libsndfile: RIFF and RF64 files of 8, 16,
// 24 or 32-bit integers or 32 or 64-bit floats, plain or WAVE_FORMAT_EXTENSIBLE, any
// number of channels. Samples come as floats scaled as libsndfile scales them
// (integers divided by 2^(bits-1)), so that both builds read a file alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class WavDecoder {
public:
    // Reads the header from the descriptor's position, which is the file's start, up to
    // the first sample. Throws CommandFailure naming `name` for a file that is not WAV
    // or holds samples of another kind.
    WavDecoder(int fd, const std::string& name);
    int channels() const { return channelCount; }
    int sampleRate() const { return rate; }
    int64_t frames() const { return frameCount; }
    // Up to `count` frames; fewer at the data's end or where the file stops.
    int64_t read(float* interleaved, int64_t count);

private:
    int descriptor;
    int channelCount = 0;
    int rate = 0;
    int64_t frameCount = 0;
    int64_t delivered = 0;
    int sampleBytes = 0;
    bool floats = false;
    std::vector<unsigned char> bytes;
};
