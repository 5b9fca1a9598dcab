// SPDX-License-Identifier: MIT
// WAV files: read block by block, through libsndfile where the build has it and our
// own reader (wav_decoder.hpp) elsewhere, and a writer whose header comes first, so
// that a WAV file streams to a pipe or a device as well.
#pragma once

#include "render_stream.hpp"

#include "host/services/output_file.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A WAV file, or standard input for "-", read as float frames.
class WavReader : public SampleStream {
public:
    // Throws CommandFailure for a missing or unreadable file, one that is not a regular
    // file (other than standard input), a file that is not WAV, one that ends before
    // its header says, or one without samples. Standard input that cannot seek (a
    // pipe) is read to its end first: there what its header declares is at most what
    // comes. Notes what it reads as an input of the command.
    explicit WavReader(const std::string& path);
    ~WavReader() override;
    int channels() const override { return channelCount; }
    int64_t frames() const override { return frameCount; }
    int sampleRate() const { return rate; }
    int64_t read(float* interleaved, int64_t count) override;

private:
    struct SoundFile;
    std::unique_ptr<SoundFile> file;
    int channelCount = 0;
    int rate = 0;
    int64_t frameCount = 0;
};

// How samples are stored: 16, 24 or 32-bit integers, or 32-bit float (bits 0).
struct SampleEncoding {
    int bits = 0;
    bool isFloat() const { return bits == 0; }
    int bytes() const { return isFloat() ? 4 : bits / 8; }
};

// A WAV file written as the frames come, its header first: with the length given, it
// streams to a pipe or device; without, the header's sizes are written again at the
// end, which needs an output that can be sought. Its fmt chunk is float with the
// extension size (and a fact chunk), plain PCM, or WAVE_FORMAT_EXTENSIBLE where
// those do not describe it (more than two channels, integers wider than 16 bits).
// Integers are clipped at full scale.
class WavStreamWriter {
public:
    // Throws CommandFailure when the length does not fit a WAV file's 32-bit sizes.
    WavStreamWriter(OutputFile& output, int sampleRate, int channels, std::optional<int64_t> frames,
                    SampleEncoding encoding);
    void write(const float* interleaved, int64_t frames);
    // Throws CommandFailure unless exactly the declared frames were written.
    void finish();

private:
    void checkFits(int64_t frames) const;

    OutputFile& out;
    int rate;
    int channelCount;
    std::optional<int64_t> frameCount;
    int64_t written = 0;
    SampleEncoding format;
    std::string bytes;
};
