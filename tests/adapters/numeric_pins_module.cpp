// SPDX-License-Identifier: MIT
// A module with an integer and a float input, each with a range text and no plugin
// description: the generic rules publish both as controls with their ranges, and the
// output shows which values reached the module (input × drive × steps).
#include "module/library_exports.hpp"
#include "module/module_base.hpp"
#include "module/pin_table.hpp"

#include <iterator>

namespace {

enum class Pin : int32_t { Input, Steps, Drive, Output, Count };

constexpr PinTableEntry kPins[] = {
    {kPinDirectionInput, PinDataType::SampleBuffer, "Input", "0", nullptr, 0},
    {kPinDirectionInput, PinDataType::Int, "Steps", "4", "16,1", 0},
    {kPinDirectionInput, PinDataType::Float, "Drive", "2", "0,10", 0},
    {kPinDirectionOutput, PinDataType::SampleBuffer, "Output", "0", nullptr, 0},
};
static_assert(std::size(kPins) == static_cast<size_t>(Pin::Count));

class NumericPinsModule : public NQModule_base {
public:
    NumericPinsModule(HostCallback callback, void* hostData) noexcept : NQModule_base(callback, hostData) {}

    void open() override {
        NQModule_base::open();
        setProcessFunction(processFunctionOf<&NumericPinsModule::scale>());
    }

    bool getPinProperties(int32_t index, PinProperties* props) override {
        void* const members[] = {&input, &steps, &drive, &output};
        if (index < 0 || index >= static_cast<int32_t>(Pin::Count)) return false;
        describePin(kPins[index], members[index], props);
        return true;
    }

private:
    void scale(int32_t offset, int32_t frames) {
        const float gain = drive * static_cast<float>(steps);
        for (int32_t i = offset; i < offset + frames; ++i) output[i] = input[i] * gain;
    }

    float* input = nullptr;
    int32_t steps = 0;
    float drive = 0.0f;
    float* output = nullptr;
};

} // namespace

NQ_EXPORT int32_t NQ_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return describeModule(index, props, {"Numeric pins", "Numeric pins", "An integer and a float control"});
}

NQ_EXPORT ModuleRecord* NQ_CALL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    return makeModuleOf<NumericPinsModule>(index, kind, callback, hostData);
}
