// SPDX-License-Identifier: MIT
// Where nqhost's output files go: the nqhost program run on special files (FIFOs,
// device nodes made in a private directory, links, directories), on standard output
// that cannot be written, under ending signals, and with WAV input that ends early.
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A private directory, removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string name = (fs::temp_directory_path() / "nqhost-output-XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) path = name;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Started {
    pid_t pid = -1;
    fs::path errPath;

    int wait() const {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
};

// Starts nqhost with standard output on `outPath` and standard error in a file.
Started start(std::vector<std::string> arguments, const fs::path& errPath, const std::string& outPath = "/dev/null") {
    arguments.insert(arguments.begin(), NQHOST_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Started run;
    run.errPath = errPath;
    if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

struct Result {
    int exitStatus = -1; // -1 unless it exited
    std::string err;
};

Result runNqhost(const std::vector<std::string>& arguments, const fs::path& errPath,
                 const std::string& outPath = "/dev/null") {
    const Started run = start(arguments, errPath, outPath);
    if (run.pid < 0) return {};
    const int status = run.wait();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errPath)};
}

bool isOneLine(const std::string& text) { return std::count(text.begin(), text.end(), '\n') == 1 && text.back() == '\n'; }

// A command that writes one output file, named by @OUT@, and how that file begins.
struct Writer {
    const char* name;
    std::vector<std::string> arguments;
    const char* begins;
};

std::vector<Writer> writers() {
    const std::string korvane = distLibrary("korvane");
    std::vector<Writer> list = {
        {"validate --junit-xml", {"validate", "--only", "^library.exports$", "--junit-xml", "@OUT@", korvane}, "<?xml"},
        {"validate --json", {"validate", "--only", "^library.exports$", "--json", "@OUT@", korvane}, "{"},
    };
#if NQHOST_HAS_RENDER
    list.push_back({"render --out", {"render", korvane, "--signal", "noise", "--seconds", "0.05", "--out", "@OUT@"}, "RIFF"});
#endif
#if NQHOST_HAS_PLOTS
    list.push_back({"events --plot", {"events", distLibrary("stepgrid"), "--sweep", "Input=-2:2:5", "--plot", "@OUT@"},
                    "\x89PNG"});
#endif
#if NQHOST_HAS_RESPONSE
    list.push_back({"response --csv", {"response", korvane, "--csv", "@OUT@"}, "case,frequency_hz"});
#endif
#if NQHOST_HAS_RESPONSE && NQHOST_HAS_PLOTS
    list.push_back({"response --plot", {"response", korvane, "--plot", "@OUT@"}, "\x89PNG"});
#endif
    return list;
}

std::vector<std::string> withOutput(std::vector<std::string> arguments, const fs::path& out) {
    for (std::string& argument : arguments) {
        if (argument == "@OUT@") argument = out.string();
    }
    return arguments;
}

TEST(NqhostOutputs, FifoIsWrittenInPlaceAndStaysAFifo) {
    for (const Writer& writer : writers()) {
        ScratchDirectory scratch;
        const fs::path fifo = scratch.path / "out.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // A writer end of our own lets the reader open at once and holds its end of file
        // back until nqhost has ended, whatever nqhost does with the name.
        const int keeper = open(fifo.c_str(), O_RDWR);
        ASSERT_GE(keeper, 0);
        std::string received;
        std::thread reader([&] { received = readFile(fifo); });
        const Result result = runNqhost(withOutput(writer.arguments, fifo), scratch.path / "err.txt");
        close(keeper);
        reader.join();
        EXPECT_EQ(result.exitStatus, 0) << writer.name << ": " << result.err;
        EXPECT_EQ(received.rfind(writer.begins, 0), 0u) << writer.name << " sent: " << received.substr(0, 40);
        struct stat after {};
        ASSERT_EQ(lstat(fifo.c_str(), &after), 0) << writer.name;
        EXPECT_TRUE(S_ISFIFO(after.st_mode)) << writer.name;
        EXPECT_EQ(entries(scratch.path), (std::vector<std::string>{"err.txt", "out.fifo"})) << writer.name;
    }
}

// Device nodes can be made only as root (as CI runs); they are made in a private
// directory, never in /dev.
TEST(NqhostOutputs, CharacterDeviceIsWrittenInPlaceAndStaysADevice) {
    if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    struct DeviceCase {
        const char* name;
        unsigned minor; // of the memory devices, major 1
        int exitStatus;
        const char* message;
    };
    const DeviceCase devices[] = {{"null", 3, 0, nullptr}, {"full", 7, 3, "No space left on device"}};
    for (const Writer& writer : writers()) {
        for (const DeviceCase& device : devices) {
            ScratchDirectory scratch;
            const fs::path node = scratch.path / device.name;
            ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, device.minor)), 0) << std::strerror(errno);
            const Result result = runNqhost(withOutput(writer.arguments, node), scratch.path / "err.txt");
            const std::string what = std::string(writer.name) + " to " + device.name + ": ";
            EXPECT_EQ(result.exitStatus, device.exitStatus) << what << result.err;
            if (device.message != nullptr) {
                EXPECT_NE(result.err.find(device.message), std::string::npos) << what << result.err;
                EXPECT_TRUE(isOneLine(result.err)) << what << result.err;
            }
            struct stat after {};
            ASSERT_EQ(lstat(node.c_str(), &after), 0) << what;
            EXPECT_TRUE(S_ISCHR(after.st_mode)) << what << "the device was replaced";
            EXPECT_EQ(after.st_rdev, makedev(1, device.minor)) << what;
            EXPECT_EQ(entries(scratch.path), (std::vector<std::string>{"err.txt", device.name})) << what;
        }
    }
}

