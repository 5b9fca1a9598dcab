// SPDX-License-Identifier: MIT
/* Module description, filled by getModuleProperties; the host owns the record. */
#ifndef NQ_ABI_MODULE_PROPERTIES_H
#define NQ_ABI_MODULE_PROPERTIES_H

#include "call.h"

typedef struct ModuleProperties {
    const char* name;  /* zero-terminated module name, static data of the library */
    const char* id;    /* zero-terminated identifier */
    const char* about; /* zero-terminated free text, may be "" */
    int32_t unused12;  /* never written by a module */
    int32_t unused16;  /* never written by a module */
    int32_t flags;     /* written first, whatever the index; meaning is the host's */
} ModuleProperties;

NQ_LAYOUT(offsetof(ModuleProperties, name), 0, 0);
NQ_LAYOUT(offsetof(ModuleProperties, id), 4, 8);
NQ_LAYOUT(offsetof(ModuleProperties, about), 8, 16);
NQ_LAYOUT(offsetof(ModuleProperties, unused12), 12, 24);
NQ_LAYOUT(offsetof(ModuleProperties, unused16), 16, 28);
NQ_LAYOUT(offsetof(ModuleProperties, flags), 20, 32);
NQ_LAYOUT(sizeof(ModuleProperties), 24, 40);
NQ_LAYOUT(NQ_ALIGNOF(ModuleProperties), 4, 8);

#endif
