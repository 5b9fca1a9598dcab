// SPDX-License-Identifier: MIT
// The real-time rules' findings of one library, taken out of the checks they were
// seen in and reported under each rule's own name, once for each function of the
// module that broke it: an allocation in process shows in nearly every check, and
// would otherwise fail each of them for what is one mistake.
#pragma once

#include "check.hpp"

#include <string>
#include <vector>

class RealtimeFindings {
public:
    // Moves the result's real-time findings here; its status is then its other findings'.
    void take(CheckResult& result);
    // One result per real-time rule that has findings, in the rules' order, each
    // finding naming the first check it was seen in and how many others.
    std::vector<CheckResult> results() const;

private:
    struct Gathered {
        Finding first;
        std::string firstCheck;
        std::vector<std::string> otherChecks;
    };
    std::vector<Gathered> gathered;
};
