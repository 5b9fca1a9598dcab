// SPDX-License-Identifier: MIT
/* Calling convention and layout checks shared by every boundary header. */
#ifndef NQ_ABI_CALL_H
#define NQ_ABI_CALL_H

#include <stddef.h>
#include <stdint.h>

/* Every entry point in both directions is a plain C function; on 32-bit x86 the
   host expects cdecl whatever the compiler's default is. */
#if defined(__i386__) || defined(_M_IX86)
#define NQ_CALL __attribute__((cdecl))
#else
#define NQ_CALL
#endif

#if defined(__cplusplus)
#define NQ_STATIC_ASSERT static_assert
#define NQ_ALIGNOF alignof
#else
#define NQ_STATIC_ASSERT _Static_assert
#define NQ_ALIGNOF _Alignof
#endif

/* Pins one layout fact per line: value on a 32-bit platform, value on a 64-bit one. */
#define NQ_LAYOUT(expr, bytes32, bytes64) \
    NQ_STATIC_ASSERT((expr) == (sizeof(void*) == 4 ? (bytes32) : (bytes64)), #expr)

#endif
