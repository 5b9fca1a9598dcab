// SPDX-License-Identifier: MIT
// The file a render writes: its format from the name's extension or --format, its
// samples from --bits. WAV through our header-first writer, which streams to a pipe,
// a device or standard output ("-"); the other formats through libsndfile, where the
// build has it, into files that can be sought only.
#pragma once

#include "wav_file.hpp"

#include "host/services/output_file.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct RenderFormat {
    std::string name;        // wav, flac, aiff, ...
    SampleEncoding encoding; // from --bits, or the format's usual one
};

// The formats this build writes, as a list for messages: "wav, flac, ... or w64".
const std::string& writableFormats();

// Throws CommandFailure for an unknown format or --bits, a --format that the name's
// extension contradicts, or samples the format cannot hold.
RenderFormat chooseRenderFormat(const std::string& path, const std::string& format, const std::string& bits,
                                int channels);

// Throws CommandFailure when the output is one of the inputs (the same file, however named).
void refuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs);

class RenderOutput {
public:
    // Opens the output; throws CommandFailure when it cannot be written or when a format
    // other than WAV would have to stream.
    RenderOutput(const std::string& path, RenderFormat format, int sampleRate, int channels);
    ~RenderOutput();
    // A pipe or device: the length must be known before the first frame.
    bool streams() const { return output.inPlace(); }
    // Before the first write; `frames` is needed when it streams.
    void start(std::optional<int64_t> frames);
    void write(const float* interleaved, int64_t frames);
    void finish();

private:
    struct SoundFile;
    OutputFile output;
    RenderFormat chosen;
    int rate;
    int channelCount;
    std::unique_ptr<WavStreamWriter> wav;
    std::unique_ptr<SoundFile> sound;
};
