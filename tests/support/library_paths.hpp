// SPDX-License-Identifier: MIT
// Where the built libraries of this preset are, for tests that load them.
#pragma once

#include <string>

inline std::string distLibrary(const std::string& name) {
#if defined(_WIN32)
    return std::string(NQ_DIST_DIR) + "/" + name + ".dll";
#else
    return std::string(NQ_DIST_DIR) + "/" + name + ".so";
#endif
}

inline std::string testLibrary(const std::string& name) {
#if defined(_WIN32)
    return std::string(NQ_TEST_LIBRARY_DIR) + "/" + name + ".dll";
#else
    return std::string(NQ_TEST_LIBRARY_DIR) + "/" + name + ".so";
#endif
}
