// SPDX-License-Identifier: MIT
// The LV2 adapter driven through its one export, as a plugin host drives it, under
// the abuse hosts are allowed: runs of any length, ports re-pointed on every run, an
// input aliased with an output, optional ports left unconnected, thousands of
// lifecycles, two instances at two rates on two threads, a host's flush-to-zero.
#include "host/interposition/call_hooks.hpp"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kKorvane = "urn:nqhost:module:rz-korvane2";
const std::string kStepgrid = "urn:nqhost:module:wq-stepgrid";

// Korvane's ports, in the order the bundle publishes them.
enum Port : uint32_t { Input, Cutoff, Resonance, FilterType, GainCompensation, Stages, Output, InputMode, PortCount };
// The quantizer's.
enum GridPort : uint32_t { GridInput, GridStep, GridOutput, GridEnabled };

class Bundle {
public:
    explicit Bundle(const std::string& name, const std::string& root = NQ_DIST_DIR) {
        const std::string path = root + "/lv2/" + name + ".lv2/" + name + "_lv2.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
        for (uint32_t i = 0; entry != nullptr && entry(i) != nullptr; ++i) descriptors.push_back(entry(i));
        directory = root + "/lv2/" + name + ".lv2/";
    }
    ~Bundle() {
        if (handle != nullptr) dlclose(handle);
    }
    const LV2_Descriptor* find(const std::string& uri) const {
        for (const LV2_Descriptor* d : descriptors) {
            if (uri == d->URI) return d;
        }
        return nullptr;
    }
    std::vector<const LV2_Descriptor*> descriptors;
    std::string directory;

private:
    void* handle = nullptr;
};

// The feed every case renders: noise, silence, a held value, noise.
std::vector<float> feed(size_t frames) {
    std::vector<float> samples(frames);
    uint32_t seed = 12345;
    for (size_t n = 0; n < frames; ++n) {
        seed = seed * 1103515245u + 12345u;
        // The top 24 bits of the seed divided by 2^24 give a value from 0 up to but not including
        // 1, which a float holds exactly; the subtraction centres it on zero.
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        // Integer division yields the quarter, 0 to 3. With the fixture's 35768 frames, silence
        // begins at sample 8942 and the held 0.25 at 17884.
        const size_t part = n * 4 / frames;
        samples[n] = part == 1 ? 0.0f : part == 2 ? 0.25f : noise;
    }
    return samples;
}

struct Settings {
    float cutoff = 80.0f, resonance = 0.07f, type = 1.0f, compensation = 0.0f, stages = 2.0f, mode = 0.0f;
};

// One instance of a published form, its controls held by the test.
class Plugin {
public:
    // Follows the LV2 order: instantiate, connect, activate. If instantiation fails the handle
    // stays null and nothing else is called; `made` tells the test, which must then not connect or
    // run.
    Plugin(const LV2_Descriptor* d, double rate, const Settings& s) : descriptor(d), settings(s) {
        handle = descriptor->instantiate(descriptor, rate, "", nullptr);
        if (handle == nullptr) return;
        connectControls();
        descriptor->activate(handle);
    }
    ~Plugin() {
        if (handle == nullptr) return;
        descriptor->deactivate(handle);
        descriptor->cleanup(handle);
    }
    bool made() const { return handle != nullptr; }
    void connect(uint32_t port, float* data) { descriptor->connect_port(handle, port, data); }
    void run(uint32_t frames) { descriptor->run(handle, frames); }
    // The CV form's ranged inputs are streams: buffers of the runs' longest length.
    void connectControls() {
        if (std::string(descriptor->URI).find(":control") == std::string::npos) {
            // The streams are filled once from the settings, so a later change to
            // `settings.cutoff` or `settings.resonance` does not reach the CV form. Their length
            // also limits a run to 8192 frames.
            cutoffStream.assign(8192, settings.cutoff);
            resonanceStream.assign(8192, settings.resonance);
            connect(Cutoff, cutoffStream.data());
            connect(Resonance, resonanceStream.data());
        } else {
            // The port is given the address of the member, so assigning to `settings` is enough to
            // change the control for the next run. For the same reason a Plugin must stay where it
            // was constructed.
            connect(Cutoff, &settings.cutoff);
            connect(Resonance, &settings.resonance);
        }
        connect(FilterType, &settings.type);
        connect(GainCompensation, &settings.compensation);
        connect(Stages, &settings.stages);
        connect(InputMode, &settings.mode);
    }

