// SPDX-License-Identifier: MIT
// The editor base linked straight into the test: no library exports one.
#include "editor/gui_base.hpp"
#include "failing_allocation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tests NQGUI_base from both sides. Towards the editor, dispatch() sends an opcode through the
// function in the editor's record, and RecordingGui logs the resulting virtual call in guiCalls.
// Towards the host, GuiPin and the request methods reach scriptedCallback, which logs the request
// in host and answers from fields the test set beforehand. Both logs are globals, so SetUp resets
// them before each test, and tests that loop over cases clear the log they check between cases.
struct GuiCall {
    std::string operation;
    std::vector<intptr_t> arguments;
    bool operator==(const GuiCall&) const = default;
};
// GoogleTest uses this operator to print the calls when a comparison of call lists fails.
std::ostream& operator<<(std::ostream& out, const GuiCall& call) {
    out << call.operation << "(";
    for (intptr_t argument : call.arguments) out << argument << " ";
    return out << ")";
}

std::vector<GuiCall> guiCalls; // outlives the objects, so that Close can be seen

intptr_t address(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }

// Each override logs its own name and its arguments in the order it received them, with pointers
// turned into integers so that one vector type holds them all.
class RecordingGui : public NQGUI_base {
public:
    using NQGUI_base::NQGUI_base;
    // This entry is the only sign that the object was really freed, since it cannot be inspected
    // afterwards.
    ~RecordingGui() override { note("destroyed"); }
    void onFlag(bool on) override { note("onFlag", {on}); }
    void close() override { note("close"); }
    void onIndexPointer(int32_t index, void* ptr) override { note("onIndexPointer", {index, address(ptr)}); }
    void onPairA(void* ptr, int32_t word, IndexValuePair pair) override { notePair("onPairA", ptr, word, pair); }
    void onPairB(void* ptr, int32_t word, IndexValuePair pair) override { notePair("onPairB", ptr, word, pair); }
    void onPairC(void* ptr, int32_t word, IndexValuePair pair) override { notePair("onPairC", ptr, word, pair); }
    void onPointerA(void* ptr) override { note("onPointerA", {address(ptr)}); }
    void onPointerB(void* ptr) override { note("onPointerB", {address(ptr)}); }
    bool query() override {
        note("query");
        return true;
    }
    void onIndexA(int32_t index) override { note("onIndexA", {index}); }
    void onIndexB(int32_t index) override { note("onIndexB", {index}); }
    void onHostMessage(int32_t value, int32_t index, void* ptr) override {
        note("onHostMessage", {value, index, address(ptr)});
    }
    // The pin's fields are read during the call and the owner is logged as 1 or 0, so the log does
    // not depend on what the pin object holds later.
    void onPinUpdate(GuiPin* pin) override { note("onPinUpdate", {pin->index, pin->owner == this}); }

private:
    static void note(const char* operation, std::vector<intptr_t> arguments = {}) {
        guiCalls.push_back({operation, std::move(arguments)});
    }
    static void notePair(const char* operation, void* ptr, int32_t word, IndexValuePair pair) {
        note(operation, {address(ptr), word, pair.index, pair.value});
    }
};

// The host side: records every request and answers from a script.
struct GuiRequest {
    const void* record;
    int32_t opcode, index, value;
    intptr_t ptr;
    float floatValue;
    std::string text; // the zero-terminated text behind ptr, for SetPinText
};

// The answers are independent of each other, so a test can make the host contradict itself, for
// example by giving a wideSize that does not match the length of wideText.
struct ScriptedHost {
    std::vector<GuiRequest> requests;
    intptr_t answer = 0;
    // When false, the callback leaves the caller's slot as it was, which shows what a getter
    // returns if the host writes nothing.
    bool fillsSlot = true;
    unsigned char slot[4] = {};
    const char* text = nullptr;
    intptr_t wideSize = 0;
    std::u16string wideText;
} host;

