// SPDX-License-Identifier: MIT
#include "editor/gui_base.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Connects a host that speaks plain C calls to an editor object with virtual methods. The
// constructor fills a record whose object field points back at the instance, and the entry
// function follows that pointer to dispatch, which picks a hook by opcode. In the other direction,
// pin handles and the request helpers go through callHost, which passes the same record to the
// host's callback. The hooks here do nothing, so a derived editor overrides just those it needs.
GuiPin sharedPinHandle = {0, nullptr};

// The cast from void* relies on the constructor having stored an NQGUI_base pointer. Because of
// noexcept, an exception escaping a hook ends the program instead of unwinding into the host.
intptr_t NQ_CALL guiDispatchEntry(GuiRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                  float floatValue) noexcept {
    if (record == nullptr) return 0;
    return static_cast<NQGUI_base*>(record->object)->dispatch(opcode, index, value, ptr, floatValue);
}

// Copies the representation instead of converting the number: 1.0f gives 0x3F800000, not 1. memcpy
// avoids the undefined behaviour of reading a float through an int pointer.
int32_t bitsOf(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

NQGUI_base::NQGUI_base(HostCallback callback, void* hostData) noexcept : hostCallback(callback) {
    std::memset(&record, 0, sizeof record);
    record.magic = NQ_GUI_RECORD_MAGIC;
    record.version = 1;
    record.dispatcher = &guiDispatchEntry;
    record.hostData = hostData;
    record.object = this;
}

NQGUI_base::~NQGUI_base() = default;

intptr_t NQGUI_base::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float floatValue) {
    const IndexValuePair pair = {index, value};
    switch (static_cast<GuiOpcode>(opcode)) {
    case GuiOpcode::Flag: onFlag(index == 1); return 0;
    case GuiOpcode::Close:
        // The hook runs while the derived object is still whole. After the delete no member may be
        // touched, so the result is a constant.
        close();
        delete this;
        return 1;
    case GuiOpcode::IndexPointer: onIndexPointer(index, ptr); return 0;
    case GuiOpcode::PairA: onPairA(ptr, bitsOf(floatValue), pair); return 0;
    case GuiOpcode::PairB: onPairB(ptr, bitsOf(floatValue), pair); return 0;
    case GuiOpcode::PairC: onPairC(ptr, bitsOf(floatValue), pair); return 0;
    case GuiOpcode::HostMessage: onHostMessage(value, index, ptr); return 0;
    case GuiOpcode::PinUpdate: {
        // This handle lives on the stack, so a hook that wants to keep it must copy the struct,
        // not the pointer.
        GuiPin pin = {index, this};
        onPinUpdate(&pin);
        return 0;
    }
    case GuiOpcode::PointerA: onPointerA(ptr); return 0;
    case GuiOpcode::PointerB: onPointerB(ptr); return 0;
    case GuiOpcode::Query: return query() ? 1 : 0;
    case GuiOpcode::IndexA: onIndexA(index); return 0;
    case GuiOpcode::IndexB: onIndexB(index); return 0;
    }
    return 0;
}

void NQGUI_base::onFlag(bool) {}
void NQGUI_base::close() {}
void NQGUI_base::onIndexPointer(int32_t, void*) {}
void NQGUI_base::onPairA(void*, int32_t, IndexValuePair) {}
void NQGUI_base::onPairB(void*, int32_t, IndexValuePair) {}
void NQGUI_base::onPairC(void*, int32_t, IndexValuePair) {}
void NQGUI_base::onPointerA(void*) {}
void NQGUI_base::onPointerB(void*) {}
bool NQGUI_base::query() { return false; }
void NQGUI_base::onIndexA(int32_t) {}
void NQGUI_base::onIndexB(int32_t) {}
void NQGUI_base::onHostMessage(int32_t, int32_t, void*) {}
void NQGUI_base::onPinUpdate(GuiPin*) {}

