// SPDX-License-Identifier: MIT
#include "sequence_runner.hpp"

#include "action_decoder.hpp"

#include "fuzz/oracles/oracle_registry.hpp"
#include "host/library/module_instance.hpp"
#include "host/library/output_oracles.hpp"
#include "host/services/printable_text.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace {

// Runs one fuzz sequence against one module and stops at the first broken rule. Each action is
// first put into words by a resolved() or describe() overload, then carried out by the matching
// apply(); both work out pins, values and ranges through the same pure helpers, so the trace names
// what the module really gets. The runner mirrors what it told the module (pin count, sample rate,
// block size) and judges status events and process calls against that mirror. Checks report
// through fail(), and run() reads the result after each step. Reopening replaces the instance and
// must set the mirror again before other steps use it.
constexpr int32_t kBufferCapacity = 4096;
// With more pins than this the runner can't tell which of them the module really made, so reopen()
// clears pinsKnown and deliverStatus() stops judging results.
constexpr int32_t kMostPinsSurelyMade = 4096;

// A small counter-based generator for everything a step draws beyond its bytes.
struct Draws {
    uint64_t state;
    // One step of splitmix64, of which bits 16 to 47 of the mixed word are returned. The results
    // depend on the starting state alone, so two Draws built from the same number give the same
    // values; describing a step and running it rely on that.
    uint32_t next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    double unit() { return next() / 4294967296.0; } // [0, 1)
    // Spreads values evenly over the decades, not over the plain range. With low 0.01, high 1000
    // and unit() 0.5 the result is 0.01 * 100000^0.5, about 3.16. Both bounds must be positive.
    double logUniform(double low, double high) { return low * std::pow(high / low, unit()); }
};

// A pure function of the choice: the generator is seeded from choice.raw, so resolved() and
// apply() get the same float. Selectors 11, 12 and 15 give ordinary magnitudes, and only the first
// two of these can be negative, by the lowest bit of raw.
float floatValue(const ValueChoice& choice) {
    Draws draws{choice.raw};
    const float sign = (choice.raw & 1) != 0 ? -1.0f : 1.0f;
    switch (choice.selector % 16) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return FLT_MAX;
    case 3: return -FLT_MAX;
    case 4: return std::numeric_limits<float>::denorm_min();
    case 5: return -std::bit_cast<float>(0x007FFFFFu); // the largest subnormal
    case 6: return std::numeric_limits<float>::quiet_NaN();
    // NaN cases are built from bits where the sign or payload matters; this one is the library's
    // plain quiet NaN.
    case 7: return std::bit_cast<float>(0xFF800000u | (choice.raw & 0x7FFFFFu) | 1u); // negative, maybe signalling
    // The final | 1 keeps the mantissa from being zero, which would make this minus infinity. With
    // raw 0 the bits are 0xFF800001. Bit 22 of raw decides whether the NaN is quiet.
    case 8: return std::numeric_limits<float>::infinity();
    case 9: return -std::numeric_limits<float>::infinity();
    case 10: return std::bit_cast<float>(choice.raw);
    case 11:
    case 12: return sign * static_cast<float>(draws.logUniform(1e-3, 1e4));
    // Gives multiples of one half from -10 to 10: raw 0 gives -10, raw 21 gives 0.5 and raw 40
    // gives 10.
    case 13: return static_cast<float>(static_cast<int32_t>(choice.raw % 41) - 20) * 0.5f;
    case 14: return 1.0f;
    default: return static_cast<float>(draws.logUniform(1e-2, 1e3));
    }
}

// Counts separators plus one, so "Off,Low,High" has 3 items. Empty text has to be handled first,
// or it would count as one item.
int32_t itemCount(const std::string& items) {
    if (items.empty()) return 0;
    return 1 + static_cast<int32_t>(std::count(items.begin(), items.end(), ','));
}

