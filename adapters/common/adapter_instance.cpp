// SPDX-License-Identifier: MIT
#include "adapter_instance.hpp"

#include <algorithm>
#include <cmath>

std::unique_ptr<AdapterInstance> AdapterInstance::make(const std::string& libraryPath,
                                                       const PluginDescription& description, bool controlForm,
                                                       double sampleRate, int32_t blockSize) {
    std::string error;
    std::unique_ptr<AdapterInstance> instance(new AdapterInstance());
    instance->library = ModuleLibrary::loadPrivateCopy(libraryPath, error);
    if (instance->library == nullptr) return nullptr;
    instance->description = &description;
    instance->controlForm = controlForm;
    instance->sampleRate = static_cast<float>(sampleRate);
    instance->blockSize = blockSize > 0 ? blockSize : 1024;
    const size_t ports = description.ports.size();
    instance->connections.assign(ports, nullptr);
    instance->heldOutput.assign(ports, 0.0f);
    instance->followers.reserve(ports);
    instance->followedPort.reserve(ports);
    instance->runValue.assign(ports, 0.0f);
    return instance;
}

AdapterInstance::~AdapterInstance() { deactivate(); }

void AdapterInstance::connect(uint32_t port, float* data) {
    if (port < connections.size()) connections[port] = data;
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
    for (const PluginPort& port : description->ports) {
        if (port.kind == PortKind::ListInput) {
            core->setList(port.hostPin, static_cast<int16_t>(port.defaultValue.value_or(0.0)));
        } else if (port.kind == PortKind::ValueInput) {
            core->setFloat(port.hostPin, static_cast<float>(port.defaultValue.value_or(0.0)));
        }
    }
    core->open();
    heldOutput.assign(heldOutput.size(), 0.0f);
    firstRun = true;
    return true;
}

void AdapterInstance::deactivate() {
    if (core == nullptr) return;
    core->close();
    core.reset();
}

InputFeed AdapterInstance::feedOf(const PluginPort& port, const float* data) const {
    switch (port.kind) {
    case PortKind::AudioInput: return InputFeed::Data;
    case PortKind::RangedInput:
        if (controlForm) return InputFeed::Control;
        return data != nullptr ? InputFeed::Data : InputFeed::Absent;
    default: return InputFeed::Control;
    }
}

// A control's value this run: the connected value, else the default. A list takes
// the nearest item, held to the list.
float AdapterInstance::controlValue(size_t port) const {
    const PluginPort& p = description->ports[port];
    const float* data = connections[port];
    float value = data != nullptr ? *data : static_cast<float>(p.defaultValue.value_or(0.0));
    if (p.kind == PortKind::ListInput) {
        const float last = static_cast<float>(p.maximum.value_or(0.0));
        value = std::isnan(value) ? 0.0f : std::fmin(std::fmax(std::nearbyint(value), 0.0f), last);
    }
    return value;
}

void AdapterInstance::run(uint32_t frames) {
    if (core == nullptr) return;
    const std::vector<PluginPort>& ports = description->ports;
    if (firstRun) {
        firstRun = false;
        followers.clear();
        followedPort.clear();
        for (size_t p = 0; p < ports.size(); ++p) {
            if (!ports[p].input()) continue;
            followers.emplace_back(feedOf(ports[p], connections[p]), blockSize);
            followedPort.push_back(p);
        }
    }
    for (size_t i = 0; i < followers.size(); ++i) {
        const size_t p = followedPort[i];
        if (followers[i].kind() != InputFeed::Data) runValue[i] = controlValue(p);
        if (ports[p].kind == PortKind::ListInput) {
            core->setList(ports[p].hostPin, static_cast<int16_t>(runValue[i]));
        } else if (ports[p].kind == PortKind::ValueInput) {
            core->setFloat(ports[p].hostPin, runValue[i]);
        }
    }
    followRun(
        followers, frames, blockSize, [&](size_t i) { return runValue[i]; },
        [&](size_t i) -> const float* { return connections[followedPort[i]]; },
        [&](size_t i, PinState state) { core->sendPinStatus(ports[followedPort[i]].hostPin, state); },
        [&](int64_t start, int64_t count) { processCall(start, count); });
    for (size_t p = 0; p < ports.size(); ++p) {
        if (ports[p].kind != PortKind::ValueOutput) continue;
        heldOutput[p] = core->getFloat(ports[p].hostPin);
        if (connections[p] != nullptr) *connections[p] = heldOutput[p];
    }
}

void AdapterInstance::processCall(int64_t start, int64_t count) {
    const std::vector<PluginPort>& ports = description->ports;
    const auto frames = static_cast<size_t>(count);
    for (size_t i = 0; i < followers.size(); ++i) {
        const size_t p = followedPort[i];
        if (ports[p].kind != PortKind::AudioInput && ports[p].kind != PortKind::RangedInput) continue;
        float* buffer = core->buffer(ports[p].hostPin);
        const float* data = connections[p];
        if (followers[i].kind() != InputFeed::Data) std::fill_n(buffer, frames, runValue[i]);
        else if (data != nullptr) std::copy_n(data + start, frames, buffer);
        else std::fill_n(buffer, frames, 0.0f);
    }
    const bool processed = core->process(0, static_cast<int32_t>(count));
    for (size_t p = 0; p < ports.size(); ++p) {
        if (ports[p].kind != PortKind::AudioOutput) continue;
        const float* buffer = core->buffer(ports[p].hostPin);
        float* data = connections[p];
        if (processed && frames > 0) {
            if (data != nullptr) std::copy_n(buffer, frames, data + start);
            heldOutput[p] = buffer[frames - 1];
        } else if (data != nullptr) {
            std::fill_n(data + start, frames, heldOutput[p]);
        }
    }
}
