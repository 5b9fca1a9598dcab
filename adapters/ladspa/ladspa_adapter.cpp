// SPDX-License-Identifier: MIT
// The LADSPA plugin binary: publishes the module library named after it
// ("korvane_ladspa.so" publishes "korvane.so") in each form of its plugin description
// that has a LADSPA ID, or in the generic control form without one, with ranged
// sample inputs, lists and numbers as control ports; built when the binary is loaded.
#include "adapters/common/adapter_instance.hpp"
#include "adapters/common/plugin_forms.hpp"
#include "adapters/common/private_library.hpp"
#include "adapters/common/self_location.hpp"

#include <ladspa.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// Publishes the module library as a single LADSPA plugin whose ranged inputs are controls. The
// first call of ladspa_descriptor builds a static catalogue: the library's path is derived from
// this binary's own, the module is described, and the descriptor is filled with pointers into the
// catalogue. A host then takes a handle from instantiate and passes it to the other callbacks,
// which forward to AdapterInstance, until cleanup deletes it. Exceptions from building,
// instantiating and activating are caught here, because they must not cross the C interface.
constexpr int32_t kBlockSize = 1024; // LADSPA offers no largest run

// One published form; its texts and tables are what the descriptor points into.
struct Published {
    const PluginForm* form = nullptr;
    std::string maker, copyright;
    std::vector<std::string> portNames;
    std::vector<const char*> portNamePointers;
    std::vector<LADSPA_PortDescriptor> portKinds;
    std::vector<LADSPA_PortRangeHint> hints;
    LADSPA_Descriptor descriptor{};
};

struct Catalogue {
    std::string libraryPath;
    std::optional<PluginCatalogue> plugins;
    std::vector<Published> published;
};

// A point between the bounds as a LADSPA host works it out from a default hint: on a
// logarithmic port between their logarithms.
double between(double low, double high, double share, bool logarithmic, bool integer) {
    const double point = logarithmic && low > 0.0 ? std::exp(std::log(low) * (1.0 - share) + std::log(high) * share)
                                                  : low * (1.0 - share) + high * share;
    return integer ? std::round(point) : point;
}

// The LADSPA default hint nearest the port's default, among those the bounds allow.
LADSPA_PortRangeHintDescriptor nearestDefault(double value, double low, double high, bool logarithmic, bool integer) {
    const double lowMid = between(low, high, 0.25, logarithmic, integer);
    const double middle = between(low, high, 0.5, logarithmic, integer);
    const double highMid = between(low, high, 0.75, logarithmic, integer);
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
        // Without bounds there is nothing to be near to, so only an exact match gets a hint; 0.5
        // gets none.
        if (value == candidate) return hint;
    }
    return LADSPA_HINT_DEFAULT_NONE;
}

LADSPA_PortRangeHint rangeHint(const PluginPort& port) {
    LADSPA_PortRangeHint hint{0, 0.0f, 0.0f};
    const bool integer = port.kind == PortKind::ListInput || port.kind == PortKind::IntegerInput;
    if (integer) hint.HintDescriptor |= LADSPA_HINT_INTEGER;
    if (port.logarithmic) hint.HintDescriptor |= LADSPA_HINT_LOGARITHMIC;
    if (port.toggled) hint.HintDescriptor |= LADSPA_HINT_TOGGLED;
    if (port.minimum && port.maximum && !port.toggled) {
        hint.HintDescriptor |= LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;
        hint.LowerBound = static_cast<LADSPA_Data>(*port.minimum);
        hint.UpperBound = static_cast<LADSPA_Data>(*port.maximum);
        if (port.defaultValue) {
            hint.HintDescriptor |=
                nearestDefault(*port.defaultValue, *port.minimum, *port.maximum, port.logarithmic, integer);
        }
    } else if (port.defaultValue && port.input() && port.kind != PortKind::AudioInput) {
        hint.HintDescriptor |= fixedDefault(*port.defaultValue);
    }
    return hint;
}

