#include "output_file.hpp"

#include "command_line.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

OutputFile::OutputFile(std::string path) : finalPath(std::move(path)) {
    std::vector<char> name(finalPath.begin(), finalPath.end());
    const char suffix[] = ".partial-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    fd = mkstemp(name.data());
    if (fd < 0) throw CommandFailure("cannot write '" + finalPath + "': " + std::strerror(errno));
    temporaryPath = name.data();
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask); // mkstemp makes 0600; the result should look like any new file
}

OutputFile::~OutputFile() {
    if (fd >= 0) ::close(fd);
    if (!committed) std::remove(temporaryPath.c_str());
}

void OutputFile::write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw CommandFailure("cannot write '" + finalPath + "': " + std::strerror(errno));
        data.remove_prefix(static_cast<size_t>(written));
    }
}

void OutputFile::commit() {
    const int closing = ::close(std::exchange(fd, -1));
    if (closing != 0 || std::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
        throw CommandFailure("cannot write '" + finalPath + "': " + std::strerror(errno));
    }
    committed = true;
}
