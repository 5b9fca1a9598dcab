// SPDX-License-Identifier: MIT
#include "bundle_writer.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string literal(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        if (c == '\n') quoted += "\\n";
        else if (c != '\r') quoted.push_back(c);
    }
    return quoted + "\"";
}

// A number as Turtle reads it back exactly: always with a decimal point.
std::string decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string number = text;
    if (number.find_first_of(".e") == std::string::npos) number += ".0";
    return number;
}

// The prefixes every text of the bundle may use.
constexpr const char* kPrefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                  "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                                  "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n";

bool integerPort(const PluginPort& port) {
    return port.kind == PortKind::ListInput || port.kind == PortKind::IntegerInput;
}

std::string portNumber(const PluginPort& port, double value) {
    return integerPort(port) ? std::to_string(static_cast<long long>(value)) : decimal(value);
}

void writeUnit(std::ostringstream& out, const std::string& unit) {
    if (unit.empty()) return;
    if (unit == "volt") {
        out << " ;\n            units:unit [ a units:Unit ; rdfs:label \"volt\" ; units:symbol \"V\" ; units:render \"%f V\" ]";
    } else {
        out << " ;\n            units:unit units:" << unit;
    }
}

void writePort(std::ostringstream& out, const PluginPort& port, uint32_t index, bool cvPorts) {
    const char* direction = port.input() ? "lv2:InputPort" : "lv2:OutputPort";
    std::vector<std::string> properties;
    out << "        [\n";
    switch (port.kind) {
    case PortKind::AudioInput:
    case PortKind::AudioOutput: out << "            a " << direction << " , lv2:AudioPort ;\n"; break;
    case PortKind::RangedInput:
        out << "            a " << direction << (cvPorts ? " , lv2:CVPort ;\n" : " , lv2:ControlPort ;\n");
        if (cvPorts) properties.push_back("lv2:connectionOptional");
        break;
    case PortKind::ListInput:
        out << "            a " << direction << " , lv2:ControlPort ;\n";
        properties.insert(properties.end(), {"lv2:integer", "lv2:enumeration", "pprops:hasStrictBounds"});
        break;
    case PortKind::IntegerInput:
        out << "            a " << direction << " , lv2:ControlPort ;\n";
        properties.push_back("lv2:integer");
        break;
    case PortKind::ValueInput:
    case PortKind::ValueOutput: out << "            a " << direction << " , lv2:ControlPort ;\n"; break;
    }
    if (port.toggled) properties.push_back("lv2:toggled");
    if (port.logarithmic) properties.push_back("pprops:logarithmic");
    if (port.notAutomatic) properties.push_back("pprops:notAutomatic");
    out << "            lv2:index " << index << " ;\n"
        << "            lv2:symbol " << literal(port.symbol) << " ;\n"
        << "            lv2:name " << literal(port.name);
    if (!port.comment.empty()) out << " ;\n            rdfs:comment " << literal(port.comment);
    for (size_t p = 0; p < properties.size(); ++p) {
        out << (p == 0 ? " ;\n            lv2:portProperty " : " , ") << properties[p];
    }
    const bool audio = port.kind == PortKind::AudioInput || port.kind == PortKind::AudioOutput;
    if (port.input() && !audio && port.defaultValue) out << " ;\n            lv2:default " << portNumber(port, *port.defaultValue);
    if (port.minimum) out << " ;\n            lv2:minimum " << portNumber(port, *port.minimum);
    if (port.maximum) out << " ;\n            lv2:maximum " << portNumber(port, *port.maximum);
    writeUnit(out, port.unit);
    for (size_t item = 0; item < port.items.size(); ++item) {
        out << " ;\n            lv2:scalePoint [ rdfs:label " << literal(port.items[item]) << " ; rdf:value " << item
            << " ]";
    }
    out << "\n        ]";
}

void writeMaintainer(std::ostringstream& out, const PluginAuthor& author) {
    out << "    doap:maintainer [\n        a foaf:Person ;\n        foaf:name " << literal(author.name);
    if (!author.email.empty()) out << " ;\n        foaf:mbox <mailto:" << author.email << ">";
    if (!author.homepage.empty()) out << " ;\n        foaf:homepage <" << author.homepage << ">";
    out << "\n    ] ;\n";
}

bool hasPresets(const PluginCatalogue& plugins) {
    for (const PluginForm& form : plugins.forms) {
        if (!form.presets.empty()) return true;
    }
    return false;
}

bool writeFile(const fs::path& path, const std::string& text, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
        error = "cannot write '" + path.string() + "'";
        return false;
    }
    return true;
}

} // namespace

