// SPDX-License-Identifier: MIT
// nqhost response: magnitude and phase of a one-in, one-out module from its impulse response.
#include "response_command.hpp"

#include "frequency_response.hpp"
#include "module_session.hpp"
#include "pin_arguments.hpp"
#include "plot.hpp"
#include "render_plan.hpp"

#include "host/services/command_end.hpp"
#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"
#include "host/services/output_file.hpp"
#include "host/services/printable_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

constexpr double kLowestHz = 10.0;
constexpr double kPhaseRangeDb = 120.0; // phase is drawn where the magnitude is within this of its peak
// A 32-bit float sample has a 24-bit significand: about 144 dB between the largest
// value and its rounding. Parts of a response further below the peak are noise.
constexpr double kResolvedDb = 144.0;
constexpr double kPlotFloorDb = -140.0;

struct MeasuredCase {
    std::string label;
    std::vector<ResponsePoint> points;
};

std::vector<std::string> splitCase(const std::string& text) {
    std::vector<std::string> settings;
    size_t start = 0;
    while (true) {
        const size_t semicolon = text.find(';', start);
        const std::string setting = text.substr(start, semicolon - start);
        if (setting.find_first_not_of(' ') != std::string::npos) settings.push_back(setting);
        if (semicolon == std::string::npos) break;
        start = semicolon + 1;
    }
    if (settings.empty()) throw CommandFailure("--case '" + text + "' names no setting");
    return settings;
}

MeasuredCase measure(const LoadedModule& module, double rate, int32_t block, std::vector<std::string> settings,
                     std::string label) {
    const std::unique_ptr<ModuleInstance> instance = makeInstance(module, static_cast<float>(rate), block);
    RenderPlan plan;
    plan.sampleRate = rate;
    plan.blockSize = block;
    plan.frames = responseWindow(rate);
    applySettings(*instance, plan, settings, {});
    const std::vector<int32_t> free = plan.freeInputs();
    if (free.empty() || plan.outputs.empty()) {
        throw CommandFailure("response needs a module with an audio input and an audio output (sample-buffer "
                             "pins); " + inQuotes(propertyText(module.properties.name)) + " has " +
                             std::to_string(free.size()) + " free input(s) and " +
                             std::to_string(plan.outputs.size()) + " output(s)");
    }
    SampleSource& impulse = plan.input(free.front());
    impulse.kind = SampleSource::Kind::Samples;
    impulse.samples.assign(static_cast<size_t>(plan.frames), 0.0f);
    impulse.samples[0] = 1.0f;
    plan.outputs.resize(1);
    const std::vector<std::vector<float>> outputs = runRender(*instance, plan, false);
    return {std::move(label), frequencyResponse(outputs.front(), rate, kLowestHz)};
}

