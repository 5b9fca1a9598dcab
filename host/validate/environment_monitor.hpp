// SPDX-License-Identifier: MIT
// Watches every boundary call of a check and reports, under rules of their own,
// what a module must never do in any of them: allocate, lock, wait or start a
// thread in a process or event call; change the floating-point control state or
// the locale; raise the denormal-operand flag in a process call; switch process
// functions without telling the host or tell it without a switch; send a request
// with another record or from an entry that has no business sending it.
#pragma once

#include "check.hpp"
#include "fp_state.hpp"

#include "host/library/boundary_observer.hpp"

#include <string>
#include <vector>

struct CallRing;

namespace rules {
inline constexpr const char* kAllocation = "rt.allocation";
inline constexpr const char* kLock = "rt.lock";
inline constexpr const char* kThread = "rt.thread";
inline constexpr const char* kFpControl = "env.fp-control";
inline constexpr const char* kLocale = "env.locale";
inline constexpr const char* kDenormal = "env.denormal";
inline constexpr const char* kProcessSwitch = "host.process-switch";
inline constexpr const char* kRequestRecord = "host.request-record";
inline constexpr const char* kRequestContext = "host.request-context";
// The rules of the audio thread (allocation, locks and waits, threads): a module that
// breaks one stalls the host, whatever its design.
bool isRealtime(const std::string& rule);
} // namespace rules

struct RuleInfo {
    const char* id;
    const char* description;
};
const std::vector<RuleInfo>& environmentRules();

// The real-time rules are reported once per check for each function that broke
// them, by reportRealtime once the check is over; the other rules at the call.
class EnvironmentMonitor final : public BoundaryObserver {
public:
    EnvironmentMonitor(CheckContext& context, CallRing* ring);
    ~EnvironmentMonitor();

    void enter(const BoundaryCallRecord& call) override;
    void leave(const BoundaryCallRecord& call) override;
    void reportRealtime();

private:
    // Calls of one real-time rule from one function of the module.
    struct Sighting {
        const char* rule;
        std::string site;      // the function, or the library and offset
        std::string firstCall; // the entry call it was first seen in, and where
        int calls = 0;         // entry calls it was seen in
    };
    void sight(const char* rule, const void* caller, const BoundaryCallRecord& call);
    struct KnownRecord {
        const void* record;
        const void* process; // the process entry the host last learned of
    };
    KnownRecord* known(const void* record);
    void checkRequest(const BoundaryCallRecord& request);
    std::string describe(const BoundaryCallRecord& call) const;

    CheckContext& context;
    CallRing* ring;
    int depth = 0;  // module entries in progress
    BoundaryCallRecord outer{};
    FpControlState before{};
    std::string localeBefore;
    std::vector<KnownRecord> records;
    std::vector<Sighting> sightings;
    std::vector<std::pair<const void*, std::string>> sites; // return addresses described so far
};
