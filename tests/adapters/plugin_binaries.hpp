// SPDX-License-Identifier: MIT
// What the tests that load the plugin binaries themselves share: the built files, a
// binary opened as a host opens it, a folder of plugins laid out by the test, and the
// process's resident memory.
#pragma once

#include "host/library/private_temp.hpp"

#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

inline const std::string kDist = NQ_DIST_DIR;
inline const std::string kKorvaneUri = "urn:nqhost:module:rz-korvane2:hz-q"; // the first form
inline const std::string kStepgridUri = "urn:nqhost:module:wq-stepgrid";

// A shared object opened with the given dlopen flags, closed at the end.
class OpenedBinary {
public:
    OpenedBinary(const std::string& path, int flags) : handle(dlopen(path.c_str(), flags)) {}
    ~OpenedBinary() {
        if (handle != nullptr) dlclose(handle);
    }
    OpenedBinary(const OpenedBinary&) = delete;
    OpenedBinary& operator=(const OpenedBinary&) = delete;
    bool opened() const { return handle != nullptr; }
    void* entry(const char* name) const { return handle != nullptr ? dlsym(handle, name) : nullptr; }

    // What a LADSPA or LV2 host reads first: the label or URI at index 0, or "" for none.
    std::string firstLadspaLabel() const {
        const auto descriptor = reinterpret_cast<LADSPA_Descriptor_Function>(entry("ladspa_descriptor"));
        const LADSPA_Descriptor* first = descriptor != nullptr ? descriptor(0) : nullptr;
        return first != nullptr ? first->Label : "";
    }
    std::string firstLv2Uri() const {
        const auto descriptor = reinterpret_cast<LV2_Descriptor_Function>(entry("lv2_descriptor"));
        const LV2_Descriptor* first = descriptor != nullptr ? descriptor(0) : nullptr;
        return first != nullptr ? first->URI : "";
    }

private:
    void* handle;
};

// A fresh folder for plugin files, removed with everything in it at the end.
class PluginFolder {
public:
    PluginFolder() : directory("nq-plugin-files") {}
    std::filesystem::path operator/(const std::string& relative) const { return directory.path() / relative; }
    // Makes the folders a file at `relative` needs; returns its path.
    std::filesystem::path place(const std::string& relative) const {
        const std::filesystem::path path = directory.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        return path;
    }
    void copy(const std::string& from, const std::string& relative) const {
        std::filesystem::copy_file(from, place(relative));
    }
    void symlink(const std::string& target, const std::string& relative) const {
        std::filesystem::create_symlink(target, place(relative));
    }
    void hardLink(const std::string& existing, const std::string& relative) const {
        std::filesystem::create_hard_link(directory.path() / existing, place(relative));
    }

private:
    PrivateDirectory directory;
};

inline long residentKilobytes() {
    long kilobytes = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "VmRSS:", 6) == 0) kilobytes = std::atol(line + 6);
        }
        std::fclose(status);
    }
    return kilobytes;
}
