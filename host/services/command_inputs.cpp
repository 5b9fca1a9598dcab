// SPDX-License-Identifier: MIT
#include "command_inputs.hpp"

#include "host/library/utf8_path.hpp"

#include <algorithm>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

std::vector<FileIdentity>& inputs() {
    static std::vector<FileIdentity> files;
    return files;
}

#if defined(_WIN32)

// Pipes and consoles have no index; a file on disk has one on every volume.
bool identityOfHandle(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(handle, &information) == 0) {
        return false;
    }
    identity.device = information.dwVolumeSerialNumber;
    identity.index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

#else

bool identityOfStatus(const struct stat& status, FileIdentity& identity) {
    if (S_ISCHR(status.st_mode)) return false;
    identity.device = static_cast<unsigned long long>(status.st_dev);
    identity.index = static_cast<unsigned long long>(status.st_ino);
    return true;
}

#endif

} // namespace

bool identityOf(const std::string& path, FileIdentity& identity) {
#if defined(_WIN32)
    // Backup semantics: a directory opens too; no access asked, so that a file being written opens.
    const HANDLE handle = CreateFileW(wideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool found = identityOfHandle(handle, identity);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return found;
#else
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && identityOfStatus(status, identity);
#endif
}

bool identityOfDescriptor(int fd, FileIdentity& identity) {
#if defined(_WIN32)
    return identityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), identity);
#else
    struct stat status {};
    return fstat(fd, &status) == 0 && identityOfStatus(status, identity);
#endif
}

void noteCommandInput(const std::string& path) {
    FileIdentity identity;
    if (identityOf(path, identity)) inputs().push_back(identity);
}

void noteCommandInputDescriptor(int fd) {
    FileIdentity identity;
    if (identityOfDescriptor(fd, identity)) inputs().push_back(identity);
}

bool isCommandInput(const FileIdentity& identity) {
    return std::find(inputs().begin(), inputs().end(), identity) != inputs().end();
}
