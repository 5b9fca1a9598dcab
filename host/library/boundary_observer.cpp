// SPDX-License-Identifier: MIT
#include "boundary_observer.hpp"

namespace {
// Holds the one observer pointer that each ObservedCall reads on construction.
BoundaryObserver* currentObserver = nullptr;
}

void setBoundaryObserver(BoundaryObserver* observer) { currentObserver = observer; }
BoundaryObserver* boundaryObserver() { return currentObserver; }
