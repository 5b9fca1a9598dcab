// SPDX-License-Identifier: MIT
#include "gnuplot_plot.hpp"

#include "command_line.hpp"
#include "output_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>

// Draws a plot by running gnuplot as a child process. The plot description becomes one script that
// holds both data and drawing commands, and the script goes to the child through a temporary file
// used as its standard input. The picture and the error messages come back through two more
// temporary files. Only after the child has succeeded and produced some bytes is the picture
// written to the requested path. Layout is worked out in pixels from estimated text sizes and then
// turned into fractions of the picture.
extern char** environ;

namespace {

// A text as a single-quoted gnuplot string, where nothing is substituted; control
// characters become blanks so that the text stays on its line.
std::string gnuplotString(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Within single quotes gnuplot reads a doubled quote as one quote, so it's becomes
        // 'it''s'. The cast in the next test matters where char is signed: bytes of UTF-8 text
        // would otherwise be negative and turn into blanks.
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

std::string script(const Plot& plot) {
    std::string text = "set terminal pngcairo noenhanced size 1100," +
                       std::to_string(plot.panels.size() > 1 ? 820 : 560) + " font ',10'\n";
    for (size_t p = 0; p < plot.panels.size(); ++p) {
        for (size_t s = 0; s < plot.panels[p].series.size(); ++s) {
            const PlotSeries& series = plot.panels[p].series[s];
            text += "$d" + std::to_string(p) + "_" + std::to_string(s) + " << EOD\n";
            char line[64];
            for (size_t i = 0; i < series.x.size() && i < series.y.size(); ++i) {
                std::snprintf(line, sizeof line, "%.10g %.10g\n", series.x[i], series.y[i]);
                text += line;
            }
            text += "EOD\n";
        }
    }
    text += "set multiplot layout " + std::to_string(plot.panels.size()) + ",1 title " + gnuplotString(plot.title) +
            "\nset grid\nset key outside right top\nset lmargin at screen 0.08\nset rmargin at screen 0.74\n"
            "set xlabel " + gnuplotString(plot.xLabel) + "\n";
    if (plot.logX) text += "set logscale x\nset format x '%g'\n";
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
    if (any && highest > lowest) {
        char range[80];
        std::snprintf(range, sizeof range, "set xrange [%.10g:%.10g]\n", lowest, highest);
        text += range;
    }
    for (size_t p = 0; p < plot.panels.size(); ++p) {
        const PlotPanel& panel = plot.panels[p];
        text += "set ylabel " + gnuplotString(panel.yLabel) + "\n";
        text += panel.yRange.empty() ? "set autoscale y\n" : "set yrange " + panel.yRange + "\n";
        text += "plot ";
        for (size_t s = 0; s < panel.series.size(); ++s) {
            text += (s > 0 ? ", " : "") + std::string("$d") + std::to_string(p) + "_" + std::to_string(s) +
                    " using 1:2 with " + panel.series[s].style +
                    (panel.series[s].title.empty() ? " notitle" : " title " + gnuplotString(panel.series[s].title));
        }
        text += "\n";
    }
    return text + "unset multiplot\n";
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Finds the first line of gnuplot's error output that says something, passing over blank lines and
// those with only the ^ that marks a position. The rewind is needed because the child's writes
// moved the shared file offset.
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

void writePlot(const Plot& plot, const std::string& pngPath) {
    OutputFile picture(pngPath);
    const File commands(std::tmpfile());
    const File drawn(std::tmpfile());
    const File errors(std::tmpfile());
    if (!commands || !drawn || !errors) {
        throw CommandFailure(std::string("cannot make a temporary file: ") + std::strerror(errno));
    }
    const std::string text = script(plot);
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
    std::string png;
    char block[65536];
    for (size_t count; (count = std::fread(block, 1, sizeof block, drawn.get())) > 0;) png.append(block, count);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || png.empty()) {
        throw CommandFailure("gnuplot failed: " + firstLine(errors.get()));
    }
    picture.write(png);
    picture.finish();
}