std::string csvField(const std::string& text) {
    std::string out = "\"";
    for (const char c : printableText(text)) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void writeCsv(const std::string& path, const std::vector<MeasuredCase>& cases) {
    std::string text = "case,frequency_hz,magnitude_db,phase_deg\n";
    char line[96];
    for (const MeasuredCase& measured : cases) {
        const std::string label = csvField(measured.label);
        for (const ResponsePoint& point : measured.points) {
            std::snprintf(line, sizeof line, ",%.6f,%.6f,%.4f\n", point.hz, point.magnitudeDb, point.phaseDegrees);
            text += label + line;
        }
    }
    OutputFile output(path);
    output.write(text);
    output.finish();
}

double peakDb(const MeasuredCase& measured) {
    double peak = -400.0;
    for (const ResponsePoint& point : measured.points) peak = std::max(peak, point.magnitudeDb);
    return peak;
}

// The lowest magnitude that the float samples resolve, where that lies above unity
// gain (where noise reads as a response) and some of the curve lies below it.
std::optional<double> unresolvedBelow(const MeasuredCase& measured) {
    const double resolved = peakDb(measured) - kResolvedDb;
    if (resolved <= 0.0) return std::nullopt;
    for (const ResponsePoint& point : measured.points) {
        if (point.magnitudeDb < resolved) return resolved;
    }
    return std::nullopt;
}

std::string dbText(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.0f dB", db);
    return text;
}

// Says so where a curve spans more than the float samples resolve: what lies that far
// under its peak is rounding noise, not the module's response.
std::vector<std::string> rangeNotes(const std::vector<MeasuredCase>& cases) {
    std::vector<std::string> notes;
    for (const MeasuredCase& measured : cases) {
        const std::optional<double> below = unresolvedBelow(measured);
        if (!below) continue;
        double lowest = peakDb(measured);
        for (const ResponsePoint& point : measured.points) lowest = std::min(lowest, point.magnitudeDb);
        notes.push_back(printableText(measured.label) + " spans " + dbText(peakDb(measured)) + " to " + dbText(lowest) +
                        "; 32-bit float samples resolve about 144 dB under the peak, so below " + dbText(*below) +
                        " the curve is rounding noise");
    }
    return notes;
}

enum class PhaseDrawing { Unwrapped, Wrapped };

void plotCases(Plot& plot, const std::string& path, const std::string& moduleName, const std::vector<std::string>& fixed,
               const std::vector<MeasuredCase>& cases, PhaseDrawing phaseDrawing) {
    plot.title = moduleName + ": frequency response";
    std::string settingsLine;
    for (const std::string& setting : fixed) settingsLine += (settingsLine.empty() ? "" : "; ") + setting;
    if (!settingsLine.empty()) plot.subtitles.push_back(settingsLine);
    for (const MeasuredCase& measured : cases) {
        if (const std::optional<double> below = unresolvedBelow(measured)) {
            plot.subtitles.push_back("note: " + measured.label + ": under " + dbText(*below) +
                                     " only rounding noise of the float samples, not drawn");
        }
    }
    plot.xLabel = "frequency (Hz)";
    plot.logX = true;
    double floorDb = kPlotFloorDb;
    for (const MeasuredCase& measured : cases) floorDb = std::max(floorDb, unresolvedBelow(measured).value_or(floorDb));
    char range[48];
    std::snprintf(range, sizeof range, "[%.0f<*:*]", std::floor(floorDb));
    PlotPanel magnitude{"magnitude (dB)", range, {}};
    PlotPanel phase{phaseDrawing == PhaseDrawing::Wrapped ? "phase (degrees)" : "phase, unwrapped (degrees)",
                    phaseDrawing == PhaseDrawing::Wrapped ? "[-180:180]" : "", {}};
    for (const MeasuredCase& measured : cases) {
        const double peak = peakDb(measured);
        PlotSeries dB{measured.label, {}, {}};
        PlotSeries degrees{"", {}, {}}; // the legend is on the magnitude panel
        double unwrapped = 0.0, previous = 0.0;
        for (size_t i = 0; i < measured.points.size(); ++i) {
            const ResponsePoint& point = measured.points[i];
            dB.x.push_back(point.hz);
            dB.y.push_back(point.magnitudeDb);
            const double step = i == 0 ? point.phaseDegrees : std::remainder(point.phaseDegrees - previous, 360.0);
            unwrapped = i == 0 ? point.phaseDegrees : unwrapped + step;
            // A wrap in the wrapped drawing; in either, a step of half a turn is the phase
            // flipping at a zero of the response, which no unwrapping removes.
            const bool jumps = i > 0 && (phaseDrawing == PhaseDrawing::Wrapped
                                             ? std::abs(point.phaseDegrees - previous) > 180.0
                                             : std::abs(step) > 170.0);
            previous = point.phaseDegrees;
            if (point.magnitudeDb < peak - kPhaseRangeDb) continue; // phase of numerical noise
            if (jumps) {
                degrees.x.push_back(point.hz); // no line across the jump
                degrees.y.push_back(std::nan(""));
            }
            degrees.x.push_back(point.hz);
            degrees.y.push_back(phaseDrawing == PhaseDrawing::Wrapped ? point.phaseDegrees : unwrapped);
        }
        magnitude.series.push_back(std::move(dB));
        phase.series.push_back(std::move(degrees));
    }
    plot.panels = {std::move(magnitude), std::move(phase)};
    writePlot(plot, path);
}

struct Options {
    std::string libraryPath, csvPath, plotPath, sizeText, phaseText = "unwrapped";
    std::vector<std::string> settings, cases;
    double rate = 44100.0;
    int64_t block = 1024;
    int timeoutMs = kDefaultCallLimitMs;
};

const CommandText kText{
    "response",
    "Measures the magnitude (dB) and phase of a module with an audio input and an audio output from its\n"
    "impulse response, from 10 Hz to Nyquist on a log axis. Each --case is measured on a fresh\n"
    "instance with the --set values plus its own, and drawn as one curve.",
    "  nqhost response dist/linux-x64/korvane.so --set 'Freq(Hz) | Pitch(v)=100' --csv lp.csv\n"
    "  nqhost response dist/linux-x64/korvane.so --set 'Q | Res(v)=0.0707' \\\n"
    "      --case 'Filter Stages=1' --case 'Filter Stages=4' --csv stages.csv --plot stages.png\n"
    "  nqhost response dist/linux-x64/korvane.so --case 'Filter Type=Notch' --plot notch.svg --size 800x600\n"};

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB", options.libraryPath, "module library (.so or .dll)")->required();
    addModuleTimeoutOption(app, options.timeoutMs);
    app.add_option("--set", options.settings, "'PIN=VALUE' for every case")->allow_extra_args(false);
    app.add_option("--case", options.cases, "'PIN=VALUE;PIN=VALUE...': one curve with these settings")
        ->allow_extra_args(false);
    addRateOption(app, options.rate);
    addBlockOption(app, options.block);
    addOutputOption(app, "--csv", options.csvPath,
                    "CSV file: case, frequency_hz, magnitude_db, phase_deg (phase from -180 to 180)");
    addOutputOption(app, "--plot", options.plotPath, "picture of magnitude and phase: PNG, or SVG for a .svg name");
    app.add_option("--size", options.sizeText, "picture size WIDTHxHEIGHT in pixels (default 1100x820)");
    app.add_option("--phase", options.phaseText, "phase in the picture: unwrapped (default) or wrapped to -180..180");
}

