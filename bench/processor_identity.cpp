// SPDX-License-Identifier: MIT
#include "processor_identity.hpp"

#include <cpuid.h>

#include <cstring>
#include <utility>

namespace {

// The constants end in the register they are tested against: Edx and Ecx for leaf 1, Ebx for leaf
// 7. The Xcr0 masks cover several bits at once, so they must match in full, not in part.
constexpr uint32_t kSse2Edx = 1u << 26;      // leaf 1
constexpr uint32_t kOsxsaveEcx = 1u << 27;   // leaf 1: the OS enabled XGETBV
constexpr uint32_t kAvxEcx = 1u << 28;       // leaf 1
constexpr uint32_t kAvx2Ebx = 1u << 5;       // leaf 7
constexpr uint32_t kAvx512fEbx = 1u << 16;   // leaf 7
constexpr uint64_t kXcr0Ymm = 0x6;           // XMM and upper YMM state
constexpr uint64_t kXcr0Zmm = 0xe6;          // the above, opmask, upper ZMM and ZMM16-31

// XGETBV raises an invalid-opcode fault unless the OS has enabled it, so call this after seeing
// kOsxsaveEcx set. The zero in ECX selects XCR0, and the result comes back split over EDX:EAX.
uint64_t readXcr0() {
    uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string brandString() {
    uint32_t words[12] = {};
    // Asking for the highest extended leaf first keeps a processor without the brand leaves from
    // yielding meaningless text.
    if (static_cast<uint32_t>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000004u) return {};
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t* leaf = &words[4 * i];
        __get_cpuid(0x80000002u + i, &leaf[0], &leaf[1], &leaf[2], &leaf[3]);
    }
    // The three leaves can fill all 48 bytes without a terminator; the extra zero byte supplies
    // it.
    char text[sizeof words + 1] = {};
    std::memcpy(text, words, sizeof words);
    return trimmed(text);
}

} // namespace

// For 0x000906EA the fields are stepping 10, base model 14, base family 6 and extended model 9,
// giving family 6, model 9 * 16 + 14 = 158. The extended family is added for base family 15 alone:
// 0x00A20F10 gives family 15 + 10 = 25, model 33.
ProcessorSignature decodeSignature(uint32_t leaf1Eax) {
    const int baseFamily = static_cast<int>((leaf1Eax >> 8) & 0xf);
    const int baseModel = static_cast<int>((leaf1Eax >> 4) & 0xf);
    ProcessorSignature signature;
    signature.stepping = static_cast<int>(leaf1Eax & 0xf);
    signature.family = baseFamily == 0xf ? baseFamily + static_cast<int>((leaf1Eax >> 20) & 0xff) : baseFamily;
    const int extendedModel = static_cast<int>((leaf1Eax >> 16) & 0xf);
    signature.model = baseFamily == 0x6 || baseFamily == 0xf ? (extendedModel << 4) + baseModel : baseModel;
    return signature;
}

ProcessorIdentity identifyProcessor() {
    ProcessorIdentity identity;
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return identity;
    const uint32_t maxLeaf = eax;
    char vendor[13] = {};
    // Leaf 0 spreads the vendor text over EBX, EDX, ECX in that order, not alphabetically.
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    identity.vendor = vendor;
    identity.brand = brandString();
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    identity.signature = decodeSignature(eax);
    identity.sse2 = (edx & kSse2Edx) != 0;
    const bool avx = (ecx & kAvxEcx) != 0;
    // Without OSXSAVE the mask stays 0, which turns both AVX answers below to false.
    const uint64_t xcr0 = (ecx & kOsxsaveEcx) != 0 ? readXcr0() : 0;
    uint32_t leaf7Ebx = 0;
    // This call overwrites ECX and EDX, so the leaf 1 flags have to be read out before it. Below a
    // maximum leaf of 7, leaf7Ebx stays 0 and neither set is reported.
    if (maxLeaf >= 7) __get_cpuid_count(7, 0, &eax, &leaf7Ebx, &ecx, &edx);
    identity.avx2 = avx && (leaf7Ebx & kAvx2Ebx) != 0 && (xcr0 & kXcr0Ymm) == kXcr0Ymm;
    identity.avx512f = (leaf7Ebx & kAvx512fEbx) != 0 && (xcr0 & kXcr0Zmm) == kXcr0Zmm;
    return identity;
}

std::string describeProcessor(const ProcessorIdentity& identity) {
    const ProcessorSignature& s = identity.signature;
    const std::pair<const char*, bool> instructionSets[] = {
        {"SSE2", identity.sse2}, {"AVX2", identity.avx2}, {"AVX-512F", identity.avx512f}};
    std::string sets;
    for (const auto& [name, runs] : instructionSets) {
        if (runs) sets += sets.empty() ? name : std::string(", ") + name;
    }
    return (identity.brand.empty() ? std::string("(no brand string)") : identity.brand) + " (" + identity.vendor +
           ", family " + std::to_string(s.family) + " model " + std::to_string(s.model) + " stepping " +
           std::to_string(s.stepping) + "); processor and OS run " +
           (sets.empty() ? "none of SSE2, AVX2, AVX-512F" : sets);
}