// Half of the selectors give a valid item and half a value at or beyond an edge. The item count
// itself is the first index past the end. For a list without items the valid choice falls back to
// 0, which avoids a modulo by zero.
int16_t listValue(const ValueChoice& choice, int32_t items) {
    switch (choice.selector % 8) {
    case 0: return -1;
    case 1: return static_cast<int16_t>(items);
    case 2: return 32767;
    case 3: return -32768;
    default: return static_cast<int16_t>(items > 0 ? choice.raw % static_cast<uint32_t>(items) : 0);
    }
}

// The range a pin's extra text gives as comma-separated positive numbers; `low` and
// `high` keep their values when the text is no such list.
bool rangeOf(const std::string& text, double& low, double& high) {
    // The starting values are reversed on purpose: text without numbers leaves least above most,
    // and the final test then turns it down.
    double least = std::numeric_limits<double>::max(), most = 0.0;
    const char* cursor = text.c_str();
    while (*cursor != '\0') {
        char* end = nullptr;
        const double value = std::strtod(cursor, &end);
        // A number must be followed by a comma or the end of the text, so item names such as
        // "Off,On" and numbers with a unit are rejected at once, before low and high are touched.
        if (end == cursor || (*end != ',' && *end != '\0')) return false;
        least = std::min(least, value);
        most = std::max(most, value);
        cursor = *end == ',' ? end + 1 : end;
    }
    // Zero or negative bounds would break logUniform(), and a single number spans no range.
    // "20,20000" gives low 20 and high 20000, while "5" and "-1,5" return false.
    if (!(least > 0.0 && most > least)) return false;
    low = least;
    high = most;
    return true;
}

// Which samples of a buffer a written value goes to, and how.
struct BufferPattern {
    enum class Shape { Every, One, Run, Noise, Zeros, Alternating } shape;
    // For Every, One and Run, fill() writes exactly the samples from start up to end. The other
    // shapes cover the whole buffer.
    int32_t start;
    int32_t end; // one past the last sample written
};

// The shape comes from extra modulo 6 and the start from the bits above the lowest eight. An extra
// of 1047044 gives shape 2 and start 4090, so in a 4096-sample buffer the run is cut from 64
// samples to the last 6. The capacity must be above zero.
BufferPattern bufferPattern(const ValueChoice& choice, int32_t capacity) {
    const int32_t start = static_cast<int32_t>((choice.extra >> 8) % static_cast<uint32_t>(capacity));
    using Shape = BufferPattern::Shape;
    switch (choice.extra % 6) {
    case 0: return {Shape::Every, 0, capacity};
    case 1: return {Shape::One, start, start + 1};
    case 2: return {Shape::Run, start, std::min(capacity, start + 64)};
    case 3: return {Shape::Noise, 0, capacity};
    case 4: return {Shape::Zeros, 0, capacity};
    default: return {Shape::Alternating, 0, capacity};
    }
}

// Must describe what fill() does with the same pattern, Zeros included, where the chosen value is
// not used at all.
std::string bufferPatternText(const BufferPattern& pattern, float value) {
    const std::string number = numberText(value);
    switch (pattern.shape) {
    case BufferPattern::Shape::Every: return number + " on every sample";
    case BufferPattern::Shape::One: return number + " at sample " + std::to_string(pattern.start);
    case BufferPattern::Shape::Run:
        return number + " on samples " + std::to_string(pattern.start) + " to " + std::to_string(pattern.end - 1);
    case BufferPattern::Shape::Noise: return "noise of amplitude " + number;
    case BufferPattern::Shape::Zeros: return "0 on every sample";
    default: return number + " and " + numberText(-value) + " alternating";
    }
}

class SequenceRunner {
public:
    SequenceRunner(const ModuleLibrary& moduleLibrary, std::FILE* traceOut, StepRecorder* stepRecorder)
        : library(moduleLibrary), trace(traceOut), recorder(stepRecorder), oracle(oracleFor(moduleLibrary)) {}