std::string presetUri(const PluginForm& form, const PluginPreset& preset) {
    return form.uri + ":preset:" + pluginSlug(preset.name);
}

std::string manifestTurtle(const PluginCatalogue& plugins, const std::string& stem) {
    std::ostringstream out;
    out << kPrefixes;
    for (const PluginForm& form : plugins.forms) {
        out << "\n<" << form.uri << ">\n"
            << "    a lv2:Plugin ;\n"
            << "    lv2:binary <" << stem << "_lv2.so> ;\n"
            << "    rdfs:seeAlso <" << stem << ".ttl> .\n";
        for (const PluginPreset& preset : form.presets) {
            out << "\n<" << presetUri(form, preset) << ">\n"
                << "    a pset:Preset ;\n"
                << "    lv2:appliesTo <" << form.uri << "> ;\n"
                << "    rdfs:seeAlso <presets.ttl> .\n";
        }
    }
    return out.str();
}

std::string pluginTurtle(const PluginCatalogue& plugins) {
    std::ostringstream out;
    out << kPrefixes << "\n# Written by nqhost lv2-bundle from the module's pins and its plugin description.\n";
    const auto [minor, micro] = lv2Version(plugins.version);
    for (const PluginForm& form : plugins.forms) {
        out << "\n<" << form.uri << ">\n"
            << "    a lv2:Plugin" << (form.pluginClass == "Plugin" ? "" : " , lv2:" + form.pluginClass)
            << (plugins.described ? " , doap:Project" : "") << " ;\n"
            << "    doap:name " << literal(form.name) << " ;\n";
        if (plugins.described) {
            out << "    doap:license <https://spdx.org/licenses/" << plugins.licence << "> ;\n";
            writeMaintainer(out, plugins.author);
            out << "    lv2:minorVersion " << minor << " ;\n"
                << "    lv2:microVersion " << micro << " ;\n";
        }
        if (!plugins.about.empty()) out << "    rdfs:comment " << literal(plugins.about) << " ;\n";
        out << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
            << "    lv2:port\n";
        for (size_t p = 0; p < form.ports.size(); ++p) {
            writePort(out, form.ports[p], static_cast<uint32_t>(p), form.cvPorts);
            out << (p + 1 < form.ports.size() ? " ,\n" : " .\n");
        }
    }
    return out.str();
}

std::string presetsTurtle(const PluginCatalogue& plugins) {
    if (!hasPresets(plugins)) return {};
    std::ostringstream out;
    out << kPrefixes;
    for (const PluginForm& form : plugins.forms) {
        for (const PluginPreset& preset : form.presets) {
            out << "\n<" << presetUri(form, preset) << ">\n"
                << "    a pset:Preset ;\n"
                << "    lv2:appliesTo <" << form.uri << "> ;\n"
                << "    rdfs:label " << literal(preset.name) << " ;\n"
                << "    lv2:port";
            for (size_t v = 0; v < preset.values.size(); ++v) {
                const auto& [symbol, value] = preset.values[v];
                out << (v == 0 ? " [\n" : " , [\n") << "        lv2:symbol " << literal(symbol) << " ;\n"
                    << "        pset:value " << decimal(value) << "\n    ]";
            }
            out << " .\n";
        }
    }
    return out.str();
}

bool writeLv2Bundle(const PluginCatalogue& plugins, const std::string& libraryPath, const std::string& descriptionPath,
                    const std::string& adapterPath, const std::string& bundleDir, std::string& error) {
    const std::string stem = fs::path(libraryPath).stem().string();
    const fs::path dir(bundleDir);
    std::error_code failed;
    fs::create_directories(dir, failed);
    if (failed) {
        error = "cannot make '" + bundleDir + "': " + failed.message();
        return false;
    }
    std::vector<std::pair<fs::path, fs::path>> copies{{fs::path(libraryPath), dir / (stem + ".so")},
                                                      {fs::path(adapterPath), dir / (stem + "_lv2.so")}};
    if (plugins.described) copies.emplace_back(fs::path(descriptionPath), dir / (stem + ".nqplugin.json"));
    for (const auto& [from, to] : copies) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, failed);
        if (failed) {
            error = "cannot copy '" + from.string() + "' to '" + to.string() + "': " + failed.message();
            return false;
        }
    }
    const std::string presets = presetsTurtle(plugins);
    return writeFile(dir / "manifest.ttl", manifestTurtle(plugins, stem), error) &&
           writeFile(dir / (stem + ".ttl"), pluginTurtle(plugins), error) &&
           (presets.empty() || writeFile(dir / "presets.ttl", presets, error));
}
