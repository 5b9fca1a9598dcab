// SPDX-License-Identifier: MIT
#include "cascade_filter.hpp"

#include "cascade_process.hpp"
#include "lookup_tables.hpp"
#include "module/pin_table.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// Ties the filter's pins to its state and chooses which processing function the host calls next. A
// pin change selects waiting, filtering or the tail; from there waiting turns to filtering at the
// first sound, filtering returns to waiting after a long enough silence, and the tail ends by
// asking the host to sleep. All of them work on the same state, whose lookup tables open builds
// from the sample rate.
constexpr PinTableEntry kPins[] = {
    {kPinDirectionInput, PinDataType::SampleBuffer, "Input", "0", nullptr, kPinFlagHostOnly},
    {kPinDirectionInput, PinDataType::SampleBuffer, "Freq(Hz) | Pitch(v)", "1000", "20000,10,20000,10", 0},
    {kPinDirectionInput, PinDataType::SampleBuffer, "Q | Res(v)", "2", "30,0.01,30,0.01", 0},
    {kPinDirectionInput, PinDataType::List, "Filter Type", "0", "LP,HP,BP1,BP2,Notch", 0},
    {kPinDirectionInput, PinDataType::List, "Gain Compensation", "0", "Off,On", 0},
    {kPinDirectionInput, PinDataType::List, "Filter Stages", "2", "1,2,3,4,5,6,7,8", 0},
    {kPinDirectionOutput, PinDataType::SampleBuffer, "  Output", "0", nullptr, 0},
    {kPinDirectionHostOnly, PinDataType::List, "Input Mode", "0", "Hz/Q,Pitch/Res,Hz/Res,Pitch/Q", 0},
};
// Compares the counts only: the rows must also be kept in the order of the Pin enum, because the
// index picks the row.
static_assert(std::size(kPins) == static_cast<size_t>(CascadeFilter::Pin::Count));

constexpr int32_t pinIndex(CascadeFilter::Pin pin) { return static_cast<int32_t>(pin); }

} // namespace

CascadeFilter::CascadeFilter(HostCallback callback, void* hostData) noexcept : NQModule_base(callback, hostData) {}

CascadeFilter::~CascadeFilter() = default;

bool CascadeFilter::getPinProperties(int32_t index, PinProperties* props) {
    // In the order of kPins. The pointers are untyped, so the compiler would not notice two
    // swapped entries.
    void* const members[] = {&inputPin,          &cutoffPin,              &resonancePin,
                             &state.filterType,  &state.gainCompensation, &state.stageChoice,
                             &outputPin,         &state.inputMode};
    static_assert(std::size(members) == std::size(kPins));
    if (index < 0 || index >= pinIndex(Pin::Count)) return false;
    describePin(kPins[index], members[index], props);
    return true;
}

void CascadeFilter::open() {
    setProcessFunction(processFunctionOf<&CascadeFilter::processWaiting>());
    NQModule_base::open();
    buildLookupTables(state, getSampleRate());
    // Lowers the instruction set for a comparison or a faulty processor; the output is the same.
    state.simdLevel = simdLevelFor(std::getenv("KORVANE_SIMD_LEVEL"));
}

void CascadeFilter::reportOutputState(PinState outputState) {
    const int32_t clock = getSampleClock();
    if (NQPin* output = getPin(pinIndex(Pin::Output))) output->transmitStatus(clock, static_cast<int32_t>(outputState));
}

void CascadeFilter::onPinStateChange(NQPin& pin) {
    const NQPin* input = getPin(pinIndex(Pin::Input));
    const bool streaming = input != nullptr && input->state == static_cast<int32_t>(PinState::Running);
    reportOutputState(streaming ? PinState::Running : PinState::Once);
    // The default, which the switch and then the streaming test below may replace; the last call
    // made takes effect.
    setProcessFunction(processFunctionOf<&CascadeFilter::processWaiting>());

    // Clearing lastCutoff and lastResonance makes the next control check redesign.
    switch (static_cast<Pin>(pin.index)) {
    case Pin::Cutoff:
    case Pin::Resonance:
        // Goes straight to filtering, because processWaiting would clear the stage memories at the
        // next sound and cut off what is still ringing.
        setProcessFunction(processFunctionOf<&CascadeFilter::processFilter>());
        break;
    case Pin::FilterType:
    case Pin::InputMode:
        clearStageMemories(state, kMaxStages);
        state.lastCutoff = state.lastResonance = 0.0f;
        break;
    case Pin::GainCompensation:
        state.lastCutoff = state.lastResonance = 0.0f;
        break;
    case Pin::FilterStages:
        // All eight are cleared, not just those in use, so a larger count brings in no old
        // contents. The choice counts from zero: 2 gives three stages, and a stored 12 is held to
        // 7 and gives eight.
        clearStageMemories(state, kMaxStages);
        // The memories hold eight stages: a stored index outside the list is held to it.
        state.stageCount = static_cast<int16_t>(std::clamp<int>(state.stageChoice, 0, kMaxStages - 1) + 1);
        state.lastCutoff = state.lastResonance = 0.0f;
        break;
    default:
        break;
    }

    // Comes last so that it overrides the switch: without a running input, even a cutoff change
    // leads to the tail. Each pin change in that state starts the countdown again at one block.
    if (!streaming) {
        state.tailSamples = getBlockSize();
        setProcessFunction(processFunctionOf<&CascadeFilter::processTail>());
    }
}

void CascadeFilter::processFilter(int32_t bufferOffset, int32_t sampleFrames) {
    const CascadeBuffers buffers{inputPin, cutoffPin, resonancePin, outputPin};
    filterRange(state, buffers.from(bufferOffset), sampleFrames);
    // Strictly more than one block: with blocks of 64, a count of 64 goes on filtering and 65
    // switches to waiting.
    if (state.silentSamples > getBlockSize()) setProcessFunction(processFunctionOf<&CascadeFilter::processWaiting>());
}

void CascadeFilter::processWaiting(int32_t bufferOffset, int32_t sampleFrames) {
    const int32_t silent = skipSilentInput(state, inputPin + bufferOffset, outputPin + bufferOffset, sampleFrames);
    // The whole range was silent, so waiting stays selected.
    if (silent >= sampleFrames) return;
    // Cleared before filtering resumes, so that remains of the earlier sound do not ring into the
    // new one.
    clearStageMemories(state, state.stageCount);
    // A count left above one block could send processFilter straight back to waiting.
    state.silentSamples = 0;
    setProcessFunction(processFunctionOf<&CascadeFilter::processFilter>());
    // The new function applies from the host's next call, so the rest of this range is filtered
    // here. If 20 of 64 samples are silent, the remaining 44 start at bufferOffset + 20.
    processFilter(bufferOffset + silent, sampleFrames - silent);
}

void CascadeFilter::processTail(int32_t bufferOffset, int32_t sampleFrames) {
    // Until the countdown is over, the host keeps calling this function.
    if (!countDownTail(state, outputPin + bufferOffset, sampleFrames)) return;
    // The output's status goes out before the request to sleep.
    reportOutputState(PinState::Once);
    callHost(HostRequest::Sleep);
}
