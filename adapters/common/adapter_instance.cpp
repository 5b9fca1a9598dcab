// SPDX-License-Identifier: MIT
#include "adapter_instance.hpp"

#include "private_library.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The rates a module is made for. Anything else (not a number, infinite, a rate of a
// few hertz or of a wrapped integer) is refused rather than run at some other rate.
bool acceptedSampleRate(double rate) { return std::isfinite(rate) && rate >= 8000.0 && rate <= 384000.0; }

} // namespace

std::unique_ptr<AdapterInstance> AdapterInstance::make(const std::string& libraryPath, const PluginForm& form,
                                                       double sampleRate, int32_t blockSize) {
    if (!acceptedSampleRate(sampleRate)) return nullptr;
    std::string error;
    std::unique_ptr<AdapterInstance> instance(new (std::nothrow) AdapterInstance());
    if (instance == nullptr) return nullptr;
    instance->library = loadPrivateLibrary(libraryPath, error);
    if (instance->library == nullptr) return nullptr;
    instance->form = &form;
    instance->sampleRate = static_cast<float>(sampleRate);
    instance->blockSize = blockSize > 0 ? blockSize : 1024;
    const size_t ports = form.ports.size();
    instance->connections.assign(ports, nullptr);
    instance->inputOfPort.assign(ports, SIZE_MAX);
    instance->followers.reserve(ports);
    return instance;
}

AdapterInstance::~AdapterInstance() { deactivate(); }

float AdapterInstance::pinDefault(const PluginPort& port) {
    const auto fallback = static_cast<float>(port.defaultValue.value_or(0.0));
    return port.kind == PortKind::ListInput ? fallback : pinValue(fallback, port.factor);
}

// Sets a list, integer or float pin; sample-buffer pins are fed by the runs.
void AdapterInstance::setValuePin(PortKind kind, int32_t hostPin, float value) {
    switch (kind) {
    case PortKind::ListInput: core->setList(hostPin, static_cast<int16_t>(value)); break;
    case PortKind::IntegerInput: core->setInt(hostPin, static_cast<int32_t>(value)); break;
    case PortKind::ValueInput: core->setFloat(hostPin, value); break;
    default: break;
    }
}

void AdapterInstance::connect(uint64_t port, float* data) {
    if (port >= connections.size()) return;
    connectionsMoved = connectionsMoved || (connections[port] == nullptr) != (data == nullptr);
    connections[port] = data;
    if (inputOfPort[port] < inputs.size()) pointAtSource(inputs[inputOfPort[port]]);
}

// Kept as the port is connected, so that a run reads each control with one load.
void AdapterInstance::pointAtSource(FollowedInput& input) const {
    const float* data = connections[input.port];
    input.source = data != nullptr ? data : &input.defaultValue;
}

bool AdapterInstance::activate() {
    deactivate();
    core = std::make_unique<InstanceCore>();
    core->setDefinedFpState(true);
    core->setBufferCapacity(blockSize);
    if (!core->makeModule(*library, &InstanceCore::answerThroughHostData, core.get())) {
        core.reset();
        return false;
    }
    core->learnPins();
    core->setSampleRate(sampleRate);
    core->setBlockSize(blockSize);
    for (const PluginPort& port : form->ports) {
        setValuePin(port.kind, port.hostPin, pinDefault(port));
    }
    for (const FixedPin& pin : form->fixed) setValuePin(pin.kind, pin.hostPin, static_cast<float>(pin.value));
    core->open();
    layOutPorts();
    return true;
}

void AdapterInstance::deactivate() {
    if (core == nullptr) return;
    // After this the addresses in inputs and audioOutputs are stale; only the null test at the top
    // of run keeps them from being used.
    core->close();
    core.reset();
}