TEST(NqhostOutputs, LinkToARegularFileKeepsTheLinkAndReplacesItsTargetWithItsMode) {
    for (const Writer& writer : writers()) {
        ScratchDirectory scratch;
        fs::create_directory(scratch.path / "links");
        fs::create_directory(scratch.path / "files");
        const fs::path target = scratch.path / "files" / "report", link = scratch.path / "links" / "report";
        writeFile(target, "old content\n");
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        fs::create_symlink("../files/report", link);
        const Result result = runNqhost(withOutput(writer.arguments, link), scratch.path / "err.txt");
        EXPECT_EQ(result.exitStatus, 0) << writer.name << ": " << result.err;
        ASSERT_TRUE(fs::is_symlink(link)) << writer.name << ": the link was replaced";
        EXPECT_EQ(fs::read_symlink(link), fs::path("../files/report")) << writer.name;
        EXPECT_EQ(readFile(target).rfind(writer.begins, 0), 0u) << writer.name;
        struct stat written {};
        ASSERT_EQ(stat(target.c_str(), &written), 0);
        EXPECT_EQ(written.st_mode & 07777, 0640u) << writer.name;
        EXPECT_EQ(entries(scratch.path / "files"), std::vector<std::string>{"report"}) << writer.name;
        EXPECT_EQ(entries(scratch.path / "links"), std::vector<std::string>{"report"}) << writer.name;
    }
}

