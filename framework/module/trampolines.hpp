// SPDX-License-Identifier: MIT
// The one place where the host's plain entries become member calls of a module.
#pragma once

#include "abi/module_event.h"
#include "abi/process_function.h"

#include <cstdint>

class NQModule_base;

namespace nq_detail {
template <class T> struct MemberClass;
template <class C, class R, class... A> struct MemberClass<R (C::*)(A...)> { using type = C; };
template <auto Member> using ClassOf = typename MemberClass<decltype(Member)>::type;

template <auto Member> ClassOf<Member>* moduleOf(void* object) noexcept {
    return static_cast<ClassOf<Member>*>(static_cast<NQModule_base*>(object));
}

template <auto Member> void NQ_CALL processEntry(void* object, int32_t bufferOffset, int32_t sampleFrames) noexcept {
    (moduleOf<Member>(object)->*Member)(bufferOffset, sampleFrames);
}

template <auto Member> void NQ_CALL delayedCallEntry(void* object) noexcept {
    (moduleOf<Member>(object)->*Member)();
}
} // namespace nq_detail

// The descriptor of a member process function `void M::f(int32_t bufferOffset, int32_t sampleFrames)`.
template <auto Member> constexpr ProcessFunctionDescriptor processFunctionOf() noexcept {
    return ProcessFunctionDescriptor{&nq_detail::processEntry<Member>, 0, 0, 0};
}

// The entry of a member operation without arguments, for addDelayedCall.
template <auto Member> constexpr DelayedCallEntry delayedCallOf() noexcept {
    return &nq_detail::delayedCallEntry<Member>;
}
