// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include "printable_text.hpp"

#include <cstdio>

void finishParser(CLI::App& app, std::string_view examples) {
    app.allow_windows_style_options(false);
    app.footer("\nExamples:\n" + std::string(examples));
    // Width of the option column in --help; descriptions start after it.
    app.get_formatter()->column_width(34);
}

void reportFailure(const CLI::App& app, const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n", app.get_name().c_str(), printableText(reason).c_str());
}

// Returns the status for "nothing could be done" rather than the one for a bad command line: the
// arguments were valid, only this build can't serve them.
int commandNotInThisBuild(std::string_view name, std::string_view needs) {
    std::fprintf(stderr, "nqhost %.*s: not available in this build (it needs %.*s, which this target lacks)\n",
                 static_cast<int>(name.size()), name.data(), static_cast<int>(needs.size()), needs.data());
    return kCouldNotDo;
}