// /dev/stdout names the command's own standard output: written where it is, even when
// that is a regular file, and never replaced by another file.
TEST(NqhostOutputs, StandardOutputThatIsARegularFileIsWrittenInPlace) {
    for (const Writer& writer : writers()) {
        ScratchDirectory scratch;
        const fs::path stdoutFile = scratch.path / "stdout.txt";
        writeFile(stdoutFile, "");
        struct stat before {};
        ASSERT_EQ(stat(stdoutFile.c_str(), &before), 0);
        const Result result =
            runNqhost(withOutput(writer.arguments, "/dev/stdout"), scratch.path / "err.txt", stdoutFile.string());
        EXPECT_EQ(result.exitStatus, 0) << writer.name << ": " << result.err;
        struct stat after {};
        ASSERT_EQ(stat(stdoutFile.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << writer.name << ": standard output's file was replaced";
        EXPECT_NE(readFile(stdoutFile).find(writer.begins), std::string::npos) << writer.name;
        EXPECT_EQ(entries(scratch.path), (std::vector<std::string>{"err.txt", "stdout.txt"})) << writer.name;
    }
}

TEST(NqhostOutputs, PathThatCannotBeAFileIsRefusedInOneLineAndNothingIsCreated) {
    struct Refusal {
        const char* name;
        std::function<fs::path(const fs::path&)> make; // in the scratch directory; returns the output path
        const char* message;
        bool needsAnUnprivilegedUser = false;
    };
    const Refusal refusals[] = {
        {"a directory", [](const fs::path& dir) { fs::create_directory(dir / "sub"); return dir / "sub"; },
         "is a directory"},
        {"a link to nothing", [](const fs::path& dir) { fs::create_symlink("gone", dir / "dangling"); return dir / "dangling"; },
         "is a symbolic link to nothing"},
        {"a socket",
         [](const fs::path& dir) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket").c_str());
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
             close(fd);
             return dir / "socket";
         },
         "is not a regular file, a character device or a FIFO"},
        {"a name in a missing directory", [](const fs::path& dir) { return dir / "missing" / "out"; },
         "No such file or directory"},
        {"a name in a directory it cannot write",
         [](const fs::path& dir) {
             fs::create_directory(dir / "locked");
             chmod((dir / "locked").c_str(), 0500);
             return dir / "locked" / "out";
         },
         "Permission denied", true},
    };
    for (const Writer& writer : writers()) {
        for (const Refusal& refusal : refusals) {
            if (refusal.needsAnUnprivilegedUser && geteuid() == 0) continue;
            ScratchDirectory scratch;
            fs::create_directory(scratch.path / "out");
            const fs::path out = refusal.make(scratch.path / "out");
            const std::vector<std::string> before = entries(scratch.path / "out");
            const Result result = runNqhost(withOutput(writer.arguments, out), scratch.path / "err.txt");
            const std::string what = std::string(writer.name) + " to " + refusal.name + ": ";
            EXPECT_EQ(result.exitStatus, 3) << what << result.err;
            EXPECT_NE(result.err.find("cannot write '" + out.string() + "'"), std::string::npos) << what << result.err;
            EXPECT_NE(result.err.find(refusal.message), std::string::npos) << what << result.err;
            EXPECT_TRUE(isOneLine(result.err)) << what << result.err;
            EXPECT_EQ(entries(scratch.path / "out"), before) << what;
            if (fs::is_directory(scratch.path / "out" / "sub")) {
                EXPECT_TRUE(fs::is_empty(scratch.path / "out" / "sub")) << what;
            }
        }
    }
}

// A command with two outputs, one of which cannot be written, leaves neither: the
// other one is not published, and one that was there before stays as it was.
TEST(NqhostOutputs, ValidateLeavesNoReportWhenAnotherCannotBeWritten) {
    for (const bool jsonExisted : {false, true}) {
        ScratchDirectory scratch;
        const fs::path json = scratch.path / "report.json";
        if (jsonExisted) writeFile(json, "the previous report\n");
        const Result result =
            runNqhost({"validate", "--only", "^library.exports$", "--json", json.string(), "--junit-xml",
                       (scratch.path / "missing" / "report.xml").string(), distLibrary("stepgrid")},
                      scratch.path / "err.txt");
        EXPECT_EQ(result.exitStatus, 3) << result.err;
        EXPECT_NE(result.err.find("report.xml"), std::string::npos) << result.err;
        EXPECT_EQ(fs::exists(json), jsonExisted);
        if (jsonExisted) {
            EXPECT_EQ(readFile(json), "the previous report\n");
        }
        EXPECT_EQ(entries(scratch.path).size(), jsonExisted ? 2u : 1u) << "a partial file was left";
    }
}

TEST(NqhostOutputs, WriteErrorOnStandardOutputIsExitThree) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string stepgrid = distLibrary("stepgrid");
    const std::vector<std::vector<std::string>> commands = {
        {"info", stepgrid},
        {"info", "--json", stepgrid},
        {"events", stepgrid, "--set", "Input=1.3"},
        {"bench", stepgrid, "--seconds", "0.01", "--json"},
        {"validate", "--list"},
        {"validate", "--only", "^library.exports$", stepgrid},
        {"info", "--help"},
        {"--help"},
    };
    ScratchDirectory scratch;
    for (const std::vector<std::string>& command : commands) {
        std::string what;
        for (const std::string& argument : command) what += argument + " ";
        const Result result = runNqhost(command, scratch.path / "err.txt", "/dev/full");
        EXPECT_EQ(result.exitStatus, 3) << what << ": " << result.err;
        EXPECT_NE(result.err.find("cannot write standard output"), std::string::npos) << what << ": " << result.err;
    }
}

