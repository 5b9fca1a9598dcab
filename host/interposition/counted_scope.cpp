// SPDX-License-Identifier: MIT
#include "counted_scope.hpp"

CountedScope::CountedScope(CallCounts& into) : target(into), previous(boundaryObserver()) {
    takeCallCounts();
    watchEntries(WatchedEntries::Every);
    setBoundaryObserver(this);
}

CountedScope::~CountedScope() {
    setBoundaryObserver(previous);
    watchEntries(WatchedEntries::None);
    target += takeCallCounts();
}

// The observer behind runs first on the way in and last on the way out, so that
// its work is outside the count.
void CountedScope::enter(const BoundaryCallRecord& call) {
    if (previous != nullptr) previous->enter(call);
    enterBoundaryCall(call);
}

void CountedScope::leave(const BoundaryCallRecord& call) {
    leaveBoundaryCall(call);
    if (previous != nullptr) previous->leave(call);
}