// One curve of the --set values alone, or one for each --case with them.
std::vector<MeasuredCase> measureCases(const LoadedModule& module, const Options& options) {
    const auto block = static_cast<int32_t>(options.block);
    std::vector<MeasuredCase> measured;
    if (options.cases.empty()) {
        std::string label;
        for (const std::string& setting : options.settings) label += (label.empty() ? "" : "; ") + setting;
        measured.push_back(measure(module, options.rate, block, options.settings, label.empty() ? "defaults" : label));
    }
    for (const std::string& text : options.cases) {
        std::vector<std::string> caseSettings = options.settings;
        for (std::string& setting : splitCase(text)) caseSettings.push_back(std::move(setting));
        measured.push_back(measure(module, options.rate, block, caseSettings, text));
    }
    return measured;
}

ExitStatus run(const Options& options) {
    if (options.csvPath.empty() && options.plotPath.empty()) {
        throw CommandFailure("nothing to write: give --csv, --plot or both");
    }
    if (options.phaseText != "unwrapped" && options.phaseText != "wrapped") {
        throw CommandFailure("--phase " + inQuotes(options.phaseText) + " is not one of unwrapped, wrapped");
    }
    if (!options.sizeText.empty() && options.plotPath.empty()) {
        throw CommandFailure("--size is the size of a --plot; give one");
    }
    Plot plot;
    if (!options.sizeText.empty()) parsePlotSize(options.sizeText, plot);
    const LoadedModule module = loadModule(options.libraryPath, options.timeoutMs);
    const std::vector<MeasuredCase> measured = measureCases(module, options);
    const std::vector<std::string> notes = rangeNotes(measured);
    if (!options.csvPath.empty()) {
        writeCsv(options.csvPath, measured);
        printOnceWritten(messageStream(), "wrote " + printableText(options.csvPath));
    }
    if (!options.plotPath.empty()) {
        plotCases(plot, options.plotPath, propertyText(module.properties.name), options.settings, measured,
                  options.phaseText == "wrapped" ? PhaseDrawing::Wrapped : PhaseDrawing::Unwrapped);
        printOnceWritten(messageStream(), "wrote " + printableText(options.plotPath));
    }
    for (const std::string& note : notes) std::fprintf(stderr, "nqhost response: note: %s\n", note.c_str());
    return ExitStatus::Success;
}

} // namespace

int runResponse(int argc, char** argv) { return runCommand(argc, argv, kText, addOptions, run); }
