// SPDX-License-Identifier: MIT
#include "private_temp.hpp"
#include "utf8_path.hpp"

#include <system_error>

#if defined(_WIN32)
#include <random>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#endif

namespace {

// Makes temporary directories and files under the system's temporary directory, which this helper
// finds for both. Names are random, and creation fails on a name already in use instead of opening
// what is there. A `PrivateDirectory` removes its tree when destroyed, while an unnamed file
// belongs to the caller through the returned stream and needs no clean-up beyond closing it.
// Failures are reported as text, and an empty text means success.
std::filesystem::path systemTemporaryDirectory(std::string& error) {
    std::error_code failed;
    std::filesystem::path directory = std::filesystem::temp_directory_path(failed);
    if (failed) error = "no temporary directory: " + failed.message();
    return directory;
}

#if defined(_WIN32)
// Win32 has no mkdtemp: a random name, and creation fails where anything exists.
std::string randomSuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::string suffix;
    // The subtraction leaves out the literal's closing null, so the index runs from 0 to 35.
    for (int i = 0; i < 12; ++i) suffix += kLetters[entropy() % (sizeof kLetters - 1)];
    return suffix;
}
#endif

} // namespace

PrivateDirectory::PrivateDirectory(const std::string& prefix) {
    const std::filesystem::path parent = systemTemporaryDirectory(reason);
    if (!reason.empty()) return;
#if defined(_WIN32)
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path candidate = parent / (prefix + "-" + randomSuffix());
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            directory = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    reason = "cannot make a directory in '" + utf8FromPath(parent) + "': Windows error " + std::to_string(GetLastError());
#else
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        reason = "cannot make a directory in '" + parent.string() + "': " + std::strerror(errno);
        return;
    }
    directory = pattern;
#endif
}

PrivateDirectory::~PrivateDirectory() {
    // Empty when the constructor failed, so nothing is removed then.
    if (directory.empty()) return;
    // The error_code overload keeps remove_all from throwing filesystem errors out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

std::FILE* openUnnamedTemporaryFile(std::string& error) {
    const std::filesystem::path parent = systemTemporaryDirectory(error);
    if (!error.empty()) return nullptr;
#if defined(_WIN32)
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path name = parent / ("nqhost-" + randomSuffix() + ".tmp");
        // A new file only, deleted by the system when its last handle closes, a crash included.
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            break;
        }
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (descriptor < 0) {
            CloseHandle(handle);
            break;
        }
        if (std::FILE* file = _fdopen(descriptor, "w+b")) return file;
        _close(descriptor);
        break;
    }
    error = "cannot make a temporary file in '" + utf8FromPath(parent) + "': Windows error " + std::to_string(GetLastError());
    return nullptr;
#else
    std::string pattern = (parent / "nqhost-XXXXXX").string();
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        error = "cannot make a temporary file in '" + parent.string() + "': " + std::strerror(errno);
        return nullptr;
    }
    unlink(pattern.c_str());
    if (std::FILE* file = fdopen(descriptor, "w+b")) return file;
    error = std::string("cannot open a temporary file: ") + std::strerror(errno);
    close(descriptor);
    return nullptr;
#endif
}
