// SPDX-License-Identifier: MIT
#include "ladspa_peer.hpp"

#include <ladspa.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

std::vector<std::string> searchFolders() {
    const char* path = std::getenv("LADSPA_PATH");
    std::vector<std::string> folders;
    // An LADSPA_PATH that is set but empty counts as unset and gives the two system folders.
    std::istringstream list(path != nullptr && *path != '\0' ? path : "/usr/local/lib/ladspa:/usr/lib/ladspa");
    for (std::string folder; std::getline(list, folder, ':');) {
        // An empty piece, as in "/a::/b", is dropped; joined with "/" and a file name it would
        // point at the root folder.
        if (!folder.empty()) folders.push_back(folder);
    }
    return folders;
}

// The default a host gives a control port from its range hint.
float defaultValue(const LADSPA_PortRangeHint& hint, double rate) {
    const LADSPA_PortRangeHintDescriptor d = hint.HintDescriptor;
    // With the sample-rate hint the bounds are fractions of the rate: an upper bound of 0.5 at
    // 44100 Hz means 22050.
    const double scale = LADSPA_IS_HINT_SAMPLE_RATE(d) ? rate : 1.0;
    const double low = hint.LowerBound * scale;
    const double high = hint.UpperBound * scale;
    // Logarithms need both bounds above zero, so a port hinted logarithmic with a lower bound of 0
    // is interpolated linearly.
    const bool logarithmic = LADSPA_IS_HINT_LOGARITHMIC(d) && low > 0.0 && high > 0.0;
    // `share` is the way from low to high. For 20 to 20000, a share of 0.5 gives about 632 on the
    // logarithmic scale and 10010 on the linear one.
    auto between = [&](double share) {
        return logarithmic ? std::exp(std::log(low) * (1.0 - share) + std::log(high) * share)
                           : low * (1.0 - share) + high * share;
    };
    switch (d & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: return static_cast<float>(low);
    case LADSPA_HINT_DEFAULT_LOW: return static_cast<float>(between(0.25));
    case LADSPA_HINT_DEFAULT_MIDDLE: return static_cast<float>(between(0.5));
    case LADSPA_HINT_DEFAULT_HIGH: return static_cast<float>(between(0.75));
    case LADSPA_HINT_DEFAULT_MAXIMUM: return static_cast<float>(high);
    case LADSPA_HINT_DEFAULT_0: return 0.0f;
    case LADSPA_HINT_DEFAULT_1: return 1.0f;
    case LADSPA_HINT_DEFAULT_100: return 100.0f;
    case LADSPA_HINT_DEFAULT_440: return 440.0f;
    // Without a default hint the lower bound is used if the port has one, otherwise 0.
    default: return LADSPA_IS_HINT_BOUNDED_BELOW(d) ? static_cast<float>(low) : 0.0f;
    }
}

// Owns the opened library and the plugin instance made from it. `descriptor` points into the
// library, so it is valid only while that stays open. run() may be called only after start() has
// returned true.
class LadspaPeer final : public PeerPlugin {
public:
    LadspaPeer(void* opened, const LADSPA_Descriptor* found, uint32_t frames)
        : PeerPlugin(frames), library(opened), descriptor(found), controlValues(found->PortCount, 0.0f),
          spareOutput(frames, 0.0f) {}

    ~LadspaPeer() override {
        // The handle is still null if start() was never called or instantiate failed; then only
        // the library is left to close.
        if (handle != nullptr) {
            if (descriptor->deactivate != nullptr) descriptor->deactivate(handle);
            descriptor->cleanup(handle);
        }
        // Must come last: cleanup and the descriptor itself live in the library's memory.
        dlclose(library);
    }

