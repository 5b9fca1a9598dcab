// SPDX-License-Identifier: MIT
// nqhost events: drives a module with pin events and prints what its output reports.
#include "events_command.hpp"

#include "module_session.hpp"
#include "pin_arguments.hpp"
#include "plot.hpp"

#include "host/services/command_end.hpp"
#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"
#include "host/services/printable_text.hpp"

#include <cmath>
#include <cstdio>

namespace {

const PinDescription& printedPin(const ModuleInstance& instance, const std::string& name) {
    if (!name.empty()) return findPin(instance, name);
    for (const PinDescription& pin : instance.pins()) {
        if (pin.hostPin >= 0 && isOutputPin(pin)) return pin;
    }
    throw CommandFailure("the module has no output pin; name the pin to print with --print");
}

const PinDescription& settablePin(const ModuleInstance& instance, const std::string& name) {
    const PinDescription& pin = findPin(instance, name);
    if (isOutputPin(pin)) throw CommandFailure("pin " + inQuotes(pin.name()) + " is an output");
    if (!isValuePin(pin)) {
        throw CommandFailure("pin " + inQuotes(pin.name()) + " carries samples, not values; use nqhost render");
    }
    return pin;
}

// One event as a host sends it: the value written, the pin reported Once, one block run.
void sendValue(ModuleInstance& instance, const PinDescription& pin, const std::string& text, int32_t blockSize) {
    setPinValue(instance, pin, text);
    instance.sendPinStatus(pin.hostPin, PinState::Once);
    instance.process(0, blockSize);
}

struct Sweep {
    const PinDescription* pin = nullptr;
    double from = 0.0;
    double to = 0.0;
    int64_t points = 0;

    double at(int64_t i) const { return points == 1 ? from : from + (to - from) * static_cast<double>(i) / (points - 1); }
};

Sweep parseSweep(const ModuleInstance& instance, const std::string& text) {
    const PinSetting setting = splitSetting(text);
    Sweep sweep;
    sweep.pin = &settablePin(instance, setting.pin);
    if (sweep.pin->dataType() != PinDataType::Float) {
        throw CommandFailure("--sweep needs a Float pin; " + inQuotes(sweep.pin->name()) + " is " +
                             dataTypeName(sweep.pin->props.dataType));
    }
    const std::vector<double> numbers = parseNumberList(setting.value, 3, "--sweep " + inQuotes(setting.pin));
    sweep.from = numbers[0];
    sweep.to = numbers[1];
    if (numbers[2] != std::floor(numbers[2]) || numbers[2] < 2 || numbers[2] > 1000000) {
        throw CommandFailure("--sweep: STEPS must be a whole number from 2 to 1000000");
    }
    sweep.points = static_cast<int64_t>(numbers[2]);
    return sweep;
}

struct Options {
    std::string libraryPath;
    std::vector<std::string> settings;
    std::string printName, sweepText, plotPath, sizeText;
    double rate = 44100.0;
    int64_t block = 1024;
    int timeoutMs = kDefaultCallLimitMs;
};

const CommandText kText{
    "events",
    "Drives a module with pin events, as a host does when a value changes, and prints the value and\n"
    "state of an output pin after each event.",
    "  nqhost events dist/linux-x64/stepgrid.so --set 'Step size=0.5' --set Input=1.3\n"
    "  nqhost events dist/linux-x64/stepgrid.so --sweep 'Input=-2:2:81' --plot staircase.png\n"};

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB", options.libraryPath, "module library (.so or .dll)")->required();
    addModuleTimeoutOption(app, options.timeoutMs);
    app.add_option("--set", options.settings, "'PIN=VALUE': write a value pin and send its event, in the order given")
        ->allow_extra_args(false);
    app.add_option("--print", options.printName, "the pin to print after each event (default: the first output)");
    app.add_option("--sweep", options.sweepText,
                   "'PIN=FROM:TO:STEPS': send STEPS evenly spaced values from FROM to TO (both included) and "
                   "print a table");
    addOutputOption(app, "--plot", options.plotPath,
                    "with --sweep: draw the output against the swept input (PNG, or SVG for a .svg name)");
    app.add_option("--size", options.sizeText, "picture size WIDTHxHEIGHT in pixels (default 1100x560)");
    addRateOption(app, options.rate);
    addBlockOption(app, options.block);
}

