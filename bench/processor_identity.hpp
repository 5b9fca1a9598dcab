// SPDX-License-Identifier: MIT
// The processor as cpuid names it, and which of the filter's instruction sets both
// it and the operating system run, for the record of where a figure was measured.
#pragma once

#include <cstdint>
#include <string>

struct ProcessorSignature {
    int family = 0;
    int model = 0;
    int stepping = 0;
};

// Family, model and stepping from the signature in EAX of cpuid leaf 1, the extended
// fields folded in as both vendors define them.
ProcessorSignature decodeSignature(uint32_t leaf1Eax);

struct ProcessorIdentity {
    std::string brand;  // leaves 0x80000002..4, trimmed; empty where the processor has none
    std::string vendor; // leaf 0: "AuthenticAMD", "GenuineIntel", ...
    ProcessorSignature signature;
    bool sse2 = false;
    bool avx2 = false;    // the processor has it and the OS saves the YMM state
    bool avx512f = false; // the processor has it and the OS saves the ZMM and mask state
};

ProcessorIdentity identifyProcessor();

// One line: brand, vendor, family/model/stepping and the instruction sets run.
std::string describeProcessor(const ProcessorIdentity& identity);
