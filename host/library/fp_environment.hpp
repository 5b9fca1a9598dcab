// SPDX-License-Identifier: MIT
// The floating-point environment a module is defined to run in, loaded around every
// call into it by a host that also runs code of its own on the same thread (a plugin
// adapter): a host's flush-to-zero never reaches the module, and whatever the module
// does to the control words never reaches the host.
#pragma once

#include <cstdint>

// Round to nearest, every exception masked, no flush-to-zero, no denormals-are-zero.
constexpr uint32_t kModuleMxcsr = 0x1F80;
// x87: every exception masked, 64-bit precision, round to nearest.
constexpr uint16_t kModuleX87Control = 0x037F;

class ModuleFpScope {
public:
    // Inactive, the scope leaves the thread's state alone.
    explicit ModuleFpScope(bool active) : engaged(active) {
        if (!engaged) return;
        uint32_t moduleMxcsr = kModuleMxcsr;
        asm volatile("stmxcsr %0" : "=m"(hostMxcsr));
        asm volatile("ldmxcsr %0" : : "m"(moduleMxcsr));
#if defined(__i386__)
        uint16_t moduleX87 = kModuleX87Control;
        asm volatile("fnstcw %0" : "=m"(hostX87));
        asm volatile("fldcw %0" : : "m"(moduleX87));
#endif
    }
    ~ModuleFpScope() {
        if (!engaged) return;
#if defined(__i386__)
        asm volatile("fldcw %0" : : "m"(hostX87));
#endif
        asm volatile("ldmxcsr %0" : : "m"(hostMxcsr));
    }
    ModuleFpScope(const ModuleFpScope&) = delete;
    ModuleFpScope& operator=(const ModuleFpScope&) = delete;

private:
    bool engaged;
    uint32_t hostMxcsr = 0;
#if defined(__i386__)
    uint16_t hostX87 = 0;
#endif
};