void AdapterInstance::layOutPorts() {
    inputs.clear();
    audioOutputs.clear();
    valueOutputs.clear();
    const std::vector<PluginPort>& ports = form->ports;
    for (size_t p = 0; p < ports.size(); ++p) {
        const PluginPort& port = ports[p];
        if (port.kind == PortKind::AudioOutput) audioOutputs.push_back({p, core->buffer(port.hostPin)});
        if (port.kind == PortKind::ValueOutput) valueOutputs.push_back(p);
        if (!port.input()) continue;
        inputOfPort[p] = inputs.size();
        FollowedInput input;
        input.port = p;
        input.kind = port.kind;
        input.hostPin = port.hostPin;
        input.defaultValue = pinDefault(port);
        input.factor = port.factor;
        input.lastItem = static_cast<float>(port.maximum.value_or(0.0));
        const bool sampleBuffer = port.kind == PortKind::AudioInput || port.kind == PortKind::RangedInput;
        input.buffer = sampleBuffer ? core->buffer(port.hostPin) : nullptr;
        input.member = sampleBuffer ? nullptr : core->member(port.hostPin);
        input.value = input.defaultValue;
        inputs.push_back(input);
    }
    for (FollowedInput& input : inputs) pointAtSource(input); // now that the inputs stay where they are
    followers.clear();
    for (const FollowedInput& input : inputs) {
        followers.emplace_back(feedOf(input), blockSize);
        if (followers.back().kind() == InputFeed::Absent) holdValue(input);
    }
    sortFollowers();
    connectionsMoved = false;
}

// The lists a run walks instead of every input, as the followers are now; a follower
// made new has its first run's states still to report.
void AdapterInstance::sortFollowers() {
    controlInputs.clear();
    dataInputs.clear();
    for (size_t i = 0; i < followers.size(); ++i) {
        if (followers[i].kind() == InputFeed::Control) controlInputs.push_back(&inputs[i]);
        if (followers[i].kind() == InputFeed::Data) dataInputs.push_back(i);
    }
    followersStarted = false;
}

// A CV port connected or disconnected since the last run starts over as what it is
// now; one disconnected holds its default.
void AdapterInstance::followConnections() {
    bool changed = false;
    for (size_t i = 0; i < inputs.size(); ++i) {
        FollowedInput& input = inputs[i];
        const InputFeed feed = feedOf(input);
        if (feed == followers[i].kind()) continue;
        followers[i] = InputStateFollower(feed, blockSize);
        if (feed == InputFeed::Absent) {
            input.value = input.defaultValue;
            holdValue(input);
        }
        changed = true;
    }
    if (changed) sortFollowers();
    connectionsMoved = false;
}

InputFeed AdapterInstance::feedOf(const FollowedInput& input) const {
    switch (input.kind) {
    case PortKind::AudioInput: return InputFeed::Data;
    case PortKind::RangedInput:
        if (!form->cvPorts) return InputFeed::Control;
        return connections[input.port] != nullptr ? InputFeed::Data : InputFeed::Absent;
    default: return InputFeed::Control;
    }
}

// A control's value from the port's value (or the default) read this run, written
// into the module's member for a value pin and into the whole buffer for a sample
// input. A list takes the nearest item, held to the list; an integer the nearest
// integer an int32 holds.
void AdapterInstance::readControl(FollowedInput& input, float raw) const {
    float value = pinValue(raw, input.factor);
    if (input.kind == PortKind::ListInput) {
        value = std::isnan(raw) ? 0.0f : std::fmin(std::fmax(std::nearbyint(raw), 0.0f), input.lastItem);
        if (input.member != nullptr) {
            const auto item = static_cast<int16_t>(value);
            std::memcpy(input.member, &item, sizeof item);
        }
    } else if (input.kind == PortKind::IntegerInput) {
        value = std::isnan(value) ? 0.0f : std::fmin(std::fmax(std::nearbyint(value), -2147483648.0f), 2147483520.0f);
        if (input.member != nullptr) {
            const auto number = static_cast<int32_t>(value);
            std::memcpy(input.member, &number, sizeof number);
        }
    } else if (input.kind == PortKind::ValueInput && input.member != nullptr) {
        std::memcpy(input.member, &value, sizeof value);
    }
    input.readBits = std::bit_cast<uint32_t>(raw);
    input.value = value;
    if (input.buffer != nullptr) holdValue(input);
}

