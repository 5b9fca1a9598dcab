// SPDX-License-Identifier: MIT
#include "bundle_writer.hpp"

#include "turtle_text.hpp"

#include <cstdio>
#include <sstream>

namespace {

std::string literal(const std::string& text) { return turtleString(text); }

// A number as Turtle reads it back exactly: always with a decimal point.
std::string decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string number = text;
    if (number.find_first_of(".e") == std::string::npos) number += ".0";
    return number;
}

void writePort(std::ostringstream& out, const PluginPort& port, uint32_t index, bool controlForm) {
    const char* direction = port.input() ? "lv2:InputPort" : "lv2:OutputPort";
    out << "        [\n";
    switch (port.kind) {
    case PortKind::AudioInput:
    case PortKind::AudioOutput: out << "            a " << direction << " , lv2:AudioPort ;\n"; break;
    case PortKind::RangedInput:
        if (controlForm) {
            out << "            a " << direction << " , lv2:ControlPort ;\n";
        } else {
            out << "            a " << direction << " , lv2:CVPort ;\n"
                << "            lv2:portProperty lv2:connectionOptional ;\n";
        }
        break;
    case PortKind::ListInput:
        out << "            a " << direction << " , lv2:ControlPort ;\n"
            << "            lv2:portProperty lv2:integer , lv2:enumeration , pprops:hasStrictBounds ;\n";
        break;
    case PortKind::ValueInput:
    case PortKind::ValueOutput: out << "            a " << direction << " , lv2:ControlPort ;\n"; break;
    }
    out << "            lv2:index " << index << " ;\n"
        << "            lv2:symbol " << literal(port.symbol) << " ;\n"
        << "            lv2:name " << literal(port.name);
    const bool integer = port.kind == PortKind::ListInput;
    const auto number = [&](double v) { return integer ? std::to_string(static_cast<long long>(v)) : decimal(v); };
    const bool audio = port.kind == PortKind::AudioInput || port.kind == PortKind::AudioOutput;
    if (port.input() && !audio && port.defaultValue) out << " ;\n            lv2:default " << number(*port.defaultValue);
    if (port.minimum) out << " ;\n            lv2:minimum " << number(*port.minimum);
    if (port.maximum) out << " ;\n            lv2:maximum " << number(*port.maximum);
    for (size_t item = 0; item < port.items.size(); ++item) {
        out << " ;\n            lv2:scalePoint [ rdfs:label " << literal(port.items[item]) << " ; rdf:value " << item
            << " ]";
    }
    out << "\n        ]";
}

} // namespace

std::string pluginTurtle(const PluginDescription& description) {
    std::ostringstream out;
    out << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
        << "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
        << "# Written by nqhost lv2-bundle from the module's pins.\n";
    const bool twice = description.hasRangedInputs();
    for (const bool controlForm : {false, true}) {
        if (controlForm && !twice) break;
        out << "\n<" << pluginUri(description.moduleName, controlForm) << ">\n"
            << "    a lv2:Plugin ;\n"
            << "    doap:name " << literal(description.moduleName + (controlForm ? " (controls)" : "")) << " ;\n";
        if (!description.about.empty()) out << "    rdfs:comment " << literal(description.about) << " ;\n";
        out << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
            << "    lv2:port\n";
        for (size_t p = 0; p < description.ports.size(); ++p) {
            writePort(out, description.ports[p], static_cast<uint32_t>(p), controlForm);
            out << (p + 1 < description.ports.size() ? " ,\n" : " .\n");
        }
    }
    return out.str();
}

BundleFiles bundleFiles(const std::string& stem) {
    return {"manifest.ttl", stem + ".ttl", stem + "_lv2.so", stem + ".so"};
}

std::string manifestTurtle(const PluginDescription& description, const BundleFiles& files) {
    std::ostringstream manifest;
    manifest << kManifestFirstLine << "\n"
             << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
             << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    const bool twice = description.hasRangedInputs();
    for (const bool controlForm : {false, true}) {
        if (controlForm && !twice) break;
        manifest << "\n<" << pluginUri(description.moduleName, controlForm) << ">\n"
                 << "    a lv2:Plugin ;\n"
                 << "    lv2:binary <" << files.adapter << "> ;\n"
                 << "    rdfs:seeAlso <" << files.description << "> .\n";
    }
    return manifest.str();
}

std::string irisTurtleCannotHold(const PluginDescription& description, const BundleFiles& files) {
    std::string unsafe;
    for (const std::string& iri : {pluginUri(description.moduleName, false), pluginUri(description.moduleName, true),
                                   files.adapter, files.description}) {
        if (!isTurtleSafeIri(iri)) unsafe += (unsafe.empty() ? "" : ", ") + std::string("'") + iri + "'";
    }
    return unsafe;
}
