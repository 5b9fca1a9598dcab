// SPDX-License-Identifier: MIT
// korvane against korvane_plain, the same module with the plain grouped loops, both
// driven by our host through identical sessions: pin changes, streaming states,
// control signals, silence and calls of every length. Every output sample and every
// host request must agree bit for bit, at every instruction-set level the machine
// runs, each chosen through KORVANE_SIMD_LEVEL as a host's user would.
#include "korvane_host.hpp"
#include "simd_levels.hpp"

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kLevelVariable = "KORVANE_SIMD_LEVEL";

void setLevelVariable(const char* value) {
#ifdef _WIN32
    _putenv_s(kLevelVariable, value); // an empty value removes it
#else
    if (*value == '\0') {
        unsetenv(kLevelVariable);
    } else {
        setenv(kLevelVariable, value, 1);
    }
#endif
}

// The level's name in the environment while the test runs: instances read it when
// they open.
class LibraryIdentity : public AtEverySimdLevel {
protected:
    void SetUp() override {
        AtEverySimdLevel::SetUp();
        if (IsSkipped()) return;
        const char* const before = std::getenv(kLevelVariable);
        previous = before != nullptr ? before : "";
        setLevelVariable(simdLevelName(GetParam()));
        changed = true;
    }
    void TearDown() override {
        if (changed) setLevelVariable(previous.c_str());
    }

private:
    std::string previous;
    bool changed = false;
};
INSTANTIATE_TEST_SUITE_P(Level, LibraryIdentity, testing::ValuesIn(kEverySimdLevel), simdLevelParamName);

std::unique_ptr<ModuleInstance> open(const ModuleLibrary& library, int32_t blockSize) {
    auto instance = makeInstance(library, 44100.0f, blockSize);
    if (instance) instance->open();
    return instance;
}

// Requests compared field by field; the record is each instance's own.
void expectSameRequests(const ModuleInstance& fast, const ModuleInstance& plain, int session) {
    ASSERT_EQ(fast.requests().size(), plain.requests().size()) << "session " << session;
    for (size_t i = 0; i < fast.requests().size(); ++i) {
        const HostRequestRecord& a = fast.requests()[i];
        const HostRequestRecord& b = plain.requests()[i];
        ASSERT_TRUE(a.opcode == b.opcode && a.index == b.index && a.value == b.value && a.ptr == b.ptr &&
                    korvane::bitsOf(a.floatValue) == korvane::bitsOf(b.floatValue))
            << "session " << session << ", request " << i << ": opcode " << a.opcode << " against " << b.opcode;
    }
}

} // namespace

TEST_P(LibraryIdentity, FastAndPlainLoopsAnswerTheHostAlike) {
    auto plainLibrary = loadLibrary(testLibrary("korvane_plain"));
    ASSERT_TRUE(plainLibrary);
    std::mt19937 random(8);
    constexpr int32_t kBlock = 512;
    for (int session = 0; session < 60; ++session) {
        auto fast = open(korvane::library(), kBlock);
        auto plain = open(*plainLibrary, kBlock);
        ASSERT_TRUE(fast && plain);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int step = 0; step < 40; ++step) {
            if (random() % 4 == 0) {
                // A pin change: a new list value or a new streaming state.
                const int32_t pin = static_cast<int32_t>(random() % 8);
                const int16_t item = static_cast<int16_t>(random() % 8);
                const PinState state = random() % 5 == 0 ? PinState::Stopped : PinState::Running;
                for (ModuleInstance* instance : {fast.get(), plain.get()}) {
                    if (pin == korvane::FilterType) instance->setList(pin, static_cast<int16_t>(item % 5));
                    if (pin == korvane::GainCompensation) instance->setList(pin, static_cast<int16_t>(item % 2));
                    if (pin == korvane::FilterStages) instance->setList(pin, item);
                    if (pin == korvane::InputMode) instance->setList(pin, static_cast<int16_t>(item % 4));
                    instance->sendPinStatus(pin, pin == korvane::Input ? state : PinState::Running);
                }
            }
            const bool silent = random() % 3 == 0;
            const bool moving = random() % 2 == 0;
            const float cutoff = 5.0f + 500.0f * std::fabs(unit(random));
            const float resonance = 0.05f + std::fabs(unit(random));
            for (int32_t n = 0; n < kBlock; ++n) {
                const float input = silent ? 0.0f : unit(random);
                const float cutoffNow = moving ? cutoff * (1.0f + 0.001f * static_cast<float>(n % 13)) : cutoff;
                for (ModuleInstance* instance : {fast.get(), plain.get()}) {
                    instance->buffer(korvane::Input)[n] = input;
                    instance->buffer(korvane::Cutoff)[n] = cutoffNow;
                    instance->buffer(korvane::Resonance)[n] = resonance;
                }
            }
            for (int32_t start = 0; start < kBlock;) {
                const int32_t count = std::min<int32_t>(kBlock - start, random() % 2 == 0 ? random() % 7 : random() % 300);
                fast->process(start, count);
                plain->process(start, count);
                start += count;
            }
            ASSERT_EQ(std::memcmp(fast->buffer(korvane::Output), plain->buffer(korvane::Output), kBlock * sizeof(float)),
                      0)
                << "session " << session << ", step " << step;
            expectSameRequests(*fast, *plain, session);
        }
    }
}