// The two text requests log themselves and return early, because their answer is a pointer or a
// size; the others reach the end, where they are logged and answered with host.answer.
intptr_t NQ_CALL scriptedCallback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                  float floatValue) {
    GuiRequest request{record, opcode, index, value, address(ptr), floatValue, {}};
    switch (static_cast<GuiHostRequest>(opcode)) {
    // Copied during the call, because the pointer belongs to the caller and may not be valid when
    // the test looks at the log.
    case GuiHostRequest::SetPinText: request.text = static_cast<const char*>(ptr); break;
    case GuiHostRequest::GetPinValue:
        if (host.fillsSlot) std::memcpy(ptr, host.slot, sizeof host.slot);
        break;
    case GuiHostRequest::GetPinText: host.requests.push_back(request); return address(host.text);
    case GuiHostRequest::GetPinWideText:
        host.requests.push_back(request);
        // A null pointer marks the size query; a second call with a buffer fetches the text.
        if (ptr == nullptr) return host.wideSize;
        // value counts char16_t units, not bytes. With value 3 and a six-unit text, three units (6
        // bytes) are copied and no terminator is added.
        std::memcpy(ptr, host.wideText.data(), std::min<size_t>(value, host.wideText.size()) * sizeof(char16_t));
        return 0;
    default: break;
    }
    host.requests.push_back(request);
    return host.answer;
}

class GuiBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiCalls.clear();
        // Assigning to the global keeps its address, so the &host already handed to gui stays
        // valid.
        host = ScriptedHost{};
    }
    // Calls through the function pointer in the record, the way a host does, so the opcode switch
    // is tested and not just the virtual methods.
    static intptr_t dispatch(NQGUI_base& gui, int32_t opcode, int32_t index = 0, int32_t value = 0,
                             void* ptr = nullptr, float floatValue = 0.0f) {
        GuiRecord* record = gui.getRecord();
        return record->dispatcher(record, opcode, index, value, ptr, floatValue);
    }
    RecordingGui gui{&scriptedCallback, &host};
    int marker = 0;
};

