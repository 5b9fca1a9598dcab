// SPDX-License-Identifier: MIT
// Pictures of curves: drawn by gnuplot (pngcairo, or svg for a name ending in .svg),
// run as a separate program, where it runs (Linux); elsewhere written as SVG by
// svg_plot.cpp itself.
#pragma once

#include <string>
#include <vector>

enum class PlotLook {
    Curve, // a line in the next style of the palette
    Steps, // the same, drawn as a staircase
    Guide, // a thin grey dashed line for orientation
};

// The curves' styles in turn: dark enough to read on white, none of them yellow;
// dash types 1 to 5 are solid, dashed, dotted, dash-dot and dash-dot-dot. Dotted
// comes last: thin and dotted is the hardest to see over another curve.
struct LineStyle {
    const char* colour;
    int dashes;
};
inline constexpr LineStyle kStyles[] = {{"#1f4e9c", 1}, {"#c62828", 2}, {"#2e7d32", 4}, {"#6a1b9a", 5},
                                        {"#d35400", 1}, {"#00838f", 2}, {"#4e342e", 4}, {"#37474f", 3}};

struct PlotSeries {
    std::string title; // empty: no legend entry
    std::vector<double> x;
    std::vector<double> y;
    PlotLook look = PlotLook::Curve;
};

struct PlotPanel {
    std::string yLabel;
    std::string yRange; // "[-180:180]", "[-140<*:*]" (automatic, not below -140) or empty for automatic
    std::vector<PlotSeries> series;
};

struct Plot {
    std::string title;
    std::vector<std::string> subtitles; // lines under the title: fixed settings, notes
    std::string xLabel;
    bool logX = false;
    int width = 1100;
    int height = 820;
    std::vector<PlotPanel> panels; // stacked top to bottom, sharing the x axis
};

// Curves in the same place of their panels share a style: colour, dashes and width,
// wider for earlier curves so that identical curves drawn over each other stay
// visible. The legend is below the panels, each title wrapped to the width.

// Writes the picture; throws CommandFailure when gnuplot is missing or fails, or for
// a name not ending in .svg where the build draws SVG alone.
// The data travels inside the script on gnuplot's standard input and the picture
// comes back on its standard output, so no name or text of ours becomes a command.
void writePlot(const Plot& plot, const std::string& path);

// Whether a picture's name asks for SVG, without regard to case.
bool endsWithSvg(const std::string& path);

// "WxH" as a picture size from 200x150 to 8000x8000; throws CommandFailure otherwise.
void parsePlotSize(const std::string& text, Plot& plot);
