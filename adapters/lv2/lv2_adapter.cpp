// SPDX-License-Identifier: MIT
// The LV2 plugin binary of a bundle: publishes the module library beside it
// ("korvane_lv2.so" publishes "korvane.so") in every form of the plugin description
// beside that ("korvane.nqplugin.json"), or in the generic forms without one.
#include "adapters/common/adapter_instance.hpp"
#include "adapters/common/plugin_forms.hpp"
#include "adapters/common/private_library.hpp"
#include "adapters/common/self_location.hpp"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Publishes the module library as one or two LV2 plugins that share a description and differ in
// how ranged inputs arrive. The first call of lv2_descriptor builds a static catalogue from the
// library beside this binary and gives each form its URI and callbacks. instantiate finds the form
// by the descriptor the host passes back, takes the block size from the host's options, and
// returns an AdapterInstance as the handle. The other callbacks forward to that instance until
// cleanup deletes it.
constexpr int32_t kDefaultBlockSize = 1024;
constexpr int32_t kMaxBlockSize = 65536;

struct Catalogue {
    std::string libraryPath;
    std::optional<PluginCatalogue> plugins;
    std::vector<LV2_Descriptor> descriptors; // by form
};

const Catalogue& catalogue();

const PluginForm* formOf(const LV2_Descriptor* descriptor) {
    const Catalogue& known = catalogue();
    for (size_t i = 0; i < known.descriptors.size(); ++i) {
        if (&known.descriptors[i] == descriptor) return &known.plugins->forms[i];
    }
    return nullptr;
}

// The host's largest run, when it offers one through the options feature.
int32_t maxBlockLength(const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    // The features may come in any order and the options cannot be read without the map, so both
    // are collected before either is used. The array ends with a null pointer and may itself be
    // null.
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(features[i]->data);
        if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0) {
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
        }
    }
    if (map == nullptr || options == nullptr) return kDefaultBlockSize;
    // Option keys and types are numbers the host assigns to URIs, so the wanted ones must be
    // mapped before comparing.
    const LV2_URID key = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID intType = map->map(map->handle, LV2_ATOM_PREFIX "Int");
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        // Type and size are checked before the cast below, because the value is an untyped
        // pointer.
        if (o->key == key && o->type == intType && o->size == sizeof(int32_t) && o->value != nullptr) {
            const int32_t length = *static_cast<const int32_t*>(o->value);
            // A length outside 1 to 65536 is passed over and the search goes on, ending at the
            // default of 1024 if nothing else fits. A block size below the host's runs only means
            // more calls per run.
            if (length >= 1 && length <= kMaxBlockSize) return length;
        }
    }
    return kDefaultBlockSize;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const* features) {
    const PluginForm* form = formOf(descriptor);
    if (form == nullptr) return nullptr;
    return AdapterInstance::make(catalogue().libraryPath, *form, rate, maxBlockLength(features)).release();
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    static_cast<AdapterInstance*>(handle)->connect(port, static_cast<float*>(data));
}

// An instance whose library makes no module stays inactive and its runs write nothing.
void activate(LV2_Handle handle) { static_cast<AdapterInstance*>(handle)->activate(); }

void run(LV2_Handle handle, uint32_t frames) { static_cast<AdapterInstance*>(handle)->run(frames); }

void deactivate(LV2_Handle handle) { static_cast<AdapterInstance*>(handle)->deactivate(); }

// Takes back the ownership that instantiate released; the destructor closes an instance that is
// still active.
void cleanup(LV2_Handle handle) { delete static_cast<AdapterInstance*>(handle); }

const void* extensionData(const char*) { return nullptr; }

// "dir/korvane_lv2.so" -> "dir/korvane.so"
std::string libraryBeside(const std::string& adapter) {
    const std::string suffix = "_lv2.so";
    if (adapter.size() <= suffix.size() || adapter.compare(adapter.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return {};
    }
    return adapter.substr(0, adapter.size() - suffix.size()) + ".so";
}

Catalogue makeCatalogue() {
    Catalogue known;
    known.libraryPath = libraryBeside(ownBinaryPath());
    if (known.libraryPath.empty()) return known;
    std::string error;
    const std::unique_ptr<ModuleLibrary> library = loadPrivateLibrary(known.libraryPath, error);
    if (library == nullptr) return known;
    const std::optional<PluginDescription> pins = describePlugin(*library, error);
    if (pins) known.plugins = pluginCatalogue(*pins, pluginDescriptionPathOf(known.libraryPath), error);
    return known;
}

// Built once, on the first call of lv2_descriptor; the descriptors' URIs point into
// the catalogue's own strings, which never move after.
const Catalogue& catalogue() {
    static Catalogue known;
    static const bool built = [] {
        known = makeCatalogue();
        if (!known.plugins) return true;
        for (const PluginForm& form : known.plugins->forms) {
            known.descriptors.push_back(LV2_Descriptor{form.uri.c_str(), instantiate, connectPort, activate, run,
                                                       deactivate, cleanup, extensionData});
        }
        return true;
    }();
    (void)built;
    return known;
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    const Catalogue& known = catalogue();
    return index < known.descriptors.size() ? &known.descriptors[index] : nullptr;
}