TEST_F(GuiBaseTest, RecordHoldsMagicVersionDispatcherHostDataAndTheObject) {
    const GuiRecord* record = gui.getRecord();
    EXPECT_EQ(record->magic, 0x4E51504D);
    EXPECT_EQ(record->version, 1);
    EXPECT_NE(record->dispatcher, nullptr);
    EXPECT_EQ(record->hostData, &host);
    EXPECT_EQ(record->object, static_cast<NQGUI_base*>(&gui));
    for (int32_t word : record->reserved) EXPECT_EQ(word, 0);
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(GuiBaseTest, DispatchServesEachOpcodeWithItsArguments) {
    const intptr_t ptr = address(&marker);
    const float onePointFive = 1.5f;
    int32_t bits;
    // The pair opcodes pass the float argument on as a 32-bit word with the same bits, so 1.5f is
    // expected as 0x3FC00000 and not as 1.
    std::memcpy(&bits, &onePointFive, sizeof bits);
    struct Case {
        int32_t opcode, index, value;
        intptr_t answer;
        std::vector<GuiCall> calls;
    };
    // Each row gives opcode, index, value, answer and expected calls. Only index 1 turns the flag
    // on: 2 and 0 both give false. Opcode 6 hands over value before index, so 5 and 7 arrive as 7,
    // 5. Opcodes outside the known range must answer 0 and call nothing. Close is tested
    // separately because it deletes the object, and gui is a fixture member that did not come from
    // new.
    const Case cases[] = {
        {0, 1, 0, 0, {{"onFlag", {1}}}},
        {0, 2, 1, 0, {{"onFlag", {0}}}},
        {0, 0, 1, 0, {{"onFlag", {0}}}},
        {2, 4, 9, 0, {{"onIndexPointer", {4, ptr}}}},
        {3, 5, 7, 0, {{"onPairA", {ptr, bits, 5, 7}}}},
        {4, 5, 7, 0, {{"onPairB", {ptr, bits, 5, 7}}}},
        {5, -5, -7, 0, {{"onPairC", {ptr, bits, -5, -7}}}},
        {6, 5, 7, 0, {{"onHostMessage", {7, 5, ptr}}}},
        {7, 9, 3, 0, {{"onPinUpdate", {9, 1}}}},
        {8, 4, 9, 0, {{"onPointerA", {ptr}}}},
        {9, 4, 9, 0, {{"onPointerB", {ptr}}}},
        {10, 4, 9, 1, {{"query", {}}}},
        {11, 3, 9, 0, {{"onIndexA", {3}}}},
        {12, 3, 9, 0, {{"onIndexB", {3}}}},
        {13, 3, 9, 0, {}},
        {14, 3, 9, 0, {}},
        {-1, 3, 9, 0, {}},
        {INT_MIN, 3, 9, 0, {}},
        {INT_MAX, 3, 9, 0, {}},
    };
    for (const Case& c : cases) {
        guiCalls.clear();
        EXPECT_EQ(dispatch(gui, c.opcode, c.index, c.value, &marker, onePointFive), c.answer) << c.opcode;
        EXPECT_EQ(guiCalls, c.calls) << c.opcode;
    }
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(GuiBaseTest, CloseCallsCloseThenFreesTheObjectAndAnswersOne) {
    // Allocated with new because the dispatcher deletes it; the test must not touch or delete it
    // after Close.
    auto* closing = new RecordingGui(&scriptedCallback, nullptr);
    EXPECT_EQ(dispatch(*closing, static_cast<int32_t>(GuiOpcode::Close)), 1);
    // The order matters: close() must run while the derived object is still whole, before its
    // destructor.
    EXPECT_EQ(guiCalls, (std::vector<GuiCall>{{"close", {}}, {"destroyed", {}}}));
}

TEST_F(GuiBaseTest, BaseClassQueryAnswersZero) {
    auto* base = new NQGUI_base(&scriptedCallback, nullptr);
    EXPECT_EQ(dispatch(*base, static_cast<int32_t>(GuiOpcode::Query)), 0);
    // This also frees the object, so the test needs no delete of its own.
    EXPECT_EQ(dispatch(*base, static_cast<int32_t>(GuiOpcode::Close)), 1);
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(GuiBaseTest, PinValueRequestsCarryTheirSlots) {
    const GuiPin pin = {6, &gui};
    const int32_t number = -1234;
    // The slot is four raw bytes, so the same storage serves an int32_t here and a float below.
    std::memcpy(host.slot, &number, sizeof number);
    EXPECT_EQ(pin.getInt(), -1234);
    const float level = 2.5f;
    std::memcpy(host.slot, &level, sizeof level);
    EXPECT_EQ(pin.getFloat(), 2.5f);
    // With nothing written by the host, both getters must give zero, so the slot has to be cleared
    // before each request.
    host.fillsSlot = false;
    EXPECT_EQ(pin.getInt(), 0);
    EXPECT_EQ(pin.getFloat(), 0.0f);
    ASSERT_EQ(host.requests.size(), 4u);
    for (const GuiRequest& request : host.requests) {
        EXPECT_EQ(request.record, gui.getRecord());
        EXPECT_EQ(request.opcode, static_cast<int32_t>(GuiHostRequest::GetPinValue));
        EXPECT_EQ(request.index, 6);
        EXPECT_EQ(request.value, 0);
        EXPECT_NE(request.ptr, 0);
        EXPECT_EQ(request.floatValue, 0.0f);
    }

    host.requests.clear();
    // A value no setter would produce by itself, which shows that the host's answer is handed back
    // unchanged.
    host.answer = 77;
    EXPECT_EQ(pin.setInt(42), 77);
    EXPECT_EQ(pin.setFloat(0.75f), 77);
    EXPECT_EQ(pin.setText("abc"), 77);
    // An integer travels in value and a float in floatValue, with the other field left 0; text
    // travels behind ptr.
    const struct { GuiHostRequest opcode; int32_t value; float floatValue; const char* text; } sent[] = {
        {GuiHostRequest::SetPinValue, 42, 0.0f, ""},
        {GuiHostRequest::SetPinValue, 0, 0.75f, ""},
        {GuiHostRequest::SetPinText, 0, 0.0f, "abc"},
    };
    ASSERT_EQ(host.requests.size(), std::size(sent));
    for (size_t i = 0; i < std::size(sent); ++i) {
        const GuiRequest& request = host.requests[i];
        EXPECT_EQ(request.opcode, static_cast<int32_t>(sent[i].opcode)) << i;
        EXPECT_EQ(request.index, 6) << i;
        EXPECT_EQ(request.value, sent[i].value) << i;
        EXPECT_EQ(request.floatValue, sent[i].floatValue) << i;
        EXPECT_EQ(request.text, sent[i].text) << i;
        // For SetPinText the pointer leads to the text, so only the value requests must carry a
        // null one.
        if (sent[i].opcode == GuiHostRequest::SetPinValue) {
            EXPECT_EQ(request.ptr, 0) << i;
        }
    }
}

TEST_F(GuiBaseTest, GetTextCopiesTheHostTextOrGivesEmpty) {
    const GuiPin pin = {2, &gui};
    char hostText[] = "cutoff";
    host.text = hostText;
    const std::string copy = pin.getText();
    // Changing the host's buffer after the call shows that getText returned its own copy.
    hostText[0] = 'C';
    EXPECT_EQ(copy, "cutoff");
    host.text = nullptr;
    EXPECT_EQ(pin.getText(), "");
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(host.requests[0].opcode, static_cast<int32_t>(GuiHostRequest::GetPinText));
    EXPECT_EQ(host.requests[0].index, 2);
    EXPECT_EQ(host.requests[0].ptr, 0);
}

TEST_F(GuiBaseTest, GetWideTextAsksForTheSizeThenForTheText) {
    struct Case {
        const char* name;
        intptr_t size;
        std::u16string hostText;
        std::u16string expected;
        size_t requests;
    };
    // Size 0 still makes the second request, while a negative or unusable size stops after the
    // first. A size of 2^30 fits the 32-bit slot, but at two bytes per unit it needs 2^31 bytes,
    // above kArrayMemoryLimit, so the allocation fails. The text ends at the first zero or,
    // failing that, at the size asked for: 3 units of abcdef give abc.
    const Case cases[] = {
        {"text shorter than the buffer", 6, std::u16string(u"hi\0xyz", 6), u"hi", 2},
        {"size 0", 0, u"", u"", 2},
        {"buffer filled without a terminator", 3, u"abcdef", u"abc", 2},
        {"negative size", -1, u"abc", u"", 1},
        {"size beyond the 32-bit slot", INTPTR_MAX, u"abc", u"", 1},
        {"size beyond the memory", static_cast<intptr_t>(kArrayMemoryLimit), u"abc", u"", 1},
    };
    const GuiPin pin = {4, &gui};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.requests.clear();
        host.wideSize = c.size;
        host.wideText = c.hostText;
        EXPECT_EQ(pin.getWideText(), c.expected);
        // Asserted rather than expected, because the checks below index into the list.
        ASSERT_EQ(host.requests.size(), c.requests);
        const GuiRequest& first = host.requests[0];
        EXPECT_EQ(first.opcode, static_cast<int32_t>(GuiHostRequest::GetPinWideText));
        EXPECT_EQ(first.index, 4);
        EXPECT_EQ(first.value, 0);
        EXPECT_EQ(first.ptr, 0);
        if (c.requests < 2) continue;
        const GuiRequest& second = host.requests[1];
        EXPECT_EQ(second.opcode, static_cast<int32_t>(GuiHostRequest::GetPinWideText));
        EXPECT_EQ(second.index, 4);
        // The second request repeats the size the host gave, which limits how much the host may
        // write.
        EXPECT_EQ(second.value, c.size);
        EXPECT_NE(second.ptr, 0);
    }
}

TEST_F(GuiBaseTest, GetWideTextGivesEmptyWhenItsBufferCannotBeAllocated) {
    host.wideSize = 4;
    host.wideText = u"abcd";
    failNextArrayAllocations(1);
    EXPECT_EQ(GuiPin({1, &gui}).getWideText(), u"");
    // Clears a failure that was not used up, so that it cannot hit an allocation in a later test.
    failNextArrayAllocations(0);
    // Only the size query was sent: without a buffer the text must not be requested, since a null
    // pointer would read as another size query.
    EXPECT_EQ(host.requests.size(), 1u);
}

TEST_F(GuiBaseTest, PassThroughRequestsCarryTheCallersArguments) {
    const intptr_t ptr = address(&marker);
    host.answer = 5;
    EXPECT_EQ(gui.requestIndexed(3, 4, &marker), 5);
    EXPECT_EQ(gui.requestPointerA(&marker), 5);
    EXPECT_EQ(gui.requestPointerB(&marker), 5);
    // The host's integer becomes a bool: 5 counts as true and, below, 0 as false.
    EXPECT_TRUE(gui.requestPointerQuery(&marker));
    host.answer = 0;
    EXPECT_FALSE(gui.requestPointerQuery(&marker));
    // PointerQuery is listed twice because it was called once for each answer. Requests that take
    // only a pointer must send index and value as 0.
    const struct { GuiHostRequest opcode; int32_t index, value; } sent[] = {
        {GuiHostRequest::Indexed, 3, 4},      {GuiHostRequest::PointerA, 0, 0},     {GuiHostRequest::PointerB, 0, 0},
        {GuiHostRequest::PointerQuery, 0, 0}, {GuiHostRequest::PointerQuery, 0, 0},
    };
    ASSERT_EQ(host.requests.size(), std::size(sent));
    for (size_t i = 0; i < std::size(sent); ++i) {
        EXPECT_EQ(host.requests[i].record, gui.getRecord());
        EXPECT_EQ(host.requests[i].opcode, static_cast<int32_t>(sent[i].opcode)) << i;
        EXPECT_EQ(host.requests[i].index, sent[i].index) << i;
        EXPECT_EQ(host.requests[i].value, sent[i].value) << i;
        EXPECT_EQ(host.requests[i].ptr, ptr) << i;
    }
}

// Two editors get the same GuiPin object, so a later getPinHandle call changes what an earlier
// reference shows: first goes from pin 3 of gui to pin 8 of other. Code that needs a pin for
// longer must copy it.
TEST_F(GuiBaseTest, PinHandleIsOneSharedObject) {
    RecordingGui other(&scriptedCallback, nullptr);
    GuiPin& first = gui.getPinHandle(3);
    EXPECT_EQ(first.index, 3);
    EXPECT_EQ(first.owner, &gui);
    GuiPin& second = other.getPinHandle(8);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.index, 8);
    EXPECT_EQ(first.owner, &other);
}

// An editor built with a null callback must remain usable: numbers come back as 0, texts as empty
// and the query as false, without a call through the null pointer.
TEST_F(GuiBaseTest, WithoutHostCallbackEveryRequestAnswersZero) {
    RecordingGui silent(nullptr, nullptr);
    const GuiPin pin = {0, &silent};
    EXPECT_EQ(pin.getInt(), 0);
    EXPECT_EQ(pin.getFloat(), 0.0f);
    EXPECT_EQ(pin.setInt(1), 0);
    EXPECT_EQ(pin.setText("x"), 0);
    EXPECT_EQ(pin.getText(), "");
    EXPECT_EQ(pin.getWideText(), u"");
    EXPECT_FALSE(silent.requestPointerQuery(&marker));
    EXPECT_EQ(silent.requestIndexed(1, 2, &marker), 0);
}

} // namespace
