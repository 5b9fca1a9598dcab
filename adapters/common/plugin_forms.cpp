// SPDX-License-Identifier: MIT
#include "plugin_forms.hpp"

#include "host/library/binary_image.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <set>
#include <string_view>

using nlohmann::json;

namespace {

constexpr std::array kClasses{"Plugin",          "FilterPlugin",    "LowpassPlugin",    "HighpassPlugin",
                              "BandpassPlugin",  "EQPlugin",        "UtilityPlugin",    "ConverterPlugin",
                              "MixerPlugin",     "DelayPlugin",     "DynamicsPlugin",   "GeneratorPlugin",
                              "OscillatorPlugin", "ModulatorPlugin", "DistortionPlugin", "SpatialPlugin",
                              "AnalyserPlugin"};
// The units a description may name, and how each is written after a number.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kUnits{{
    {"hz", "Hz"}, {"khz", "kHz"}, {"db", "dB"}, {"s", "s"}, {"ms", "ms"}, {"pc", "%"}, {"coef", ""},
    {"oct", "oct"}, {"semitone12TET", "semi"}, {"volt", "V"}}};

bool knownUnit(const std::string& unit) {
    return std::any_of(kUnits.begin(), kUnits.end(), [&](const auto& entry) { return unit == entry.first; });
}

template <size_t N> bool oneOf(const std::array<const char*, N>& names, const std::string& text) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return text == name; });
}

// Characters Turtle allows inside <...>, and a scheme before the first colon.
bool iriSafe(const std::string& uri) {
    const size_t colon = uri.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == uri.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(uri[0]))) return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(uri[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return std::none_of(uri.begin(), uri.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return c <= 0x20 || c == 0x7F || std::string_view("<>\"{}|^`\\").find(ch) != std::string_view::npos;
    });
}

bool validSymbol(const std::string& symbol) {
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0]))) return false;
    return std::all_of(symbol.begin(), symbol.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return c < 0x80 && (std::isalnum(c) || c == '_');
    });
}

bool validLabel(const std::string& label) {
    return !label.empty() && std::all_of(label.begin(), label.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return c < 0x80 && (std::isalnum(c) || c == '_' || c == '-');
    });
}

