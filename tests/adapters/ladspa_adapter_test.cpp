// SPDX-License-Identifier: MIT
// The LADSPA adapter driven through its entry as a host drives it: sample rates and
// port indices and run lengths at the full width of unsigned long, two instances at
// two rates at once; korvane's plugin as its description publishes it, against the
// generic plugin.
#include "plugin_binaries.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>

namespace {

// Korvane's ports, in the order the generic plugin publishes them; the described one
// has the same but the last, "Input Mode", which it holds at "Hz/Q".
enum Port : unsigned long { Input, Cutoff, Resonance, FilterType, GainCompensation, Stages, Output, InputMode, PortCount };

struct Settings {
    float cutoff = 80.0f, resonance = 0.07f, type = 1.0f, compensation = 0.0f, stages = 2.0f, mode = 0.0f;
};

std::vector<float> feed(size_t frames) {
    std::vector<float> samples(frames);
    uint32_t seed = 777;
    for (float& sample : samples) {
        seed = seed * 1103515245u + 12345u;
        sample = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return samples;
}

const LADSPA_Descriptor* firstDescriptor(const OpenedBinary& plugin) {
    const auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(plugin.entry("ladspa_descriptor"));
    return entry != nullptr ? entry(0) : nullptr;
}

class LadspaKorvane : public ::testing::Test {
protected:
    OpenedBinary plugin{std::string(NQ_GENERIC_PLUGIN_DIR) + "/ladspa/korvane_ladspa.so", RTLD_NOW | RTLD_LOCAL};
    const LADSPA_Descriptor* descriptor = nullptr;
    std::vector<float> in = feed(3 * 4096 + 77);

    void SetUp() override {
        descriptor = firstDescriptor(plugin);
        ASSERT_NE(descriptor, nullptr);
        ASSERT_EQ(descriptor->PortCount, PortCount);
    }

    // An activated instance with its controls connected to `settings`, or null.
    LADSPA_Handle start(unsigned long rate, Settings& settings) const { return start(descriptor, rate, settings); }
    LADSPA_Handle start(const LADSPA_Descriptor* d, unsigned long rate, Settings& settings) const {
        LADSPA_Handle handle = d->instantiate(d, rate);
        if (handle == nullptr) return nullptr;
        const std::pair<Port, float*> controls[] = {
            {Cutoff, &settings.cutoff},        {Resonance, &settings.resonance}, {FilterType, &settings.type},
            {GainCompensation, &settings.compensation}, {Stages, &settings.stages}, {InputMode, &settings.mode}};
        for (const auto& [port, value] : controls) {
            if (port < d->PortCount) d->connect_port(handle, port, value);
        }
        d->activate(handle);
        return handle;
    }
    void end(LADSPA_Handle handle) const { end(descriptor, handle); }
    void end(const LADSPA_Descriptor* d, LADSPA_Handle handle) const {
        d->deactivate(handle);
        d->cleanup(handle);
    }
    // Renders one run of `block` frames from `at` of `in` into `out`; after the ports are
    // connected, `stray` indices are connected to a buffer of other samples.
    void runBlock(LADSPA_Handle handle, size_t at, size_t block, std::vector<float>& out,
                  const std::vector<unsigned long>& stray = {}, const LADSPA_Descriptor* d = nullptr) const {
        if (d == nullptr) d = descriptor;
        std::vector<float> input(in.begin() + static_cast<ptrdiff_t>(at), in.begin() + static_cast<ptrdiff_t>(at + block));
        std::vector<float> other(block, 0.75f);
        d->connect_port(handle, Input, input.data());
        d->connect_port(handle, Output, out.data() + at);
        for (const unsigned long port : stray) d->connect_port(handle, port, other.data());
        d->run(handle, block);
    }
    std::vector<float> render(unsigned long rate, Settings settings, const std::vector<unsigned long>& stray = {},
                              const LADSPA_Descriptor* d = nullptr) const {
        if (d == nullptr) d = descriptor;
        std::vector<float> out(in.size());
        LADSPA_Handle handle = start(d, rate, settings);
        EXPECT_NE(handle, nullptr);
        if (handle == nullptr) return out;
        for (size_t at = 0; at < in.size(); at += 512) {
            runBlock(handle, at, std::min<size_t>(512, in.size() - at), out, stray, d);
        }
        end(d, handle);
        return out;
    }
};

bool identical(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The described plugin's cutoff is in hertz and its Q a Q: the module's pins get a
// tenth of each, as one float multiplication.
TEST_F(LadspaKorvane, DescribedPluginRendersAsTheGenericOneAtItsPinValues) {
    OpenedBinary described(kDist + "/ladspa/korvane_ladspa.so", RTLD_NOW | RTLD_LOCAL);
    const LADSPA_Descriptor* audio = firstDescriptor(described);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->UniqueID, 5132782u);
    EXPECT_EQ(audio->PortCount, InputMode);
    const Settings cases[] = {{800.0f, 0.7f, 1.0f, 1.0f, 2.0f, 0.0f}, {57.3f, 29.9f, 4.0f, 0.0f, 0.0f, 0.0f},
                              {19000.0f, 0.5f, 0.0f, 1.0f, 7.0f, 0.0f}};
    for (const Settings& c : cases) {
        Settings generic = c;
        generic.cutoff = c.cutoff * 0.1f;
        generic.resonance = c.resonance * 0.1f;
        EXPECT_TRUE(identical(render(48000, c, {}, audio), render(48000, generic))) << c.cutoff << " Hz, Q " << c.resonance;
    }
}

// Without a description an integer and a float pin are controls with their ranges,
// and the values set reach the module: the integer as the nearest one.
TEST(LadspaGeneric, IntegerAndFloatPinsAreBoundedControlsThatReachTheModule) {
    OpenedBinary plugin(std::string(NQ_GENERIC_PLUGIN_DIR) + "/ladspa/numeric_pins_ladspa.so", RTLD_NOW | RTLD_LOCAL);
    const LADSPA_Descriptor* d = firstDescriptor(plugin);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->PortCount, 4u);
    const LADSPA_PortRangeHint steps = d->PortRangeHints[1], drive = d->PortRangeHints[2];
    EXPECT_TRUE(LADSPA_IS_HINT_INTEGER(steps.HintDescriptor));
    EXPECT_EQ(steps.LowerBound, 1.0f);
    EXPECT_EQ(steps.UpperBound, 16.0f);
    EXPECT_FALSE(LADSPA_IS_HINT_INTEGER(drive.HintDescriptor));
    EXPECT_EQ(drive.LowerBound, 0.0f);
    EXPECT_EQ(drive.UpperBound, 10.0f);
    LADSPA_Handle handle = d->instantiate(d, 48000);
    ASSERT_NE(handle, nullptr);
    float stepsValue = 2.6f, driveValue = 0.25f;
    std::vector<float> input(64, 0.5f), output(64, 0.0f);
    d->connect_port(handle, 0, input.data());
    d->connect_port(handle, 1, &stepsValue);
    d->connect_port(handle, 2, &driveValue);
    d->connect_port(handle, 3, output.data());
    d->activate(handle);
    d->run(handle, output.size());
    EXPECT_EQ(output.back(), 0.5f * 0.25f * 3.0f);
    d->deactivate(handle);
    d->cleanup(handle);
}

TEST_F(LadspaKorvane, InstantiateRefusesRatesOutsideEightTo384Kilohertz) {
    std::vector<std::pair<unsigned long, bool>> cases = {{0, false},    {7999, false},  {384001, false}, {ULONG_MAX, false},
                                                         {8000, true},  {44100, true},  {384000, true}};
#if ULONG_MAX > 0xFFFFFFFFul
    cases.emplace_back((1ul << 32) + 44100, false); // 44 100 once cut to 32 bits
#endif
    for (const auto& [rate, accepted] : cases) {
        LADSPA_Handle handle = descriptor->instantiate(descriptor, rate);
        EXPECT_EQ(handle != nullptr, accepted) << rate;
        if (handle != nullptr) descriptor->cleanup(handle);
    }
}

TEST_F(LadspaKorvane, PortIndicesPastTheLastTouchNoPort) {
    const std::vector<float> expected = render(44100, Settings{});
    std::vector<unsigned long> stray = {PortCount, ULONG_MAX};
#if ULONG_MAX > 0xFFFFFFFFul
    stray.insert(stray.end(), {1ul << 32, (1ul << 32) + Output, (1ul << 32) + Cutoff}); // ports 0, 6, 1 cut to 32 bits
#endif
    EXPECT_TRUE(identical(render(44100, Settings{}, stray), expected));
}

TEST_F(LadspaKorvane, RunLongerThanAnyBufferIsRefusedAndWritesNothing) {
    Settings settings;
    LADSPA_Handle handle = start(44100, settings);
    ASSERT_NE(handle, nullptr);
    const float guard = -12345.678f;
    std::vector<float> input(in.begin(), in.begin() + 64), output(64, guard);
    descriptor->connect_port(handle, Input, input.data());
    descriptor->connect_port(handle, Output, output.data());
    descriptor->run(handle, ULONG_MAX);
    for (const float sample : output) ASSERT_EQ(std::bit_cast<uint32_t>(sample), std::bit_cast<uint32_t>(guard));
    descriptor->run(handle, output.size()); // and the instance runs on
    for (const float sample : output) ASSERT_TRUE(std::isfinite(sample) && sample != guard);
    end(handle);
}

TEST_F(LadspaKorvane, InstancesAtTwoRatesAtOnceRenderAsAlone) {
    // A pitch above the table's limit of 0.99 of Nyquist reads the rate's own table.
    Settings high;
    high.mode = 3.0f;
    high.cutoff = 1.1f;
    const std::vector<float> alone44 = render(44100, high), alone96 = render(96000, high);
    ASSERT_FALSE(identical(alone44, alone96));
    // Both made and activated before either runs, then run by turns.
    Settings settings44 = high, settings96 = high;
    LADSPA_Handle at44 = start(44100, settings44), at96 = start(96000, settings96);
    ASSERT_NE(at44, nullptr);
    ASSERT_NE(at96, nullptr);
    std::vector<float> out44(in.size()), out96(in.size());
    for (size_t at = 0; at < in.size(); at += 512) {
        const size_t block = std::min<size_t>(512, in.size() - at);
        runBlock(at44, at, block, out44);
        runBlock(at96, at, block, out96);
    }
    end(at44);
    end(at96);
    EXPECT_TRUE(identical(out44, alone44));
    EXPECT_TRUE(identical(out96, alone96));
}

} // namespace
