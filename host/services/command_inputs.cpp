// SPDX-License-Identifier: MIT
#include "command_inputs.hpp"

#include <sys/stat.h>
#include <vector>

namespace {

struct FileIdentity {
    unsigned long long device, inode;
};

std::vector<FileIdentity>& inputs() {
    static std::vector<FileIdentity> files;
    return files;
}

void note(const struct stat& status) {
    inputs().push_back({static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)});
}

} // namespace

void noteCommandInput(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) note(status);
}

void noteCommandInputDescriptor(int fd) {
    struct stat status {};
    if (fstat(fd, &status) == 0) note(status);
}
