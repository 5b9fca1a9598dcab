// SPDX-License-Identifier: MIT
// The last boundary calls of a child, in both directions, kept in a small file that
// both processes map: it survives a crash or a kill of the child, and the parent
// reads it live to tell a hung entry call from a slow check.
#pragma once

#include "host/library/boundary_observer.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RingEntry {
    int32_t call; // a BoundaryCall
    int32_t a;
    int32_t b;
    int32_t c;
    float number;
};

constexpr uint32_t kRingCapacity = 32;
constexpr uint32_t kRingMagic = 0x4E515652; // "NQVR"

struct CallRing {
    uint32_t magic;
    uint32_t written;    // entries ever written; the newest is at (written - 1) % capacity
    int32_t moduleDepth; // > 0 while the child is inside a module entry
    uint32_t callSerial; // counts entries into the module, so a stuck call shows
    RingEntry entries[kRingCapacity];
    // A child that works through many pieces of work (fuzz sequences) keeps its
    // progress here; the parent reads it once the child has ended, however it ended.
    uint64_t task;       // the piece under way (a sequence's seed)
    uint64_t tasksDone;
    uint64_t stepsDone;
    uint64_t checksDone;
    uint32_t stopAsked; // set by the parent: end after the piece under way
    // Set by a parent that takes the pieces as they come: the child starts no piece
    // at or beyond this index, so that it never runs far ahead of the parent.
    uint32_t tasksAllowed;

    void push(const BoundaryCallRecord& call);
    std::vector<RingEntry> last(uint32_t count) const; // oldest first
};

// A parent and a child of another target (a 32-bit child of a 64-bit parent) map the
// same ring: every field sits where both layouts put it.
static_assert(offsetof(CallRing, task) == 656 && offsetof(CallRing, stopAsked) == 688 &&
              offsetof(CallRing, tasksAllowed) == 692 && sizeof(CallRing) == 696);

// A file mapped read-write into this process; the mapping follows the file, so the
// other process sees every store.
class SharedRingFile {
public:
    // create: a new file of the ring's size, zeroed; otherwise the existing one.
    SharedRingFile(const std::string& path, bool create);
    ~SharedRingFile();
    SharedRingFile(const SharedRingFile&) = delete;
    SharedRingFile& operator=(const SharedRingFile&) = delete;

    CallRing* ring() const { return mapped; }

private:
    CallRing* mapped = nullptr;
    void* fileHandle = nullptr;
    void* mappingHandle = nullptr;
};

// Records every boundary call into a ring and marks the time spent inside a module
// entry, for a parent that watches the ring or a crash handler that reads it.
class CallRecorder final : public BoundaryObserver {
public:
    explicit CallRecorder(CallRing& callRing) : ring(callRing) {}
    void enter(const BoundaryCallRecord& call) override;
    void leave(const BoundaryCallRecord& call) override;

private:
    CallRing& ring;
    int32_t depth = 0;
};

std::string describeCall(const RingEntry& entry);
// The same words into a fixed buffer, always terminated, allocating nothing and
// calling nothing that a signal handler may not.
void describeCallInto(const RingEntry& entry, char* text, size_t size);
const char* requestName(int32_t opcode); // null for an unknown request
