// SPDX-License-Identifier: MIT
// Samples that a render reads block by block instead of holding them: its input file,
// a control file, a test signal. Memory stays the size of one chunk whatever the length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SampleStream {
public:
    virtual ~SampleStream() = default;
    virtual int channels() const = 0;
    virtual int64_t frames() const = 0; // as declared: what the stream must deliver
    // Up to `count` interleaved frames; fewer only at the end.
    virtual int64_t read(float* interleaved, int64_t count) = 0;
};

// The current chunk of one stream, shared by every pin that takes one of its channels.
// Past the end of the stream a pin reads zeros, or the last frame when `holdLast`.
class StreamWindow {
public:
    StreamWindow(std::unique_ptr<SampleStream> source, std::string name, bool holdLast);

    int channels() const { return stream->channels(); }
    int64_t frames() const { return stream->frames(); }
    // Reads frames [start, start + count), the next ones after the last call. Throws
    // CommandFailure when the stream ends before the frames it declared.
    void fill(int64_t start, int64_t count);
    float at(int64_t position, int channel) const;

private:
    std::unique_ptr<SampleStream> stream;
    std::string streamName;
    bool hold;
    std::vector<float> chunk;
    std::vector<float> last;
    int64_t chunkStart = 0;
    int64_t valid = 0;
    int64_t delivered = 0;
};