    SequenceOutcome run(std::span<const FuzzAction> actions) {
        SequenceOutcome outcome;
        reopen(initialSetup());
        if (failure.empty()) {
            runSteps(actions, outcome);
        } else {
            // No step can run, and a sequence that tested nothing has not passed.
            outcome.passed = false;
            outcome.failure = "before the first step: " + failure;
        }
        instance.reset();
        outcome.referenceChecks = oracle->outputsCompared();
        return outcome;
    }

private:
    void runSteps(std::span<const FuzzAction> actions, SequenceOutcome& outcome) {
        for (const FuzzAction& action : actions) {
            // Described before it runs, while pins and values resolve as they will for it.
            const std::string stepText =
                instance != nullptr ? std::visit([&](const auto& a) { return resolved(a); }, action) : describe(action);
            if (trace != nullptr) {
                // Flushed, so that the trace up to a step that crashes is kept in a file or pipe.
                std::fprintf(trace, "step %d: %s\n", outcome.steps, stepText.c_str());
                std::fflush(trace);
            }
            failure.clear();
            processedRange = {0, 0};
            if (instance != nullptr) std::visit([&](const auto& a) { apply(a); }, action);
            if (recorder != nullptr) {
                recorder->stepTaken({outcome.steps, stepText, instance.get(), processedRange.first, processedRange.second});
            }
            ++outcome.steps;
            if (!failure.empty()) {
                outcome.passed = false;
                outcome.failedStep = outcome.steps - 1;
                outcome.failure = "step " + std::to_string(outcome.failedStep) + " (" + stepText + "): " + failure;
                if (instance != nullptr) outcome.failure += "; input pins: " + inputValues();
                break;
            }
        }
    }

    // Host pins of the described pins, and the pins the module made at its open.
    int32_t describedPins() const { return static_cast<int32_t>(instance->pins().size()); }

    // Keeps the first failure of a step; an empty text is no failure.
    void fail(const std::string& text, int64_t atSample = -1) {
        if (text.empty() || !failure.empty()) return;
        failure = text;
        failureSample = atSample;
    }

    // "'Gain' (pin 1)" for a pin the module described, "pin 65536 (not a pin)" otherwise.
    std::string pinLabel(int32_t pin) const {
        if (pin < 0 || pin >= describedPins()) return "pin " + std::to_string(pin) + " (not a pin)";
        // Appended rather than "'" + name: GCC 12 warns of an overlapping copy in that form.
        std::string label = "'";
        label += printableText(instance->pin(pin)->name());
        return label + "' (pin " + std::to_string(pin) + ")";
    }

    // Walks past one comma per item to find the text. For value 2 in "Off,Low,High" start moves
    // from 0 to 4 to 8, and the rest of the string is the name. Negative values and values at or
    // past the count are reported as no item, so any written value can be described.
    std::string listItemText(int32_t pin, int32_t value) const {
        const std::string items = instance->pin(pin)->extraText();
        size_t start = 0;
        for (int32_t item = 0; item < value && start != std::string::npos; ++item) {
            start = items.find(',', start);
            if (start != std::string::npos) ++start;
        }
        if (value < 0 || start == std::string::npos || value >= itemCount(items)) {
            return std::to_string(value) + " (no item; it has " + std::to_string(itemCount(items)) + ")";
        }
        return std::to_string(value) + " (" + printableText(items.substr(start, items.find(',', start) - start)) + ")";
    }