    // Renders `in` in runs of the given lengths (cycled), each run's ports pointing
    // into a fresh place of a larger arena, or in place when `aliased`.
    std::vector<float> render(const std::vector<float>& in, const std::vector<uint32_t>& runs, bool aliased) {
        std::vector<float> out(in.size());
        // Sized for the worst case: place 47, two buffers of 8192 and the gap of 8 end at 16439,
        // which leaves 41 guard samples of the 16480 behind the output.
        std::vector<float> arena(2 * 8192 + 96, kGuard);
        size_t done = 0;
        for (size_t r = 0; done < in.size(); ++r) {
            // The last run is clipped to what remains. `runs` must not be empty, must contain a
            // length above zero for the loop to end, and must not exceed 8192, or the arena
            // overflows.
            const uint32_t frames = static_cast<uint32_t>(std::min<size_t>(runs[r % runs.size()], in.size() - done));
            // Starts at 16, 23, 30, 37, 44, 19 and so on, staying within 16 to 47. The buffers
            // thus move on each run and change alignment, and at least 16 guard samples lie before
            // them.
            const size_t place = 16 + (r * 7) % 32;
            float* input = arena.data() + place;
            float* output = aliased ? input : input + frames + 8;
            std::copy_n(in.data() + done, frames, input);
            connect(Input, input);
            connect(Output, output);
            run(frames);
            std::copy_n(output, frames, out.data() + done);
            // Nothing written just outside the two buffers (the sanitizer build sees further).
            const auto untouched = [&](const float* from, const float* to) {
                for (const float* p = from; p < to; ++p) {
                    EXPECT_EQ(std::bit_cast<uint32_t>(*p), std::bit_cast<uint32_t>(kGuard)) << "at " << p - arena.data();
                }
            };
            untouched(arena.data(), input);
            // Aliased buffers are one and the same, so there is no gap between them to check.
            if (!aliased) untouched(input + frames, output);
            untouched(output + frames, arena.data() + arena.size());
            // Restores the guard value over both buffers and the gap. The next run sits elsewhere
            // in the arena, and leftover samples would look like stray writes.
            std::fill(input, output + frames, kGuard);
            done += frames;
        }
        return out;
    }

    static constexpr float kGuard = -12345.678f;
    const LV2_Descriptor* descriptor;
    Settings settings;
    std::vector<float> cutoffStream, resonanceStream;
    LV2_Handle handle = nullptr;
};