// A value as the description wrote it, for a message.
std::string shown(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Three parts of at most six digits each.
bool validVersion(const std::string& version) {
    int parts = 0;
    size_t digits = 0;
    for (const char c : version) {
        if (c >= '0' && c <= '9' && digits < 6) {
            ++digits;
        } else if (c == '.' && digits > 0) {
            ++parts, digits = 0;
        } else {
            return false;
        }
    }
    return parts == 2 && digits > 0;
}

// Reads one description; every failure is one line in `error`, and nothing throws.
class DescriptionReader {
public:
    DescriptionReader(const PluginDescription& modulePins, std::string& reason) : pins(modulePins), error(reason) {}

    std::optional<PluginCatalogue> read(const json& root) {
        PluginCatalogue catalogue;
        catalogue.moduleName = pins.moduleName;
        catalogue.about = pins.about;
        catalogue.described = true;
        catalogue.leftOut = pins.leftOut;
        const json* forms = nullptr;
        const json* author = nullptr;
        if (!onlyKeys(root, "the description", {"schemaVersion", "module", "version", "licence", "author", "forms"}))
            return std::nullopt;
        const json* schema = member(root, "schemaVersion", "the description");
        if (schema == nullptr) return std::nullopt;
        if (!schema->is_number_integer() || schema->get<int64_t>() != 1) return fail("schemaVersion is not 1");
        std::string module;
        if (!text(root, "module", "the description", module) || !text(root, "version", "the description", catalogue.version) ||
            !text(root, "licence", "the description", catalogue.licence)) {
            return std::nullopt;
        }
        if (module != pins.moduleName) return fail("it describes \"" + module + "\", not \"" + pins.moduleName + "\"");
        if (!validVersion(catalogue.version)) return fail("version \"" + catalogue.version + "\" is not MAJOR.MINOR.PATCH");
        if (catalogue.licence.empty() || !std::all_of(catalogue.licence.begin(), catalogue.licence.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-';
            })) {
            return fail("licence \"" + catalogue.licence + "\" is not an SPDX identifier");
        }
        if ((author = member(root, "author", "the description")) == nullptr || !readAuthor(*author, catalogue.author))
            return std::nullopt;
        if ((forms = member(root, "forms", "the description")) == nullptr) return std::nullopt;
        if (!forms->is_array() || forms->empty()) return fail("forms is not a list of at least one form");
        std::set<std::string> uris;
        std::set<uint32_t> ids;
        for (const json& entry : *forms) {
            std::optional<PluginForm> form = readForm(entry);
            if (!form) return std::nullopt;
            if (!uris.insert(form->uri).second) return fail("two forms have the URI " + form->uri);
            if (form->ladspaId && !ids.insert(*form->ladspaId).second) {
                return fail("two forms have the LADSPA ID " + std::to_string(*form->ladspaId));
            }
            catalogue.forms.push_back(std::move(*form));
        }
        return catalogue;
    }

private:
    std::nullopt_t fail(const std::string& reason) {
        error = reason;
        return std::nullopt;
    }

    bool onlyKeys(const json& object, const std::string& where, std::initializer_list<std::string_view> keys) {
        if (!object.is_object()) return fail(where + " is not an object"), false;
        for (const auto& [key, value] : object.items()) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                return fail(where + " has an unknown key \"" + key + "\""), false;
            }
        }
        return true;
    }

    const json* member(const json& object, const char* key, const std::string& where) {
        const auto found = object.find(key);
        if (found == object.end()) return fail(where + " has no \"" + key + "\""), nullptr;
        return &*found;
    }

    bool text(const json& object, const char* key, const std::string& where, std::string& out, bool required = true) {
        const auto found = object.find(key);
        if (found == object.end()) return required ? (fail(where + " has no \"" + key + "\""), false) : true;
        if (!found->is_string()) return fail(where + ": \"" + key + "\" is not a text"), false;
        out = found->get_ref<const std::string&>();
        if (required && out.empty()) return fail(where + ": \"" + key + "\" is empty"), false;
        return true;
    }

    bool flag(const json& object, const char* key, const std::string& where, bool& out) {
        const auto found = object.find(key);
        if (found == object.end()) return true;
        if (!found->is_boolean()) return fail(where + ": \"" + key + "\" is not true or false"), false;
        out = found->get<bool>();
        return true;
    }

    bool number(const json& object, const char* key, const std::string& where, std::optional<double>& out) {
        const auto found = object.find(key);
        if (found == object.end()) return true;
        if (!found->is_number()) return fail(where + ": \"" + key + "\" is not a number"), false;
        out = found->get<double>();
        if (!std::isfinite(*out)) return fail(where + ": \"" + key + "\" is not finite"), false;
        return true;
    }

    bool readAuthor(const json& author, PluginAuthor& out) {
        return onlyKeys(author, "author", {"name", "email", "homepage"}) && text(author, "name", "author", out.name) &&
               text(author, "email", "author", out.email, false) &&
               text(author, "homepage", "author", out.homepage, false) &&
               (out.homepage.empty() || iriSafe(out.homepage) || (fail("author: the homepage is no URI"), false)) &&
               (out.email.empty() || iriSafe("mailto:" + out.email) || (fail("author: the email is no address"), false));
    }

    // The pins' port, by the pin's name with its leading spaces left out.
    std::optional<size_t> portOfPin(const std::vector<PluginPort>& ports, const std::string& pin) const {
        for (size_t p = 0; p < ports.size(); ++p) {
            if (ports[p].name == pin) return p;
        }
        return std::nullopt;
    }

    std::optional<PluginForm> readForm(const json& entry) {
        PluginForm form;
        std::string where = "a form";
        if (!onlyKeys(entry, where, {"name", "uri", "ladspaId", "ladspaLabel", "class", "cv", "fixed", "ports", "presets"}) ||
            !text(entry, "name", where, form.name)) {
            return std::nullopt;
        }
        where = "form \"" + form.name + "\"";
        if (!text(entry, "uri", where, form.uri) || !text(entry, "class", where, form.pluginClass) ||
            !text(entry, "ladspaLabel", where, form.ladspaLabel, false) || !flag(entry, "cv", where, form.cvPorts)) {
            return std::nullopt;
        }
        if (!iriSafe(form.uri)) return fail(where + ": \"" + form.uri + "\" is not a URI an LV2 host can read");
        if (!oneOf(kClasses, form.pluginClass)) return fail(where + ": no plugin class \"" + form.pluginClass + "\"");
        if (const auto id = entry.find("ladspaId"); id != entry.end()) {
            if (!id->is_number_integer() || id->get<int64_t>() < 1 || id->get<int64_t>() > 0xFFFFFF) {
                return fail(where + ": ladspaId is not an integer from 1 to 16777215");
            }
            form.ladspaId = static_cast<uint32_t>(id->get<int64_t>());
        }
        if (form.ladspaLabel.empty()) form.ladspaLabel = form.uri.substr(form.uri.find_last_of(":/#") + 1);
        if (!validLabel(form.ladspaLabel)) {
            return fail(where + ": the LADSPA label \"" + form.ladspaLabel + "\" holds more than letters, digits, - and _");
        }
        form.ports = pins.ports;
        if (!readFixed(entry, where, form) || !readPorts(entry, where, form) || !readPresets(entry, where, form)) {
            return std::nullopt;
        }
        return form;
    }

    bool readFixed(const json& entry, const std::string& where, PluginForm& form) {
        const auto fixed = entry.find("fixed");
        if (fixed == entry.end()) return true;
        if (!fixed->is_object()) return fail(where + ": \"fixed\" is not an object"), false;
        for (const auto& [pin, value] : fixed->items()) {
            const std::optional<size_t> p = portOfPin(form.ports, pin);
            if (!p) return fail(where + ": the module has no pin \"" + pin + "\" to hold"), false;
            const PluginPort& port = form.ports[*p];
            FixedPin held{port.kind, port.hostPin, 0.0};
            if (port.kind == PortKind::ListInput) {
                const auto item = value.is_string() ? std::find(port.items.begin(), port.items.end(),
                                                                value.get_ref<const std::string&>())
                                                    : port.items.end();
                if (item == port.items.end()) return fail(where + ": \"" + pin + "\" has no item " + shown(value)), false;
                held.value = static_cast<double>(item - port.items.begin());
            } else if (port.kind == PortKind::ValueInput || port.kind == PortKind::IntegerInput) {
                if (!value.is_number() || !std::isfinite(value.get<double>())) {
                    return fail(where + ": \"" + pin + "\" is held at " + shown(value) + ", not a number"), false;
                }
                held.value = value.get<double>();
            } else {
                return fail(where + ": \"" + pin + "\" carries samples and cannot be held"), false;
            }
            form.fixed.push_back(held);
            form.ports.erase(form.ports.begin() + static_cast<std::ptrdiff_t>(*p));
        }
        return true;
    }

    bool readPorts(const json& entry, const std::string& where, PluginForm& form) {
        const auto ports = entry.find("ports");
        if (ports == entry.end()) return uniqueSymbols(where, form);
        if (!ports->is_array()) return fail(where + ": \"ports\" is not a list"), false;
        std::set<std::string> named;
        for (const json& change : *ports) {
            std::string pin;
            if (!onlyKeys(change, where + ": a port",
                          {"pin", "name", "symbol", "comment", "unit", "minimum", "maximum", "default", "logarithmic",
                           "toggled", "notAutomatic", "factor"}) ||
                !text(change, "pin", where + ": a port", pin)) {
                return false;
            }
            const std::optional<size_t> p = portOfPin(pins.ports, pin);
            const auto inForm = std::find_if(form.ports.begin(), form.ports.end(),
                                             [&](const PluginPort& port) { return p && port.hostPin == pins.ports[*p].hostPin; });
            if (!p || inForm == form.ports.end()) {
                return fail(where + ": the module has no pin \"" + pin + "\" with a port in this form"), false;
            }
            if (!named.insert(pin).second) return fail(where + ": the pin \"" + pin + "\" is named twice"), false;
            if (!readPort(change, where + ", pin \"" + pin + "\"", *inForm)) return false;
        }
        return uniqueSymbols(where, form);
    }

    bool readPort(const json& change, const std::string& where, PluginPort& port) {
        std::optional<double> factor, minimum = port.minimum, maximum = port.maximum, fallback = port.defaultValue;
        if (!text(change, "name", where, port.name, false) || !text(change, "symbol", where, port.symbol, false) ||
            !text(change, "comment", where, port.comment, false) || !text(change, "unit", where, port.unit, false) ||
            !number(change, "minimum", where, minimum) || !number(change, "maximum", where, maximum) ||
            !number(change, "default", where, fallback) || !number(change, "factor", where, factor) ||
            !flag(change, "logarithmic", where, port.logarithmic) || !flag(change, "toggled", where, port.toggled) ||
            !flag(change, "notAutomatic", where, port.notAutomatic)) {
            return false;
        }
        if (port.name.empty()) return fail(where + ": the name is empty"), false;
        if (!validSymbol(port.symbol)) return fail(where + ": \"" + port.symbol + "\" is not a port symbol"), false;
        if (!port.unit.empty() && !knownUnit(port.unit)) return fail(where + ": no unit \"" + port.unit + "\""), false;
        const bool audio = port.kind == PortKind::AudioInput || port.kind == PortKind::AudioOutput;
        const bool list = port.kind == PortKind::ListInput;
        const bool changesValues = minimum != port.minimum || maximum != port.maximum || fallback != port.defaultValue ||
                                   factor || port.logarithmic || port.toggled || !port.unit.empty();
        if ((audio || list) && changesValues) {
            return fail(where + ": only the name, symbol, comment and notAutomatic of " +
                        (audio ? "an audio port" : "a list") + " can be changed"),
                   false;
        }
        if (factor) {
            port.factor = static_cast<float>(*factor);
            if (!(port.factor > 0.0f) || !std::isfinite(port.factor)) return fail(where + ": the factor is not above 0"), false;
        }
        if (minimum.has_value() != maximum.has_value()) return fail(where + ": a minimum needs a maximum"), false;
        if (minimum && !(*minimum < *maximum)) return fail(where + ": the minimum is not below the maximum"), false;
        if (port.logarithmic && !(minimum && *minimum > 0.0)) {
            return fail(where + ": a logarithmic port needs a minimum above 0"), false;
        }
        if (fallback && minimum && (*fallback < *minimum || *fallback > *maximum)) {
            return fail(where + ": the default lies outside the range"), false;
        }
        port.minimum = minimum;
        port.maximum = maximum;
        port.defaultValue = fallback;
        return true;
    }

    bool uniqueSymbols(const std::string& where, const PluginForm& form) {
        std::set<std::string> symbols;
        for (const PluginPort& port : form.ports) {
            if (!symbols.insert(port.symbol).second) return fail(where + ": two ports have the symbol " + port.symbol), false;
        }
        return true;
    }

    bool readPresets(const json& entry, const std::string& where, PluginForm& form) {
        const auto presets = entry.find("presets");
        if (presets == entry.end()) return true;
        if (!presets->is_array()) return fail(where + ": \"presets\" is not a list"), false;
        for (const json& item : *presets) {
            PluginPreset preset;
            if (!onlyKeys(item, where + ": a preset", {"name", "values"}) ||
                !text(item, "name", where + ": a preset", preset.name)) {
                return false;
            }
            const std::string at = where + ", preset \"" + preset.name + "\"";
            const json* values = member(item, "values", at);
            if (values == nullptr) return false;
            if (!values->is_object()) return fail(at + ": \"values\" is not an object"), false;
            for (const auto& [symbol, value] : values->items()) {
                const auto port = std::find_if(form.ports.begin(), form.ports.end(),
                                               [&](const PluginPort& p) { return p.symbol == symbol; });
                if (port == form.ports.end() || !port->input() || port->kind == PortKind::AudioInput) {
                    return fail(at + ": no control port \"" + symbol + "\""), false;
                }
                if (!value.is_number() || !std::isfinite(value.get<double>())) {
                    return fail(at + ": \"" + symbol + "\" is not a number"), false;
                }
                const double v = value.get<double>();
                if ((port->minimum && v < *port->minimum) || (port->maximum && v > *port->maximum)) {
                    return fail(at + ": \"" + symbol + "\" lies outside its range"), false;
                }
                preset.values.emplace_back(symbol, v);
            }
            form.presets.push_back(std::move(preset));
        }
        return true;
    }

    const PluginDescription& pins;
    std::string& error;
};

} // namespace