    // Instantiates, settles all control values, connects every port, then activates. When it
    // returns false the object is only partly set up and good for nothing but destruction, which
    // releases whatever was made.
    bool start(const std::vector<PeerControl>& controls, std::string& error) {
        handle = descriptor->instantiate(descriptor, static_cast<unsigned long>(kPeerSampleRate));
        if (handle == nullptr) return fail(error, "instantiate returned null");
        for (unsigned long port = 0; port < descriptor->PortCount; ++port) {
            controlValues[port] = defaultValue(descriptor->PortRangeHints[port], kPeerSampleRate);
        }
        // Named values come after the defaults so that they win; if a name is given twice, the
        // last value holds.
        for (const PeerControl& control : controls) {
            // Asking for both bits keeps a control output of the same name from being picked.
            const long port = find(control.port, LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT);
            if (port < 0) return fail(error, "no control input \"" + control.port + "\"");
            controlValues[static_cast<unsigned long>(port)] = control.value;
        }
        bool haveInput = false, haveOutput = false;
        for (unsigned long port = 0; port < descriptor->PortCount; ++port) {
            const LADSPA_PortDescriptor kind = descriptor->PortDescriptors[port];
            // Control outputs are connected to their slot too, because a LADSPA plugin may write
            // to every port while it runs. The plugin keeps this address, so controlValues must
            // never be resized after this.
            float* data = &controlValues[port];
            if (LADSPA_IS_PORT_AUDIO(kind)) {
                // A second audio output (a crossover's other half) writes into a spare buffer.
                const bool in = LADSPA_IS_PORT_INPUT(kind);
                // There is one input buffer to feed, so a stereo plugin is refused here. Extra
                // outputs are accepted: the first goes to outputBuffer, and all later ones share
                // spareOutput, which is not read.
                if (in && haveInput) return fail(error, "more than one audio input");
                data = in ? inputBuffer.data() : haveOutput ? spareOutput.data() : outputBuffer.data();
                (in ? haveInput : haveOutput) = true;
            }
            descriptor->connect_port(handle, port, data);
        }
        if (!haveInput || !haveOutput) return fail(error, "no mono audio input and output");
        // Activation follows the connections, and LADSPA lets a plugin leave this function null.
        if (descriptor->activate != nullptr) descriptor->activate(handle);
        return true;
    }

    // `frames` must not exceed the count given to the constructor, which is the length of the
    // spare buffer.
    void run(uint32_t frames) override { descriptor->run(handle, frames); }

private:
    // Returns the first port with exactly this name and all bits of `kind`, or -1, which is why
    // the result is signed while LADSPA counts ports unsigned.
    long find(const std::string& name, LADSPA_PortDescriptor kind) const {
        for (unsigned long port = 0; port < descriptor->PortCount; ++port) {
            if ((descriptor->PortDescriptors[port] & kind) == kind && name == descriptor->PortNames[port]) {
                return static_cast<long>(port);
            }
        }
        return -1;
    }

    // Always returns false, so a failing step in start() can set the message and leave in one
    // statement.
    bool fail(std::string& error, const std::string& why) const {
        error = std::string(descriptor->Label) + ": " + why;
        return false;
    }

    void* library;
    const LADSPA_Descriptor* descriptor;
    LADSPA_Handle handle = nullptr;
    std::vector<float> controlValues; // one slot per port; audio ports leave theirs unused
    std::vector<float> spareOutput;
};

} // namespace

std::unique_ptr<PeerPlugin> makeLadspaPeer(const std::string& fileName, const std::string& label,
                                           const std::vector<PeerControl>& controls, uint32_t capacity,
                                           std::string& error) {
    void* library = nullptr;
    const bool searched = fileName.find('/') == std::string::npos;
    for (const std::string& folder : searched ? searchFolders() : std::vector<std::string>{""}) {
        const std::string path = searched ? folder + "/" + fileName : fileName;
        if (access(path.c_str(), R_OK) != 0) continue;
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) break;
    }
    if (library == nullptr) {
        error = fileName + (searched ? " not found in LADSPA_PATH or the system folders" : " cannot be loaded");
        return nullptr;
    }
    const auto descriptorAt = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    const LADSPA_Descriptor* descriptor = nullptr;
    for (unsigned long i = 0; descriptorAt != nullptr && (descriptor = descriptorAt(i)) != nullptr; ++i) {
        if (label == descriptor->Label) break;
    }
    if (descriptor == nullptr) {
        dlclose(library);
        error = fileName + " has no plugin labelled " + label;
        return nullptr;
    }
    auto peer = std::make_unique<LadspaPeer>(library, descriptor, capacity);
    if (!peer->start(controls, error)) return nullptr;
    return peer;
}
