// SPDX-License-Identifier: MIT
#include "output_file.hpp"

#include "command_inputs.hpp"
#include "partial_outputs.hpp"

#include "host/library/utf8_path.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// StandardStream: the file that the process's own standard output or error is.
enum class Kind { Missing, Regular, InPlace, StandardStream };

struct Target {
    Kind kind = Kind::Missing;
    int stream = -1;  // of a StandardStream: 1 or 2
    std::string file; // what a temporary replaces: the name given, or a link's target
    unsigned mode = 0;
    bool replaces = false; // a file is there, whose owner and group the temporary takes
    unsigned owner = 0, group = 0;
};

std::string reasonOf(int error) { return std::strerror(error); }

bool standardOutputTaken = false;

// The process's own standard output or error, written from here on in binary.
int takeStandardStream(const Target& target) {
    std::fflush(target.stream == 1 ? stdout : stderr); // what the command printed before comes first
    standardOutputTaken |= target.stream == 1;
#if defined(_WIN32)
    const int fd = _dup(target.stream);
    if (fd >= 0) _setmode(fd, _O_BINARY);
    return fd;
#else
    return dup(target.stream);
#endif
}

#if defined(_WIN32)

// Win32 has no /dev/stdout: the name stands for the process's own standard output.
Target examine(const std::string& path, std::string& refusal) {
    Target target{Kind::Missing, -1, path, 0};
    if (path == "/dev/stdout") return {Kind::StandardStream, 1, path, 0};
    const DWORD attributes = GetFileAttributesW(wideFromUtf8(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refusal = "it is a directory";
        return target;
    }
    // Devices (NUL, CON) and pipes have no attributes of a file on disk: ask the handle.
    const HANDLE handle = CreateFileW(wideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (attributes != INVALID_FILE_ATTRIBUTES) target.kind = Kind::Regular;
        return target;
    }
    target.kind = GetFileType(handle) == FILE_TYPE_DISK ? Kind::Regular : Kind::InPlace;
    CloseHandle(handle);
    return target;
}

int openInPlace(const std::string& path, const Target& target) {
    if (target.kind == Kind::StandardStream) return takeStandardStream(target);
    return _wopen(wideFromUtf8(path).c_str(), _O_WRONLY | _O_BINARY);
}

void takeOver(int, const Target&) {}

#else

Target examine(const std::string& path, std::string& refusal) {
    Target target{Kind::Missing, -1, path, 0};
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) refusal = reasonOf(errno);
        const mode_t mask = umask(0);
        umask(mask);
        target.mode = 0666 & ~mask; // as any new file
        return target;
    }
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) {
        refusal = errno == ENOENT ? "it is a symbolic link to nothing" : reasonOf(errno);
        return target;
    }
    for (const int stream : {1, 2}) {
        struct stat open {};
        if (fstat(stream, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
            target.kind = Kind::StandardStream;
            target.stream = stream;
            return target;
        }
    }
    if (S_ISREG(file.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr) {
            refusal = reasonOf(errno);
            return target;
        }
        target = {Kind::Regular, -1, resolved, static_cast<unsigned>(file.st_mode & 07777), true,
                  static_cast<unsigned>(file.st_uid), static_cast<unsigned>(file.st_gid)};
    } else if (S_ISDIR(file.st_mode)) {
        refusal = "it is a directory";
    } else if (S_ISCHR(file.st_mode) || S_ISFIFO(file.st_mode)) {
        target.kind = Kind::InPlace;
    } else {
        refusal = "it is not a regular file, a character device or a FIFO";
    }
    return target;
}

int openInPlace(const std::string& path, const Target& target) {
    if (target.kind == Kind::StandardStream) return takeStandardStream(target);
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 && (fstat(fd, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode)))) {
        ::close(fd); // replaced by another kind of file since it was looked at
        errno = EBUSY;
        return -1;
    }
    return fd;
}

