// SPDX-License-Identifier: MIT
#include "lv2_peer.hpp"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <map>

namespace {

// One table for every instance of the run, so that a URID means one URI throughout.
class UridTable {
public:
    // Ids count up from 1 in the order URIs are first seen, so the first one gets 1 and sits at
    // uris[0]. try_emplace leaves a known URI's entry alone, so asking again returns the same id.
    // 0 is never given out, since LV2 reserves it for "no URID".
    LV2_URID map(const char* uri) {
        const auto [entry, added] = ids.try_emplace(uri, static_cast<LV2_URID>(uris.size() + 1));
        if (added) uris.emplace_back(uri);
        return entry->second;
    }
    // Undoes map(): id 1 reads uris[0]. An id of 0, or one past the last given out, yields null.
    const char* unmap(LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    // LV2 takes a plain C function and a handle. A lambda without captures converts to the
    // function, and `this` travels as the handle, so the table must stay at one address for as
    // long as a plugin may call it.
    LV2_URID_Map mapFeature{this, [](LV2_URID_Map_Handle t, const char* uri) {
                                return static_cast<UridTable*>(t)->map(uri);
                            }};
    LV2_URID_Unmap unmapFeature{this, [](LV2_URID_Unmap_Handle t, LV2_URID id) {
                                    return static_cast<const UridTable*>(t)->unmap(id);
                                }};

private:
    std::map<std::string, LV2_URID> ids;
    std::deque<std::string> uris; // a deque keeps every unmapped pointer valid as it grows
};

// Built on the first call and then kept at a fixed address until exit, which the handles inside
// its two features depend on.
UridTable& uridTable() {
    static UridTable table;
    return table;
}

// The system's plugins, or one bundle's; each world is loaded once per run and freed
// at exit, after the last instance.
class Worlds {
public:
    ~Worlds() {
        for (auto& [bundle, world] : loaded) lilv_world_free(world);
    }

    LilvWorld* of(const std::string& bundle) {
        // A reference to the map's own slot: a new bundle gets a null entry here, and the
        // assignment below fills it for later calls.
        LilvWorld*& world = loaded[bundle];
        if (world != nullptr) return world;
        world = lilv_world_new();
        if (bundle.empty()) {
            lilv_world_load_all(world);
        } else {
            // lilv wants a bundle's URI to end in a slash, so "x/korvane.lv2" becomes
            // "x/korvane.lv2/" first.
            const std::string folder = bundle.ends_with('/') ? bundle : bundle + "/";
            LilvNode* uri = lilv_new_file_uri(world, nullptr, folder.c_str());
            lilv_world_load_bundle(world, uri);
            lilv_node_free(uri);
        }
        return world;
    }

private:
    std::map<std::string, LilvWorld*> loaded;
};

LilvWorld* worldFor(const std::string& bundle) {
    static Worlds worlds;
    return worlds.of(bundle);
}

struct PortClasses {
    // lilv compares nodes rather than strings, so each question makes a node for the class and
    // frees it again.
    bool isA(const LilvPlugin* plugin, const LilvPort* port, const char* classUri) const {
        LilvNode* node = lilv_new_uri(world, classUri);
        const bool is = lilv_port_is_a(plugin, port, node);
        lilv_node_free(node);
        return is;
    }
    LilvWorld* world;
};

class Lv2Peer final : public PeerPlugin {
public:
    // Only stores what it is given; the plugin is instantiated in start(), which must have
    // returned true before run() is called.
    Lv2Peer(LilvWorld* loaded, const LilvPlugin* found, uint32_t frames)
        : PeerPlugin(frames), world(loaded), plugin(found), blockLength(static_cast<int32_t>(frames)) {}

    // The instance is null if start() ended before or at instantiation. This body runs before the
    // members and the base are destroyed, so the plugin is gone before the buffers its ports point
    // to.
    ~Lv2Peer() override {
        if (instance == nullptr) return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }

    // The order matters: the plugin receives the features while it is instantiated, ports can be
    // connected only on an existing instance, and setControls() overwrites defaults that
    // connectPorts() stores. Activation comes last, with every port connected and every control at
    // its value.
    bool start(const std::vector<PeerControl>& controls, std::string& error) {
        if (!offerFeatures(error)) return false;
        instance = lilv_plugin_instantiate(plugin, kPeerSampleRate, features);
        if (instance == nullptr) return fail(error, "instantiate returned null");
        if (!connectPorts(error) || !setControls(controls, error)) return false;
        lilv_instance_activate(instance);
        return true;
    }

