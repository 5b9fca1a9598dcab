// SPDX-License-Identifier: MIT
// The picture as SVG written here, for the builds where gnuplot does not run: the
// title and subtitles on top, the panels stacked with their axes and grid, a log or
// linear x axis shared by all, and a legend of the titled curves below.
#include "plot.hpp"

#include "host/services/command_failure.hpp"
#include "host/services/output_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

namespace {

constexpr double kLeft = 80, kRight = 30, kLineHeight = 16, kPanelGap = 40, kAxisLabelRoom = 36;
// Dash patterns of gnuplot's dash types 1 to 5, in pixels.
const char* const kDashes[] = {"", "", "8,4", "2,3", "8,3,2,3", "8,3,2,3,2,3"};

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string tickText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::abs(value) < 1e-12 ? 0.0 : value);
    return text;
}

struct Range {
    double low = std::numeric_limits<double>::infinity(), high = -std::numeric_limits<double>::infinity();
    void take(double value) {
        if (std::isfinite(value)) low = std::min(low, value), high = std::max(high, value);
    }
};

// "[LOW:HIGH]" fixes the range; "[FLOOR<*:*]" keeps it automatic above FLOOR.
Range yRangeOf(const PlotPanel& panel) {
    Range range;
    for (const PlotSeries& series : panel.series) {
        for (const double y : series.y) range.take(y);
    }
    double low = 0, high = 0, floor = 0;
    if (std::sscanf(panel.yRange.c_str(), "[%lf:%lf]", &low, &high) == 2) return {low, high};
    if (std::sscanf(panel.yRange.c_str(), "[%lf<*:*]", &floor) == 1) range.low = std::max(range.low, floor);
    if (!(range.low < range.high)) range = {range.low - 1, range.low + 1};
    if (!std::isfinite(range.low)) range = {-1, 1};
    return range;
}

// About six round steps (1, 2 or 5 times a power of ten) over the range.
std::vector<double> linearTicks(const Range& range) {
    const double rough = (range.high - range.low) / 6.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double step = power * (rough / power < 1.5 ? 1 : rough / power < 3.5 ? 2 : rough / power < 7.5 ? 5 : 10);
    std::vector<double> ticks;
    for (double tick = std::ceil(range.low / step) * step; tick <= range.high + step * 1e-9; tick += step) {
        ticks.push_back(tick);
    }
    return ticks;
}

std::vector<double> decadeTicks(const Range& range) {
    std::vector<double> ticks;
    for (double tick = std::pow(10.0, std::ceil(std::log10(range.low))); tick <= range.high * (1 + 1e-9); tick *= 10) {
        ticks.push_back(tick);
    }
    return ticks;
}

struct Frame {
    double left, top, width, height;
    Range x, y;
    bool logX;
    double screenX(double value) const {
        const double at = logX ? (std::log10(value) - std::log10(x.low)) / (std::log10(x.high) - std::log10(x.low))
                               : (value - x.low) / (x.high - x.low);
        return left + at * width;
    }
    double screenY(double value) const {
        return top + (1 - (std::clamp(value, y.low, y.high) - y.low) / (y.high - y.low)) * height;
    }
};

std::string text(double x, double y, const std::string& content, const char* anchor, const char* extra = "") {
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" +
           escaped(content) + "</text>\n";
}

std::string axesAndGrid(const Frame& frame, const PlotPanel& panel, const std::string& xLabel) {
    std::string svg = "<rect x=\"" + number(frame.left) + "\" y=\"" + number(frame.top) + "\" width=\"" +
                      number(frame.width) + "\" height=\"" + number(frame.height) +
                      "\" fill=\"none\" stroke=\"#000\"/>\n";
    const auto gridLine = [&](double x1, double y1, double x2, double y2) {
        return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" + number(y2) +
               "\" stroke=\"#ddd\"/>\n";
    };
    for (const double tick : frame.logX ? decadeTicks(frame.x) : linearTicks(frame.x)) {
        const double x = frame.screenX(tick);
        svg += gridLine(x, frame.top, x, frame.top + frame.height);
        svg += text(x, frame.top + frame.height + 14, tickText(tick), "middle");
    }
    for (const double tick : linearTicks(frame.y)) {
        const double y = frame.screenY(tick);
        svg += gridLine(frame.left, y, frame.left + frame.width, y);
        svg += text(frame.left - 6, y + 4, tickText(tick), "end");
    }
    const double middle = frame.top + frame.height / 2;
    svg += text(0, 0, panel.yLabel, "middle", (" transform=\"translate(18," + number(middle) + ") rotate(-90)\"").c_str());
    svg += text(frame.left + frame.width / 2, frame.top + frame.height + 30, xLabel, "middle");
    return svg;
}

