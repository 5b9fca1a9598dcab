// SPDX-License-Identifier: MIT
/* One pin description, filled by a module for the host or for its own pin creation.
   A module writes only the fields it uses; the rest keep what the caller put there. */
#ifndef NQ_ABI_PIN_PROPERTIES_H
#define NQ_ABI_PIN_PROPERTIES_H

#include "call.h"

typedef struct PinProperties {
    void* variable;           /* module member holding the value (or buffer address); 0 = none */
    int32_t direction;        /* a kPinDirection value; read by the host, never by the framework */
    int32_t dataType;         /* a PinDataType code */
    const char* name;         /* zero-terminated pin name */
    const char* defaultValue; /* default written as text; 0 = none */
    const char* extraText;    /* list items or range, comma-separated; 0 = none */
    int32_t flags;            /* kPinFlag bits; the others travel to the host unread */
    int32_t unused28;         /* never written by a module */
} PinProperties;

NQ_LAYOUT(offsetof(PinProperties, variable), 0, 0);
NQ_LAYOUT(offsetof(PinProperties, direction), 4, 8);
NQ_LAYOUT(offsetof(PinProperties, dataType), 8, 12);
NQ_LAYOUT(offsetof(PinProperties, name), 12, 16);
NQ_LAYOUT(offsetof(PinProperties, defaultValue), 16, 24);
NQ_LAYOUT(offsetof(PinProperties, extraText), 20, 32);
NQ_LAYOUT(offsetof(PinProperties, flags), 24, 40);
NQ_LAYOUT(offsetof(PinProperties, unused28), 28, 44);
NQ_LAYOUT(sizeof(PinProperties), 32, 48);
NQ_LAYOUT(NQ_ALIGNOF(PinProperties), 4, 8);

#endif