#if NQHOST_HAS_RENDER

// The output takes its name only once the command has succeeded; until then it is a
// temporary that an ending signal removes before the process ends by that signal.
TEST(NqhostOutputs, EndingSignalDuringARenderRemovesThePartialFileAndEndsTheProcessWithIt) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ScratchDirectory scratch;
        const fs::path out = scratch.path / "long.wav";
        const Started run = start({"render", distLibrary("korvane"), "--signal", "noise", "--seconds", "1800", "--rate",
                               "8000", "--set", "Filter Stages=8", "--out", out.string()},
                              scratch.path / "err.txt");
        ASSERT_GT(run.pid, 0);
        bool partialSeen = false;
        int status = 0;
        while (!partialSeen && waitpid(run.pid, &status, WNOHANG) == 0) {
            for (const std::string& name : entries(scratch.path)) partialSeen |= name.rfind("long.wav.partial-", 0) == 0;
        }
        ASSERT_TRUE(partialSeen) << "the render ended before its output was seen: " << readFile(run.errPath);
        kill(run.pid, signalNumber);
        status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << strsignal(signalNumber) << ": status " << status;
        EXPECT_EQ(entries(scratch.path), std::vector<std::string>{"err.txt"}) << strsignal(signalNumber);
    }
}

void putLittleEndian(std::string& bytes, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
}

// A 16-bit mono WAV (RIFF or RF64) of `present` frames whose header declares `declared`.
std::string wavBytes(bool rf64, uint64_t declared, uint32_t present) {
    const uint64_t dataBytes = declared * 2;
    std::string bytes = rf64 ? "RF64" : "RIFF";
    putLittleEndian(bytes, rf64 ? 0xffffffffu : 4 + 24 + 8 + dataBytes, 4);
    bytes += "WAVE";
    if (rf64) {
        bytes += "ds64";
        putLittleEndian(bytes, 28, 4);
        putLittleEndian(bytes, 4 + 36 + 24 + 8 + dataBytes, 8);
        putLittleEndian(bytes, dataBytes, 8);
        putLittleEndian(bytes, declared, 8);
        putLittleEndian(bytes, 0, 4);
    }
    bytes += "fmt ";
    putLittleEndian(bytes, 16, 4);
    putLittleEndian(bytes, 1, 2); // PCM
    putLittleEndian(bytes, 1, 2);
    putLittleEndian(bytes, 44100, 4);
    putLittleEndian(bytes, 44100 * 2, 4);
    putLittleEndian(bytes, 2, 2);
    putLittleEndian(bytes, 16, 2);
    bytes += "data";
    putLittleEndian(bytes, rf64 ? 0xffffffffu : dataBytes, 4);
    for (uint32_t i = 0; i < present; ++i) putLittleEndian(bytes, static_cast<uint16_t>(i * 97), 2);
    return bytes;
}