    // The value of every input pin, buffers at the sample a failure names (or the first
    // sample of the last process call).
    std::string inputValues() {
        // Sample failures are given as indices into the whole buffer, not into the processed
        // range, so the same index fits the input buffers.
        const int64_t at = failureSample >= 0 ? failureSample : lastProcessBegin;
        std::string text;
        for (int32_t pin = 0; pin < describedPins(); ++pin) {
            const PinDescription& description = *instance->pin(pin);
            if (description.props.direction == kPinDirectionOutput) continue;
            text += (text.empty() ? "'" : ", '") + printableText(description.name()) + "' = ";
            switch (description.dataType()) {
            case PinDataType::List: text += listItemText(pin, instance->getList(pin)); break;
            case PinDataType::SampleBuffer: {
                const float* samples = instance->buffer(pin);
                text += samples == nullptr ? std::string("no buffer")
                                           : numberText(samples[at]) + " at sample " + std::to_string(at);
                break;
            }
            case PinDataType::Float: text += numberText(instance->getFloat(pin)); break;
            default: text += "(not read back)"; break;
            }
        }
        return text.empty() ? "none" : text;
    }

    std::string resolved(const WriteValue& write) const {
        const int32_t count = describedPins();
        if (count == 0) return "write to pin selector " + std::to_string(write.pin) + " (the module has no pins)";
        // The pin modulo and the type switch must stay in step with apply(const WriteValue&), or
        // the trace would name another write than the one made.
        const int32_t pin = write.pin % count;
        const PinDescription& description = *instance->pin(pin);
        std::string text = "write '" + printableText(description.name()) + "' = ";
        switch (description.dataType()) {
        case PinDataType::List:
            return text + listItemText(pin, listValue(write.value, itemCount(description.extraText())));
        case PinDataType::SampleBuffer:
            return text + bufferPatternText(bufferPattern(write.value, kBufferCapacity), floatValue(write.value));
        case PinDataType::Int:
        case PinDataType::Byte: return text + std::to_string(static_cast<int32_t>(write.value.raw));
        default: return text + numberText(floatValue(write.value));
        }
    }

    std::string resolved(const SendPinStatus& status) const {
        static constexpr const char* kStates[] = {"Stopped", "Once", "Running"};
        const std::string state = status.state >= 0 && status.state < 3 ? kStates[status.state]
                                                                         : std::to_string(status.state) + " (no state)";
        // The pin is resolved against the present instance, so the same selector can name another
        // pin after a reopen.
        return "status " + state + " for " + pinLabel(resolvePin(status.pin));
    }

    std::string resolved(const SendOtherEvent& event) const {
        const bool delayedCall = event.eventType == static_cast<int32_t>(ModuleEventType::DelayedCall);
        // A delayed call names no pin, because apply() gives it a null pointer in place of a pin
        // index.
        return "event type " + std::to_string(event.eventType) + ", params " + std::to_string(event.param1) + " " +
               std::to_string(event.param2) + (delayedCall ? ", no code address" : ", about " + pinLabel(resolvePin(event.pin)));
    }

    std::string resolved(const Process& process) const {
        const auto [offset, size] = processRange(process);
        return "process " + std::to_string(size) + " samples from offset " + std::to_string(offset) +
               (offset + size > kBufferCapacity ? " (past the " + std::to_string(kBufferCapacity) + "-sample buffers)" : "");
    }

    // Catches the actions whose description does not depend on the instance; the overloads above
    // win for the types they name.
    template <typename Action> std::string resolved(const Action& action) const { return describe(action); }

    void reopen(const HostSetup& setup) {
        instance.reset();
        HostOptions options;
        options.nullCallback = setup.nullCallback;
        options.bufferCapacity = kBufferCapacity;
        options.answerOverride = [this](const HostRequestRecord& request) { return override(request); };
        std::string error;
        instance = ModuleInstance::make(library, error, options);
        if (instance == nullptr) {
            fail("the library made no instance: " + error);
            return;
        }
        pinCountAnswer = setup.pinCountAnswer == kDescribedPinCount ? describedPins() : setup.pinCountAnswer;
        modulePins = setup.nullCallback ? 0 : std::max(pinCountAnswer, 0);
        // Whether a module can allocate that many pins depends on the machine.
        pinsKnown = modulePins <= kMostPinsSurelyMade;
        moduleRate = setup.sampleRate;
        moduleBlockSize = setup.blockSize;
        instance->dispatchRaw(static_cast<int32_t>(DispatchOpcode::SetSampleRate), 0, 0, nullptr, setup.sampleRate);
        instance->dispatchRaw(static_cast<int32_t>(DispatchOpcode::SetBlockSize), 0, setup.blockSize, nullptr, 0.0f);
        instance->open();
        fail(oracle->opened(*instance, {moduleRate, !setup.nullCallback}));
        if (!pinsKnown) oracle->stateLost();
    }

