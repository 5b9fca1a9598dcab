// The audio path of each module, loaded by this executable, which counts every
// allocation, lock and transcendental math call the module makes while one of its
// process or event calls runs.
#include "call_counter.hpp"
#include "module_instance.hpp"
#include "support/library_paths.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::unique_ptr<ModuleLibrary> load(const std::string& name) {
    std::string error;
    auto library = ModuleLibrary::load(distLibrary(name), error);
    EXPECT_TRUE(library) << error;
    return library;
}

std::unique_ptr<ModuleInstance> makeInstance(const ModuleLibrary& library, int32_t blockSize = 256) {
    std::string error;
    auto instance = ModuleInstance::make(library, error);
    EXPECT_TRUE(instance) << error;
    if (instance == nullptr) return nullptr;
    instance->setSampleRate(44100.0f);
    instance->setBlockSize(blockSize);
    return instance;
}

void expectQuiet(const CallCounts& counts) {
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(counts.mathCalls, 0);
}

} // namespace

// The counting itself works: an open creates pin objects, which allocates.
TEST(QuietAudioPath, CountingSeesTheAllocationsOfAnOpen) {
    auto library = load("stepgrid");
    ASSERT_TRUE(library);
    auto quantizer = makeInstance(*library);
    ASSERT_TRUE(quantizer);
    CallCounts counts;
    {
        CountedScope scope(counts);
        quantizer->open();
    }
    EXPECT_GT(counts.allocations, 0);
}

TEST(QuietAudioPath, QuantizerEventsAndProcessCallsMakeNoForbiddenCall) {
    auto library = load("stepgrid");
    ASSERT_TRUE(library);
    auto quantizer = makeInstance(*library);
    ASSERT_TRUE(quantizer);
    quantizer->open();
    CallCounts counts;
    const float inputs[] = {0.3f, -1.7f, 1e30f, 0.0f};
    const float steps[] = {0.25f, 0.0f, -2.0f};
    for (float step : steps) {
        for (float input : inputs) {
            quantizer->setFloat(0, input);
            quantizer->setFloat(1, step);
            CountedScope scope(counts);
            quantizer->sendPinStatus(0, PinState::Once);
            quantizer->sendPinStatus(1, PinState::Once);
            quantizer->process(0, 64);
        }
    }
    expectQuiet(counts);
}
