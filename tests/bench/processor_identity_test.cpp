// SPDX-License-Identifier: MIT
// The processor named in the record: its signature decoded as both vendors define
// the extended fields, and instruction sets that agree with what the filter runs.
#include "bench/processor_identity.hpp"
#include "modules/cascade_filter/simd_level.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

struct SignatureCase {
    const char* processor;
    uint32_t leaf1Eax;
    int family, model, stepping;
};

constexpr SignatureCase kSignatures[] = {
    {"Zen 5 EPYC: family 0xf plus extended 0xb", 0x00b00f21u, 26, 2, 1},
    {"Zen 3 EPYC: family 0xf plus extended 0xa", 0x00a00f11u, 25, 1, 1},
    {"K8: extended model over family 0xf", 0x00020f32u, 15, 0x23, 2},
    {"Skylake-SP: extended model over family 6", 0x00050654u, 6, 0x55, 4},
    {"family 5: the extended fields do not count", 0x0ff10543u, 5, 4, 3},
};

} // namespace

TEST(ProcessorIdentity, SignatureFoldsInTheExtendedFieldsWhereTheFamilyCallsForThem) {
    for (const SignatureCase& c : kSignatures) {
        const ProcessorSignature s = decodeSignature(c.leaf1Eax);
        EXPECT_EQ(s.family, c.family) << c.processor;
        EXPECT_EQ(s.model, c.model) << c.processor;
        EXPECT_EQ(s.stepping, c.stepping) << c.processor;
    }
}

// Every target computes on SSE2; AVX2 is named exactly where the filter's own
// dispatch runs it, the operating system's part of the check included; and no level
// the filter runs needs an instruction set the record would call missing.
TEST(ProcessorIdentity, InstructionSetsAgreeWithTheFilterLevels) {
    const ProcessorIdentity identity = identifyProcessor();
    EXPECT_EQ(identity.vendor.size(), 12u) << identity.vendor;
    EXPECT_TRUE(identity.sse2);
    EXPECT_EQ(identity.avx2, bestSimdLevel() != SimdLevel::Sse2) << describeProcessor(identity);
    const std::map<std::string, bool> named = {
        {"sse2", identity.sse2}, {"avx2", identity.avx2}, {"avx512", identity.avx512f}};
    for (int level = 0; level <= static_cast<int>(bestSimdLevel()); ++level) {
        const std::string name = simdLevelName(static_cast<SimdLevel>(level));
        ASSERT_TRUE(named.contains(name)) << name;
        EXPECT_TRUE(named.at(name)) << name << " runs, but " << describeProcessor(identity);
    }
}
