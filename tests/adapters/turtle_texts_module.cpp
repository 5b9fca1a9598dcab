// SPDX-License-Identifier: MIT
// A module whose name, description, pin names and list items hold what a Turtle
// string must escape (quotes, backslashes, line breaks, control bytes) and bytes that
// are not UTF-8: its LV2 bundle must still read back as these texts.
#include "module/library_exports.hpp"
#include "module/module_base.hpp"
#include "module/pin_table.hpp"

#include <iterator>

namespace {

enum class Pin : int32_t { Input, Mode, Output, Count };

constexpr PinTableEntry kPins[] = {
    {kPinDirectionInput, PinDataType::SampleBuffer, "In \"quoted\" \\ back", "0", nullptr, 0},
    {kPinDirectionInput, PinDataType::List, "Mode\nnext line", "0", "Pass\t\"one\",Inv\\\x01\xff", 0},
    {kPinDirectionOutput, PinDataType::SampleBuffer, "Out\r\x1b[2J\x7f", "0", nullptr, 0},
};
static_assert(std::size(kPins) == static_cast<size_t>(Pin::Count));

class TurtleTextsModule : public NQModule_base {
public:
    TurtleTextsModule(HostCallback callback, void* hostData) noexcept : NQModule_base(callback, hostData) {}

    void open() override {
        NQModule_base::open();
        setProcessFunction(processFunctionOf<&TurtleTextsModule::passThrough>());
    }

    bool getPinProperties(int32_t index, PinProperties* props) override {
        void* const members[] = {&input, &mode, &output};
        if (index < 0 || index >= static_cast<int32_t>(Pin::Count)) return false;
        describePin(kPins[index], members[index], props);
        return true;
    }

private:
    void passThrough(int32_t offset, int32_t frames) {
        for (int32_t i = offset; i < offset + frames; ++i) output[i] = input[i];
    }

    float* input = nullptr;
    int16_t mode = 0;
    float* output = nullptr;
};

} // namespace

// The name breaks out of a "..." string and of a comment line if written as it is.
NQ_EXPORT int32_t NQ_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return describeModule(index, props,
                          {"Tur\"tle\\\" .\n<urn:x> a <urn:y> .\n# \xfe", "id\\\"",
                           "about \"\"\" line\nnext\r\x08\x1f \xc3\xa9 \xc2\x85 \xff"});
}

NQ_EXPORT ModuleRecord* NQ_CALL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    return makeModuleOf<TurtleTextsModule>(index, kind, callback, hostData);
}
