// SPDX-License-Identifier: MIT
// One plugin instance of a module, as every plugin format drives it: ports connected
// to the host's buffers, activate, runs of any length, deactivate. It is a host of the
// module like nqhost: its own private copy of the library, buffers it owns and copies
// in and out of (the plugin host may re-point ports every run and alias an input with
// an output), input states from the data, runs cut into calls of at most the block
// size, sleep honoured, and the module's floating-point state around every call.
#pragma once

#include "plugin_forms.hpp"

#include "host/library/input_states.hpp"
#include "host/library/instance_core.hpp"

#include <memory>
#include <string>
#include <vector>

class AdapterInstance {
public:
    // Loads a private copy of the library; null when it cannot or when the rate is not
    // a finite 8 000 to 384 000 Hz. A fractional rate reaches the module as the nearest
    // float (44100.5 exactly). The form, which must outlive the instance, gives the
    // ports, the pins held and how a port's value becomes its pin's.
    static std::unique_ptr<AdapterInstance> make(const std::string& libraryPath, const PluginForm& form,
                                                 double sampleRate, int32_t blockSize);
    ~AdapterInstance();

    // At any time, honoured from the next run; a port past the last is ignored.
    void connect(uint64_t port, float* data);
    // Makes and opens the module instance; false when the library made none.
    bool activate();
    // Closes it: closing destroys the module instance.
    void deactivate();
    // Allocates nothing, takes no lock and makes no system call. A run of any length a
    // buffer can hold is cut into calls of at most the block size; a longer one, which
    // no buffer can hold, is refused and writes nothing.
    void run(uint64_t frames);

private:
    // An input port as every run reads it, laid out when the instance is activated.
    struct FollowedInput {
        size_t port = 0;
        PortKind kind = PortKind::AudioInput;
        int32_t hostPin = -1;
        float defaultValue = 0.0f; // the pin's value when nothing is connected
        float factor = 1.0f;
        float lastItem = 0.0f;   // of a list
        float value = 0.0f;      // a control's value, from the bits last read
        float* buffer = nullptr; // the module's buffer, for a sample-buffer input
        void* member = nullptr;  // the module member a list, integer or float pin is written through
        // Where a control is read: its port, or the default while the port is unconnected.
        const float* source = nullptr;
        uint64_t readBits = kUnread; // the bits read there by the last run (kUnread: no run yet)
    };
    // No float's bits: a control not read yet differs from whatever its port holds.
    static constexpr uint64_t kUnread = UINT64_MAX;
    struct AudioOutput {
        size_t port = 0;
        const float* buffer = nullptr; // the module's buffer
        float held = 0.0f;             // its last sample, written while the module is not called
    };

    AdapterInstance() = default;
    static float pinDefault(const PluginPort& port);
    void setValuePin(PortKind kind, int32_t hostPin, float value);
    void layOutPorts();
    void pointAtSource(FollowedInput& input) const;
    InputFeed feedOf(const FollowedInput& input) const;
    void followConnections();
    void sortFollowers();
    void readControl(FollowedInput& input, float raw) const;
    void holdValue(const FollowedInput& input) const;
    bool readControls();
    bool seekDataInputs(int64_t length);
    void callThrough(int64_t length);
    void processCall(int64_t start, int64_t count);
    // For the followers: input i's samples this run, and its state delivered.
    auto samplesOf() const {
        return [this](size_t i) -> const float* { return connections[inputs[i].port]; };
    }
    auto reporter() const {
        return [this](size_t i, PinState state) { core->sendPinStatus(inputs[i].hostPin, state); };
    }

    std::unique_ptr<ModuleLibrary> library;
    const PluginForm* form = nullptr;
    float sampleRate = 44100.0f;
    int32_t blockSize = 1024;

    std::unique_ptr<InstanceCore> core;
    std::vector<float*> connections;           // by port
    std::vector<size_t> inputOfPort;           // by port: its index among the inputs, or SIZE_MAX
    bool connectionsMoved = false;             // since the last run: a CV port may have changed feed
    std::vector<FollowedInput> inputs;         // by input, in port order
    std::vector<InputStateFollower> followers; // by input, as its port is connected now
    std::vector<FollowedInput*> controlInputs; // the inputs followed as controls
    std::vector<size_t> dataInputs;            // the inputs followed as data, by index
    bool followersStarted = false;             // every follower past its first run's states
    std::vector<AudioOutput> audioOutputs;
    std::vector<size_t> valueOutputs;          // ports
};