// Every stage count under a cutoff that moves every sample, so that the wavefront
// runs chunk after chunk of changing coefficients, and a steady stretch after it;
// calls of odd sizes split the groups.
TEST_P(LibraryIdentity, EveryStageCountUnderAMovingCutoffMatchesThePlainLoops) {
    struct Setting {
        int16_t filterType, inputMode, gainCompensation;
        float cutoffFrom, cutoffTo, resonance; // hertz and Q, or volts
    };
    const Setting settings[] = {
        {0, 0, 0, 40.0f, 9000.0f, 0.7f},  // LP, Hz/Q
        {1, 1, 1, 0.9f, 0.3f, 0.6f},      // HP, Pitch/Res, compensated
        {4, 0, 0, 300.0f, 2000.0f, 8.0f}, // Notch at a high Q
    };
    auto plainLibrary = loadLibrary(testLibrary("korvane_plain"));
    ASSERT_TRUE(plainLibrary);
    constexpr int32_t kBlock = 1024;
    const std::vector<float> input = korvane::noise(kBlock, 18);
    const int32_t calls[] = {1024, 3, 509, 64, 448};
    for (const Setting& setting : settings) {
        std::vector<float> fewerStages; // the first round's output with one stage less
        for (int16_t stageItem = 0; stageItem < 8; ++stageItem) {
            auto fast = open(korvane::library(), kBlock);
            auto plain = open(*plainLibrary, kBlock);
            ASSERT_TRUE(fast && plain);
            for (ModuleInstance* instance : {fast.get(), plain.get()}) {
                const std::pair<int32_t, int16_t> lists[] = {{korvane::FilterType, setting.filterType},
                                                             {korvane::InputMode, setting.inputMode},
                                                             {korvane::GainCompensation, setting.gainCompensation},
                                                             {korvane::FilterStages, stageItem}};
                for (const auto& [pin, item] : lists) {
                    instance->setList(pin, item);
                    instance->sendPinStatus(pin, PinState::Running);
                }
                std::memcpy(instance->buffer(korvane::Input), input.data(), kBlock * sizeof(float));
                korvane::fill(*instance, korvane::Resonance, setting.resonance, kBlock);
                korvane::startFiltering(*instance);
            }
            for (int round = 0; round < 3; ++round) {
                const bool moving = round < 2;
                for (ModuleInstance* instance : {fast.get(), plain.get()}) {
                    float* const cutoff = instance->buffer(korvane::Cutoff);
                    for (int32_t n = 0; n < kBlock; ++n) {
                        const float along = moving ? static_cast<float>(n) / kBlock : 1.0f;
                        cutoff[n] = setting.cutoffFrom + (setting.cutoffTo - setting.cutoffFrom) * along;
                    }
                }
                int32_t start = 0;
                for (int32_t count : calls) {
                    count = std::min(count, kBlock - start);
                    fast->process(start, count);
                    plain->process(start, count);
                    start += count;
                }
                ASSERT_EQ(std::memcmp(fast->buffer(korvane::Output), plain->buffer(korvane::Output),
                                      kBlock * sizeof(float)),
                          0)
                    << "type " << setting.filterType << ", stages " << stageItem + 1 << ", round " << round;
                // Each stage count must change the sound, or the setting never arrived.
                if (round == 0) {
                    const float* const output = fast->buffer(korvane::Output);
                    ASSERT_TRUE(fewerStages.empty() ||
                                std::memcmp(fewerStages.data(), output, kBlock * sizeof(float)) != 0)
                        << "stages " << stageItem + 1;
                    fewerStages.assign(output, output + kBlock);
                }
            }
            expectSameRequests(*fast, *plain, stageItem);
        }
    }
}