    void run(uint32_t frames) override {
        // A host hands every output sequence back empty, with its full capacity, each cycle.
        for (std::vector<uint8_t>* sequence : outputSequences) {
            // An atom's size leaves out its own 8-byte header, so 8192 bytes give 8184. The plugin
            // replaces this with the size it wrote, which would otherwise be all the room it saw
            // in the next cycle.
            reinterpret_cast<LV2_Atom*>(sequence->data())->size =
                static_cast<uint32_t>(sequence->size() - sizeof(LV2_Atom));
        }
        lilv_instance_run(instance, frames);
    }

private:
    static constexpr size_t kSequenceBytes = 8192;

    // Returns false in every case, so that a caller can set the error and leave in one statement.
    bool fail(std::string& error, const std::string& why) const {
        error = std::string(lilv_node_as_uri(lilv_plugin_get_uri(plugin))) + ": " + why;
        return false;
    }

    // Fills the tables handed to lilv_plugin_instantiate, then checks the plugin's required
    // features against them. The tables and the option values are members because the plugin
    // receives pointers to them, not copies.
    bool offerFeatures(std::string& error) {
        UridTable& urids = uridTable();
        const LV2_URID intType = urids.map(LV2_ATOM__Int);
        const LV2_URID floatType = urids.map(LV2_ATOM__Float);
        auto option = [&](const char* key, LV2_URID type, const void* value) {
            // The one size serves both types, as int32_t and float are four bytes each.
            return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, urids.map(key), sizeof(int32_t), type, value};
        };
        // With a capacity of 1024 the plugin is told to expect blocks of 1 to 1024 frames,
        // nominally 1024.
        options[0] = option(LV2_BUF_SIZE__minBlockLength, intType, &minBlockLength);
        options[1] = option(LV2_BUF_SIZE__maxBlockLength, intType, &blockLength);
        options[2] = option(LV2_BUF_SIZE__nominalBlockLength, intType, &blockLength);
        options[3] = option(LV2_PARAMETERS__sampleRate, floatType, &sampleRate);
        // An entry with key 0 and a null value ends the option list.
        options[4] = LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        featureList[0] = {LV2_URID__map, &urids.mapFeature};
        featureList[1] = {LV2_URID__unmap, &urids.unmapFeature};
        featureList[2] = {LV2_OPTIONS__options, options};
        // Carries no data: its presence is the promise that blocks stay within the lengths given
        // in the options.
        featureList[3] = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        for (size_t i = 0; i < kFeatureCount; ++i) features[i] = &featureList[i];
        features[kFeatureCount] = nullptr;

        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        std::string missing;
        LILV_FOREACH (nodes, i, required) {
            const char* uri = lilv_node_as_uri(lilv_nodes_get(required, i));
            // Accepted without being in the list, because it describes the plugin and asks nothing
            // of the host.
            bool offered = std::strcmp(uri, LV2_CORE__hardRTCapable) == 0;
            for (size_t f = 0; f < kFeatureCount; ++f) offered = offered || std::strcmp(uri, featureList[f].URI) == 0;
            // Collects every missing feature instead of stopping at the first, so the error names
            // them all.
            if (!offered) missing += std::string(missing.empty() ? "" : ", ") + uri;
        }
        lilv_nodes_free(required);
        return missing.empty() || fail(error, "requires features this host does not offer: " + missing);
    }

    // Gives every port memory of its kind, or refuses the plugin. Needs the instance to exist
    // already.
    bool connectPorts(std::string& error) {
        const PortClasses classes{world};
        const uint32_t count = lilv_plugin_get_num_ports(plugin);
        std::vector<float> defaults(count), minimums(count);
        // lilv reports a value the plugin does not state as NaN; the null argument skips the
        // maximums.
        lilv_plugin_get_port_ranges_float(plugin, minimums.data(), nullptr, defaults.data());
        // Sized once, before any address is taken: growing it later would move the values away
        // from the connected ports.
        controlValues.assign(count, 0.0f);
        bool haveInput = false, haveOutput = false;
        for (uint32_t index = 0; index < count; ++index) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
            const bool in = classes.isA(plugin, port, LV2_CORE__InputPort);
            const float fallback = std::isnan(minimums[index]) ? 0.0f : minimums[index];
            // The default, else the minimum, else 0: a port with no default and a minimum of 20
            // starts at 20.
            const float value = std::isnan(defaults[index]) ? fallback : defaults[index];
            void* data = nullptr;
            if (classes.isA(plugin, port, LV2_CORE__ControlPort)) {
                controlValues[index] = value;
                data = &controlValues[index];
            } else if (classes.isA(plugin, port, LV2_CORE__AudioPort)) {
                if (in && haveInput) return fail(error, "more than one audio input");
                // The first audio output goes to the buffer output() returns. Further ones get
                // buffers nobody reads, so a plugin with two outputs is accepted and its second is
                // dropped.
                data = in ? inputBuffer.data() : haveOutput ? spare(0.0f) : outputBuffer.data();
                (in ? haveInput : haveOutput) = true;
            } else if (classes.isA(plugin, port, LV2_CORE__CVPort)) {
                // A CV port takes one value per frame, so an input gets a whole buffer held at its
                // default.
                data = spare(in ? value : 0.0f);
            } else if (classes.isA(plugin, port, LV2_ATOM__AtomPort)) {
                data = sequence(in);
            } else {
                return fail(error, "port " + std::to_string(index) + " is of a kind this host does not know");
            }
            lilv_instance_connect_port(instance, index, data);
        }
        return haveInput && haveOutput ? true : fail(error, "no mono audio input and output");
    }

