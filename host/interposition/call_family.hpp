// SPDX-License-Identifier: MIT
// The families of calls the hooks count, and the one counter their forwards report
// to. Free of library headers: the Linux forwards include it beside their own
// declarations of the C library's functions.
#pragma once

enum class CallFamily : int {
    Allocation, // allocating or releasing memory
    Lock,       // taking a lock, waiting or sleeping
    Thread,     // starting a thread
    Math,       // a transcendental maths function
    Count
};

// Counts one call of `family` if it is the module's (see call_hooks.hpp), and keeps
// `caller`, the return address into the code that called the hooked function, when
// it is the family's first since the counts were last taken (null when unknown).
// Touches only atomic words, so that it may run inside the allocator and the lock
// functions.
void countCall(CallFamily family, const void* caller);
