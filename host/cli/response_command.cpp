// SPDX-License-Identifier: MIT
// nqhost response: magnitude and phase of a one-in, one-out module from its impulse response.
#include "response_command.hpp"

#include "command_line.hpp"

#if NQHOST_RESPONSE
#include "frequency_response.hpp"
#include "module_session.hpp"
#include "output_file.hpp"
#include "pin_arguments.hpp"
#include "printable_text.hpp"
#include "render_plan.hpp"

#if NQHOST_PLOTS
#include "gnuplot_plot.hpp"
#endif

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kLowestHz = 10.0;
constexpr double kPhaseRangeDb = 120.0; // phase is drawn where the magnitude is within this of its peak

struct MeasuredCase {
    std::string label;
    std::vector<ResponsePoint> points;
};

// Blank parts are skipped, so 'A=1;;B=2; ' gives two settings, and a text with nothing but blanks
// and semicolons is refused.
std::vector<std::string> splitCase(const std::string& text) {
    std::vector<std::string> settings;
    size_t start = 0;
    while (true) {
        const size_t semicolon = text.find(';', start);
        // For the last part semicolon is npos, and npos - start is still more than what remains,
        // so substr takes the rest of the text.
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
    // The plan has no tail, so this window is the whole render and must be long enough for the
    // response to die away.
    plan.frames = responseWindow(rate);
    applySettings(*instance, plan, settings, {});
    // Inputs named by a setting are not free, so setting the first audio input moves the impulse
    // to the next one. Free inputs after the first keep their defaults.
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
    // A single 1 followed by zeros has a flat spectrum, so the spectrum of the output is the
    // module's response itself.
    impulse.samples[0] = 1.0f;
    // Only the first output is measured, so the others are not recorded.
    plan.outputs.resize(1);
    const std::vector<std::vector<float>> outputs = runRender(*instance, plan, false);
    return {std::move(label), frequencyResponse(outputs.front(), rate, kLowestHz)};
}

std::string csvField(const std::string& text) {
    std::string out = "\"";
    // Quotes inside a quoted CSV field are doubled: 5" cut becomes "5"" cut".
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

#if NQHOST_PLOTS
void plotCases(const std::string& path, const std::string& moduleName, const std::vector<MeasuredCase>& cases) {
    Plot plot;
    plot.title = moduleName + ": frequency response";
    plot.xLabel = "frequency (Hz)";
    plot.logX = true;
    PlotPanel magnitude{"magnitude (dB)", "[-140<*:*]", {}};
    PlotPanel phase{"phase (degrees)", "[-180:180]", {}};
    for (const MeasuredCase& measured : cases) {
        double peakDb = -400.0;
        for (const ResponsePoint& point : measured.points) peakDb = std::max(peakDb, point.magnitudeDb);
        PlotSeries dB{measured.label, {}, {}, "lines lw 2"};
        PlotSeries degrees{"", {}, {}, "lines lw 1"}; // the legend is on the magnitude panel
        for (const ResponsePoint& point : measured.points) {
            dB.x.push_back(point.hz);
            dB.y.push_back(point.magnitudeDb);
            if (point.magnitudeDb < peakDb - kPhaseRangeDb) continue; // phase of numerical noise
            degrees.x.push_back(point.hz);
            degrees.y.push_back(point.phaseDegrees);
        }
        magnitude.series.push_back(std::move(dB));
        phase.series.push_back(std::move(degrees));
    }
    plot.panels = {std::move(magnitude), std::move(phase)};
    writePlot(plot, path);
}
#endif

} // namespace

int runResponse(int argc, char** argv) {
    CLI::App app{"Measures the magnitude (dB) and phase of a module with an audio input and an audio output from its\n"
                 "impulse response, from 10 Hz to Nyquist on a log axis. Each --case is measured on a fresh\n"
                 "instance with the --set values plus its own, and drawn as one curve.",
                 "nqhost response"};
    std::string libraryPath, csvPath, plotPath;
    std::vector<std::string> settings, cases;
    double rate = 44100.0;
    int64_t block = 1024;
    app.add_option("LIB", libraryPath, "module library (.so or .dll)")->required();
    addModuleTimeoutOption(app);
    app.add_option("--set", settings, "'PIN=VALUE' for every case")->allow_extra_args(false);
    app.add_option("--case", cases, "'PIN=VALUE;PIN=VALUE...': one curve with these settings")
        ->allow_extra_args(false);
    app.add_option("--rate", rate, "sample rate in Hz (default 44100)");
    app.add_option("--block", block, "block size in samples (default 1024)");
    app.add_option("--csv", csvPath, "CSV file: case, frequency_hz, magnitude_db, phase_deg")->required();
    app.add_option("--plot", plotPath, "PNG picture of magnitude and phase");
    finishParser(app, "  nqhost response dist/linux-x64/korvane.so --set 'Freq(Hz) | Pitch(v)=100' --csv lp.csv\n"
                     "  nqhost response dist/linux-x64/korvane.so --set 'Q | Res(v)=0.0707' \\\n"
                     "      --case 'Filter Stages=1' --case 'Filter Stages=4' --csv stages.csv --plot stages.png\n");
    return runCommand(app, argc, argv, [&] {
#if !NQHOST_PLOTS
        if (!plotPath.empty()) return commandNotInThisBuild("response --plot", "gnuplot");
#endif
        checkSampleRate(rate);
        checkBlockSize(block);
        const LoadedModule module = loadModule(libraryPath);
        std::vector<MeasuredCase> measured;
        if (cases.empty()) {
            std::string label;
            for (const std::string& setting : settings) label += (label.empty() ? "" : "; ") + setting;
            measured.push_back(measure(module, rate, static_cast<int32_t>(block), settings,
                                       label.empty() ? "defaults" : label));
        }
        for (const std::string& text : cases) {
            std::vector<std::string> caseSettings = settings;
            for (std::string& setting : splitCase(text)) caseSettings.push_back(std::move(setting));
            measured.push_back(measure(module, rate, static_cast<int32_t>(block), caseSettings, text));
        }
        writeCsv(csvPath, measured);
        std::fprintf(messageStream(), "wrote %s\n", printableText(csvPath).c_str());
#if NQHOST_PLOTS
        if (!plotPath.empty()) {
            plotCases(plotPath, propertyText(module.properties.name), measured);
            std::fprintf(messageStream(), "wrote %s\n", printableText(plotPath).c_str());
        }
#endif
        return 0;
    });
}

#else

// Has the same signature as the full command, so callers need not know which build they are in.
int runResponse(int, char**) { return commandNotInThisBuild("response", "FFTW3 and libsndfile"); }

#endif
