# SPDX-License-Identifier: MIT
# 32-bit x86 Linux with the native g++ in -m32 mode; SSE2 arithmetic as on every target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The host may call with a 4-byte aligned stack: realign where SSE spills need it.
set(NQ_X86_FLAGS "-m32 -msse2 -mfpmath=sse -mincoming-stack-boundary=2")
set(CMAKE_C_FLAGS_INIT "${NQ_X86_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${NQ_X86_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(NQ_GTEST_FROM_SOURCE ON)
