// SPDX-License-Identifier: MIT
#include "render_stream.hpp"

#include "host/services/command_failure.hpp"

#include <algorithm>

StreamWindow::StreamWindow(std::unique_ptr<SampleStream> source, std::string name, bool holdLast)
    : stream(std::move(source)), streamName(std::move(name)), hold(holdLast),
      last(static_cast<size_t>(stream->channels()), 0.0f) {}

void StreamWindow::fill(int64_t start, int64_t count) {
    const auto width = static_cast<size_t>(stream->channels());
    chunk.resize(static_cast<size_t>(count) * width);
    chunkStart = start;
    const int64_t wanted = std::clamp<int64_t>(stream->frames() - delivered, 0, count);
    valid = wanted > 0 ? stream->read(chunk.data(), wanted) : 0;
    if (valid < wanted) {
        throw CommandFailure("'" + streamName + "' ends after " + std::to_string(delivered + valid) +
                             " frames, before the " + std::to_string(stream->frames()) + " its header declares");
    }
    delivered += valid;
    if (valid > 0) std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>((valid - 1) * width), width, last.begin());
}

float StreamWindow::at(int64_t position, int channel) const {
    const int64_t index = position - chunkStart;
    if (index >= 0 && index < valid) return chunk[static_cast<size_t>(index) * last.size() + channel];
    return hold ? last[static_cast<size_t>(channel)] : 0.0f;
}
