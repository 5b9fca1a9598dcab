// SPDX-License-Identifier: MIT
// The range of a sample-buffer or numeric pin, from its extra text: a comma-separated
// list of numbers ("20000,10,20000,10"). Its bounds are the lowest and the highest
// of them, whatever their order, as every host reading it takes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct PinRange {
    std::vector<double> numbers; // as written, in order, the items that are finite numbers
    double minimum = 0.0;
    double maximum = 0.0;
};

// Empty when the text holds no finite number.
std::optional<PinRange> pinRange(const std::string& extraText);