intptr_t NQGUI_base::callHost(GuiHostRequest opcode, int32_t index, int32_t value, void* ptr, float floatValue) {
    if (hostCallback == nullptr) return 0;
    return hostCallback(&record, static_cast<int32_t>(opcode), index, value, ptr, floatValue);
}

// After getPinHandle(2) and then getPinHandle(5), both references read index 5; copy the GuiPin to
// hold two pins at once.
GuiPin& NQGUI_base::getPinHandle(int32_t index) {
    sharedPinHandle = {index, this};
    return sharedPinHandle;
}

intptr_t NQGUI_base::requestIndexed(int32_t index, int32_t value, void* ptr) {
    return callHost(GuiHostRequest::Indexed, index, value, ptr);
}
intptr_t NQGUI_base::requestPointerA(void* ptr) { return callHost(GuiHostRequest::PointerA, 0, 0, ptr); }
intptr_t NQGUI_base::requestPointerB(void* ptr) { return callHost(GuiHostRequest::PointerB, 0, 0, ptr); }
bool NQGUI_base::requestPointerQuery(void* ptr) { return callHost(GuiHostRequest::PointerQuery, 0, 0, ptr) != 0; }

int32_t GuiPin::getInt() const {
    // The host answers through the pointer, not the return value, so the slot starts at 0 for the
    // case where nothing is written.
    int32_t slot = 0;
    owner->callHost(GuiHostRequest::GetPinValue, index, 0, &slot);
    return slot;
}

float GuiPin::getFloat() const {
    float slot = 0.0f;
    owner->callHost(GuiHostRequest::GetPinValue, index, 0, &slot);
    return slot;
}

intptr_t GuiPin::setInt(int32_t value) const { return owner->callHost(GuiHostRequest::SetPinValue, index, value); }

intptr_t GuiPin::setFloat(float value) const {
    // The number travels in the floatValue slot and the integer slot stays 0; setInt does the
    // reverse with the same request.
    return owner->callHost(GuiHostRequest::SetPinValue, index, 0, nullptr, value);
}

intptr_t GuiPin::setText(const char* text) const {
    return owner->callHost(GuiHostRequest::SetPinText, index, 0, const_cast<char*>(text));
}

std::string GuiPin::getText() const {
    // The answer is itself the address of the text, which is copied at once so that the result
    // doesn't depend on the host's memory.
    const char* text = reinterpret_cast<const char*>(owner->callHost(GuiHostRequest::GetPinText, index));
    return text != nullptr ? std::string(text) : std::string();
}

std::u16string GuiPin::getWideText() const {
    // The same request is made twice: without a buffer it asks for the size in 16-bit units, with
    // one it asks for the text.
    const intptr_t units = owner->callHost(GuiHostRequest::GetPinWideText, index);
    // The size goes back in a 32-bit slot, and a byte count past PTRDIFF_MAX makes new[]
    // throw even in its nothrow form: no buffer for either.
    constexpr uintmax_t kMaxUnits = std::min<uintmax_t>(INT32_MAX, PTRDIFF_MAX / sizeof(char16_t) - 1);
    if (units < 0 || static_cast<uintmax_t>(units) > kMaxUnits) return {};
    // One unit more than asked, so a size of 0 still has a buffer to hand over.
    char16_t* buffer = new (std::nothrow) char16_t[static_cast<size_t>(units) + 1];
    if (buffer == nullptr) return {};
    std::memset(buffer, 0, (static_cast<size_t>(units) + 1) * sizeof(char16_t));
    owner->callHost(GuiHostRequest::GetPinWideText, index, static_cast<int32_t>(units), buffer);
    // The host's size is only an upper limit. If it said 5 but wrote three units, the zeroed
    // buffer ends the scan at length 3; a text without a terminator stops at units.
    size_t length = 0;
    while (length < static_cast<size_t>(units) && buffer[length] != 0) ++length;
    std::u16string text(buffer, length);
    delete[] buffer;
    return text;
}