// Compares bytes, so 0.0 and -0.0 differ while a NaN equals a NaN of the same bits. A match
// therefore does not show that the samples are finite.
bool identical(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The count includes the "." and ".." entries and the descriptor opened for the listing itself, so
// it has meaning only when compared with another count.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// Counts lines of the memory map, not libraries: one mapped library usually takes several lines.
// Zero is the value to test for.
int mappedModuleCopies() {
    FILE* maps = fopen("/proc/self/maps", "r");
    int count = 0;
    char line[4096];
    while (maps != nullptr && fgets(line, sizeof line, maps) != nullptr) {
        if (std::strstr(line, "module-copy") != nullptr) ++count;
    }
    if (maps != nullptr) fclose(maps);
    return count;
}

class Lv2Adapter : public ::testing::Test {
protected:
    Bundle korvane{"korvane", NQ_GENERIC_PLUGIN_DIR};
    Bundle stepgrid{"stepgrid"};
    // Members are initialised in declaration order, so `korvane` must stay above the two pointers
    // looked up in it.
    const LV2_Descriptor* twin = korvane.find(kKorvane + ":control");
    const LV2_Descriptor* cv = korvane.find(kKorvane);
    // The 3000 extra frames keep the length from being a multiple of the larger run lengths, so
    // those renders end in a shorter run.
    std::vector<float> in = feed(4 * 8192 + 3000);

    void SetUp() override {
        ASSERT_NE(twin, nullptr);
        ASSERT_NE(cv, nullptr);
    }
};

TEST_F(Lv2Adapter, PublishesEachModuleInTheFormsItsPinsCall) {
    // Korvane has ranged inputs and so comes in two forms, with streams and with controls.
    // Stepgrid has none and comes in one.
    EXPECT_EQ(korvane.descriptors.size(), 2u);
    ASSERT_EQ(stepgrid.descriptors.size(), 1u);
    EXPECT_EQ(std::string(stepgrid.descriptors[0]->URI), kStepgrid);
}

// The forms of korvane's plugin description render as the generic forms with each
// pin at its port's value times the port's factor, and "Input Mode" held: the audio
// form's controls in hertz and Q, the CV form's streams in volts.
TEST_F(Lv2Adapter, DescribedFormsRenderAsTheGenericFormsAtTheirPinValues) {
    Bundle described{"korvane"};
    const LV2_Descriptor* audio = described.find(kKorvane + ":hz-q");
    const LV2_Descriptor* volts = described.find(kKorvane + ":cv");
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(volts, nullptr);
    EXPECT_EQ(described.descriptors.size(), 2u);
    // The described forms have the generic forms' ports but the last, "Input Mode".
    const auto render = [&](const LV2_Descriptor* d, std::vector<float> controls, std::vector<float>* streams,
                            float* mode) {
        LV2_Handle handle = d->instantiate(d, 48000.0, "", nullptr);
        EXPECT_NE(handle, nullptr);
        std::vector<float> out(in.size());
        if (handle == nullptr) return out;
        std::vector<float> input = in;
        for (uint32_t port = Cutoff; port <= Stages; ++port) {
            d->connect_port(handle, port, streams != nullptr && port <= Resonance ? streams[port - Cutoff].data()
                                                                                  : &controls[port - Cutoff]);
        }
        if (mode != nullptr) d->connect_port(handle, InputMode, mode);
        d->connect_port(handle, Input, input.data());
        d->connect_port(handle, Output, out.data());
        d->activate(handle);
        d->run(handle, static_cast<uint32_t>(in.size()));
        d->deactivate(handle);
        d->cleanup(handle);
        return out;
    };
    const struct {
        const char* name;
        float cutoff, q, type, compensation, stages;
    } audioCases[] = {{"HP 800 Hz, Q 0.7, 3 stages", 800.0f, 0.7f, 1.0f, 1.0f, 2.0f},
                      {"notch 57.3 Hz, Q 29.9", 57.3f, 29.9f, 4.0f, 0.0f, 0.0f},
                      {"LP 19 kHz, Q 0.5, 8 stages", 19000.0f, 0.5f, 0.0f, 1.0f, 7.0f}};
    float hzQ = 0.0f, pitchRes = 1.0f;
    for (const auto& c : audioCases) {
        const std::vector<float> expected = render(twin, {c.cutoff * 0.1f, c.q * 0.1f, c.type, c.compensation, c.stages}, nullptr, &hzQ);
        EXPECT_TRUE(identical(render(audio, {c.cutoff, c.q, c.type, c.compensation, c.stages}, nullptr, nullptr), expected))
            << c.name;
    }
    std::vector<float> streams[2] = {std::vector<float>(in.size()), std::vector<float>(in.size())};
    for (size_t n = 0; n < in.size(); ++n) {
        streams[0][n] = 0.2f + 0.6f * static_cast<float>(n) / static_cast<float>(in.size());
        streams[1][n] = n % 4096 < 2048 ? 0.1f : 0.8f;
    }
    const std::vector<float> expected = render(cv, {0.0f, 0.0f, 2.0f, 0.0f, 3.0f}, streams, &pitchRes);
    EXPECT_TRUE(identical(render(volts, {0.0f, 0.0f, 2.0f, 0.0f, 3.0f}, streams, nullptr), expected));
}

TEST_F(Lv2Adapter, RunsOfAnyLengthRepointedOrAliasedRenderTheSame) {
    Plugin reference(twin, 44100.0, Settings{});
    ASSERT_TRUE(reference.made());
    const std::vector<float> expected = reference.render(in, {1024}, false);
    const struct {
        const char* name;
        std::vector<uint32_t> runs;
        bool aliased;
    } cases[] = {
        {"one sample at a time", {1}, false},
        {"odd lengths", {7, 3, 1000, 1, 13}, false},
        {"just over the block", {1025}, false},
        {"longest runs", {8192}, false},
        {"mixed and aliased", {1, 8192, 64, 4095, 2}, true},
        {"blocks aliased", {1024}, true},
    };
    for (const auto& c : cases) {
        // A new instance for each case starts from the same state as the reference, so any
        // difference comes from the run lengths or the aliasing.
        Plugin plugin(twin, 44100.0, Settings{});
        EXPECT_TRUE(identical(plugin.render(in, c.runs, c.aliased), expected)) << c.name;
    }
}

// A control changes between runs however the host changes it: a new value written
// through its port, the port pointed at another value, or the port disconnected, which
// gives the default. Runs of one call each (7, 64, 1000 and 1024 samples, the block
// being 1024) and runs longer than the block, cut into calls, render the same.
TEST_F(Lv2Adapter, ControlsChangedBetweenRunsActFromThatRunWhateverTheRunLengths) {
    const std::vector<float> first(in.begin(), in.begin() + 8192), second(in.begin() + 8192, in.end());
    enum class Change { Written, Repointed, Disconnected };
    const auto render = [&](const std::vector<uint32_t>& runs, Port port, float later, Change how) {
        Plugin plugin(twin, 44100.0, Settings{});
        std::vector<float> out = plugin.render(first, runs, false);
        float elsewhere = later;
        if (how == Change::Written) (port == Cutoff ? plugin.settings.cutoff : plugin.settings.resonance) = later;
        else plugin.connect(port, how == Change::Repointed ? &elsewhere : nullptr);
        const std::vector<float> rest = plugin.render(second, runs, false);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const Settings held;
    const std::vector<float> unchanged = render({1024}, Cutoff, held.cutoff, Change::Written);
    const float defaultResonance = 2.0f;
    const struct {
        const char* name;
        Port port;
        float later;
        Change how;
    } changes[] = {{"cutoff", Cutoff, 40.0f, Change::Written},
                   {"resonance", Resonance, 0.3f, Change::Written},
                   {"cutoff re-pointed", Cutoff, 40.0f, Change::Repointed},
                   {"resonance disconnected", Resonance, defaultResonance, Change::Disconnected}};
    const std::vector<uint32_t> runPatterns[] = {{1024}, {7, 1000, 64}, {1025, 3000}};
    for (const auto& change : changes) {
        const std::vector<float> changed = render({1024}, change.port, change.later, Change::Written);
        ASSERT_EQ(changed.size(), unchanged.size());
        EXPECT_TRUE(std::equal(unchanged.begin(), unchanged.begin() + 8192, changed.begin())) << change.name;
        EXPECT_FALSE(std::equal(unchanged.begin() + 8192, unchanged.end(), changed.begin() + 8192)) << change.name;
        for (const std::vector<uint32_t>& runs : runPatterns) {
            EXPECT_TRUE(identical(render(runs, change.port, change.later, change.how), changed))
                << change.name << ", runs from " << runs.front();
        }
    }
}

TEST_F(Lv2Adapter, UnconnectedOptionalCvPortsHoldTheirDefaults) {
    Plugin plugin(cv, 44100.0, Settings{});
    // Replaces the streams the constructor connected, so the 80 and 0.07 of the settings are no
    // longer read.
    plugin.connect(Cutoff, nullptr);
    plugin.connect(Resonance, nullptr);
    const std::vector<float> out = plugin.render(in, {512}, false);
    Settings defaults;
    // The same defaults, 1000 and 2, that the plugin ports test expects for these two pins.
    defaults.cutoff = 1000.0f;
    defaults.resonance = 2.0f;
    Plugin controls(twin, 44100.0, defaults);
    EXPECT_TRUE(identical(out, controls.render(in, {512}, false)));
    // The byte comparison above would accept the same NaNs on both sides, so finiteness is checked
    // separately.
    for (const float sample : out) ASSERT_TRUE(std::isfinite(sample));
}

// A CV port holding one value renders as the control twin with that value, and an
// unconnected one as the twin with the default: so a port connected or disconnected
// between runs renders as the twin whose control changes there.
TEST_F(Lv2Adapter, CvPortsConnectedOrDisconnectedAfterTheFirstRunActFromTheNextRun) {
    const std::vector<float> first(in.begin(), in.begin() + 8192), second(in.begin() + 8192, in.end());
    const float defaultCutoff = 1000.0f, streamCutoff = Settings{}.cutoff;
    const struct {
        const char* name;
        bool connectedFirst;
    } cases[] = {{"connected after the first run", false}, {"disconnected after the first run", true}};
    for (const auto& c : cases) {
        Plugin plugin(cv, 44100.0, Settings{});
        float* const stream = plugin.cutoffStream.data();
        plugin.connect(Cutoff, c.connectedFirst ? stream : nullptr);
        std::vector<float> out = plugin.render(first, {512}, false);
        plugin.connect(Cutoff, c.connectedFirst ? nullptr : stream);
        const std::vector<float> later = plugin.render(second, {700}, false);
        out.insert(out.end(), later.begin(), later.end());

        Settings before;
        before.cutoff = c.connectedFirst ? streamCutoff : defaultCutoff;
        Plugin reference(twin, 44100.0, before);
        std::vector<float> expected = reference.render(first, {512}, false);
        reference.settings.cutoff = c.connectedFirst ? defaultCutoff : streamCutoff;
        const std::vector<float> expectedLater = reference.render(second, {700}, false);
        expected.insert(expected.end(), expectedLater.begin(), expectedLater.end());
        EXPECT_TRUE(identical(out, expected)) << c.name;
    }
}

TEST_F(Lv2Adapter, ModuleFloatingPointStateIsItsOwnAndTheHostsComesBack) {
    std::vector<float> tiny = in; // subnormal inputs: a host's denormals-are-zero would read them as 0
    // The feed stays within 0.5 in magnitude, so the scaled samples are at most 5e-39, below the
    // smallest normal float of about 1.18e-38.
    for (size_t n = 0; n < tiny.size(); n += 3) tiny[n] *= 1e-38f;
    Plugin plain(twin, 44100.0, Settings{});
    const std::vector<float> expected = plain.render(tiny, {256}, false);
    Plugin plugin(twin, 44100.0, Settings{});
    // The remaining bits, 0x1F80, mask all floating-point exceptions, and the rounding bits are
    // left at round to nearest.
    uint32_t hostMxcsr = 0x9FC0; // flush-to-zero and denormals-are-zero, as many hosts run
    uint32_t saved = 0;
    // The test's own control word is kept and put back before the expectations run, so they do not
    // execute under the host's settings.
    asm volatile("stmxcsr %0" : "=m"(saved));
    asm volatile("ldmxcsr %0" : : "m"(hostMxcsr));
    const std::vector<float> out = plugin.render(tiny, {256}, false);
    uint32_t after = 0;
    asm volatile("stmxcsr %0" : "=m"(after));
    asm volatile("ldmxcsr %0" : : "m"(saved));
    // The mask drops the low six bits, the sticky exception flags, which ordinary arithmetic may
    // set. Rounding, masks, flush-to-zero and denormals-are-zero must come back unchanged.
    EXPECT_EQ(after & 0xFFC0u, hostMxcsr);
    EXPECT_TRUE(identical(out, expected));
}

TEST_F(Lv2Adapter, InstancesAtTwoRatesOnTwoThreadsRenderAsAlone) {
    // A pitch above the table's limit of 0.99 of Nyquist reads the rate's own table.
    Settings high;
    high.mode = 3.0f;
    high.cutoff = 1.1f;
    const auto alone = [&](double rate) {
        Plugin plugin(twin, rate, high);
        return plugin.render(in, {333}, false);
    };
    const std::vector<float> expected44 = alone(44100.0), expected96 = alone(96000.0);
    // If the two rates rendered alike, the later comparisons could not reveal one instance using
    // the other's table.
    ASSERT_FALSE(identical(expected44, expected96));
    for (int round = 0; round < 3; ++round) {
        // Both open before either runs: a library's tables shared between them would
        // hold the second one's rate.
        Plugin at44(twin, 44100.0, high), at96(twin, 96000.0, high);
        std::vector<float> out44, out96;
        // Both threads only read `in`, and each writes its own vector, which is compared after the
        // joins.
        std::thread first([&] { out44 = at44.render(in, {333}, false); });
        std::thread second([&] { out96 = at96.render(in, {333}, false); });
        first.join();
        second.join();
        EXPECT_TRUE(identical(out44, expected44));
        EXPECT_TRUE(identical(out96, expected96));
    }
}

TEST_F(Lv2Adapter, InstantiateRefusesRatesOutsideEightTo384Kilohertz) {
    const struct {
        double rate;
        bool accepted;
    } cases[] = {
        {INFINITY, false}, {-INFINITY, false}, {NAN, false}, {0.0, false}, {-44100.0, false}, {1e-300, false},
        {7999.0, false},   {384001.0, false},  {1e300, false}, {8000.0, true}, {44100.5, true}, {384000.0, true},
    };
    for (const auto& c : cases) {
        LV2_Handle handle = twin->instantiate(twin, c.rate, "", nullptr);
        EXPECT_EQ(handle != nullptr, c.accepted) << c.rate;
        if (handle != nullptr) twin->cleanup(handle);
    }
}

TEST_F(Lv2Adapter, QuantizerOutputFollowsItsControls) {
    const LV2_Descriptor* grid = stepgrid.find(kStepgrid);
    ASSERT_NE(grid, nullptr);
    LV2_Handle handle = grid->instantiate(grid, 48000.0, "", nullptr);
    ASSERT_NE(handle, nullptr);
    float input = 0.0f, step = 1.0f, enabled = 1.0f, output = -1.0f;
    grid->connect_port(handle, GridInput, &input);
    grid->connect_port(handle, GridStep, &step);
    grid->connect_port(handle, GridEnabled, &enabled);
    grid->connect_port(handle, GridOutput, &output);
    grid->activate(handle);
    // 2.6 on a grid of 0.5 is 5.2 steps, rounded to 5, giving 2.5. Ties go to the even step: 3.5
    // steps become 4, 2.5 become 2 and -2.5 become -2. With `enabled` at 0 the input passes
    // through. The row with zero frames still expects a new output, 4 after the 8 before it.
    const struct {
        float input, step, enabled, output;
        uint32_t frames;
    } cases[] = {
        {2.6f, 0.5f, 1.0f, 2.5f, 64}, {7.0f, 2.0f, 1.0f, 8.0f, 1}, {5.0f, 2.0f, 1.0f, 4.0f, 0},
        {5.0f, 2.0f, 0.0f, 5.0f, 4096}, {-2.5f, 1.0f, 1.0f, -2.0f, 8192}, {-2.5f, 1.0f, 1.0f, -2.0f, 3},
    };
    for (const auto& c : cases) {
        input = c.input, step = c.step, enabled = c.enabled;
        grid->run(handle, c.frames);
        EXPECT_EQ(output, c.output) << c.input << " on a grid of " << c.step;
    }
    grid->deactivate(handle);
    grid->cleanup(handle);
}

TEST_F(Lv2Adapter, RunAllocatesNothingAndLocksNothing) {
    Plugin plugin(twin, 44100.0, Settings{});
    std::vector<float> input(in.begin(), in.begin() + 8192), output(8192);
    plugin.connect(Input, input.data());
    plugin.connect(Output, output.data());
    plugin.run(64); // the first run reports every input
    // The adapter carries a host core of its own, whose boundary this executable does
    // not observe: the whole run, the adapter's work and the module's, is the counted
    // call here.
    std::string error;
    ASSERT_TRUE(installCallHooks(korvane.directory + "korvane.so", error)) << error;
    // Discards what was counted up to here, so the later take covers the watched runs alone.
    takeCallCounts();
    watchEntries(WatchedEntries::Every);
    for (const uint32_t frames : {1u, 4096u, 8192u, 17u, 1024u}) {
        plugin.settings.type = plugin.settings.type == 1.0f ? 2.0f : 1.0f; // a control change every run
        const BoundaryCallRecord run{BoundaryCall::Process, 0, static_cast<int32_t>(frames)};
        enterBoundaryCall(run);
        plugin.run(frames);
        leaveBoundaryCall(run);
    }
    // Watching ends before the results are examined, since the expectations may allocate
    // themselves.
    watchEntries(WatchedEntries::None);
    const CallCounts counts = takeCallCounts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(counts.threads, 0);
}

#if !defined(__SANITIZE_ADDRESS__)
// In a child that may make no system call but write and exit: any other ends it.
TEST_F(Lv2Adapter, RunMakesNoSystemCall) {
    Plugin plugin(twin, 44100.0, Settings{});
    std::vector<float> input(in.begin(), in.begin() + 8192), output(8192);
    plugin.connect(Input, input.data());
    plugin.connect(Output, output.data());
    plugin.run(64);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Strict seccomp kills the process on a forbidden call. The raw SYS_exit is needed because
        // the C library's `_exit` uses exit_group, which this mode forbids. Status 3 tells the
        // parent that the mode could not be entered.
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 3);
        for (int round = 0; round < 200; ++round) {
            plugin.settings.cutoff = round % 2 == 0 ? 80.0f : 90.0f;
            // The lengths run from 1 to at most 8192, the size of the buffers: round 0 gives 1,
            // round 1 gives 978 and round 9 gives 602. The cutoff changes on each round as well.
            plugin.run(static_cast<uint32_t>(1 + (round * 977) % 8192));
        }
        syscall(SYS_exit, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exited "
                                                                                         + std::to_string(WEXITSTATUS(status)));
}
#endif

// 10 000 lifecycles; 1 000 under the sanitizers, whose library is some forty times the
// size and copied into memory for every instance.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLifecycles = 1000;
#else
constexpr int kLifecycles = 10000;
#endif

TEST_F(Lv2Adapter, LifecyclesLeaveNothingBehind) {
    // Taken after the fixture has opened both bundles, so whatever those hold open is in both
    // counts.
    const int descriptorsBefore = openDescriptors();
    std::vector<float> input(in.begin(), in.begin() + 256), output(256);
    for (int cycle = 0; cycle < kLifecycles; ++cycle) {
        const LV2_Descriptor* form = cycle % 2 == 0 ? twin : cv;
        // The form alternates with a period of 2 and the rate with one of 3, so six cycles cover
        // all pairs. The Plugin is destroyed at the end of each cycle, before the final counts.
        Plugin plugin(form, cycle % 3 == 0 ? 48000.0 : 44100.0, Settings{});
        ASSERT_TRUE(plugin.made()) << cycle;
        plugin.connect(Input, input.data());
        plugin.connect(Output, output.data());
        // A remainder of 1 modulo 4 occurs on odd cycles, which use the CV form, so every other CV
        // instance runs with these ports unconnected.
        if (form == cv && cycle % 4 == 1) {
            plugin.connect(Cutoff, nullptr);
            plugin.connect(Resonance, nullptr);
        }
        plugin.run(static_cast<uint32_t>(1 + cycle % 256));
        if (cycle % 5 == 0) { // deactivate and activate again within one instance
            plugin.descriptor->deactivate(plugin.handle);
            plugin.descriptor->activate(plugin.handle);
            plugin.run(32);
        }
    }
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(mappedModuleCopies(), 0);
}

} // namespace