TEST(NqhostRender, WavInputIsHeldToTheLengthItsHeaderDeclares) {
    struct WavCase {
        const char* name;
        std::string bytes;
        int exitStatus;
        const char* message;
    };
    const WavCase cases[] = {
        {"complete RIFF", wavBytes(false, 250, 250), 0, ""},
        {"complete RF64", wavBytes(true, 250, 250), 0, ""},
        {"RIFF cut short", wavBytes(false, 4410, 250), 3,
         "ends early: its header says 4410 frames (8820 bytes) of samples, the file holds 250 frames (500 bytes)"},
        {"RIFF with a data length of 0x7ffffff0", wavBytes(false, 0x7ffffff0 / 2, 250), 3,
         "its header says 1073741816 frames (2147483632 bytes) of samples, the file holds 250 frames (500 bytes)"},
        {"RF64 cut short", wavBytes(true, 4410, 250), 3,
         "its header says 4410 frames (8820 bytes) of samples, the file holds 250 frames (500 bytes)"},
    };
    for (const WavCase& c : cases) {
        for (const char* use : {"--in", "--set"}) {
            ScratchDirectory scratch;
            const fs::path in = scratch.path / "in.wav", out = scratch.path / "out.wav";
            writeFile(in, c.bytes);
            std::vector<std::string> arguments{"render", distLibrary("korvane"), "--out", out.string()};
            if (std::strcmp(use, "--in") == 0) {
                arguments.insert(arguments.end(), {"--in", in.string()});
            } else {
                arguments.insert(arguments.end(), {"--signal", "noise", "--set", "Freq(Hz) | Pitch(v)=" + in.string()});
            }
            const Result result = runNqhost(arguments, scratch.path / "err.txt");
            const std::string what = std::string(c.name) + " as " + use + ": ";
            EXPECT_EQ(result.exitStatus, c.exitStatus) << what << result.err;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << what << result.err;
            if (c.exitStatus != 0) {
                EXPECT_TRUE(isOneLine(result.err)) << what << result.err;
                EXPECT_FALSE(fs::exists(out)) << what;
            }
        }
    }
}

TEST(NqhostRender, SampleRateMustBeAPositiveWholeNumberInRange) {
    struct RateCase {
        const char* rate;
        int exitStatus;
        const char* message;
    };
    const RateCase cases[] = {
        {"0", 2, "sample rate 0 is out of range (whole hertz, 8000 to 384000)"},
        {"-44100", 2, "sample rate -44100 is out of range"},
        {"nan", 2, "sample rate nan is out of range"},
        {"44100.5", 2, "sample rate 44100.5 is out of range"},
        {"fast", 2, "--rate"},
    };
    ScratchDirectory scratch;
    const fs::path out = scratch.path / "out.wav";
    for (const RateCase& c : cases) {
        const Result result = runNqhost(
            {"render", distLibrary("korvane"), "--signal", "noise", "--rate", c.rate, "--out", out.string()},
            scratch.path / "err.txt");
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.rate << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.rate << ": " << result.err;
        EXPECT_FALSE(fs::exists(out)) << c.rate;
    }
}

#endif

#if NQHOST_HAS_RESPONSE && NQHOST_HAS_PLOTS

// The picture's format follows its name's extension, its size --size.
TEST(NqhostPlots, FormatFromTheExtensionAndSizeFromTheOption) {
    struct Picture {
        const char* name;
        std::vector<std::string> arguments; // the file's path is added after --plot
        const char* file;
        const char* begins;
        const char* contains;
        const char* lacks = nullptr;
    };
    const std::string korvane = distLibrary("korvane"), stepgrid = distLibrary("stepgrid");
    // Eleven settings: a legend entry far wider than 900 pixels unless it is wrapped.
    std::string longCase = "Filter Type=LP";
    for (const char* setting : {"Filter Stages=2", "Gain Compensation=On", "Input Mode=Hz/Q", "Q | Res(v)=0.0707",
                                "Freq(Hz) | Pitch(v)=100", "Filter Stages=3", "Gain Compensation=Off",
                                "Filter Stages=4", "Q | Res(v)=0.1", "Freq(Hz) | Pitch(v)=150"}) {
        longCase += std::string(";") + setting;
    }
    const Picture cases[] = {
        {"response PNG", {"response", korvane, "--case", "Filter Type=Notch", "--plot"}, "notch.png", "\x89PNG", ""},
        {"response SVG sized", {"response", korvane, "--size", "900x700", "--plot"}, "notch.svg", "<?xml",
         "width=\"900\" height=\"700\""},
        {"upper-case extension", {"response", korvane, "--phase", "wrapped", "--plot"}, "NOTCH.SVG", "<?xml", "<svg"},
        {"events SVG", {"events", stepgrid, "--sweep", "Input=-1:1:21", "--plot"}, "stairs.svg", "<?xml",
         "identity"},
        {"long label wrapped", {"response", korvane, "--size", "900x700", "--case", longCase, "--plot"}, "long.svg",
         "<?xml", "Freq(Hz) | Pitch(v)=150", "Filter Type=LP;Filter Stages=2;Gain Compensation=On;Input Mode=Hz/Q;Q | "
                                             "Res(v)=0.0707;Freq(Hz) | Pitch(v)=100;Filter Stages=3;Gain"},
    };
    for (const Picture& c : cases) {
        ScratchDirectory scratch;
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back((scratch.path / c.file).string());
        const Result result = runNqhost(arguments, scratch.path / "err.txt");
        ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
        const std::string picture = readFile(scratch.path / c.file);
        EXPECT_EQ(picture.rfind(c.begins, 0), 0u) << c.name;
        EXPECT_NE(picture.find(c.contains), std::string::npos) << c.name;
        if (c.lacks != nullptr) {
            EXPECT_EQ(picture.find(c.lacks), std::string::npos) << c.name;
        }
    }
}

