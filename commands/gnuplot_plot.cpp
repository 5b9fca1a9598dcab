// SPDX-License-Identifier: MIT
#include "plot.hpp"

#include "host/services/command_line.hpp"
#include "host/services/output_file.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// A text as a single-quoted gnuplot string, where nothing is substituted; control
// characters become blanks so that the text stays on its line.
std::string gnuplotString(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "''";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "'";
}

constexpr int kTitleLinePixels = 16;
constexpr int kKeyLinePixels = 15;
constexpr double kCharacterPixels = 6.8; // a 10-point sans character, a little over the average

// The text broken into lines of at most `width` characters, after a ';' where it can
// (settings stay whole), else at a blank, else anywhere.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string rest = text;
    while (rest.size() > width) {
        size_t cut = rest.rfind(';', width - 1);
        if (cut != std::string::npos && cut > 0) {
            cut += 1;
        } else if ((cut = rest.rfind(' ', width)) == std::string::npos || cut == 0) {
            cut = width;
        }
        lines.push_back(rest.substr(0, cut));
        rest = rest.substr(rest.find_first_not_of(' ', cut) == std::string::npos ? rest.size()
                                                                               : rest.find_first_not_of(' ', cut));
    }
    if (!rest.empty() || lines.empty()) lines.push_back(rest);
    return lines;
}

std::string styleClause(const PlotSeries& series, int index, int curves) {
    if (series.look == PlotLook::Guide) return "lines dashtype 2 linewidth 1 linecolor rgb '#999999'";
    const LineStyle& style = kStyles[index % std::size(kStyles)];
    // Earlier curves wider, so that a later one drawn over the same values leaves them showing.
    const double width = curves > 1 ? 1.6 + 2.4 * (curves - 1 - index) / (curves - 1) : 2.0;
    char text[128];
    std::snprintf(text, sizeof text, "%s dashtype %d linewidth %.2f linecolor rgb '%s'",
                  series.look == PlotLook::Steps ? "steps" : "lines", style.dashes + index / 8 % 5, width, style.colour);
    return text;
}

std::string terminalLine(const Plot& plot, bool svg) {
    const std::string size = std::to_string(plot.width) + "," + std::to_string(plot.height);
    return svg ? "set terminal svg noenhanced size " + size + " font 'sans,10' background rgb 'white'\n"
               : "set terminal pngcairo noenhanced size " + size + " font ',10'\n";
}

// Each series' points as the inline data block $dP_S.
std::string dataBlocks(const Plot& plot) {
    std::string text;
    for (size_t p = 0; p < plot.panels.size(); ++p) {
        for (size_t s = 0; s < plot.panels[p].series.size(); ++s) {
            const PlotSeries& series = plot.panels[p].series[s];
            text += "$d" + std::to_string(p) + "_" + std::to_string(s) + " << EOD\n";
            char line[64];
            for (size_t i = 0; i < series.x.size() && i < series.y.size(); ++i) {
                // An undefined point breaks the line there.
                if (std::isnan(series.y[i])) {
                    std::snprintf(line, sizeof line, "%.10g NaN\n", series.x[i]);
                } else {
                    std::snprintf(line, sizeof line, "%.10g %.10g\n", series.x[i], series.y[i]);
                }
                text += line;
            }
            text += "EOD\n";
        }
    }
    return text;
}

// Where the title, the panels and the legend go, in screen fractions: the title on
// top, the legend under the x label, the panels between.
struct Layout {
    std::string title; // its lines joined as one gnuplot expression
    size_t keyChars = 0; // legend text per line
    double top = 0.0, keyTop = 0.0, bottom = 0.0, gap = 0.0, panelHeight = 0.0;
};

Layout layoutOf(const Plot& plot) {
    Layout layout;
    const size_t lineChars = static_cast<size_t>(std::max(20.0, (plot.width - 60) / kCharacterPixels));
    // Legend texts start about 150 pixels in, after the line sample.
    layout.keyChars = static_cast<size_t>(std::max(20.0, (plot.width - 180) / kCharacterPixels));
    std::vector<std::string> titleLines = wrapped(plot.title, lineChars);
    for (const std::string& subtitle : plot.subtitles) {
        for (std::string& line : wrapped(subtitle, lineChars)) titleLines.push_back(std::move(line));
    }
    for (const std::string& line : titleLines) {
        layout.title += (layout.title.empty() ? "" : ".\"\\n\".") + gnuplotString(line);
    }
    int keyLineCount = 0;
    for (const PlotPanel& panel : plot.panels) {
        for (const PlotSeries& series : panel.series) {
            if (!series.title.empty()) keyLineCount += static_cast<int>(wrapped(series.title, layout.keyChars).size());
        }
    }
    const double height = plot.height;
    layout.top = 1.0 - (kTitleLinePixels * static_cast<double>(titleLines.size()) + 24.0) / height;
    layout.keyTop = (kKeyLinePixels * static_cast<double>(keyLineCount) + 12.0) / height;
    layout.bottom = layout.keyTop + 48.0 / height;
    layout.gap = 36.0 / height;
    layout.panelHeight = (layout.top - layout.bottom - layout.gap * static_cast<double>(plot.panels.size() - 1)) /
                         static_cast<double>(plot.panels.size());
    return layout;
}