    // Returning nullopt leaves the answer to the host itself. The pin count is always answered
    // here, whatever the clock setting.
    std::optional<intptr_t> override(const HostRequestRecord& request) {
        if (request.is(HostRequest::GetPinCount)) return pinCountAnswer;
        if (!request.is(HostRequest::GetSampleClock) || clockAnswer == ClockAnswer::True) return std::nullopt;
        const uint32_t draw = answerDraws.next();
        if (clockAnswer == ClockAnswer::Random) return static_cast<int32_t>(draw);
        // The sum is unsigned, so it wraps without undefined behaviour. Draws run from 1024 below
        // INT32_MAX to 1022 above INT32_MIN; a draw with remainder 1025 gives exactly INT32_MIN.
        return static_cast<int32_t>(0x7FFFFFFFu + (draw % 2048u) - 1024u); // either side of the wrap
    }

    // Pins the module delivers a status to: made from a description at open.
    bool deliverable(int32_t pin) const { return pin >= 0 && pin < std::min(modulePins, describedPins()); }

    // With 3 described pins, selector 7 gives pin 1 and selector 224 gives -1. Without described
    // pins every selector falls through to the table, which avoids a modulo by zero.
    int32_t resolvePin(uint8_t selector) const {
        const int32_t count = describedPins();
        if (selector < kInvalidPinSelectors && count > 0) return selector % count;
        constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
        // The modulePins entry is the first index past what the module was told. It can still be a
        // described pin when the host answered with a smaller count, and deliverable() then treats
        // it as one the module lacks.
        const int32_t invalid[] = {-1, count, count + 1, modulePins, 1000, kMax, kMin, 65536};
        return invalid[selector % 8];
    }

    // Only changes the pin's value; no status event is sent, so a later SendPinStatus step is what
    // announces it. Output pins can be chosen too.
    void apply(const WriteValue& write) {
        const int32_t count = describedPins();
        if (count == 0) return;
        const int32_t pin = write.pin % count;
        const PinDescription& description = *instance->pin(pin);
        switch (description.dataType()) {
        case PinDataType::List: instance->setList(pin, listValue(write.value, itemCount(description.extraText()))); break;
        case PinDataType::SampleBuffer: fill(instance->buffer(pin), write.value); break;
        case PinDataType::Int:
        case PinDataType::Byte: instance->setInt(pin, static_cast<int32_t>(write.value.raw)); break;
        default: instance->setFloat(pin, floatValue(write.value)); break;
        }
    }

    void fill(float* samples, const ValueChoice& choice) {
        if (samples == nullptr) return;
        const float value = floatValue(choice);
        // Seeded from extra, apart from the value's own generator, so the noise is the same
        // whenever the step is repeated.
        Draws draws{choice.extra};
        const BufferPattern pattern = bufferPattern(choice, kBufferCapacity);
        switch (pattern.shape) {
        case BufferPattern::Shape::Noise:
            for (int32_t i = 0; i < kBufferCapacity; ++i) samples[i] = value * static_cast<float>(2.0 * draws.unit() - 1.0);
            break;
        case BufferPattern::Shape::Zeros: std::fill_n(samples, kBufferCapacity, 0.0f); break;
        case BufferPattern::Shape::Alternating:
            for (int32_t i = 0; i < kBufferCapacity; ++i) samples[i] = (i & 1) != 0 ? -value : value;
            break;
        default: std::fill(samples + pattern.start, samples + pattern.end, value); break;
        }
    }

