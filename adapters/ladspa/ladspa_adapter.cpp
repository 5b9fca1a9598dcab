// SPDX-License-Identifier: MIT
// The LADSPA plugin binary: publishes the module library named after it
// ("korvane_ladspa.so" publishes "korvane.so") with its ranged sample inputs and its
// lists as control ports, built from the module's pins when the binary is loaded.
#include "adapters/common/adapter_instance.hpp"
#include "adapters/common/plugin_ports.hpp"
#include "adapters/common/private_library.hpp"
#include "adapters/common/self_location.hpp"

#include <ladspa.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int32_t kBlockSize = 1024; // LADSPA offers no largest run

struct Catalogue {
    std::string libraryPath;
    std::optional<PluginDescription> description;
    std::string label, name, maker, copyright;
    std::vector<LADSPA_PortDescriptor> portKinds;
    std::vector<const char*> portNames;
    std::vector<LADSPA_PortRangeHint> hints;
    LADSPA_Descriptor descriptor{};
    bool published = false;
};

// The LADSPA default hint nearest the pin's default, among those the bounds allow.
LADSPA_PortRangeHintDescriptor nearestDefault(double value, double low, double high, bool integer) {
    const double lowMid = integer ? std::round(low * 0.75 + high * 0.25) : low * 0.75 + high * 0.25;
    const double middle = integer ? std::round((low + high) / 2.0) : (low + high) / 2.0;
    const double highMid = integer ? std::round(low * 0.25 + high * 0.75) : low * 0.25 + high * 0.75;
    const std::array<std::pair<LADSPA_PortRangeHintDescriptor, double>, 9> candidates{{
        {LADSPA_HINT_DEFAULT_MINIMUM, low},  {LADSPA_HINT_DEFAULT_LOW, lowMid}, {LADSPA_HINT_DEFAULT_MIDDLE, middle},
        {LADSPA_HINT_DEFAULT_HIGH, highMid}, {LADSPA_HINT_DEFAULT_MAXIMUM, high}, {LADSPA_HINT_DEFAULT_0, 0.0},
        {LADSPA_HINT_DEFAULT_1, 1.0},        {LADSPA_HINT_DEFAULT_100, 100.0},  {LADSPA_HINT_DEFAULT_440, 440.0},
    }};
    LADSPA_PortRangeHintDescriptor best = LADSPA_HINT_DEFAULT_NONE;
    double distance = INFINITY;
    for (const auto& [hint, candidate] : candidates) {
        if (candidate < low || candidate > high) continue;
        if (std::fabs(candidate - value) < distance) best = hint, distance = std::fabs(candidate - value);
    }
    return best;
}

LADSPA_PortRangeHintDescriptor fixedDefault(double value) {
    for (const auto& [hint, candidate] : {std::pair{LADSPA_HINT_DEFAULT_0, 0.0}, std::pair{LADSPA_HINT_DEFAULT_1, 1.0},
                                          std::pair{LADSPA_HINT_DEFAULT_100, 100.0},
                                          std::pair{LADSPA_HINT_DEFAULT_440, 440.0}}) {
        if (value == candidate) return hint;
    }
    return LADSPA_HINT_DEFAULT_NONE;
}

LADSPA_PortRangeHint rangeHint(const PluginPort& port) {
    LADSPA_PortRangeHint hint{0, 0.0f, 0.0f};
    if (port.minimum && port.maximum) {
        const bool integer = port.kind == PortKind::ListInput;
        hint.HintDescriptor = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | (integer ? LADSPA_HINT_INTEGER : 0);
        hint.LowerBound = static_cast<LADSPA_Data>(*port.minimum);
        hint.UpperBound = static_cast<LADSPA_Data>(*port.maximum);
        if (port.defaultValue) hint.HintDescriptor |= nearestDefault(*port.defaultValue, *port.minimum, *port.maximum, integer);
    } else if (port.defaultValue && (port.kind == PortKind::ValueInput || port.kind == PortKind::RangedInput)) {
        hint.HintDescriptor = fixedDefault(*port.defaultValue);
    }
    return hint;
}