// The replaced file's owner and group where this process may give them (root, or
// the owner's own group), then its mode, which a change of owner may have cut.
void takeOver(int fd, const Target& target) {
    if (target.replaces && fchown(fd, target.owner, target.group) != 0 && errno == EPERM) {
        fchown(fd, static_cast<uid_t>(-1), target.group);
    }
    fchmod(fd, static_cast<mode_t>(target.mode));
}

#endif

// Where an output replaced through a temporary lands: its directory and its name
// there, so that two outputs naming one file meet even before it exists.
struct Landing {
    FileIdentity directory;
    std::string name;
    std::optional<FileIdentity> file;
};

std::vector<Landing>& landings() {
    static std::vector<Landing> outputs;
    return outputs;
}

std::optional<FileIdentity> identityOfTarget(const std::string& path, const Target& target) {
    FileIdentity identity;
    const bool found = target.kind == Kind::StandardStream ? identityOfDescriptor(target.stream, identity)
                                                           : identityOf(path, identity);
    return found ? std::optional(identity) : std::nullopt;
}

// Empty when the output may be written; otherwise why not: it is a file this command
// reads, or one another of its outputs is written to.
std::string whyNotWritten(const Target& target) {
    const std::optional<FileIdentity> file = identityOfTarget(target.file, target);
    if (file && isCommandInput(*file)) return "it is an input of this command; write to another file";
    if (target.kind != Kind::Regular && target.kind != Kind::Missing) return {};
    const size_t slash = target.file.find_last_of("/\\");
    Landing landing{{}, target.file.substr(slash == std::string::npos ? 0 : slash + 1), file};
    if (!identityOf(directoryOf(target.file), landing.directory)) return {};
    for (const Landing& other : landings()) {
        if ((other.directory == landing.directory && other.name == landing.name) || (file && other.file == file)) {
            return "another output of this command is written to it";
        }
    }
    landings().push_back(std::move(landing));
    return {};
}

} // namespace

OutputFile::OutputFile(std::string path) : finalPath(std::move(path)) {
    if (finalPath.empty()) fail("the name is empty");
    std::string refusal;
    const Target target = examine(finalPath, refusal);
    if (!refusal.empty()) fail(refusal);
    if (const std::string reason = whyNotWritten(target); !reason.empty()) fail(reason);
    if (target.kind == Kind::InPlace || target.kind == Kind::StandardStream) {
        fd = openInPlace(finalPath, target);
        if (fd < 0) fail(reasonOf(errno));
        return;
    }
    fd = createPartialOutput(target.file.c_str(), slot);
    if (fd < 0) fail("cannot make a file in '" + directoryOf(target.file) + "': " + reasonOf(errno));
    takeOver(fd, target);
}

OutputFile::~OutputFile() {
    if (fd >= 0) ::close(fd);
    if (!finished && slot >= 0) discardPartialOutput(slot);
}

void OutputFile::fail(const std::string& reason) const {
    throw CommandFailure("cannot write '" + finalPath + "': " + reason);
}

void OutputFile::write(std::string_view data) { writeToDescriptor(fd, data, finalPath); }

void writeToDescriptor(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const auto written = ::write(fd, data.data(), static_cast<unsigned>(std::min<size_t>(data.size(), 1u << 30)));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw CommandFailure("cannot write '" + path + "': " + reasonOf(written < 0 ? errno : EIO));
        data.remove_prefix(static_cast<size_t>(written));
    }
}

void OutputFile::finish() {
    const int closing = ::close(fd);
    fd = -1;
    if (closing != 0) fail(reasonOf(errno));
    if (slot >= 0) finishPartialOutput(slot);
    finished = true;
}

std::FILE* messageStream() { return standardOutputTaken ? stderr : stdout; }

void publishOutputs() {
    const char* failedPath = nullptr;
    if (publishPartialOutputs(failedPath)) return;
    const int error = errno;
    const std::string failed = failedPath;
    removePartialOutputs();
    throw CommandFailure("cannot write '" + failed + "': " + reasonOf(error));
}
