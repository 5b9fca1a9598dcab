// SPDX-License-Identifier: MIT
/* The record every instance exposes to the host, and the host's callback. */
#ifndef NQ_ABI_MODULE_RECORD_H
#define NQ_ABI_MODULE_RECORD_H

#include "call.h"
#include "module_event.h"
#include "process_function.h"

struct ModuleRecord;

/* The host's entry. record: the caller's own record (a ModuleRecord, or a GuiRecord
   from the editor side); opcode: a HostRequest (GuiHostRequest for the editor).
   Unused slots carry 0 and floatValue 0.0. Some answers are addresses. */
typedef intptr_t(NQ_CALL* HostCallback)(void* record, int32_t opcode, int32_t index, int32_t value,
                                         void* ptr, float floatValue);

/* Dispatcher entry: runs a DispatchOpcode on the instance named by record->object. */
typedef intptr_t(NQ_CALL* DispatcherEntry)(struct ModuleRecord* record, int32_t opcode, int32_t index,
                                            int32_t value, void* ptr, float floatValue);

/* Event entry: delivers one event to the module object. */
typedef void(NQ_CALL* EventEntry)(void* object, ModuleEvent* event);

#define NQ_MODULE_RECORD_MAGIC 0x4E51507B

/* Owned by the instance; valid from makeModule until Close has been handled. */
typedef struct ModuleRecord {
    int32_t magic;              /* NQ_MODULE_RECORD_MAGIC */
    int32_t version;            /* 1 */
    void* hostData;             /* makeModule's fourth argument, stored unread */
    void* object;               /* first argument of the process and event entries */
    int32_t unused16;           /* 0 */
    DispatcherEntry dispatcher;
    ProcessEntry process;       /* current process entry; re-read after ProcessFunctionChanged */
    EventEntry event;
    int32_t unused32[4];        /* 0 */
} ModuleRecord;

NQ_LAYOUT(offsetof(ModuleRecord, magic), 0, 0);
NQ_LAYOUT(offsetof(ModuleRecord, version), 4, 4);
NQ_LAYOUT(offsetof(ModuleRecord, hostData), 8, 8);
NQ_LAYOUT(offsetof(ModuleRecord, object), 12, 16);
NQ_LAYOUT(offsetof(ModuleRecord, unused16), 16, 24);
NQ_LAYOUT(offsetof(ModuleRecord, dispatcher), 20, 32);
NQ_LAYOUT(offsetof(ModuleRecord, process), 24, 40);
NQ_LAYOUT(offsetof(ModuleRecord, event), 28, 48);
NQ_LAYOUT(offsetof(ModuleRecord, unused32), 32, 56);
NQ_LAYOUT(sizeof(ModuleRecord), 48, 72);
NQ_LAYOUT(NQ_ALIGNOF(ModuleRecord), 4, 8);

/* The two exports of every module library. */
typedef int32_t(NQ_CALL* GetModulePropertiesFunction)(int32_t index, struct ModuleProperties* props);
typedef ModuleRecord*(NQ_CALL* MakeModuleFunction)(int32_t index, int32_t kind, HostCallback callback,
                                                   void* hostData);

#endif