// The x range of every series together, when there is one.
std::string xRangeLine(const Plot& plot) {
    double lowest = 0.0, highest = 0.0;
    bool any = false;
    for (const PlotPanel& panel : plot.panels) {
        for (const PlotSeries& series : panel.series) {
            for (const double x : series.x) {
                lowest = any ? std::min(lowest, x) : x;
                highest = any ? std::max(highest, x) : x;
                any = true;
            }
        }
    }
    if (!any || !(highest > lowest)) return "";
    char range[80];
    std::snprintf(range, sizeof range, "set xrange [%.10g:%.10g]\n", lowest, highest);
    return range;
}

std::string panelCommands(const Plot& plot, size_t p, const Layout& layout) {
    const PlotPanel& panel = plot.panels[p];
    const double panelTop = layout.top - static_cast<double>(p) * (layout.panelHeight + layout.gap);
    std::string text = "set tmargin at screen " + std::to_string(panelTop) + "\nset bmargin at screen " +
                       std::to_string(panelTop - layout.panelHeight) + "\n";
    text += "set xlabel " + (p + 1 == plot.panels.size() ? gnuplotString(plot.xLabel) : std::string("''")) + "\n";
    text += "set ylabel " + gnuplotString(panel.yLabel) + "\n";
    text += panel.yRange.empty() ? "set autoscale y\n" : "set yrange " + panel.yRange + "\n";
    text += "plot ";
    int curves = 0;
    for (const PlotSeries& series : panel.series) curves += series.look == PlotLook::Guide ? 0 : 1;
    int curve = 0;
    for (size_t s = 0; s < panel.series.size(); ++s) {
        const PlotSeries& series = panel.series[s];
        const int index = series.look == PlotLook::Guide ? 0 : curve++;
        const std::vector<std::string> keyLines = series.title.empty() ? std::vector<std::string>{}
                                                                        : wrapped(series.title, layout.keyChars);
        text += (s > 0 ? ", " : "") + std::string("$d") + std::to_string(p) + "_" + std::to_string(s) +
                " using 1:2 with " + styleClause(series, index, curves) +
                (keyLines.empty() ? " notitle" : " title " + gnuplotString(keyLines.front()));
        // Further lines of a title: legend entries with an invisible sample.
        for (size_t line = 1; line < keyLines.size(); ++line) {
            text += ", NaN with lines linecolor rgb 'white' title " + gnuplotString("  " + keyLines[line]);
        }
    }
    return text + "\n";
}

std::string script(const Plot& plot, bool svg) {
    const Layout layout = layoutOf(plot);
    const std::string left = std::to_string(std::min(0.2, 80.0 / plot.width));
    std::string text = terminalLine(plot, svg) + dataBlocks(plot);
    text += "set multiplot title " + layout.title + "\nset grid\nset lmargin at screen " + left +
            "\nset rmargin at screen " + std::to_string(1.0 - 30.0 / plot.width) + "\nset key at screen " + left +
            ", screen " + std::to_string(layout.keyTop) + " left top Left reverse maxcols 1 samplen 5 spacing 1\n";
    if (plot.logX) text += "set logscale x\nset format x '%g'\n";
    text += xRangeLine(plot);
    for (size_t p = 0; p < plot.panels.size(); ++p) text += panelCommands(plot, p, layout);
    return text + "unset multiplot\n";
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string firstLine(std::FILE* file) {
    std::rewind(file);
    char line[256] = "";
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.find_first_not_of(" \t^") != std::string::npos) return text;
    }
    return "no message";
}

} // namespace

void writePlot(const Plot& plot, const std::string& path) {
    OutputFile picture(path);
    const File commands(std::tmpfile());
    const File drawn(std::tmpfile());
    const File errors(std::tmpfile());
    if (!commands || !drawn || !errors) {
        throw CommandFailure(std::string("cannot make a temporary file: ") + std::strerror(errno));
    }
    const std::string text = script(plot, endsWithSvg(path));
    if (std::fwrite(text.data(), 1, text.size(), commands.get()) != text.size() || std::fflush(commands.get()) != 0) {
        throw CommandFailure("cannot write the plot script");
    }
    std::rewind(commands.get());

    // gnuplot draws into a temporary file of ours, copied to the output afterwards, so
    // that a write error on the output (a full disk or device) is ours to see.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(commands.get()), 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(drawn.get()), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(errors.get()), 2);
    char program[] = "gnuplot";
    char* arguments[] = {program, nullptr};
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw CommandFailure("cannot run gnuplot (" + std::string(std::strerror(spawned)) +
                             "); it comes with the Debian package gnuplot-nox");
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::rewind(drawn.get());
    std::string drawnBytes;
    char block[65536];
    for (size_t count; (count = std::fread(block, 1, sizeof block, drawn.get())) > 0;) drawnBytes.append(block, count);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || drawnBytes.empty()) {
        throw CommandFailure("gnuplot failed: " + firstLine(errors.get()));
    }
    picture.write(drawnBytes);
    picture.finish();
}
