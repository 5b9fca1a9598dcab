// SPDX-License-Identifier: MIT
// A small LV2 host that feeds every input port: runs the plugin with the given URI
// (found on LV2_PATH) over raw mono float32 samples from standard input and writes
// its output the same way, with each control and CV input held at the default its
// description gives. lv2apply leaves CV ports unconnected, so it never shows what a
// plugin does when a host drives them.
//   lv2_defaults_host URI RATE < in.f32 > out.f32
#include <lilv/lilv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kBlock = 256;

int fail(const char* what, const char* detail = "") {
    std::fprintf(stderr, "lv2_defaults_host: %s%s\n", what, detail);
    return 3;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lv2_defaults_host URI RATE < in.f32 > out.f32\n");
        return 2;
    }
    const double rate = std::strtod(argv[2], nullptr);
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (plugin == nullptr) return fail("no plugin on LV2_PATH has the URI ", argv[1]);

    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* cvClass = lilv_new_uri(world, LILV_URI_CV_PORT);
    LilvNode* optional = lilv_new_uri(world, LILV_NS_LV2 "connectionOptional");

    const uint32_t portCount = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(portCount), scratch(portCount);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, nullptr);
    if (instance == nullptr) return fail("the plugin made no instance");

    std::vector<float> in(kBlock), out(kBlock);
    std::vector<std::vector<float>> held(portCount);
    int audioInputs = 0, audioOutputs = 0;
    for (uint32_t p = 0; p < portCount; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool input = lilv_port_is_a(plugin, port, inputClass);
        const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        if (lilv_port_is_a(plugin, port, audioClass)) {
            lilv_instance_connect_port(instance, p, input ? in.data() : out.data());
            (input ? audioInputs : audioOutputs) += 1;
        } else if (!input && lilv_port_is_a(plugin, port, controlClass)) {
            lilv_instance_connect_port(instance, p, &scratch[p]);
        } else if (input && (lilv_port_is_a(plugin, port, controlClass) || lilv_port_is_a(plugin, port, cvClass))) {
            if (std::isnan(defaults[p])) return fail("no default for the input port ", symbol);
            held[p].assign(kBlock, defaults[p]);
            lilv_instance_connect_port(instance, p, held[p].data());
        } else if (!lilv_port_has_property(plugin, port, optional)) {
            return fail("cannot connect the port ", symbol);
        }
    }
    if (audioInputs != 1 || audioOutputs != 1) return fail("the plugin has not one audio input and one output");

    lilv_instance_activate(instance);
    for (size_t count; (count = std::fread(in.data(), sizeof(float), kBlock, stdin)) > 0;) {
        lilv_instance_run(instance, static_cast<uint32_t>(count));
        if (std::fwrite(out.data(), sizeof(float), count, stdout) != count) return fail("cannot write the output");
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    for (LilvNode* node : {uri, inputClass, audioClass, controlClass, cvClass, optional}) lilv_node_free(node);
    lilv_world_free(world);
    return std::ferror(stdin) ? fail("cannot read the input") : 0;
}