    void deliverStatus(int32_t pin, int32_t state) {
        oracle->aboutToCall(*instance);
        instance->sendPinStatus(pin, static_cast<PinState>(state));
        if (pinsKnown) fail(oracle->pinStateDelivered(*instance, pin, state, deliverable(pin)));
    }

    void apply(const SendPinStatus& status) { deliverStatus(resolvePin(status.pin), status.state); }

    void apply(const SendOtherEvent& event) {
        const bool delayedCall = event.eventType == static_cast<int32_t>(ModuleEventType::DelayedCall);
        // A delayed call carries a code address; the only one a host can make up safely is none.
        void* ptr = delayedCall ? nullptr : reinterpret_cast<void*>(static_cast<intptr_t>(resolvePin(event.pin)));
        instance->sendEvent(ModuleEvent{instance->sampleClock(), event.eventType, event.param1, event.param2, ptr, 0});
    }

    void apply(const SetSampleRate& rate) {
        instance->dispatchRaw(static_cast<int32_t>(DispatchOpcode::SetSampleRate), 0, 0, nullptr, rate.rate);
        // Remembered because a later in-place open passes this rate on to the filter check.
        moduleRate = rate.rate;
    }

    void apply(const SetBlockSize& size) {
        instance->dispatchRaw(static_cast<int32_t>(DispatchOpcode::SetBlockSize), 0, size.size, nullptr, 0.0f);
        // Kept unclamped, even if negative or huge: processRange() limits it for its own use, and
        // the filter check gets the value as sent.
        moduleBlockSize = size.size;
    }

    void apply(const SendOpcode& op) {
        PinProperties props;
        fillWithSentinel(props);
        void* ptr = op.opcode == static_cast<int32_t>(DispatchOpcode::GetPinProperties) ? &props : nullptr;
        instance->dispatchRaw(op.opcode, op.index, op.value, ptr, op.floatValue);
        switch (static_cast<DispatchOpcode>(op.opcode)) {
        case DispatchOpcode::SetSampleRate: moduleRate = op.floatValue; break;
        case DispatchOpcode::SetBlockSize: moduleBlockSize = op.value; break;
        case DispatchOpcode::Open: oracle->reopenedInPlace(moduleRate); break;
        default: break;
        }
    }

    void apply(const Reopen& reopenAction) { reopen(reopenAction.setup); }

    // Sets every input first and sends the statuses in a second pass, so that the module sees the
    // complete patch from the first event on. All values come from patch.seed and the pin
    // descriptions, so the same seed gives the same patch.
    void apply(const Patch& patch) {
        reopen(patch.setup);
        if (instance == nullptr) return;
        Draws draws{patch.seed};
        bool firstSampleInput = true;
        for (int32_t pin = 0; pin < describedPins(); ++pin) {
            const PinDescription& description = *instance->pin(pin);
            if (description.props.direction == kPinDirectionOutput) continue;
            double low = 1e-2, high = 1e3;
            // When the text is no range, low and high keep the defaults 0.01 and 1000 set above.
            const bool ranged = rangeOf(description.extraText(), low, high);
            switch (description.dataType()) {
            case PinDataType::List: {
                // At least 1, because the draw below takes a modulo by it.
                const int32_t items = std::max(itemCount(description.extraText()), 1);
                // Favours the first item: with 4 items it is chosen in half of the cases outright
                // and in a quarter of the rest, 5 in 8 altogether.
                instance->setList(pin, static_cast<int16_t>((draws.next() & 1) != 0 ? 0 : draws.next() % items));
                break;
            }
            case PinDataType::SampleBuffer: {
                float* samples = instance->buffer(pin);
                if (samples == nullptr) break;
                // Only the first sample input without a range is taken as the signal. Those with a
                // range, and any later ones, get one constant value over the whole buffer, like a
                // control held still.
                if (firstSampleInput && !ranged) {
                    // A steady noise that never touches zero.
                    for (int32_t i = 0; i < kBufferCapacity; ++i) {
                        // Magnitudes run from 0.001 to just under 1.001, and the sign is drawn
                        // separately.
                        const double magnitude = 1e-3 + draws.unit();
                        samples[i] = static_cast<float>((draws.next() & 1) != 0 ? -magnitude : magnitude);
                    }
                    firstSampleInput = false;
                } else {
                    std::fill_n(samples, kBufferCapacity, static_cast<float>(draws.logUniform(low, high)));
                }
                break;
            }
            case PinDataType::Float: instance->setFloat(pin, static_cast<float>(draws.logUniform(low, high))); break;
            default: break;
            }
        }
        for (int32_t pin = 0; pin < describedPins(); ++pin) {
            const PinDescription& description = *instance->pin(pin);
            if (description.props.direction == kPinDirectionOutput) continue;
            const bool streams = description.dataType() == PinDataType::SampleBuffer;
            // Sample buffers are announced as Running and single values as Once.
            deliverStatus(pin, static_cast<int32_t>(streams ? PinState::Running : PinState::Once));
        }
    }

