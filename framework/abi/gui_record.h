// SPDX-License-Identifier: MIT
/* The editor side's record as the host sees it. No deliverable creates one. */
#ifndef NQ_ABI_GUI_RECORD_H
#define NQ_ABI_GUI_RECORD_H

#include "call.h"

struct GuiRecord;

typedef intptr_t(NQ_CALL* GuiDispatcherEntry)(struct GuiRecord* record, int32_t opcode, int32_t index,
                                               int32_t value, void* ptr, float floatValue);

#define NQ_GUI_RECORD_MAGIC 0x4E51504D

/* Unlike ModuleRecord, the dispatcher comes before the host data and the object. */
typedef struct GuiRecord {
    int32_t magic;                 /* NQ_GUI_RECORD_MAGIC */
    int32_t version;               /* 1 */
    GuiDispatcherEntry dispatcher;
    void* hostData;                /* stored unread */
    void* object;                  /* the editor object */
    int32_t reserved[5];           /* 0 */
} GuiRecord;

NQ_LAYOUT(offsetof(GuiRecord, magic), 0, 0);
NQ_LAYOUT(offsetof(GuiRecord, version), 4, 4);
NQ_LAYOUT(offsetof(GuiRecord, dispatcher), 8, 8);
NQ_LAYOUT(offsetof(GuiRecord, hostData), 12, 16);
NQ_LAYOUT(offsetof(GuiRecord, object), 16, 24);
NQ_LAYOUT(offsetof(GuiRecord, reserved), 20, 32);
NQ_LAYOUT(sizeof(GuiRecord), 40, 56);
NQ_LAYOUT(NQ_ALIGNOF(GuiRecord), 4, 8);

#endif
