// SPDX-License-Identifier: MIT
// Running audio through a module the way a host does, for render and response.
#pragma once

#include "render_stream.hpp"

#include "host/library/module_instance.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What feeds one sample-buffer input pin.
struct SampleSource {
    enum class Kind { Constant, Ramp, Samples, Stream } kind = Kind::Constant;
    double from = 0.0;          // the constant, or where the ramp starts
    double to = 0.0;            // where the ramp ends, at the last sample of the input; held after it
    std::vector<float> samples; // held at the last sample past its end
    bool assigned = false;      // named on the command line, not the pin's default
    std::shared_ptr<StreamWindow> stream; // of a Stream: read chunk by chunk
    int channel = 0;                      // of a Stream: which of its channels

    bool streaming() const { return kind != Kind::Constant; }
};

struct RenderPlan {
    double sampleRate = 44100.0;
    int32_t blockSize = 1024;
    int32_t callSize = 1024;        // samples per process call, at most the block size
    bool statesFromData = false;    // input states follow the data (input_states.hpp)
    int64_t frames = 0;             // of the input; the tail follows it
    int64_t tailFrames = 0;         // rendered after the input, or at most that many with autoTail
    bool autoTail = false;          // the tail ends once every output has been quiet for half a second
    std::vector<std::pair<int32_t, SampleSource>> inputs; // host pin and its source
    std::vector<int32_t> valuePins;                        // input value pins, reported Once
    std::vector<int32_t> outputs;                          // sample-buffer outputs recorded

    std::vector<std::shared_ptr<StreamWindow>> streams; // every stream a source reads

    SampleSource& input(int32_t hostPin);
    // The sample-buffer inputs that no setting names, in pin order.
    std::vector<int32_t> freeInputs() const;
};

// Writes the module's defaults, then the settings ('PIN=VALUE'; for a sample-buffer
// input the value is a number or a mono WAV file at the plan's rate) and the ramps
// ('PIN=FROM:TO', sample-buffer inputs only). Every input pin gets its source.
void applySettings(ModuleInstance& instance, RenderPlan& plan, const std::vector<std::string>& settings,
                   const std::vector<std::string>& ramps);

struct RenderEnd {
    int64_t frames = 0;             // rendered, the tail included
    bool tailLimitReached = false;  // an automatic tail ran its longest without falling quiet
};

// Interleaved output frames, one channel per output pin, as a render makes them.
using RenderSink = std::function<void(const float* interleaved, int64_t frames)>;

// One instance and its plan, of the one or more a render runs side by side.
struct RenderVoice {
    ModuleInstance* instance = nullptr;
    RenderPlan* plan = nullptr;
};

// Opens each instance, reports the streaming inputs Running and every other input Once
// (or, with statesFromData, streaming inputs as their data says and the others Once),
// and processes the input and its tail in calls of the call size, chunk by chunk (with
// statesFromData each call's stretch is one run, its call cut where a state is due),
// handing each chunk of outputs to the sink: the outputs of the first voice, then
// those of the next. After the input its stream reads silence and stays Running.
// While a module sleeps its outputs hold their last sample. The voices share the
// length, rates and sizes of the first one's plan.
RenderEnd streamRender(const std::vector<RenderVoice>& voices, bool showProgress, const RenderSink& sink);
// The same, held in memory: the samples of each output.
std::vector<std::vector<float>> runRender(ModuleInstance& instance, RenderPlan& plan, bool showProgress);
