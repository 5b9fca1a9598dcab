// SPDX-License-Identifier: MIT
#include "output_directory.hpp"

#include "output_file.hpp"
#include "partial_outputs.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string reasonOf(int error) { return std::strerror(error); }

mode_t permittedBy(mode_t mode) {
    const mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a socket";
}

constexpr size_t kStartBytes = 4096;

// Up to the first 4 KiB of the regular file NAME in the directory open on `directory`,
// read without following a link and without waiting on a FIFO; empty when there is none.
std::string startOf(int directory, const std::string& name) {
    const int fd = openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat status {};
    std::string start;
    char buffer[kStartBytes];
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        ssize_t got = 0;
        while (start.size() < kStartBytes && (got = read(fd, buffer, kStartBytes - start.size())) > 0) {
            start.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return start;
}

// Empty when the directory open on `directory` may be replaced: it is empty (and
// `empty` is set), or it carries the mark. Otherwise what it holds that the mark does
// not allow.
std::string whyNotReplaced(int directory, const DirectoryMark& mark, bool& empty) {
    const int listing = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) {
        if (listing >= 0) ::close(listing);
        return reasonOf(errno);
    }
    std::vector<std::string> names;
    std::string refusal;
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            refusal = "'" + name + "': " + reasonOf(errno);
        } else if (!S_ISREG(status.st_mode)) {
            refusal = "it holds '" + name + "', " + kindOf(status.st_mode);
        }
        if (!refusal.empty()) break;
        names.push_back(name);
    }
    closedir(entries);
    empty = refusal.empty() && names.empty();
    if (!refusal.empty() || empty) return refusal;
    const auto start = [directory](const std::string& name) { return startOf(directory, name); };
    return mark.isOurs(names, start) ? std::string() : "its files are not those it writes";
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

OutputDirectory::OutputDirectory(std::string path, const DirectoryMark& mark) : finalPath(std::move(path)) {
    while (finalPath.size() > 1 && finalPath.back() == '/') finalPath.pop_back(); // "korvane.lv2/" names the same
    if (finalPath.empty()) fail("the name is empty");
    struct stat status {};
    if (lstat(finalPath.c_str(), &status) != 0) {
        if (errno != ENOENT) fail(reasonOf(errno));
        std::error_code failed;
        const std::filesystem::path parent = std::filesystem::path(finalPath).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, failed);
        if (failed) fail("cannot make '" + parent.string() + "': " + failed.message());
    } else if (!S_ISDIR(status.st_mode)) {
        fail(std::string("it is ") + kindOf(status.st_mode) + ", not a directory");
    } else {
        const int existing = open(finalPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (existing < 0 || fstat(existing, &opened) != 0) fail(reasonOf(errno));
        bool empty = false;
        const std::string refusal = whyNotReplaced(existing, mark, empty);
        ::close(existing);
        if (!refusal.empty()) fail("it is a directory but not " + mark.what + " (" + refusal + "); give another name or remove it");
        // An empty directory is replaced by a plain rename, which fails if it fills meanwhile.
        if (!empty) replaced = FileIdentity{opened.st_dev, opened.st_ino};
    }
    fd = createPartialDirectory(finalPath.c_str(), slot);
    if (fd < 0) fail("cannot make a directory in '" + directoryOf(finalPath) + "': " + reasonOf(errno));
}

OutputDirectory::~OutputDirectory() {
    if (fd >= 0) ::close(fd);
    if (!finished && slot >= 0) discardPartialDirectory(slot);
}

void OutputDirectory::fail(const std::string& reason) const {
    throw CommandFailure("cannot write '" + finalPath + "': " + reason);
}

void OutputDirectory::writeFile(const std::string& name, std::string_view data, bool executable) {
    const std::string path = finalPath + "/" + name;
    if (!isPlainName(name)) fail("'" + name + "' is not a file name");
    if (!notePartialDirectoryFile(slot, name.c_str())) fail(reasonOf(errno));
    const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                            permittedBy(executable ? 0777 : 0666));
    if (file < 0) throw CommandFailure("cannot write '" + path + "': " + reasonOf(errno));
    try {
        writeToDescriptor(file, data, path);
    } catch (...) {
        ::close(file);
        throw;
    }
    const bool synced = fsync(file) == 0;
    const int error = errno;
    if (::close(file) != 0 || !synced) throw CommandFailure("cannot write '" + path + "': " + reasonOf(synced ? errno : error));
}

void OutputDirectory::finish() {
    if (fchmod(fd, permittedBy(0777)) != 0 || fsync(fd) != 0) fail(reasonOf(errno));
    const int closing = ::close(fd);
    fd = -1;
    if (closing != 0) fail(reasonOf(errno));
    finishPartialDirectory(slot, replaced ? &*replaced : nullptr);
    finished = true;
}
