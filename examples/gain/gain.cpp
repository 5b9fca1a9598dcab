// SPDX-License-Identifier: MIT
// "ex:Gain": its input times a gain, sample by sample; asleep while the input stands still.
#include "module/library_exports.hpp"
#include "module/module_base.hpp"
#include "module/pin_table.hpp"

#include <cfloat>
#include <cstdint>
#include <iterator>

namespace {

constexpr float kMaxGain = 4.0f;

// The pins the host sees, in its numbering. The range text "4,0,4,0" is a display
// hint for the host; the module holds the gain to it itself.
constexpr PinTableEntry kPins[] = {
    {kPinDirectionInput, PinDataType::SampleBuffer, "Input", "0", nullptr, 0},
    {kPinDirectionInput, PinDataType::Float, "Gain", "1", "4,0,4,0", 0},
    {kPinDirectionOutput, PinDataType::SampleBuffer, "Output", "0", nullptr, 0},
};

// NaN, negative and subnormal gains count as 0, gains above the range as its top.
float heldGain(float value) {
    if (value >= FLT_MIN && value <= kMaxGain) return value;
    return value > kMaxGain ? kMaxGain : 0.0f;
}

// What the module writes: always finite, never subnormal or -0.0, whatever the input.
float cleanSample(float sample) {
    if (sample > FLT_MAX) return FLT_MAX;
    if (sample < -FLT_MAX) return -FLT_MAX;
    if (sample >= FLT_MIN || sample <= -FLT_MIN) return sample;
    return 0.0f; // subnormal, -0.0 or NaN
}

} // namespace

class GainModule : public NQModule_base {
public:
    enum class Pin : int32_t { Input, Gain, Output, Count };

    GainModule(HostCallback callback, void* hostData) noexcept : NQModule_base(callback, hostData) {}

    bool getPinProperties(int32_t index, PinProperties* props) override {
        // The host writes each pin's value (a buffer address for a sample pin) into these members.
        void* const members[] = {&input, &gain, &output};
        static_assert(std::size(members) == std::size(kPins));
        static_assert(std::size(kPins) == static_cast<size_t>(Pin::Count));
        if (index < 0 || index >= static_cast<int32_t>(Pin::Count)) return false;
        describePin(kPins[index], members[index], props);
        return true;
    }

    void open() override {
        NQModule_base::open(); // makes the pins
        setProcessFunction(processFunctionOf<&GainModule::processStream>());
    }

    void onPinStateChange(NQPin&) override {
        appliedGain = heldGain(gain);
        const NQPin* in = getPin(static_cast<int32_t>(Pin::Input));
        const bool streaming = in != nullptr && in->state == static_cast<int32_t>(PinState::Running);
        // The output streams exactly when the input does; otherwise it changes once, now.
        if (NQPin* out = getPin(static_cast<int32_t>(Pin::Output))) {
            out->transmitStatus(getSampleClock(), static_cast<int32_t>(streaming ? PinState::Running : PinState::Once));
        }
        if (streaming) {
            setProcessFunction(processFunctionOf<&GainModule::processStream>());
        } else {
            samplesBeforeSleep = getBlockSize() > 0 ? getBlockSize() : 1;
            stillValueRead = false;
            setProcessFunction(processFunctionOf<&GainModule::processStill>());
        }
    }

private:
    // Every sample of [bufferOffset, bufferOffset + sampleFrames) of the host's buffers.
    void processStream(int32_t bufferOffset, int32_t sampleFrames) {
        if (input == nullptr || output == nullptr) return;
        const float* in = input + bufferOffset;
        float* out = output + bufferOffset;
        for (int32_t n = 0; n < sampleFrames; ++n) out[n] = cleanSample(in[n] * appliedGain);
    }

    // A still input holds one value: its first sample after the change, times the gain,
    // written for a whole block so that all of the host's output buffer holds it; then Sleep.
    void processStill(int32_t bufferOffset, int32_t sampleFrames) {
        if (input == nullptr || output == nullptr || sampleFrames <= 0) return;
        if (!stillValueRead) {
            stillValue = cleanSample(input[bufferOffset] * appliedGain);
            stillValueRead = true;
        }
        float* out = output + bufferOffset;
        for (int32_t n = 0; n < sampleFrames; ++n) out[n] = stillValue;
        if (samplesBeforeSleep <= 0) return; // asleep already; a host may still call
        samplesBeforeSleep -= sampleFrames;
        if (samplesBeforeSleep <= 0) callHost(HostRequest::Sleep);
    }

    float* input = nullptr;
    float gain = 1.0f;
    float* output = nullptr;
    float appliedGain = 1.0f;
    float stillValue = 0.0f;
    bool stillValueRead = false;
    int32_t samplesBeforeSleep = 0;
};

NQ_EXPORT int32_t NQ_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return describeModule(index, props, {"ex:Gain", "ex:Gain 1.0", "Input times a gain of 0 to 4."});
}

NQ_EXPORT ModuleRecord* NQ_CALL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    return makeModuleOf<GainModule>(index, kind, callback, hostData);
}