TEST(NqhostResponse, FailedPlotLeavesNoCsvAndKeepsTheOneThatWasThere) {
    for (const bool csvExisted : {false, true}) {
        ScratchDirectory scratch;
        const fs::path csv = scratch.path / "response.csv";
        fs::create_directory(scratch.path / "plot.png");
        if (csvExisted) writeFile(csv, "the previous run\n");
        const Result result = runNqhost({"response", distLibrary("korvane"), "--csv", csv.string(), "--plot",
                                         (scratch.path / "plot.png").string()},
                                        scratch.path / "err.txt");
        EXPECT_EQ(result.exitStatus, 3) << result.err;
        EXPECT_NE(result.err.find("is a directory"), std::string::npos) << result.err;
        EXPECT_EQ(fs::exists(csv), csvExisted);
        if (csvExisted) {
            EXPECT_EQ(readFile(csv), "the previous run\n");
        }
        EXPECT_EQ(entries(scratch.path).size(), csvExisted ? 3u : 2u) << "a partial file was left";
    }
}

// "wrote FILE" comes only once every output has taken its name: with one output that
// cannot be written, no such line, and the one line of the failure names that file.
TEST(NqhostResponse, SaysWhatItWroteOnlyOnceEveryOutputHasItsName) {
    struct WrittenCase {
        const char* name;
        const char* plot; // in the scratch directory
        int exitStatus;
        const char* standardOutput;
    };
    const WrittenCase cases[] = {
        {"both written", "x.png", 0, "wrote @CSV@\nwrote @PLOT@\n"},
        {"the plot in a missing directory", "missing/x.png", 3, ""},
    };
    for (const WrittenCase& c : cases) {
        ScratchDirectory scratch;
        const fs::path csv = scratch.path / "r.csv", plot = scratch.path / c.plot, out = scratch.path / "out.txt";
        writeFile(csv, "the previous run\n");
        writeFile(out, "");
        const Result result = runNqhost(
            {"response", distLibrary("korvane"), "--csv", csv.string(), "--plot", plot.string()},
            scratch.path / "err.txt", out.string());
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name << ": " << result.err;
        std::string expected = c.standardOutput;
        for (const auto& [token, path] : {std::pair{"@CSV@", csv}, {"@PLOT@", plot}}) {
            if (const size_t at = expected.find(token); at != std::string::npos) expected.replace(at, std::strlen(token), path.string());
        }
        EXPECT_EQ(readFile(out), expected) << c.name;
        if (c.exitStatus != 0) {
            EXPECT_TRUE(isOneLine(result.err)) << c.name << ": " << result.err;
            EXPECT_NE(result.err.find("cannot write '" + plot.string() + "'"), std::string::npos) << c.name << ": " << result.err;
            EXPECT_EQ(readFile(csv), "the previous run\n") << c.name;
        } else {
            EXPECT_EQ(readFile(csv).rfind("case,frequency_hz", 0), 0u) << c.name;
        }
    }
}

#endif

} // namespace