// A module reads its inputs and never writes them, so the buffer of an input that is
// not fed data is filled when its value changes, not on every call.
void AdapterInstance::holdValue(const FollowedInput& input) const {
    std::fill_n(input.buffer, core->bufferCapacity(), input.value);
}

// Whether every control kept its value. One that changed is worked out and written
// again; the module reads its members and buffers and never writes them.
inline bool AdapterInstance::readControls() {
    bool kept = true;
    for (FollowedInput* input : controlInputs) {
        uint32_t bits = 0;
        std::memcpy(&bits, input->source, sizeof bits);
        if (bits == input->readBits) continue;
        readControl(*input, std::bit_cast<float>(bits));
        kept = false;
    }
    return kept;
}

// Seeks every data input from the start of a run whose start has no state due;
// whether none is due in the run either.
inline bool AdapterInstance::seekDataInputs(int64_t length) {
    bool noneDue = true;
    for (const size_t i : dataInputs) {
        followers[i].seek(connections[inputs[i].port], 0, length);
        noneDue = noneDue && followers[i].dueAt() == length;
    }
    return noneDue;
}

// One call of `count` > 0 samples from `start`: data inputs are copied in, the other
// sample inputs hold their value already; outputs are copied out, or hold their last
// sample while the module is not called. The host's buffers and the module's never
// overlap, so copies are plain memcpy.
inline void AdapterInstance::processCall(int64_t start, int64_t count) {
    const auto frames = static_cast<size_t>(count);
    for (const size_t i : dataInputs) {
        const FollowedInput& input = inputs[i];
        const float* data = connections[input.port];
        if (data == nullptr) std::fill_n(input.buffer, frames, 0.0f);
        else if (input.factor == 1.0f) std::memcpy(input.buffer, data + start, frames * sizeof(float));
        else std::transform(data + start, data + start + count, input.buffer, [&](float v) { return pinValue(v, input.factor); });
    }
    if (core->process(0, static_cast<int32_t>(count))) {
        for (AudioOutput& output : audioOutputs) {
            if (float* data = connections[output.port]) std::memcpy(data + start, output.buffer, frames * sizeof(float));
            output.held = output.buffer[frames - 1];
        }
    } else {
        for (const AudioOutput& output : audioOutputs) {
            if (float* data = connections[output.port]) std::fill_n(data + start, frames, output.held);
        }
    }
}

// The rest of a started run, in calls of at most the block size, cut where a state
// is due.
void AdapterInstance::callThrough(int64_t length) {
    finishRun(followers, length, blockSize, samplesOf(), reporter(),
              [&](int64_t start, int64_t count) { processCall(start, count); });
}

void AdapterInstance::run(uint64_t frames) {
    constexpr uint64_t kLongestBuffer = PTRDIFF_MAX / sizeof(float);
    if (core == nullptr || frames > kLongestBuffer) return;
    if (connectionsMoved) followConnections();
    const auto length = static_cast<int64_t>(frames);
    // Kept controls and started followers have no state due at the start of the run,
    // and a run with none due in it either that fits one call is that call.
    if (readControls() && followersStarted) {
        if (seekDataInputs(length) && length > 0 && length <= blockSize) processCall(0, length);
        else callThrough(length);
    } else {
        startRun(followers, length, [&](size_t i) { return inputs[i].value; }, samplesOf(), reporter());
        followersStarted = true;
        callThrough(length);
    }
    for (const size_t p : valueOutputs) {
        if (connections[p] != nullptr) *connections[p] = core->getFloat(form->ports[p].hostPin);
    }
}
