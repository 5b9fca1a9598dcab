// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include "nearest_name.hpp"
#include "printable_text.hpp"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

void finishParser(CLI::App& app, std::string_view examples) {
    app.allow_windows_style_options(false);
    app.footer("\nExamples:\n" + std::string(examples));
    app.get_formatter()->column_width(34);
}

void reportFailure(const CLI::App& app, const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n", app.get_name().c_str(), printableText(reason).c_str());
}

ExitStatus commandNotInThisBuild(std::string_view name, std::string_view needs) {
    std::fprintf(stderr, "nqhost %.*s: not available in this build (it needs %.*s, which this target lacks)\n",
                 static_cast<int>(name.size()), name.data(), static_cast<int>(needs.size()), needs.data());
    return ExitStatus::CouldNotDo;
}

void reportParseError(const CLI::App& app, const CLI::ParseError& error) {
    std::string reason = error.what();
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty()) continue; // kept out of the help, and of suggestions
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    for (const std::string& argument : app.remaining()) {
        if (argument.rfind("--", 0) != 0) continue;
        const std::string given = argument.substr(0, argument.find('='));
        if (const std::optional<std::string> meant = nearestName(given, names)) {
            reason += "; did you mean " + *meant + "?";
            break;
        }
    }
    reportFailure(app, reason);
}

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}
