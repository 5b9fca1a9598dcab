// SPDX-License-Identifier: MIT
// Counts, during its lifetime, the hooked calls a module makes inside every entry
// call (open, process, events, ...) and adds them to `into`: the counting tests'
// and benchmarks' view of the layer. It watches the boundary itself, in front of any
// observer already set. Scopes do not nest.
#pragma once

#include "call_hooks.hpp"

class CountedScope final : private BoundaryObserver {
public:
    explicit CountedScope(CallCounts& into);
    ~CountedScope();
    CountedScope(const CountedScope&) = delete;
    CountedScope& operator=(const CountedScope&) = delete;

private:
    void enter(const BoundaryCallRecord& call) override;
    void leave(const BoundaryCallRecord& call) override;

    CallCounts& target;
    BoundaryObserver* previous;
};
