// SPDX-License-Identifier: MIT
#include "preflight.hpp"

#include "call_ring.hpp"
#include "watched_child.hpp"

#include "host/library/module_instance.hpp"
#include "host/library/module_library.hpp"
#include "host/library/private_temp.hpp"
#include "host/library/utf8_path.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

constexpr const char* kChildCommand = "preflight-child";

std::string unusableReason(const std::string& library) {
    std::string error;
    const auto loaded = ModuleLibrary::load(library, error);
    if (loaded == nullptr) return error.empty() ? "cannot load" : error;
    ModuleProperties props{};
    if (loaded->getModuleProperties(0, &props) != 1) return "the library describes no module at index 0";
    if (ModuleInstance::make(*loaded, error) == nullptr) return error.empty() ? "cannot make an instance" : error;
    return {};
}

} // namespace

Preflight preflightInChild(const std::string& library, int timeoutMs) {
    bool loadable = false;
    libraryArchitecture(library, loadable);
    std::string reason;
    if (!loadable) {
        ModuleLibrary::load(library, reason);
        return {Preflight::Outcome::Unusable, reason};
    }
    const PrivateDirectory scratch("nqhost");
    if (!scratch.made()) return {Preflight::Outcome::Unusable, scratch.error()};
    const std::filesystem::path base = scratch.path() / "preflight";
    const std::string resultPath = utf8FromPath(base) + ".result";
    WatchedChild child({kChildCommand, library, "--result", resultPath}, base);
    const std::chrono::milliseconds limit(timeoutMs);
    WatchedEnd end;
    while (!child.poll(limit, limit * 60, end)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (end.kind == WatchedEnd::Kind::Exited && end.code == 0) {
        std::ifstream file(pathFromUtf8(resultPath), std::ios::binary);
        if (file) {
            reason.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            if (reason.empty()) return {Preflight::Outcome::Usable, {}};
            return {Preflight::Outcome::Unusable, reason};
        }
    }
    if (end.kind == WatchedEnd::Kind::Exited) {
        const std::string output = child.outputTail();
        reason = "exited with status " + std::to_string(end.code) + child.lastCalls() + (output.empty() ? "" : "; output: " + output);
        return {Preflight::Outcome::Crashed, reason};
    }
    return {Preflight::Outcome::Crashed, end.reason};
}

int runPreflightChild(int argc, char** argv) {
    std::string library, resultPath, ringPath;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--result" && i + 1 < argc) resultPath = argv[++i];
        else if (argument == "--ring" && i + 1 < argc) ringPath = argv[++i];
        else library = argument;
    }
    if (library.empty() || resultPath.empty() || ringPath.empty()) return 3;
    SharedRingFile ringFile(ringPath, false);
    if (ringFile.ring() == nullptr) return 3;
    CallRecorder recorder(*ringFile.ring());
    setBoundaryObserver(&recorder);
    const std::string reason = unusableReason(library);
    setBoundaryObserver(nullptr);
    std::FILE* file = openFileUtf8(resultPath, "wb");
    if (file == nullptr) return 3;
    const bool written = std::fwrite(reason.data(), 1, reason.size(), file) == reason.size();
    return std::fclose(file) == 0 && written ? 0 : 3;
}
