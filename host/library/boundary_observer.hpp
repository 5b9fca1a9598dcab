// SPDX-License-Identifier: MIT
// A hook around every call that crosses the boundary, in both directions, so that
// tools can trace calls and watch what a module does inside each entry call.
#pragma once

#include <cstdint>

enum class BoundaryCall : int32_t {
    GetModuleProperties, // host -> module: a = index
    MakeModule,          // host -> module: a = index, b = kind
    Dispatch,            // host -> module: a = opcode, b = index, c = value, number = floatValue
    Process,             // host -> module: a = bufferOffset, b = sampleFrames
    Event,               // host -> module: a = eventType, b = intParam1, c = pin (PinStatus)
    HostRequest,         // module -> host: a = opcode, b = index, c = value
};

struct BoundaryCallRecord {
    BoundaryCall call;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    const void* record = nullptr; // the instance's ModuleRecord (the caller's record for a request)
    float number = 0.0f;          // the float argument, where the call has one
};

class BoundaryObserver {
public:
    virtual void enter(const BoundaryCallRecord& call) = 0;
    virtual void leave(const BoundaryCallRecord& call) = 0;

protected:
    ~BoundaryObserver() = default;
};

// One observer for the process (null: none); set it before any call it should see.
void setBoundaryObserver(BoundaryObserver* observer);
BoundaryObserver* boundaryObserver();

// Brackets one call with the observer's enter and leave.
class ObservedCall {
public:
    explicit ObservedCall(const BoundaryCallRecord& call) : observed(call), observer(boundaryObserver()) {
        if (observer != nullptr) observer->enter(observed);
    }
    ~ObservedCall() {
        if (observer != nullptr) observer->leave(observed);
    }
    ObservedCall(const ObservedCall&) = delete;
    ObservedCall& operator=(const ObservedCall&) = delete;

private:
    BoundaryCallRecord observed;
    BoundaryObserver* observer;
};
