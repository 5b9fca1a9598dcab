// SPDX-License-Identifier: MIT
// Pictures drawn by gnuplot (pngcairo, or svg for a name ending in .svg), run as a
// separate program.
#pragma once

#include <string>
#include <vector>

enum class PlotLook {
    Curve, // a line in the next style of the palette
    Steps, // the same, drawn as a staircase
    Guide, // a thin grey dashed line for orientation
};

struct PlotSeries {
    std::string title; // empty: no legend entry
    std::vector<double> x;
    std::vector<double> y;
    PlotLook look = PlotLook::Curve;
};

struct PlotPanel {
    std::string yLabel;
    std::string yRange; // gnuplot range ("[-140<*:*]"), empty for automatic; fixed by the caller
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

// Writes the picture; throws CommandFailure when gnuplot is missing or fails.
// The data travels inside the script on gnuplot's standard input and the picture
// comes back on its standard output, so no name or text of ours becomes a command.
void writePlot(const Plot& plot, const std::string& path);

// "WxH" as a picture size from 200x150 to 8000x8000; throws CommandFailure otherwise.
void parsePlotSize(const std::string& text, Plot& plot);
