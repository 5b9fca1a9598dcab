// SPDX-License-Identifier: MIT
#include "module_oracle.hpp"

#include <algorithm>

std::string findPins(const ModuleInstance& instance, std::span<const std::string_view> names, std::span<int32_t> pins) {
    const std::vector<PinDescription>& descriptions = instance.pins();
    for (size_t i = 0; i < names.size(); ++i) {
        const auto named = std::find_if(descriptions.begin(), descriptions.end(), [&](const PinDescription& description) {
            return description.hostPin >= 0 && description.name() == names[i];
        });
        if (named == descriptions.end()) return "the module has no pin named '" + std::string(names[i]) + "'";
        pins[i] = named->hostPin;
    }
    return {};
}
