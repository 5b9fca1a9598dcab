// SPDX-License-Identifier: MIT
// Bit identity across the three targets. The tables come from each platform's own
// sin, exp, log and pow, which may differ in the last bit; everything after them is
// the same IEEE arithmetic. So: (1) each target's tables equal the linux-x64 ones
// except the entries named below; (2) with those entries set to their linux-x64
// values, the kernel renders fixed scenarios to the linux-x64 hashes; (3) the built
// library renders every scenario exactly as the kernel does with the target's own
// tables. Together: the library agrees with linux-x64 wherever the tables agree.
#include "korvane_host.hpp"

#include "modules/cascade_filter/cascade_process.hpp"
#include "modules/cascade_filter/lookup_tables.hpp"

#include <algorithm>
#include <cstring>

namespace {

using namespace korvane;

#if defined(_WIN32)
constexpr const char* kTarget = "win32";
#elif defined(__i386__)
constexpr const char* kTarget = "linux-x86";
#else
constexpr const char* kTarget = "linux-x64";
#endif

// Sine entries whose last bit differs from linux-x64 (glibc): the 32-bit glibc, and
// the msvcrt of Wine that the win32 tests run on. No other table differs.
struct TableException {
    const char* target;
    int index;
    uint64_t bitsHere, bitsOnLinuxX64;
};
constexpr TableException kSineExceptions[] = {
    {"linux-x86", 259, 0x3fd0642c1d85096full, 0x3fd0642c1d85096eull},
    {"linux-x86", 1622, 0x3feff5436d5700d7ull, 0x3feff5436d5700d6ull},
    {"win32", 144, 0x3fc25e4d2b846d23ull, 0x3fc25e4d2b846d24ull},
    {"win32", 259, 0x3fd0642c1d85096full, 0x3fd0642c1d85096eull},
    {"win32", 2569, 0x3fe15688323036b3ull, 0x3fe15688323036b2ull},
    {"win32", 2924, 0x3fcba1f1ecc68613ull, 0x3fcba1f1ecc68612ull},
    {"win32", 3142, 0xbf3ab223762b3521ull, 0xbf3ab223762b3520ull},
    {"win32", 3379, 0xbfce1a7e1599dbbbull, 0xbfce1a7e1599dbbaull},
};

uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

uint64_t bitsOfDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Builds the tables at 44.1 kHz and, with `asOnLinuxX64`, puts the named entries back
// to their linux-x64 values after checking that they hold this target's.
void buildTables(CascadeState& state, bool asOnLinuxX64) {
    buildLookupTables(state, 44100.0f);
    if (!asOnLinuxX64) return;
    for (const TableException& e : kSineExceptions) {
        if (std::strcmp(e.target, kTarget) != 0) continue;
        ASSERT_EQ(bitsOfDouble(sineTable[e.index]), e.bitsHere) << "sine entry " << e.index;
        std::memcpy(&sineTable[e.index], &e.bitsOnLinuxX64, sizeof(double));
    }
}

TEST(RenderIdentity, TablesMatchLinuxX64ExceptTheNamedSineEntries) {
    CascadeState state;
    buildTables(state, true);
    EXPECT_EQ(fnv1a(pitchHzTable, sizeof pitchHzTable), 0xebc7b44c3ed792dbull);
    EXPECT_EQ(fnv1a(sineTable, sizeof sineTable), 0x28d3ac24d2f66e9dull);
    EXPECT_EQ(fnv1a(resonanceQTable, sizeof resonanceQTable), 0x10dc658e3431d3b6ull);
    EXPECT_EQ(fnv1a(gainCompTable, sizeof gainCompTable), 0x11a73d657a03e8adull);
    buildLookupTables(state, 44100.0f);
}

constexpr int32_t kSceneLength = 4096;

struct Scenario {
    const char* name;
    int16_t inputMode, filterType, stageChoice, gainCompensation;
    float cutoffFrom, cutoffStep, resonanceFrom, resonanceStep; // ramps restarting every 512 samples
    std::vector<int32_t> callPattern;                           // repeated until the scene is covered
    uint64_t linuxX64Hash;                                      // outputs and final state
};

const Scenario kScenarios[] = {
    {"hz-q lowpass, steady", 0, 0, 1, 0, 100.0f, 0.0f, 0.1f, 0.0f, {4096}, 0x4dbde7d229dcf3b5ull},
    {"hz-q highpass, 8 stages, sweeps", 0, 1, 7, 0, 20.0f, 2.0f, 0.05f, 0.001f, {1, 2, 3, 4, 5, 6, 7}, 0x03c020c7a045b639ull},
    {"pitch-res bandpass 1, compensated", 1, 2, 3, 1, 0.1f, 0.002f, 0.0f, 0.002f, {3}, 0x76bb975612248f1full},
    {"hz-res bandpass 2, one stage", 2, 3, 0, 1, 50.0f, 1.5f, 0.2f, 0.0015f, {256}, 0x10ee82d88be5c00eull},
    {"pitch-q notch, 3 stages", 3, 4, 2, 0, 0.3f, 0.001f, 0.3f, 0.0f, {5}, 0x83fda4b9c27f11ebull},
    {"hz-q lowpass, 8 stages, Q 20, compensated", 0, 0, 7, 1, 200.0f, 0.0f, 2.0f, 0.0f, {4096}, 0x85871d83d49b5282ull},
    {"pitch-q lowpass beyond the table, 6 stages", 3, 0, 5, 1, -0.5f, 0.004f, 0.5f, -0.0009f, {7, 1}, 0x47423f64956bdeacull},
};

void fillControls(const Scenario& s, float* cutoff, float* resonance, float* input) {
    const std::vector<float> signal = noise(kSceneLength, 12345);
    for (int32_t i = 0; i < kSceneLength; ++i) {
        const float step = static_cast<float>(i % 512);
        cutoff[i] = s.cutoffFrom + s.cutoffStep * step;
        resonance[i] = s.resonanceFrom + s.resonanceStep * step;
        input[i] = signal[i];
    }
}

template <class Call> void forEachCall(const Scenario& s, Call call) {
    int32_t offset = 0;
    for (size_t k = 0; offset < kSceneLength; ++k) {
        const int32_t size = std::min(s.callPattern[k % s.callPattern.size()], kSceneLength - offset);
        call(offset, size);
        offset += size;
    }
}

struct KernelRender {
    std::vector<float> output;
    uint64_t stateHash; // memories and coefficients at the end: last-bit differences of the
                        // double recursion rarely reach a float output, but always these
};

KernelRender renderWithKernel(const Scenario& s, bool asOnLinuxX64) {
    std::vector<float> cutoff(kSceneLength), resonance(kSceneLength), input(kSceneLength), output(kSceneLength);
    fillControls(s, cutoff.data(), resonance.data(), input.data());
    CascadeState state;
    buildTables(state, asOnLinuxX64);
    state.inputMode = s.inputMode;
    state.filterType = static_cast<::FilterType>(s.filterType);
    state.gainCompensation = s.gainCompensation;
    state.stageCount = static_cast<int16_t>(s.stageChoice + 1);
    const CascadeBuffers buffers{input.data(), cutoff.data(), resonance.data(), output.data()};
    forEachCall(s, [&](int32_t offset, int32_t size) { filterRange(state, buffers.from(offset), size); });
    uint64_t stateHash = fnv1a(state.x1, sizeof state.x1);
    stateHash = fnv1a(state.x2, sizeof state.x2, stateHash);
    stateHash = fnv1a(state.y1, sizeof state.y1, stateHash);
    stateHash = fnv1a(state.y2, sizeof state.y2, stateHash);
    const double coefficients[] = {state.b0, state.b1, state.b2, state.a1, state.a2, state.outputGain};
    stateHash = fnv1a(coefficients, sizeof coefficients, stateHash);
    buildLookupTables(state, 44100.0f);
    return {output, stateHash};
}

std::vector<float> renderWithLibrary(const Scenario& s) {
    auto instance = openInstance();
    if (!instance) return {};
    fillControls(s, instance->buffer(Cutoff), instance->buffer(Resonance), instance->buffer(Input));
    instance->setList(InputMode, s.inputMode);
    instance->setList(korvane::FilterType, s.filterType);
    instance->setList(GainCompensation, s.gainCompensation);
    instance->setList(FilterStages, s.stageChoice);
    instance->sendPinStatus(FilterStages, PinState::Running);
    startFiltering(*instance);
    forEachCall(s, [&](int32_t offset, int32_t size) { instance->process(offset, size); });
    return std::vector<float>(instance->buffer(Output), instance->buffer(Output) + kSceneLength);
}

TEST(RenderIdentity, KernelWithLinuxX64TablesRendersTheLinuxX64Hashes) {
    for (const Scenario& s : kScenarios) {
        const KernelRender render = renderWithKernel(s, true);
        const uint64_t hash = fnv1a(render.output.data(), render.output.size() * sizeof(float), render.stateHash);
        EXPECT_EQ(hash, s.linuxX64Hash) << s.name << ": 0x" << std::hex << hash;
    }
}

TEST(RenderIdentity, LibraryRendersExactlyAsTheKernel) {
    for (const Scenario& s : kScenarios) {
        const std::vector<float> kernel = renderWithKernel(s, false).output;
        const std::vector<float> library = renderWithLibrary(s);
        ASSERT_EQ(library.size(), kernel.size()) << s.name;
        EXPECT_EQ(std::memcmp(library.data(), kernel.data(), kernel.size() * sizeof(float)), 0) << s.name;
        size_t nonZero = 0;
        for (float y : library) nonZero += y != 0.0f;
        EXPECT_GT(nonZero, kernel.size() / 2) << s.name;
    }
}

} // namespace
