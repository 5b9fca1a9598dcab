// SPDX-License-Identifier: MIT
// A module whose texts hold terminal controls (ESC and OSC sequences, C1 codes, DEL)
// and bytes that are not UTF-8: nqhost must print every one of them escaped.
#include "module/library_exports.hpp"
#include "module/module_base.hpp"
#include "module/pin_table.hpp"

#include <iterator>

namespace {

enum class Pin : int32_t { Input, Mode, Output, Count };

constexpr PinTableEntry kPins[] = {
    {kPinDirectionInput, PinDataType::SampleBuffer, "In\x1b[2J", "0", nullptr, 0},
    {kPinDirectionInput, PinDataType::List, "Mode\x7f", "0", "Pass,Inv\xc2\x9b" "5mert", 0},
    {kPinDirectionOutput, PinDataType::SampleBuffer, "Out\xff", "0", nullptr, 0},
};
static_assert(std::size(kPins) == static_cast<size_t>(Pin::Count));

class UnprintableTextsModule : public NQModule_base {
public:
    UnprintableTextsModule(HostCallback callback, void* hostData) noexcept : NQModule_base(callback, hostData) {}

    void open() override {
        NQModule_base::open();
        setProcessFunction(processFunctionOf<&UnprintableTextsModule::passThrough>());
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

NQ_EXPORT int32_t NQ_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return describeModule(index, props,
                          {"Name\x1b]0;retitled\x07", "id\x1b[31m\xc2\x85", "about line\nbad \xfe\xff bytes\r\x08"});
}

NQ_EXPORT ModuleRecord* NQ_CALL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    return makeModuleOf<UnprintableTextsModule>(index, kind, callback, hostData);
}
