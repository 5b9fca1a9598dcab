// SPDX-License-Identifier: MIT
#include "plot.hpp"

#include "pin_arguments.hpp"

#include "host/services/command_failure.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

bool endsWithSvg(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
    return end == ".svg";
}

void parsePlotSize(const std::string& text, Plot& plot) {
    int width = 0, height = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%5dx%5d%c", &width, &height, &end) != 2 || width < 200 || width > 8000 ||
        height < 150 || height > 8000) {
        throw CommandFailure("--size " + inQuotes(text) + ": give WIDTHxHEIGHT in pixels, from 200x150 to 8000x8000");
    }
    plot.width = width;
    plot.height = height;
}