std::string pluginDescriptionPathOf(const std::string& libraryPath) {
    const size_t slash = libraryPath.find_last_of("/\\");
    const size_t dot = libraryPath.rfind('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (extension ? libraryPath.substr(0, dot) : libraryPath) + ".nqplugin.json";
}

PluginCatalogue genericCatalogue(const PluginDescription& pins) {
    PluginCatalogue catalogue;
    catalogue.moduleName = pins.moduleName;
    catalogue.about = pins.about;
    catalogue.leftOut = pins.leftOut;
    const bool twice = pins.hasRangedInputs();
    for (const bool controlForm : {false, true}) {
        if (controlForm && !twice) break;
        PluginForm form;
        form.uri = pluginUri(pins.moduleName, controlForm);
        form.name = pins.moduleName + (controlForm ? " (controls)" : "");
        form.cvPorts = !controlForm;
        form.ports = pins.ports;
        form.ladspaLabel = pluginSlug(pins.moduleName);
        if (controlForm || !twice) form.ladspaId = ladspaId(pins.moduleName);
        catalogue.forms.push_back(std::move(form));
    }
    return catalogue;
}

std::optional<PluginCatalogue> pluginCatalogue(const PluginDescription& pins, const std::string& descriptionPath,
                                               std::string& error) {
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::symlink_status(descriptionPath, failed);
    if (status.type() == std::filesystem::file_type::not_found) return genericCatalogue(pins);
    std::vector<unsigned char> bytes;
    std::string reason;
    if (!readRegularFile(descriptionPath, bytes, reason)) {
        error = "cannot read '" + descriptionPath + "': " + reason;
        return std::nullopt;
    }
    const json root = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (root.is_discarded()) {
        error = "'" + descriptionPath + "' is not valid JSON";
        return std::nullopt;
    }
    std::optional<PluginCatalogue> catalogue = DescriptionReader(pins, reason).read(root);
    if (!catalogue) error = "'" + descriptionPath + "': " + reason;
    return catalogue;
}

std::string unitSymbol(const std::string& unit) {
    for (const auto& [name, symbol] : kUnits) {
        if (unit == name) return std::string(symbol);
    }
    return {};
}

std::pair<uint32_t, uint32_t> lv2Version(const std::string& version) {
    uint32_t parts[3] = {0, 0, 0};
    size_t part = 0;
    for (const char c : version) {
        if (c == '.') ++part;
        else if (part < 3 && c >= '0' && c <= '9') parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
    }
    return {2 * (100 * parts[0] + parts[1]), 2 * parts[2]};
}