    void apply(const MoveClock& move) { instance->setSampleClock(move.newClock); }
    void apply(const SetHostAnswers& answers) { clockAnswer = answers.clock; }

    // Works out a range from the raw bits and the block size last sent; it changes nothing, so
    // describing and running a step agree. Offsets use the low bits of raw and most sizes the high
    // 16. With raw 0x00050007, offset selector 6 and size selector 4, offset is 7, room is 4089
    // and size is 5.
    std::pair<int32_t, int32_t> processRange(const Process& process) const {
        const int32_t offset = [&] {
            switch (process.offsetSelector % 8) {
            case 4:
            case 5: return static_cast<int32_t>(process.raw % 16);
            case 6: return static_cast<int32_t>(process.raw % kBufferCapacity);
            case 7: return kBufferCapacity + static_cast<int32_t>(process.raw % 8); // the host refuses it
            default: return 0;
            }
        }();
        // Never negative, so the clamp below has valid bounds and room + 1 is a valid modulus even
        // when the offset lies past the buffer.
        const int32_t room = std::max(kBufferCapacity - offset, 0);
        const uint32_t high = process.raw >> 16;
        const int32_t size = [&] {
            switch (process.sizeSelector % 10) {
            case 0: return 0;
            case 1: return 1 + static_cast<int32_t>(high % 5);
            case 2:
            case 3: return std::clamp(moduleBlockSize, 0, room);
            // More than the block size the module was told. A block size of 64 and high 10 give 75
            // samples. It ignores the offset, so the range may also run past the buffer.
            case 7: return std::clamp(moduleBlockSize, 0, kBufferCapacity) + 1 + static_cast<int32_t>(high % 64);
            case 8: return room;
            case 9: return room + 1 + static_cast<int32_t>(high % 4); // the host refuses it
            default: return static_cast<int32_t>(high % static_cast<uint32_t>(room + 1));
            }
        }();
        return {offset, size};
    }

    void apply(const Process& process) {
        const auto [offset, size] = processRange(process);
        runProcess(offset, size);
    }

