// SPDX-License-Identifier: MIT
// After a run with the peer rows: at each order and block, the fastest other project's
// plugin and how many times faster korvane runs than it, through our host and through
// our LV2 adapter, against the goal.
#pragma once

#include <functional>
#include <string>

// `nsPerSample` gives a row's figure by name (the median with repetitions), 0 for a row
// that did not run. Prints nothing when no peer row ran.
void printPeerComparison(const std::function<double(const std::string& row)>& nsPerSample);