std::string strokeOf(const PlotSeries& series, int index) {
    if (series.look == PlotLook::Guide) return "stroke=\"#999\" stroke-width=\"1\" stroke-dasharray=\"8,4\"";
    const LineStyle& style = kStyles[index % std::size(kStyles)];
    const char* dashes = kDashes[(style.dashes + index / 8 % 5 - 1) % 5 + 1];
    return std::string("stroke=\"") + style.colour + "\" stroke-width=\"2\"" +
           (*dashes != '\0' ? std::string(" stroke-dasharray=\"") + dashes + "\"" : std::string());
}

// One polyline for each run of defined points; steps hold each value up to the next x.
std::string curve(const Frame& frame, const PlotSeries& series, int index) {
    std::string svg, points, previousY;
    const auto flush = [&] {
        if (!points.empty()) svg += "<polyline fill=\"none\" " + strokeOf(series, index) + " points=\"" + points + "\"/>\n";
        points.clear();
    };
    for (size_t i = 0; i < series.x.size() && i < series.y.size(); ++i) {
        if (!std::isfinite(series.y[i]) || (frame.logX && series.x[i] <= 0)) {
            flush();
            continue;
        }
        const std::string x = number(frame.screenX(series.x[i])), y = number(frame.screenY(series.y[i]));
        if (series.look == PlotLook::Steps && !points.empty()) points += x + "," + previousY + " ";
        points += x + "," + y + " ";
        previousY = y;
    }
    flush();
    return svg;
}

Range xRangeOf(const Plot& plot) {
    Range range;
    for (const PlotPanel& panel : plot.panels) {
        for (const PlotSeries& series : panel.series) {
            for (const double x : series.x) {
                if (!plot.logX || x > 0) range.take(x);
            }
        }
    }
    if (!(range.low < range.high)) range = {range.low - 1, range.low + 1};
    return range;
}

std::string legend(const Plot& plot, double top) {
    std::string svg;
    int index = 0;
    for (const PlotPanel& panel : plot.panels) {
        int curveIndex = 0;
        for (const PlotSeries& series : panel.series) {
            const int style = series.look == PlotLook::Guide ? 0 : curveIndex++;
            if (series.title.empty()) continue;
            const double y = top + kLineHeight * index++;
            svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(y - 4) + "\" x2=\"" + number(kLeft + 50) +
                   "\" y2=\"" + number(y - 4) + "\" " + strokeOf(series, style) + "/>\n";
            svg += text(kLeft + 60, y, series.title, "start");
        }
    }
    return svg;
}

std::string picture(const Plot& plot) {
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(plot.width) + "\" height=\"" + std::to_string(plot.height) +
                      "\" font-family=\"sans-serif\" font-size=\"11\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    double y = 20;
    svg += text(plot.width / 2.0, y, plot.title, "middle", " font-size=\"13\"");
    for (const std::string& subtitle : plot.subtitles) svg += text(plot.width / 2.0, y += kLineHeight, subtitle, "middle");
    int keyLines = 0;
    for (const PlotPanel& panel : plot.panels) {
        keyLines += static_cast<int>(std::count_if(panel.series.begin(), panel.series.end(),
                                                   [](const PlotSeries& series) { return !series.title.empty(); }));
    }
    const double top = y + 20, keyTop = plot.height - kLineHeight * keyLines - 8;
    const auto panels = static_cast<double>(plot.panels.size());
    const double height = (keyTop - 12 - top - (kPanelGap + kAxisLabelRoom) * panels + kPanelGap) / panels;
    const Range x = xRangeOf(plot);
    for (size_t p = 0; p < plot.panels.size(); ++p) {
        const Frame frame{kLeft, top + p * (height + kPanelGap + kAxisLabelRoom), plot.width - kLeft - kRight,
                          std::max(20.0, height), x, yRangeOf(plot.panels[p]), plot.logX};
        svg += axesAndGrid(frame, plot.panels[p], plot.xLabel);
        int curveIndex = 0;
        for (const PlotSeries& series : plot.panels[p].series) {
            svg += curve(frame, series, series.look == PlotLook::Guide ? 0 : curveIndex++);
        }
    }
    return svg + legend(plot, keyTop + 4) + "</svg>\n";
}

} // namespace

void writePlot(const Plot& plot, const std::string& path) {
    if (!endsWithSvg(path)) {
        throw CommandFailure("cannot write '" + path + "': this build draws SVG pictures only; give a name ending in .svg");
    }
    OutputFile output(path);
    output.write(picture(plot));
    output.finish();
}
