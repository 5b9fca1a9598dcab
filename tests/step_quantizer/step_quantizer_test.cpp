// SPDX-License-Identifier: MIT
// The built stepgrid library, driven through our host.
#include "host/library/module_instance.hpp"
#include "host/library/unwritten_field.hpp"
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <xmmintrin.h>

namespace {

// Pin indexes as the host sees them. The module's fields lie in another order, with the output
// before the step size, so these values are no guide to memory offsets.
enum HostPin : int32_t { kInput = 0, kStepSize = 1, kOutput = 2, kEnabled = 3 };

// Loads the library on first use and shares it between all tests in the program. The static owns
// it, so it outlives every instance a test makes.
const ModuleLibrary& stepgrid() {
    static const std::unique_ptr<ModuleLibrary> library = [] {
        std::string error;
        auto loaded = ModuleLibrary::load(distLibrary("stepgrid"), error);
        EXPECT_TRUE(loaded) << error;
        return loaded;
    }();
    return *library;
}

// Gives an instance that is already open. A failure is recorded without ending the test and null
// is returned, which is why callers follow with ASSERT_TRUE. Tests that must look at the state
// before open make their instance themselves.
std::unique_ptr<ModuleInstance> openInstance(HostOptions options = {}) {
    std::string error;
    auto instance = ModuleInstance::make(stepgrid(), error, options);
    EXPECT_TRUE(instance) << error;
    if (instance) instance->open();
    return instance;
}

// Comparing bits tells +0 from -0 and lets a NaN match itself, neither of which == does.
uint32_t bitsOf(float value) { return std::bit_cast<uint32_t>(value); }

// For requests that carry no arguments. The float slot is compared by its bits, so -0.0 would fail
// as well.
void expectNoRequestSlots(const HostRequestRecord& request) {
    EXPECT_EQ(request.index, 0);
    EXPECT_EQ(request.value, 0);
    EXPECT_EQ(request.ptr, 0);
    EXPECT_EQ(bitsOf(request.floatValue), 0u);
}

TEST(StepgridLibrary, DescribesItsOneModuleAtIndexZero) {
    // The sentinel fill is what lets unwritten() tell a field the module left alone from one it
    // set to zero.
    auto props = sentinelFilled<ModuleProperties>();
    ASSERT_EQ(stepgrid().getModuleProperties(0, &props), 1);
    EXPECT_STREQ(props.name, "wq:Stepgrid");
    EXPECT_STREQ(props.id, "wq:Stepgrid");
    EXPECT_STREQ(props.about, "");
    EXPECT_EQ(props.flags, 2230);
    EXPECT_TRUE(unwritten(props.unused12));
    EXPECT_TRUE(unwritten(props.unused16));
}

// The answer is 0, yet the flags are still written; a caller therefore cannot take a changed
// record as a sign of success.
TEST(StepgridLibrary, OtherIndexesWriteOnlyTheFlags) {
    for (int32_t index : {1, 2, -1}) {
        SCOPED_TRACE(index);
        auto props = sentinelFilled<ModuleProperties>();
        EXPECT_EQ(stepgrid().getModuleProperties(index, &props), 0);
        EXPECT_EQ(props.flags, 2230);
        EXPECT_TRUE(unwritten(props.name));
        EXPECT_TRUE(unwritten(props.id));
        EXPECT_TRUE(unwritten(props.about));
        EXPECT_TRUE(unwritten(props.unused12));
        EXPECT_TRUE(unwritten(props.unused16));
    }
}

TEST(StepgridLibrary, MakesNoModuleForAWrongIndexOrKind) {
    const struct {
        int32_t index;
        // Each pair differs from index 0 with kind 1 in the index, the kind or both.
        int32_t kind;
    } cases[] = {{0, 2}, {1, 1}, {0, 0}, {-1, 1}, {1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " kind " << c.kind);
        std::string error;
        EXPECT_EQ(ModuleInstance::make(stepgrid(), error, {}, c.index, c.kind), nullptr);
    }
}

TEST(StepgridPins, DescribeFourFloatPinsBoundToTheModuleFields) {
    auto instance = openInstance();
    ASSERT_TRUE(instance);
    const struct {
        const char* name;
        int32_t direction;
        const char* defaultText; // null: the description leaves the caller's value
    } expected[] = {{"Input", kPinDirectionInput, "0"},
                  {"Step size", kPinDirectionInput, "1"},
                  {"Output", kPinDirectionOutput, nullptr},
                  {"Enabled", kPinDirectionInput, "1"}};
    // Fatal, because the loop below indexes pins() up to 3.
    ASSERT_EQ(instance->pins().size(), std::size(expected));
    for (int32_t p = 0; p < 4; ++p) {
        SCOPED_TRACE(expected[p].name);
        const PinDescription& pin = instance->pins()[p];
        EXPECT_EQ(pin.hostPin, p);
        EXPECT_EQ(pin.name(), expected[p].name);
        EXPECT_EQ(pin.props.direction, expected[p].direction);
        EXPECT_EQ(pin.dataType(), PinDataType::Float);
        EXPECT_TRUE(pin.hasVariable());
        if (expected[p].defaultText != nullptr) {
            EXPECT_EQ(pin.defaultText(), expected[p].defaultText);
        } else {
            // The record still holds the host's fill here, which is different from an empty
            // default text.
            EXPECT_FALSE(pin.written(pin.props.defaultValue));
        }
        EXPECT_FALSE(pin.written(pin.props.extraText));
        EXPECT_FALSE(pin.written(pin.props.flags));
        EXPECT_FALSE(pin.written(pin.props.unused28));
    }

    // The fields follow each other as declared: input, output, step size, enabled.
    const auto address = [&](int32_t p) { return static_cast<const char*>(instance->pins()[p].props.variable); };
    // With 4-byte floats the offsets are input 0, output 4, step size 8 and enabled 12, although
    // the step size is pin 1 and the output pin 2.
    EXPECT_EQ(address(kOutput) - address(kInput), 4);
    EXPECT_EQ(address(kStepSize) - address(kInput), 8);
    EXPECT_EQ(address(kEnabled) - address(kInput), 12);
}

TEST(StepgridPins, UnknownIndexesAnswerZeroAndLeaveTheRecord) {
    auto instance = openInstance();
    ASSERT_TRUE(instance);
    // 4 is the first index past the four pins. Here the whole record must stay untouched, unlike
    // the module description, which still gets its flags.
    for (int32_t index : {4, 5, -1}) {
        SCOPED_TRACE(index);
        auto props = sentinelFilled<PinProperties>();
        EXPECT_EQ(instance->dispatch(DispatchOpcode::GetPinProperties, index, 0, &props), 0);
        EXPECT_TRUE(unwritten(props));
    }
}

TEST(StepgridOpen, InstallsTheSleepingProcessFunctionWithTheHostTold) {
    std::string error;
    auto instance = ModuleInstance::make(stepgrid(), error);
    ASSERT_TRUE(instance) << error;
    // Read before open, which replaces it; openInstance would come too late for this.
    const auto defaultProcess = instance->record()->process;
    // Drops what was requested while the instance was made, so that the two requests counted below
    // come from open alone.
    instance->clearRequests();
    instance->open();
    ASSERT_EQ(instance->requests().size(), 2u);
    // The order matters too: the pin count is asked for before the new process function is
    // announced.
    EXPECT_TRUE(instance->requests()[0].is(HostRequest::GetPinCount));
    EXPECT_TRUE(instance->requests()[1].is(HostRequest::ProcessFunctionChanged));
    expectNoRequestSlots(instance->requests()[1]);
    EXPECT_NE(instance->record()->process, defaultProcess);
}

// The text in what also becomes the test's name, so it must stay unique once its punctuation and
// spaces have turned into underscores.
struct QuantizeCase {
    const char* what;
    float input;
    float stepSize;
    float enabled;
    float output;
};

// GoogleTest finds this by argument lookup and prints the values in failures; without it the
// struct would appear as raw bytes.
void PrintTo(const QuantizeCase& c, std::ostream* os) {
    *os << c.input << " step " << c.stepSize << " enabled " << c.enabled;
}

const float kInf = std::numeric_limits<float>::infinity();
// The payload shows that the input itself came back and not a newly made NaN.
const float kNaN = std::bit_cast<float>(0x7FC01234u); // a quiet NaN with a payload

const QuantizeCase kQuantizeCases[] = {
    {"a half below an even count rounds down", 2.5f, 1.0f, 1.0f, 2.0f},
    {"a half below an odd count rounds up", 3.5f, 1.0f, 1.0f, 4.0f},
    {"a negative half rounds to the even count", -2.5f, 1.0f, 1.0f, -2.0f},
    {"a negative half rounds to the even count below", -3.5f, 1.0f, 1.0f, -4.0f},
    {"a half around zero gives zero", 0.5f, 1.0f, 1.0f, 0.0f},
    {"below a half rounds down", 2.4f, 1.0f, 1.0f, 2.0f},
    {"above a half rounds up", 2.6f, 1.0f, 1.0f, 3.0f},
    {"step 2: 3.5 steps round to 4", 7.0f, 2.0f, 1.0f, 8.0f},
    {"step 2: 2.5 steps round to 2", 5.0f, 2.0f, 1.0f, 4.0f},
    {"the single-precision quotient is the tie 1.5", 0.15f, 0.1f, 1.0f, 0.2f},
    {"a negative step gives the grid of its magnitude", 1.3f, -0.5f, 1.0f, 1.5f},
    {"enabled 0.5 quantizes", 2.5f, 1.0f, 0.5f, 2.0f},
    {"enabled minus 1 quantizes", 2.5f, 1.0f, -1.0f, 2.0f},
    {"enabled minus 0 quantizes", 2.5f, 1.0f, -0.0f, 2.0f},
    {"enabled NaN quantizes", 2.5f, 1.0f, kNaN, 2.0f},
    {"enabled plus 0 passes the input", 2.5f, 1.0f, 0.0f, 2.5f},
    {"step plus 0 passes the input", 2.5f, 0.0f, 1.0f, 2.5f},
    {"a NaN input passes unchanged", kNaN, 1.0f, 1.0f, kNaN},
    {"step minus 0 passes the input", 2.5f, -0.0f, 1.0f, 2.5f},
    {"a quotient that overflows passes the input", 1e30f, 1e-30f, 1.0f, 1e30f},
    {"an infinite input passes unchanged", -kInf, 1.0f, 1.0f, -kInf},
    {"an infinite step passes the input", 5.0f, kInf, 1.0f, 5.0f},
    {"the lowest 32-bit count", -2147483648.0f, 1.0f, 1.0f, -2147483648.0f},
    {"a count of 2^31 stays on the grid", 2147483648.0f, 1.0f, 1.0f, 2147483648.0f},
    {"a count beyond 32 bits stays on the grid", 1e10f, 1.0f, 1.0f, 1e10f},
    {"a negative count beyond 32 bits stays on the grid", -3e9f, 1.0f, 1.0f, -3e9f},
    {"6e9 steps of 0.5 are formed in double precision", 3e9f, 0.5f, 1.0f, 3e9f},
};

class StepgridQuantizes : public testing::TestWithParam<QuantizeCase> {};

TEST_P(StepgridQuantizes, OnAPinChange) {
    const QuantizeCase& c = GetParam();
    auto instance = openInstance();
    ASSERT_TRUE(instance);
    instance->setFloat(kInput, c.input);
    instance->setFloat(kStepSize, c.stepSize);
    instance->setFloat(kEnabled, c.enabled);
    // All three values are in place before the one status is sent, so the result is worked out
    // from the complete set.
    instance->sendPinStatus(kInput, PinState::Once);
    // By bits, so the zero case accepts only +0 and the NaN case needs its payload intact.
    EXPECT_EQ(bitsOf(instance->getFloat(kOutput)), bitsOf(c.output))
        << "got " << instance->getFloat(kOutput) << ", want " << c.output;
}

// GoogleTest allows only letters, digits and underscores in these names: "step 2: 3.5 steps round
// to 4" becomes "step_2__3_5_steps_round_to_4".
INSTANTIATE_TEST_SUITE_P(Cases, StepgridQuantizes, testing::ValuesIn(kQuantizeCases),
                         [](const testing::TestParamInfo<QuantizeCase>& param) {
                             std::string name = param.param.what;
                             for (char& ch : name) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// The count is converted in the rounding mode the calling thread has set.
class RoundingMode {
public:
    // Keeps the whole SSE control register, then replaces just the rounding bits, so exception
    // masks and the other settings stay as they were. mode must be one of the _MM_ROUND_ values,
    // since it is or-ed in unchecked.
    explicit RoundingMode(unsigned mode) : saved(_mm_getcsr()) { _mm_setcsr((saved & ~_MM_ROUND_MASK) | mode); }
    // Puts the register back on every way out of the scope; otherwise later tests on this thread
    // would round differently.
    ~RoundingMode() { _mm_setcsr(saved); }

private:
    unsigned saved;
};

TEST(StepgridQuantizes, InTheCallersRoundingMode) {
    // 2.7 appears with two modes, giving 2 toward zero and 3 to nearest, so there the mode alone
    // makes the difference.
    const struct {
        unsigned mode;
        float input;
        float output;
    } cases[] = {
        {_MM_ROUND_TOWARD_ZERO, 2.5f, 2.0f}, {_MM_ROUND_TOWARD_ZERO, 2.7f, 2.0f}, {_MM_ROUND_TOWARD_ZERO, -2.7f, -2.0f},
        {_MM_ROUND_UP, 2.1f, 3.0f},          {_MM_ROUND_DOWN, -2.1f, -3.0f},      {_MM_ROUND_NEAREST, 2.7f, 3.0f},
    };
    auto instance = openInstance();
    ASSERT_TRUE(instance);
    instance->setFloat(kStepSize, 1.0f);
    instance->setFloat(kEnabled, 1.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " input " << c.input);
        instance->setFloat(kInput, c.input);
        {
            // The scope holds nothing but the status call, so the comparison and any printing run
            // in the usual mode. The guard needs its name: a temporary would restore the mode
            // before the call.
            RoundingMode mode(c.mode);
            instance->sendPinStatus(kInput, PinState::Once);
        }
        EXPECT_EQ(instance->getFloat(kOutput), c.output);
    }
}

TEST(StepgridReports, EveryPinChangeAsOneClockRequestThenOneOutputReport) {
    auto instance = openInstance();
    ASSERT_TRUE(instance);
    instance->setFloat(kStepSize, 1.0f);
    instance->setFloat(kEnabled, 1.0f);
    instance->setFloat(kInput, 2.5f);
    // Moves on by 64 after each change, from 700 to 2172 at the 24th, so a report that carried an
    // earlier time would not match.
    int32_t clock = 700;
    // Repeats leave the output value as it is; the report is sent all the same.
    for (int repeat = 0; repeat < 2; ++repeat) {
        // The output pin is included: a status on it brings the same clock request and report as
        // one on an input.
        for (int32_t pin : {kInput, kStepSize, kOutput, kEnabled}) {
            for (PinState state : {PinState::Once, PinState::Running, PinState::Stopped}) {
                SCOPED_TRACE(testing::Message() << "pin " << pin << " state " << static_cast<int32_t>(state));
                instance->setSampleClock(clock);
                // Cleared for each status, so the count of two belongs to this change alone.
                instance->clearRequests();
                instance->sendPinStatus(pin, state);
                const auto& requests = instance->requests();
                ASSERT_EQ(requests.size(), 2u);
                EXPECT_TRUE(requests[0].is(HostRequest::GetSampleClock));
                expectNoRequestSlots(requests[0]);
                EXPECT_TRUE(requests[1].is(HostRequest::TransmitPinStatus));
                // Whichever pin changed and whatever state it was sent, the report names the
                // output pin with state Once.
                EXPECT_EQ(requests[1].index, kOutput);
                EXPECT_EQ(requests[1].value, static_cast<int32_t>(PinState::Once));
                // The ptr slot carries the clock value as a number here, not an address.
                EXPECT_EQ(requests[1].ptr, clock);
                // The report does not carry the new value; that is read from the output field, as
                // below.
                EXPECT_EQ(bitsOf(requests[1].floatValue), 0u);
                for (const auto& request : requests) EXPECT_EQ(request.record, instance->record());
                EXPECT_EQ(instance->getFloat(kOutput), 2.0f);
                clock += 64;
            }
        }
    }
}

TEST(StepgridReports, NothingForAnOutputPinTheHostDidNotGive) {
    HostOptions twoPins;
    // With two pins only indexes 0 and 1 exist for this host, so the output at index 2 has none to
    // report on.
    twoPins.pinCountAnswer = 2;
    auto instance = openInstance(twoPins);
    ASSERT_TRUE(instance);
    instance->setFloat(kInput, 2.5f);
    instance->setFloat(kStepSize, 1.0f);
    instance->setFloat(kEnabled, 1.0f);
    instance->clearRequests();
    instance->sendPinStatus(kInput, PinState::Once);
    ASSERT_EQ(instance->requests().size(), 1u);
    // The clock is still asked for and the output still computed; only the report is missing.
    EXPECT_TRUE(instance->requests()[0].is(HostRequest::GetSampleClock));
    EXPECT_EQ(instance->getFloat(kOutput), 2.0f);
}

TEST(StepgridProcess, AsksToSleepOnEveryCallWithEverySlotZero) {
    const struct {
        int32_t bufferOffset;
        // The rows include an empty block, a single sample and a start at 17, since the request
        // must not depend on the range.
        int32_t sampleFrames;
    } calls[] = {{0, 0}, {0, 1}, {0, 1024}, {17, 100}, {0, 8192}};
    HostOptions keepCalling;
    // The host otherwise stops calling after the first Sleep request, and the later rows would
    // never reach the module.
    keepCalling.callWhileAsleep = true;
    auto instance = openInstance(keepCalling);
    ASSERT_TRUE(instance);
    for (const auto& call : calls) {
        SCOPED_TRACE(testing::Message() << call.bufferOffset << " + " << call.sampleFrames);
        instance->clearRequests();
        ASSERT_TRUE(instance->process(call.bufferOffset, call.sampleFrames));
        ASSERT_EQ(instance->requests().size(), 1u);
        EXPECT_TRUE(instance->requests()[0].is(HostRequest::Sleep));
        expectNoRequestSlots(instance->requests()[0]);
    }
}

TEST(StepgridProcess, SleepsUntilTheNextPinChange) {
    auto instance = openInstance();
    ASSERT_TRUE(instance);
    EXPECT_TRUE(instance->process(0, 256));
    EXPECT_TRUE(instance->asleep());
    // False means the host skipped the call, so the count of Sleep requests stays at 1.
    EXPECT_FALSE(instance->process(0, 256));
    EXPECT_EQ(instance->count(HostRequest::Sleep), 1);

    // A pin change wakes the module for one more process call, in which it asks to sleep again.
    instance->sendPinStatus(kInput, PinState::Once);
    EXPECT_FALSE(instance->asleep());
    EXPECT_TRUE(instance->process(0, 256));
    EXPECT_EQ(instance->count(HostRequest::Sleep), 2);
}

TEST(StepgridWithoutHostCallback, SendsNothingAndKeepsWorking) {
    HostOptions noCallback;
    noCallback.nullCallback = true;
    // Taken first and compared at the end, so requests recorded by earlier tests do not count
    // against this one.
    const size_t foreignBefore = foreignRequests().size();
    std::string error;
    auto instance = ModuleInstance::make(stepgrid(), error, noCallback);
    ASSERT_TRUE(instance) << error;
    const auto defaultProcess = instance->record()->process;
    instance->open();
    // The process function is replaced even though there is no host to tell.
    EXPECT_NE(instance->record()->process, defaultProcess);
    instance->setFloat(kInput, 2.5f);
    instance->setFloat(kStepSize, 1.0f);
    instance->setFloat(kEnabled, 1.0f);
    for (int32_t pin : {kInput, kStepSize, kOutput, kEnabled}) instance->sendPinStatus(pin, PinState::Once);
    EXPECT_TRUE(instance->process(0, 512));
    // The second call runs as well: without a callback no Sleep request arrives, so the host goes
    // on calling.
    EXPECT_TRUE(instance->process(0, 512));
    // Closed before the checks, so that a request made while closing would show up too.
    instance->close();
    EXPECT_TRUE(instance->requests().empty());
    EXPECT_EQ(foreignRequests().size(), foreignBefore);
}

} // namespace