LADSPA_PortDescriptor portKind(const PluginPort& port) {
    const bool audio = port.kind == PortKind::AudioInput || port.kind == PortKind::AudioOutput;
    return (port.input() ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT) | (audio ? LADSPA_PORT_AUDIO : LADSPA_PORT_CONTROL);
}

const Catalogue& catalogue();

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long rate) {
    const Catalogue& known = catalogue();
    if (!known.published) return nullptr;
    return AdapterInstance::make(known.libraryPath, *known.description, true, static_cast<double>(rate), kBlockSize)
        .release();
}

void connectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    static_cast<AdapterInstance*>(handle)->connect(port, data);
}

// An instance whose library makes no module stays inactive and its runs write nothing.
void activate(LADSPA_Handle handle) { static_cast<AdapterInstance*>(handle)->activate(); }

void run(LADSPA_Handle handle, unsigned long frames) {
    static_cast<AdapterInstance*>(handle)->run(frames);
}

void deactivate(LADSPA_Handle handle) { static_cast<AdapterInstance*>(handle)->deactivate(); }

void cleanup(LADSPA_Handle handle) { delete static_cast<AdapterInstance*>(handle); }

// "D/korvane_ladspa.so" -> "D/../nqmodules/korvane.so": outside the folder LADSPA
// hosts scan, which holds only plugins, and beside it after an install (lib/ladspa,
// lib/nqmodules) as in the build's dist folder (ladspa, nqmodules).
std::string moduleLibraryOf(const std::string& adapter) {
    const std::string suffix = "_ladspa.so";
    const size_t slash = adapter.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (adapter.size() - nameStart <= suffix.size() ||
        adapter.compare(adapter.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return {};
    }
    const std::string folder = slash == std::string::npos ? "." : adapter.substr(0, slash);
    const std::string name = adapter.substr(nameStart, adapter.size() - suffix.size() - nameStart);
    return folder + "/../nqmodules/" + name + ".so";
}

// The maker's notice follows the first line of the about text.
std::string makerOf(const PluginDescription& description) {
    const size_t newline = description.about.find('\n');
    std::string notice = newline == std::string::npos ? std::string() : description.about.substr(newline + 1);
    return notice.empty() ? description.moduleName : notice;
}

void build(Catalogue& known) {
    known.libraryPath = moduleLibraryOf(ownBinaryPath());
    if (known.libraryPath.empty()) return;
    std::string error;
    const std::unique_ptr<ModuleLibrary> library = loadPrivateLibrary(known.libraryPath, error);
    if (library == nullptr) return;
    known.description = describePlugin(*library, error);
    if (!known.description) return;
    const PluginDescription& description = *known.description;
    known.label = pluginSlug(description.moduleName);
    known.name = description.moduleName;
    known.maker = makerOf(description);
    known.copyright = "see the module library";
    for (const PluginPort& port : description.ports) {
        known.portKinds.push_back(portKind(port));
        known.portNames.push_back(port.name.c_str());
        known.hints.push_back(rangeHint(port));
    }
    LADSPA_Descriptor& d = known.descriptor;
    d.UniqueID = ladspaId(description.moduleName);
    d.Label = known.label.c_str();
    d.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    d.Name = known.name.c_str();
    d.Maker = known.maker.c_str();
    d.Copyright = known.copyright.c_str();
    d.PortCount = description.ports.size();
    d.PortDescriptors = known.portKinds.data();
    d.PortNames = known.portNames.data();
    d.PortRangeHints = known.hints.data();
    d.instantiate = instantiate;
    d.connect_port = connectPort;
    d.activate = activate;
    d.run = run;
    d.deactivate = deactivate;
    d.cleanup = cleanup;
    known.published = true;
}

const Catalogue& catalogue() {
    static Catalogue known;
    static const bool built = [] {
        build(known);
        return true;
    }();
    (void)built;
    return known;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    const Catalogue& known = catalogue();
    return index == 0 && known.published ? &known.descriptor : nullptr;
}
