// SPDX-License-Identifier: MIT
// Pictures drawn by gnuplot (pngcairo), run as a separate program.
#pragma once

#include <string>
#include <vector>

struct PlotSeries {
    std::string title; // empty: no legend entry
    std::vector<double> x;
    std::vector<double> y;
    std::string style; // the gnuplot "with" clause; fixed by the caller, never from input
};

struct PlotPanel {
    std::string yLabel;
    std::string yRange; // gnuplot range ("[-140<*:*]"), empty for automatic; fixed by the caller
    std::vector<PlotSeries> series;
};

struct Plot {
    std::string title;
    std::string xLabel;
    bool logX = false;
    std::vector<PlotPanel> panels; // stacked top to bottom, sharing the x axis
};

// Writes the plot as a PNG file; throws CommandFailure when gnuplot is missing or fails.
// The data travels inside the script on gnuplot's standard input and the picture
// comes back on its standard output, so no name or text of ours becomes a command.
void writePlot(const Plot& plot, const std::string& pngPath);
