// SPDX-License-Identifier: MIT
/* Process functions: the descriptor a module keeps, and the record that
   GetProcessFunctionInfo hands out. */
#ifndef NQ_ABI_PROCESS_FUNCTION_H
#define NQ_ABI_PROCESS_FUNCTION_H

#include "call.h"

/* Called by the host with ModuleRecord.object: sampleFrames samples starting at
   element bufferOffset of every sample buffer of the module. */
typedef void(NQ_CALL* ProcessEntry)(void* object, int32_t bufferOffset, int32_t sampleFrames);

/* The member-pointer form of a process function: its entry and three adjustment
   words (object offset, virtual-base offset, virtual-base table index), all 0 here. */
typedef struct ProcessFunctionDescriptor {
    ProcessEntry entry;
    int32_t objectOffset;
    int32_t virtualBaseOffset;
    int32_t virtualTableIndex;
} ProcessFunctionDescriptor;

NQ_LAYOUT(offsetof(ProcessFunctionDescriptor, entry), 0, 0);
NQ_LAYOUT(offsetof(ProcessFunctionDescriptor, objectOffset), 4, 8);
NQ_LAYOUT(offsetof(ProcessFunctionDescriptor, virtualBaseOffset), 8, 12);
NQ_LAYOUT(offsetof(ProcessFunctionDescriptor, virtualTableIndex), 12, 16);
NQ_LAYOUT(sizeof(ProcessFunctionDescriptor), 16, 24);

/* One record per library, rewritten by every GetProcessFunctionInfo of any instance. */
typedef struct ProcessFunctionInfo {
    int32_t one;            /* always 1 */
    int32_t descriptorSize; /* sizeof(ProcessFunctionDescriptor) */
    const ProcessFunctionDescriptor* descriptor; /* the asking instance's current one */
    int32_t zero;           /* always 0 */
} ProcessFunctionInfo;

NQ_LAYOUT(offsetof(ProcessFunctionInfo, one), 0, 0);
NQ_LAYOUT(offsetof(ProcessFunctionInfo, descriptorSize), 4, 4);
NQ_LAYOUT(offsetof(ProcessFunctionInfo, descriptor), 8, 8);
NQ_LAYOUT(offsetof(ProcessFunctionInfo, zero), 12, 16);
NQ_LAYOUT(sizeof(ProcessFunctionInfo), 16, 24);

#endif
