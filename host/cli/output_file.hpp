// A file that appears under its name only once it is complete: written to a
// temporary file beside it and renamed over it by commit().
#pragma once

#include <string>
#include <string_view>

class OutputFile {
public:
    explicit OutputFile(std::string path); // throws CommandFailure when it cannot be created
    ~OutputFile();                         // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int descriptor() const { return fd; }
    void write(std::string_view data); // throws CommandFailure on failure
    const std::string& path() const { return finalPath; }
    // Closes the file and renames it to its name; throws CommandFailure on failure.
    void commit();

private:
    std::string finalPath;
    std::string temporaryPath;
    int fd = -1;
    bool committed = false;
};
