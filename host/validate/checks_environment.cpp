// SPDX-License-Identifier: MIT
// env.*: the floating-point state the host sets must be the one it gets back.
#include "checks.hpp"
#include "fp_state.hpp"
#include "rig.hpp"

#include <cstdio>

namespace {

// Puts the host's own state back however the check ends.
class FpStateGuard {
public:
    FpStateGuard() : saved(readFpControl()) {}
    ~FpStateGuard() { writeFpControl(saved); }
    FpStateGuard(const FpStateGuard&) = delete;
    FpStateGuard& operator=(const FpStateGuard&) = delete;
    const FpControlState saved;
};

} // namespace

void checkHostControlState(CheckContext& context) {
    const FpStateGuard guard;
    Rig rig(context);
    rig.start(44100.0f, 64, Setting{});
    // Rounding toward minus infinity in both units and 53-bit x87 precision: valid
    // states a host may run with, and unlike the one the instance opened under.
    FpControlState host = guard.saved;
    host.x87Control = static_cast<uint16_t>((host.x87Control & ~0x0F00) | 0x0600);
    host.mxcsr = (host.mxcsr & ~0x6000u) | 0x2000u;
    writeFpControl(host);
    char where[96];
    std::snprintf(where, sizeof where, "host state x87 0x%04x, MXCSR 0x%04x set after open", host.x87Control,
                  host.mxcsr & kMxcsrControlBits);
    context.setWhere(where);
    for (int round = 0; round < 4; ++round) {
        for (const Setting& setting : withControlEnds(rig.pins(), Setting{})) {
            rig.apply(setting);
            rig.fillInputs(0, 64);
            rig.process(0, 64);
        }
    }
    rig.instance().close();
}
