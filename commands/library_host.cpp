// SPDX-License-Identifier: MIT
#include "library_host.hpp"
#include "shell_word.hpp"

#include "host/child/child_process.hpp"
#include "host/library/module_library.hpp"
#include "host/library/utf8_path.hpp"
#include "host/services/command_failure.hpp"

#include <filesystem>
#include <system_error>

namespace {

struct ForeignTarget {
    const char* architecture; // as libraryArchitecture names it
    const char* preset;
    const char* program;
    bool underWine;
    std::string ForeignHosts::*option;
    const char* optionName;
};

const ForeignTarget kForeignTargets[] = {
    {"32-bit x86 PE", "win32", "nqhost.exe", true, &ForeignHosts::forDll, "--host-for-dll"},
    {"32-bit x86 ELF", "linux-x86", "nqhost", false, &ForeignHosts::forX86, "--host-for-x86"},
    {"x86-64 ELF", "linux-x64", "nqhost", false, nullptr, nullptr},
};

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

LibraryHost foreignHost(const std::string& library, const ForeignTarget& target, const ForeignHosts& given) {
#if defined(_WIN32)
    if (!target.underWine) {
        throw CommandFailure("'" + library + "' is a " + target.architecture +
                             " library, which a Linux nqhost compares; this one runs DLLs only");
    }
#endif
    const std::string named = target.option != nullptr ? given.*(target.option) : std::string();
    const std::filesystem::path beside =
        pathFromUtf8(selfExecutable()).parent_path().parent_path() / target.preset / target.program;
    const std::filesystem::path program = named.empty() ? beside : pathFromUtf8(named);
    if (!isRegularFile(program)) {
        std::string reason = "'" + library + "' is a " + target.architecture + " library, run by the " + target.preset +
                             " nqhost, and there is none at '" + utf8FromPath(program) + "'";
        if (named.empty()) reason += std::string(": build it (cmake --build --preset ") + target.preset + ")";
        if (named.empty() && target.optionName != nullptr) reason += std::string(" or name one with ") + target.optionName;
        throw CommandFailure(reason);
    }
    const std::string path = utf8FromPath(std::filesystem::absolute(program));
    if (target.underWine) return {{"wine", path}, "wine " + shellWord(path)};
    return {{path}, shellWord(path)};
}

} // namespace

LibraryHost hostForLibrary(const std::string& library, const ForeignHosts& given) {
    bool loadableHere = false;
    const std::string architecture = libraryArchitecture(library, loadableHere);
    // A file that is no library of any kind is this nqhost's to refuse, with the loader's reason.
    if (!loadableHere) {
        for (const ForeignTarget& target : kForeignTargets) {
            if (architecture == target.architecture) return foreignHost(library, target, given);
        }
    }
    return {{selfExecutable()}, "nqhost"};
}