// The events of --set, their pins found before the instance opens.
std::vector<std::pair<const PinDescription*, std::string>> settingSends(const ModuleInstance& instance,
                                                                        const std::vector<std::string>& settings) {
    std::vector<std::pair<const PinDescription*, std::string>> sends;
    for (const std::string& text : settings) {
        const PinSetting setting = splitSetting(text);
        sends.emplace_back(&settablePin(instance, setting.pin), setting.value);
    }
    return sends;
}

struct SweepTable {
    std::vector<double> inputs, outputs;
};

// Sends every value of the sweep and prints a line after each.
SweepTable runSweep(ModuleInstance& instance, const Sweep& sweep, const PinDescription& shown, int32_t blockSize) {
    std::printf("%s\t%s\tstate\n", printableText(sweep.pin->name()).c_str(), printableText(shown.name()).c_str());
    SweepTable table;
    for (int64_t i = 0; i < sweep.points; ++i) {
        sendValue(instance, *sweep.pin, formatNumber(sweep.at(i)), blockSize);
        table.inputs.push_back(instance.getFloat(sweep.pin->hostPin));
        table.outputs.push_back(shown.dataType() == PinDataType::Float ? instance.getFloat(shown.hostPin) : 0.0);
        std::printf("%s\t%s\t%s\n", pinValueText(instance, *sweep.pin).c_str(), pinValueText(instance, shown).c_str(),
                    stateName(instance.reportedState(shown.hostPin)).c_str());
    }
    return table;
}

void plotSweep(Plot& plot, const Options& options, const std::string& moduleName, const Sweep& sweep,
               const PinDescription& shown, const SweepTable& table) {
    if (shown.dataType() != PinDataType::Float) {
        throw CommandFailure("--plot draws a Float output; " + inQuotes(shown.name()) + " is " +
                             dataTypeName(shown.props.dataType));
    }
    plot.title = moduleName + ": " + shown.name() + " against " + sweep.pin->name();
    std::string fixed;
    for (const std::string& setting : options.settings) fixed += (fixed.empty() ? "" : "; ") + setting;
    if (!fixed.empty()) plot.subtitles.push_back(fixed);
    plot.xLabel = sweep.pin->name();
    plot.panels.push_back({shown.name(), "", {{"identity", table.inputs, table.inputs, PlotLook::Guide},
                                              {shown.name(), table.inputs, table.outputs, PlotLook::Steps}}});
    writePlot(plot, options.plotPath);
    printOnceWritten(stderr, "wrote " + printableText(options.plotPath));
}

ExitStatus run(const Options& options) {
    if (options.settings.empty() && options.sweepText.empty()) throw CommandFailure("nothing to send: give --set or --sweep");
    if (!options.plotPath.empty() && options.sweepText.empty()) throw CommandFailure("--plot draws a --sweep; give one");
    if (!options.sizeText.empty() && options.plotPath.empty()) {
        throw CommandFailure("--size is the size of a --plot; give one");
    }
    Plot plot;
    plot.height = 560;
    if (!options.sizeText.empty()) parsePlotSize(options.sizeText, plot);
    const LoadedModule module = loadModule(options.libraryPath, options.timeoutMs);
    const auto blockSize = static_cast<int32_t>(options.block);
    const std::unique_ptr<ModuleInstance> instance = makeInstance(module, static_cast<float>(options.rate), blockSize);
    const PinDescription& shown = printedPin(*instance, options.printName);
    const auto sends = settingSends(*instance, options.settings);
    const Sweep sweep = options.sweepText.empty() ? Sweep{} : parseSweep(*instance, options.sweepText);

    applyDefaultValues(*instance);
    instance->open();
    for (const auto& [pin, value] : sends) {
        sendValue(*instance, *pin, value, blockSize);
        std::printf("%s = %s  ->  %s = %s  (%s)\n", inQuotes(pin->name()).c_str(), pinValueText(*instance, *pin).c_str(),
                    inQuotes(shown.name()).c_str(), pinValueText(*instance, shown).c_str(),
                    stateName(instance->reportedState(shown.hostPin)).c_str());
    }
    if (sweep.pin == nullptr) return ExitStatus::Success;
    const SweepTable table = runSweep(*instance, sweep, shown, blockSize);
    if (!options.plotPath.empty()) plotSweep(plot, options, propertyText(module.properties.name), sweep, shown, table);
    return ExitStatus::Success;
}

} // namespace

int runEvents(int argc, char** argv) { return runCommand(argc, argv, kText, addOptions, run); }
