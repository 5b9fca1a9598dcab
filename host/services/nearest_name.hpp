// SPDX-License-Identifier: MIT
// The known name a mistyped one most likely meant, for "did you mean ...?".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The name closest to `given` by edit distance, when it is close enough to be a typo
// of it (at most two letters, or a third of them, differ); otherwise empty.
std::optional<std::string> nearestName(std::string_view given, const std::vector<std::string>& names);
