// SPDX-License-Identifier: MIT
// Another project's filter plugin, instantiated through its own plugin interface
// (LV2 or LADSPA) with one mono input and one mono output, its controls set once and
// held. The benchmark rows time run() alone; everything else happens before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A control input by the name the plugin gives it (an LV2 port symbol, a LADSPA port
// name) and the value it is held at. Controls not named keep their default.
struct PeerControl {
    std::string port;
    float value = 0.0f;
};

class PeerPlugin {
public:
    virtual ~PeerPlugin() = default;
    // Processes `frames` (at most the capacity it was made with) from input() to output().
    virtual void run(uint32_t frames) = 0;

    float* input() { return inputBuffer.data(); }
    const float* output() const { return outputBuffer.data(); }
    uint32_t capacity() const { return static_cast<uint32_t>(inputBuffer.size()); }

protected:
    explicit PeerPlugin(uint32_t capacity) : inputBuffer(capacity, 0.0f), outputBuffer(capacity, 0.0f) {}

    std::vector<float> inputBuffer;
    std::vector<float> outputBuffer;
};

constexpr double kPeerSampleRate = 44100.0;
