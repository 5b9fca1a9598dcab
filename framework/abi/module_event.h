// SPDX-License-Identifier: MIT
/* An event delivered to the event entry, or built by a module for AddEvent. */
#ifndef NQ_ABI_MODULE_EVENT_H
#define NQ_ABI_MODULE_EVENT_H

#include "call.h"

typedef struct ModuleEvent {
    int32_t timeStamp; /* sample clock at which the event applies */
    int32_t eventType; /* a ModuleEventType code; unknown types are ignored */
    int32_t intParam1; /* PinStatus: new PinState; DataMessage: 32-bit data word */
    int32_t intParam2; /* DataMessage: low 16 bits are an unsigned data word */
    void* ptrParam;    /* PinStatus: pin index; DelayedCall: entry of a member operation */
    int32_t reserved;  /* 0 when a module builds an event; never read by a module */
} ModuleEvent;

NQ_LAYOUT(offsetof(ModuleEvent, timeStamp), 0, 0);
NQ_LAYOUT(offsetof(ModuleEvent, eventType), 4, 4);
NQ_LAYOUT(offsetof(ModuleEvent, intParam1), 8, 8);
NQ_LAYOUT(offsetof(ModuleEvent, intParam2), 12, 12);
NQ_LAYOUT(offsetof(ModuleEvent, ptrParam), 16, 16);
NQ_LAYOUT(offsetof(ModuleEvent, reserved), 20, 24);
NQ_LAYOUT(sizeof(ModuleEvent), 24, 32);
NQ_LAYOUT(NQ_ALIGNOF(ModuleEvent), 4, 8);

/* Entry of a member operation queued with DelayedCall; called with the module object. */
typedef void(NQ_CALL* DelayedCallEntry)(void* object);

#endif