// "Cutoff" with the unit hz is "Cutoff (Hz)": LADSPA has no other place for a unit.
std::string portName(const PluginPort& port) {
    const std::string symbol = unitSymbol(port.unit);
    return symbol.empty() ? port.name : port.name + " (" + symbol + ")";
}

LADSPA_PortDescriptor portKind(const PluginPort& port) {
    // A ranged input counts as a control here, which must agree with the true that instantiate
    // passes as controlForm: run then reads a single float from the port, not a stream.
    const bool audio = port.kind == PortKind::AudioInput || port.kind == PortKind::AudioOutput;
    return (port.input() ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT) | (audio ? LADSPA_PORT_AUDIO : LADSPA_PORT_CONTROL);
}

const Catalogue& catalogue();

LADSPA_Handle instantiate(const LADSPA_Descriptor* descriptor, unsigned long rate) {
    const Catalogue& known = catalogue();
    for (const Published& published : known.published) {
        if (&published.descriptor == descriptor) {
            return AdapterInstance::make(known.libraryPath, *published.form, static_cast<double>(rate), kBlockSize)
                .release();
        }
    }
    return nullptr;
}

void connectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    static_cast<AdapterInstance*>(handle)->connect(port, data);
}

// An instance whose library makes no module stays inactive and its runs write nothing.
void activate(LADSPA_Handle handle) { static_cast<AdapterInstance*>(handle)->activate(); }

void run(LADSPA_Handle handle, unsigned long frames) {
    static_cast<AdapterInstance*>(handle)->run(frames);
}

// The library and the connections stay with the handle, so the host may activate it again.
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

// Without a description: the maker's notice that follows the first line of the about
// text, or the module's name.
std::string makerOf(const PluginCatalogue& plugins) {
    if (plugins.described) return plugins.author.name;
    const size_t newline = plugins.about.find('\n');
    std::string notice = newline == std::string::npos ? std::string() : plugins.about.substr(newline + 1);
    return notice.empty() ? plugins.moduleName : notice;
}

void publish(const PluginCatalogue& plugins, const PluginForm& form, Published& out) {
    out.form = &form;
    out.maker = makerOf(plugins);
    out.copyright = plugins.described ? plugins.licence : "not stated";
    for (const PluginPort& port : form.ports) {
        out.portKinds.push_back(portKind(port));
        out.portNames.push_back(portName(port));
        out.hints.push_back(rangeHint(port));
    }
    for (const std::string& name : out.portNames) out.portNamePointers.push_back(name.c_str());
    LADSPA_Descriptor& d = out.descriptor;
    d.UniqueID = *form.ladspaId;
    d.Label = form.ladspaLabel.c_str();
    d.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    d.Name = form.name.c_str();
    d.Maker = out.maker.c_str();
    d.Copyright = out.copyright.c_str();
    d.PortCount = form.ports.size();
    d.PortDescriptors = out.portKinds.data();
    d.PortNames = out.portNamePointers.data();
    d.PortRangeHints = out.hints.data();
    d.instantiate = instantiate;
    d.connect_port = connectPort;
    d.activate = activate;
    d.run = run;
    d.deactivate = deactivate;
    d.cleanup = cleanup;
}

void build(Catalogue& known) {
    known.libraryPath = moduleLibraryOf(ownBinaryPath());
    if (known.libraryPath.empty()) return;
    std::string error;
    const std::unique_ptr<ModuleLibrary> library = loadPrivateLibrary(known.libraryPath, error);
    if (library == nullptr) return;
    const std::optional<PluginDescription> pins = describePlugin(*library, error);
    if (pins) known.plugins = pluginCatalogue(*pins, pluginDescriptionPathOf(known.libraryPath), error);
    if (!known.plugins) return;
    size_t count = 0;
    for (const PluginForm& form : known.plugins->forms) count += form.ladspaId.has_value();
    known.published.resize(count); // the descriptors point into their entries, which never move
    size_t next = 0;
    for (const PluginForm& form : known.plugins->forms) {
        if (form.ladspaId) publish(*known.plugins, form, known.published[next++]);
    }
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
    return index < known.published.size() ? &known.published[index].descriptor : nullptr;
}