    // Writes straight into the floats connectPorts() connected, so the plugin sees them without
    // another connection. An unknown symbol, or one that is not a control input, is an error; for
    // a symbol given twice the last value wins.
    bool setControls(const std::vector<PeerControl>& controls, std::string& error) {
        const PortClasses classes{world};
        for (const PeerControl& control : controls) {
            LilvNode* symbol = lilv_new_string(world, control.port.c_str());
            const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
            lilv_node_free(symbol);
            if (port == nullptr || !classes.isA(plugin, port, LV2_CORE__ControlPort) ||
                !classes.isA(plugin, port, LV2_CORE__InputPort)) {
                return fail(error, "no control input \"" + control.port + "\"");
            }
            controlValues[lilv_port_get_index(plugin, port)] = control.value;
        }
        return true;
    }

    float* spare(float value) {
        spareBuffers.emplace_back(capacity(), value);
        return spareBuffers.back().data();
    }

    // An empty event sequence for an input; for an output, room the plugin may fill.
    void* sequence(bool input) {
        UridTable& urids = uridTable();
        std::vector<uint8_t>& bytes = sequences.emplace_back(kSequenceBytes, uint8_t{0});
        auto* atom = reinterpret_cast<LV2_Atom_Sequence*>(bytes.data());
        // An input is a sequence whose size covers just the body's header, which means no events.
        // An output is a chunk whose size states the room available.
        atom->atom.type = urids.map(input ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
        atom->atom.size = input ? sizeof(LV2_Atom_Sequence_Body) : kSequenceBytes - sizeof(LV2_Atom);
        if (!input) outputSequences.push_back(&bytes);
        return bytes.data();
    }

    // Must match the entries offerFeatures() fills; the pointer array has one more for the null
    // that ends it.
    static constexpr size_t kFeatureCount = 4;

    LilvWorld* world;
    const LilvPlugin* plugin;
    LilvInstance* instance = nullptr;
    int32_t blockLength;
    int32_t minBlockLength = 1;
    float sampleRate = static_cast<float>(kPeerSampleRate);
    LV2_Options_Option options[5]{};
    LV2_Feature featureList[kFeatureCount]{};
    const LV2_Feature* features[kFeatureCount + 1]{};
    std::vector<float> controlValues;
    std::deque<std::vector<float>> spareBuffers;  // a deque: connected buffers never move
    std::deque<std::vector<uint8_t>> sequences;
    std::vector<std::vector<uint8_t>*> outputSequences;
};

} // namespace

std::unique_ptr<PeerPlugin> makeLv2Peer(const std::string& uri, const std::string& bundle,
                                        const std::vector<PeerControl>& controls, uint32_t capacity,
                                        std::string& error) {
    LilvWorld* world = worldFor(bundle);
    LilvNode* uriNode = lilv_new_uri(world, uri.c_str());
    // The plugin belongs to the world, so it stays valid after the URI node is freed and for as
    // long as the world is loaded.
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    lilv_node_free(uriNode);
    if (plugin == nullptr) {
        error = uri + (bundle.empty() ? " is not installed in the LV2 folders" : " is not in " + bundle);
        return nullptr;
    }
    auto peer = std::make_unique<Lv2Peer>(world, plugin, capacity);
    // On failure the peer is destroyed here, and `error` already holds the reason.
    if (!peer->start(controls, error)) return nullptr;
    return peer;
}
