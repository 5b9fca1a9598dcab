// SPDX-License-Identifier: MIT
// The editor-side base: an object the host drives through a GuiRecord, talking
// back through a HostCallback with GuiHostRequest codes. No module here creates one.
#pragma once

#include "abi/codes.hpp"
#include "abi/gui_record.h"
#include "abi/module_record.h"

#include <cstdint>
#include <string>

class NQGUI_base;

struct IndexValuePair {
    int32_t index;
    int32_t value;
};

// A handle on one host pin's value or text, carried through its owner's callback.
struct GuiPin {
    int32_t index;
    NQGUI_base* owner;

    int32_t getInt() const;
    float getFloat() const;
    intptr_t setInt(int32_t value) const;
    intptr_t setFloat(float value) const;
    intptr_t setText(const char* text) const;
    std::string getText() const;          // empty when the host gives no text
    std::u16string getWideText() const;   // empty when the host's size is 0 or cannot be allocated
};

class NQGUI_base {
public:
    NQGUI_base(HostCallback callback, void* hostData) noexcept;

    // Virtual operations in slot order; the opcode serving each is in the comment.
    virtual ~NQGUI_base();
    virtual intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float floatValue);
    virtual void onFlag(bool on);                                           // 0
    virtual void close();                                                   // 1
    virtual void onIndexPointer(int32_t index, void* ptr);                  // 2
    virtual void onPairA(void* ptr, int32_t word, IndexValuePair pair);     // 3
    virtual void onPairB(void* ptr, int32_t word, IndexValuePair pair);     // 4
    virtual void onPairC(void* ptr, int32_t word, IndexValuePair pair);     // 5
    virtual void onPointerA(void* ptr);                                     // 8
    virtual void onPointerB(void* ptr);                                     // 9
    virtual bool query();                                                   // 10
    virtual void onIndexA(int32_t index);                                   // 11
    virtual void onIndexB(int32_t index);                                   // 12
    virtual void onHostMessage(int32_t value, int32_t index, void* ptr);    // 6
    virtual void onPinUpdate(GuiPin* pin);                                  // 7

    // 0 without a host callback, as the module base answers.
    intptr_t callHost(GuiHostRequest opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float floatValue = 0.0f);

    // One handle shared by every caller in the library, overwritten by each call.
    GuiPin& getPinHandle(int32_t index);

    intptr_t requestIndexed(int32_t index, int32_t value, void* ptr);
    intptr_t requestPointerA(void* ptr);
    intptr_t requestPointerB(void* ptr);
    bool requestPointerQuery(void* ptr);

    GuiRecord* getRecord() { return &record; }

protected:
    HostCallback hostCallback;
    GuiRecord record;
};