    void runProcess(int32_t offset, int32_t size) {
        std::vector<int32_t> outputs, inputs;
        for (int32_t pin = 0; pin < describedPins(); ++pin) {
            const PinDescription& description = *instance->pin(pin);
            if (description.dataType() != PinDataType::SampleBuffer || instance->buffer(pin) == nullptr) continue;
            (description.props.direction == kPinDirectionOutput ? outputs : inputs).push_back(pin);
        }
        for (int32_t pin : outputs) oracles::fillUnwritten({instance->buffer(pin), kBufferCapacity});
        inputCopies.resize(inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) inputCopies[i].assign(instance->buffer(inputs[i]), instance->buffer(inputs[i]) + kBufferCapacity);

        oracle->aboutToCall(*instance);
        // A call whose inputs are all finite must give finite outputs, whatever came before.
        bool finiteInputs = true;
        const bool called = instance->process(offset, size);
        const int64_t begin = called ? offset : 0, end = called ? static_cast<int64_t>(offset) + size : 0;
        lastProcessBegin = begin;
        processedRange = {begin, end};

        for (size_t i = 0; i < inputs.size(); ++i) {
            if (std::memcmp(inputCopies[i].data(), instance->buffer(inputs[i]), kBufferCapacity * sizeof(float)) != 0) {
                fail("the module wrote into the buffer of input pin " + std::to_string(inputs[i]));
            }
            if (oracles::firstNotFinite(std::span<const float>(instance->buffer(inputs[i]) + begin, end - begin)) >= 0) {
                finiteInputs = false;
            }
        }
        for (int32_t pin : outputs) {
            const std::span<const float> buffer{instance->buffer(pin), kBufferCapacity};
            const auto where = [&](const char* what, int64_t at) {
                char bits[16];
                std::snprintf(bits, sizeof bits, "0x%08x", std::bit_cast<uint32_t>(buffer[at]));
                fail(what + (" (" + numberText(buffer[at]) + ", " + bits + ") at sample ") + std::to_string(at) +
                         " of output " + pinLabel(pin) + " (processed samples " + std::to_string(begin) + " up to " +
                         std::to_string(end) + ")",
                     at);
            };
            const std::span<const float> before = buffer.first(begin), processed = buffer.subspan(begin, end - begin),
                                         after = buffer.subspan(end);
            const auto written = [](float sample) { return !oracles::isUnwritten(sample); };
            const auto tiny = [](float sample) { return oracles::isSubnormal(sample) || oracles::isNegativeZero(sample); };
            if (int64_t at = oracles::firstWhere(before, written); at >= 0) where("a write before the processed range", at);
            if (int64_t at = oracles::firstWhere(after, written); at >= 0) where("a write after the processed range", end + at);
            if (int64_t at = oracles::firstUnwritten(processed); at >= 0) where("an unwritten sample", begin + at);
            if (int64_t at = oracles::firstWhere(processed, tiny); at >= 0) where("a subnormal or -0.0 output", begin + at);
            if (finiteInputs) {
                if (int64_t at = oracles::firstNotFinite(processed); at >= 0) {
                    where("a non-finite output from finite inputs", begin + at);
                }
            }
        }
        if (!called) return;
        fail(oracle->processed(*instance, {offset, size, moduleBlockSize}));
        instance->clearRequests();
    }

    const ModuleLibrary& library;
    std::FILE* trace;
    StepRecorder* recorder;
    std::unique_ptr<ModuleOracle> oracle;
    std::unique_ptr<ModuleInstance> instance;
    Draws answerDraws{0x5EED};
    ClockAnswer clockAnswer = ClockAnswer::True;
    int32_t pinCountAnswer = 0;
    int32_t modulePins = 0;
    bool pinsKnown = true;
    float moduleRate = 44100.0f;
    int32_t moduleBlockSize = 1024;
    std::vector<std::vector<float>> inputCopies;
    std::string failure;
    int64_t failureSample = -1;
    int64_t lastProcessBegin = 0;
    std::pair<int64_t, int64_t> processedRange{0, 0}; // written by the step under way
};

} // namespace

SequenceOutcome runSequence(const ModuleLibrary& library, std::span<const FuzzAction> actions, std::FILE* trace,
                            StepRecorder* recorder) {
    return SequenceRunner(library, trace, recorder).run(actions);
}

SequenceOutcome runBytes(const ModuleLibrary& library, std::span<const uint8_t> bytes, std::FILE* trace,
                         StepRecorder* recorder) {
    const std::vector<FuzzAction> actions = decodeSequence(bytes);
    return runSequence(library, actions, trace, recorder);
}
