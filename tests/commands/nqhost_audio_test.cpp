// SPDX-License-Identifier: MIT
// render and response through the nqhost program, checked against our host library
// driving the same module directly and against the textbook biquad.
#include "tests/support/library_paths.hpp"

#include "commands/test_signal.hpp"
#include "host/library/module_instance.hpp"
#include "host/library/module_library.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

fs::path scratch(const std::string& name) {
    const fs::path directory = fs::path(NQ_TEST_SCRATCH_DIR);
    fs::create_directories(directory);
    return directory / name;
}

// Runs nqhost with standard input from `input` (/dev/null by default), its standard
// output and error kept.
RunResult nqhost(std::vector<std::string> arguments, const std::string& input = "/dev/null") {
    arguments.insert(arguments.begin(), NQHOST_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string errPath = scratch("stderr.txt").string(), outPath = scratch("stdout.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    RunResult run;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(child, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.err = readFile(errPath);
    run.out = readFile(outPath);
    return run;
}

void writeWav(const fs::path& path, int rate, int channels, const std::vector<float>& interleaved,
              int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
}

std::vector<float> readMonoWav(const fs::path& path, int& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    rate = info.samplerate;
    return samples;
}

std::vector<float> noise(size_t frames) {
    std::vector<float> samples(frames);
    uint32_t state = 12345;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return samples;
}

const std::string kCutoff = "Freq(Hz) | Pitch(v)";
const std::string kResonance = "Q | Res(v)";

TEST(NqhostRender, OutputEqualsTheSameSignalRunThroughTheHostLibrary) {
    constexpr int kRate = 48000;
    constexpr int32_t kBlock = 300; // not a divisor of the length: the last block is short
    const std::vector<float> input = noise(20000);
    const fs::path in = scratch("render_in.wav");
    const fs::path out = scratch("render_out.wav");
    writeWav(in, kRate, 1, input);
    fs::remove(out);
    const RunResult run = nqhost({"render", distLibrary("korvane"), "--in", in.string(), "--out", out.string(), "--block",
                            std::to_string(kBlock), "--set", "filter type=BP2", "--set", "Filter Stages=3", "--set",
                            kResonance + "=0.3", "--ramp", kCutoff + "=50:300"});
    ASSERT_EQ(run.status, 0) << run.err;
    int rate = 0;
    const std::vector<float> rendered = readMonoWav(out, rate);
    EXPECT_EQ(rate, kRate);
    ASSERT_EQ(rendered.size(), input.size());

    // The same, as a host does it: values written, open, streaming inputs Running, the rest Once.
    std::string error;
    const auto library = ModuleLibrary::load(distLibrary("korvane"), error);
    ASSERT_NE(library, nullptr) << error;
    HostOptions options;
    options.bufferCapacity = kBlock;
    const auto instance = ModuleInstance::make(*library, error, options);
    ASSERT_NE(instance, nullptr) << error;
    instance->setSampleRate(kRate);
    instance->setBlockSize(kBlock);
    instance->setList(3, 3); // BP2
    instance->setList(4, 0);
    instance->setList(5, 2); // three stages
    instance->setList(7, 0);
    instance->open();
    instance->sendPinStatus(0, PinState::Running);
    instance->sendPinStatus(1, PinState::Running);
    instance->sendPinStatus(2, PinState::Once);
    for (const int32_t pin : {3, 4, 5, 7}) instance->sendPinStatus(pin, PinState::Once);
    std::vector<float> expected;
    const size_t frames = input.size();
    for (size_t start = 0; start < frames; start += kBlock) {
        const auto count = static_cast<int32_t>(std::min<size_t>(kBlock, frames - start));
        for (int32_t i = 0; i < count; ++i) {
            instance->buffer(0)[i] = input[start + i];
            instance->buffer(1)[i] = static_cast<float>(50.0 + 250.0 * static_cast<double>(start + i) / (frames - 1));
            instance->buffer(2)[i] = 0.3f;
        }
        ASSERT_TRUE(instance->process(0, count));
        expected.insert(expected.end(), instance->buffer(6), instance->buffer(6) + count);
    }
    for (size_t i = 0; i < frames; ++i) ASSERT_EQ(rendered[i], expected[i]) << "sample " << i;
}

struct ResponseCase {
    const char* type;
    int typeIndex;
    int stages;
    double cutoffHz;
    double q;
};

// The textbook biquad (bilinear transform, alpha = sin w / 2Q) for the five types.
std::complex<double> textbookResponse(const ResponseCase& c, double hz, double rate) {
    const double w = 2.0 * std::numbers::pi * c.cutoffHz / rate;
    const double s = std::sin(w), k = std::cos(w), alpha = s / (2.0 * c.q);
    double b[3];
    switch (c.typeIndex) {
    case 0: b[0] = (1 - k) / 2, b[1] = 1 - k, b[2] = (1 - k) / 2; break;
    case 1: b[0] = (1 + k) / 2, b[1] = -(1 + k), b[2] = (1 + k) / 2; break;
    case 2: b[0] = s / 2, b[1] = 0, b[2] = -s / 2; break;
    case 3: b[0] = alpha, b[1] = 0, b[2] = -alpha; break;
    default: b[0] = 1, b[1] = -2 * k, b[2] = 1; break;
    }
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> stage =
        (b[0] + b[1] * z1 + b[2] * z1 * z1) / ((1 + alpha) - 2 * k * z1 + (1 - alpha) * z1 * z1);
    return std::pow(stage, c.stages);
}

TEST(NqhostResponse, CurveFollowsTheTextbookDesign) {
    const ResponseCase cases[] = {
        {"LP", 0, 1, 1000, 0.707}, {"LP", 0, 4, 1000, 0.707}, {"HP", 1, 2, 500, 2.0},
        {"BP1", 2, 1, 2000, 5.0},  {"BP2", 3, 8, 300, 1.0},   {"Notch", 4, 1, 1000, 3.0},
    };
    constexpr double kRate = 44100.0;
    const fs::path csv = scratch("response.csv");
    std::vector<std::string> arguments{"response", distLibrary("korvane"), "--csv", csv.string()};
    for (const ResponseCase& c : cases) {
        std::ostringstream text;
        text << "Filter Type=" << c.type << ";Filter Stages=" << c.stages << ";" << kCutoff << "=" << c.cutoffHz / 10
             << ";" << kResonance << "=" << c.q / 10;
        arguments.insert(arguments.end(), {"--case", text.str()});
    }
    const RunResult run = nqhost(arguments);
    ASSERT_EQ(run.status, 0) << run.err;

    std::istringstream lines(readFile(csv));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "case,frequency_hz,magnitude_db,phase_deg");
    std::vector<std::string> labels;
    int checked = 0;
    while (std::getline(lines, line)) {
        const size_t close = line.rfind('"');
        const std::string label = line.substr(1, close - 1);
        if (labels.empty() || labels.back() != label) labels.push_back(label);
        const ResponseCase& c = cases[labels.size() - 1];
        double hz = 0, db = 0, degrees = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + close + 1, ",%lf,%lf,%lf", &hz, &db, &degrees), 3) << line;
        const std::complex<double> expected = textbookResponse(c, hz, kRate);
        const double expectedDb = 20.0 * std::log10(std::abs(expected));
        if (expectedDb < -60.0) continue; // far down, float rounding of the recursion dominates
        // Table interpolation in the design keeps the curve within a few hundredths of a dB.
        EXPECT_NEAR(db, expectedDb, 0.05) << label << " at " << hz << " Hz";
        const double phaseError = std::remainder(degrees - std::arg(expected) * 180.0 / std::numbers::pi, 360.0);
        EXPECT_NEAR(phaseError, 0.0, 0.5) << label << " at " << hz << " Hz";
        ++checked;
    }
    EXPECT_EQ(labels.size(), std::size(cases));
    EXPECT_GT(checked, 1000);
}

struct BadAudioInput {
    const char* name;
    std::vector<std::string> arguments; // @IN@, @LINK@, @STEREO@, @AIFF@, @SLOW@ and @OUT@ are replaced
    const char* message;
    int exitStatus = 3;               // 2 for a value out of its range: a bad command line
    bool aiffOnStandardInput = false; // else the mono WAV file
};

TEST(NqhostAudio, EveryBadInputIsOneLineAndLeavesNoOutput) {
    const fs::path mono = scratch("mono.wav"), stereo = scratch("stereo.wav"), aiff = scratch("sound.aiff"),
                   slow = scratch("slow.wav"), out = scratch("bad_out.wav");
    writeWav(mono, 44100, 1, noise(1000));
    writeWav(stereo, 44100, 2, noise(2000));
    writeWav(aiff, 44100, 1, noise(1000), SF_FORMAT_AIFF | SF_FORMAT_FLOAT);
    writeWav(slow, 22050, 1, noise(1000));
    const fs::path link = scratch("mono_link.wav"); // the input under another name
    fs::remove(link);
    fs::create_hard_link(mono, link);
    const std::string monoBytes = readFile(mono);
    const std::string korvane = distLibrary("korvane");
    const BadAudioInput cases[] = {
        {"missing input file", {"render", korvane, "--in", "@IN@.missing", "--out", "@OUT@"}, "cannot read"},
        {"multichannel input", {"render", korvane, "--in", "@STEREO@", "--out", "@OUT@"}, "has 2 channels; map them"},
        {"per-channel with a signal", {"render", korvane, "--signal", "noise", "--per-channel", "--out", "@OUT@"},
         "--per-channel splits the channels of an --in file"},
        {"channel past the file", {"render", korvane, "--in", "@STEREO@", "--channel", "Input=3", "--out", "@OUT@"},
         "has channels 1 to 2"},
        {"not a WAV file", {"render", korvane, "--in", "@AIFF@", "--out", "@OUT@"}, "is not a WAV file"},
        {"rate differs from --rate", {"render", korvane, "--in", "@IN@", "--rate", "48000", "--out", "@OUT@"},
         "is at 44100 Hz, --rate is 48000"},
        {"control file at another rate",
         {"render", korvane, "--in", "@IN@", "--set", kCutoff + "=@SLOW@", "--out", "@OUT@"}, "is at 22050 Hz"},
        {"ramp on a list pin", {"render", korvane, "--signal", "noise", "--ramp", "Filter Type=0:1", "--out", "@OUT@"},
         "is not a sample-buffer input"},
        {"ramp without two ends", {"render", korvane, "--signal", "noise", "--ramp", kCutoff + "=1", "--out", "@OUT@"},
         "needs 2 numbers"},
        {"unknown signal", {"render", korvane, "--signal", "pink", "--out", "@OUT@"}, "is not one of noise"},
        {"unknown list item", {"render", korvane, "--signal", "noise", "--set", "Filter Stages=9", "--out", "@OUT@"},
         "the items are: 1, 2, 3, 4, 5, 6, 7, 8"},
        {"no audio output", {"render", distLibrary("stepgrid"), "--signal", "noise", "--out", "@OUT@"},
         "no sample-buffer input left"},
        {"output directory missing",
         {"render", korvane, "--signal", "noise", "--out", "@OUT@.missing/out.wav"}, "cannot write"},
        {"output is the input by another path",
         {"render", korvane, "--in", "@IN@", "--out", mono.parent_path().string() + "/./mono.wav"}, "is the input"},
        {"output is a hard link to the input", {"render", korvane, "--in", "@IN@", "--out", "@LINK@"}, "is the input"},
        {"output is a control file",
         {"render", korvane, "--signal", "noise", "--set", kCutoff + "=@IN@", "--out", "@LINK@"}, "is the input"},
        {"format the name contradicts", {"render", korvane, "--signal", "noise", "--format", "flac", "--out", "@OUT@"},
         "does not match the name"},
        {"unknown format", {"render", korvane, "--signal", "noise", "--format", "mp3", "--out", "@OUT@"},
         "is not one of wav, flac"},
        {"name of a format not written", {"render", korvane, "--signal", "noise", "--out", "@OUT@.mp3"},
         ".mp3 files are not among"},
        {"bits not offered", {"render", korvane, "--signal", "noise", "--bits", "12", "--out", "@OUT@"},
         "--bits 12 is not one of 16, 24, 32, float"},
        {"float samples in FLAC", {"render", korvane, "--signal", "noise", "--bits", "float", "--out", "@OUT@.flac"},
         "cannot hold 1 channel(s) of float samples"},
        {"FLAC to a device", {"render", korvane, "--signal", "noise", "--format", "flac", "--out", "-"},
         "cannot stream to a pipe or device"},
        {"negative tail", {"render", korvane, "--signal", "noise", "--tail", "-1", "--out", "@OUT@"},
         "--tail -1 is out of range (0 to 172800, or auto)", 2},
        {"signal length out of range", {"render", korvane, "--signal", "noise", "--seconds", "0", "--out", "@OUT@"},
         "--seconds 0 is out of range (above 0, up to 172800)", 2},
        {"call past the block size", {"render", korvane, "--signal", "noise", "--block", "64", "--call", "65", "--out", "@OUT@"},
         "--call 65 is out of range (1 to the block size)", 2},
        {"tail neither seconds nor auto", {"render", korvane, "--signal", "noise", "--tail", "soon", "--out", "@OUT@"},
         "--tail: 'soon' is not a finite number"},
        {"normalizing standard input", {"render", korvane, "--in", "-", "--normalize", "--out", "@OUT@"},
         "standard input cannot be read twice"},
        {"standard input that is not WAV", {"render", korvane, "--in", "-", "--out", "@OUT@"}, "is not a WAV file", 3, true},
        {"response without audio pins", {"response", distLibrary("stepgrid"), "--csv", "@OUT@"},
         "response needs a module with an audio input and an audio output"},
        {"response block out of range", {"response", korvane, "--block", "70000", "--csv", "@OUT@"},
         "block size 70000 is out of range", 2},
    };
    for (const BadAudioInput& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        for (std::string& argument : arguments) {
            for (const auto& [token, path] : {std::pair{"@IN@", mono}, {"@LINK@", link}, {"@STEREO@", stereo},
                                              {"@AIFF@", aiff}, {"@SLOW@", slow}, {"@OUT@", out}}) {
                if (const size_t at = argument.find(token); at != std::string::npos) {
                    argument.replace(at, std::strlen(token), path.string());
                }
            }
        }
        fs::remove(out);
        const RunResult run = nqhost(arguments, (c.aiffOnStandardInput ? aiff : mono).string());
        EXPECT_EQ(run.status, c.exitStatus) << c.name;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        for (const auto& entry : fs::directory_iterator(out.parent_path())) {
            EXPECT_NE(entry.path().filename().string().rfind("bad_out.wav", 0), 0u) << c.name << ": " << entry.path();
            EXPECT_EQ(entry.path().filename().string().find("mono.wav.partial"), std::string::npos) << c.name;
        }
        EXPECT_EQ(readFile(mono), monoBytes) << c.name << ": the input changed";
    }
}

TEST(NqhostRender, ChannelOfAMultichannelFileFeedsThePinItNames) {
    const std::vector<float> left = noise(3000);
    std::vector<float> interleaved;
    for (const float sample : left) interleaved.insert(interleaved.end(), {0.25f * sample, sample});
    const fs::path stereo = scratch("channel_in.wav"), mono = scratch("channel_mono.wav");
    writeWav(stereo, 44100, 2, interleaved);
    writeWav(mono, 44100, 1, left);
    const fs::path fromStereo = scratch("channel_out_stereo.wav"), fromMono = scratch("channel_out_mono.wav");
    ASSERT_EQ(nqhost({"render", distLibrary("korvane"), "--in", stereo.string(), "--channel", "input=2", "--out",
                      fromStereo.string()}).status, 0);
    ASSERT_EQ(nqhost({"render", distLibrary("korvane"), "--in", mono.string(), "--out", fromMono.string()}).status, 0);
    int rate = 0;
    EXPECT_EQ(readMonoWav(fromStereo, rate), readMonoWav(fromMono, rate));
}

struct SoundFileContents {
    SF_INFO info{};
    std::vector<float> samples; // interleaved
};

SoundFileContents readSoundFile(const fs::path& path) {
    SoundFileContents contents;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &contents.info);
    if (file == nullptr) return contents;
    contents.samples.resize(static_cast<size_t>(contents.info.frames * contents.info.channels));
    sf_readf_float(file, contents.samples.data(), contents.info.frames);
    sf_close(file);
    return contents;
}

// A path as one word of a shell command, whatever spaces or quotes it holds.
std::string shellWord(const std::string& path) {
    std::string word = "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// What sox says about a file it reads: nothing, for a header it fully accepts.
std::string soxComplaints(const fs::path& path, const std::string& type = "") {
    const std::string command = "sox -V2 " + (type.empty() ? "" : "-t " + type + " ") + shellWord(path.string()) + " -n 2>&1";
    std::string said;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) said += line;
        pclose(pipe);
    }
    return said;
}

// Eight stages over noise, done as a host does it with our library: values written,
// open, the input Running and the rest Once, the whole length in blocks, then `tail`
// blocks' worth of silence with the input still Running.
std::vector<float> eightStagesInMemory(const std::vector<float>& input, size_t tail, int32_t block) {
    std::string error;
    const auto library = ModuleLibrary::load(distLibrary("korvane"), error);
    EXPECT_NE(library, nullptr) << error;
    HostOptions options;
    options.bufferCapacity = block;
    const auto instance = ModuleInstance::make(*library, error, options);
    EXPECT_NE(instance, nullptr) << error;
    if (instance == nullptr) return {};
    instance->setSampleRate(44100);
    instance->setBlockSize(block);
    instance->setList(3, 3); // BP2
    instance->setList(4, 0);
    instance->setList(5, 7); // eight stages
    instance->setList(7, 0);
    instance->open();
    instance->sendPinStatus(0, PinState::Running);
    for (const int32_t pin : {1, 2, 3, 4, 5, 7}) instance->sendPinStatus(pin, PinState::Once);
    const size_t frames = input.size() + tail;
    std::vector<float> output;
    for (size_t start = 0; start < frames; start += block) {
        const auto count = static_cast<int32_t>(std::min<size_t>(block, frames - start));
        for (int32_t i = 0; i < count; ++i) {
            instance->buffer(0)[i] = start + i < input.size() ? input[start + i] : 0.0f;
            instance->buffer(1)[i] = 2000.0f;
            instance->buffer(2)[i] = 0.2f;
        }
        EXPECT_TRUE(instance->process(0, count));
        output.insert(output.end(), instance->buffer(6), instance->buffer(6) + count);
    }
    return output;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(NqhostRender, StreamedRenderEqualsTheWholeRenderInMemoryBitForBit) {
    constexpr size_t kFrames = 5 * 44100; // many chunks, and a last block that is short
    std::vector<float> signal(kFrames);
    TestSignalStream(TestSignal::Noise, kFrames, 44100).read(signal.data(), kFrames);
    const fs::path noiseFile = scratch("stream_noise.wav");
    writeWav(noiseFile, 44100, 1, signal);
    const std::string korvane = distLibrary("korvane");
    const std::vector<std::string> filter{"--set", "Filter Type=BP2", "--set", "Filter Stages=8",
                                          "--set", kCutoff + "=2000", "--set", kResonance + "=0.2"};
    struct Case {
        const char* name;
        std::vector<std::string> arguments; // @OUT@ is replaced
        std::string standardInput;
        bool outputOnStandardOutput;
        size_t tail;
    };
    const Case cases[] = {
        {"the signal into a file", {"--signal", "noise", "--seconds", "5", "--out", "@OUT@"}, "/dev/null", false, 0},
        {"a file into a file", {"--in", noiseFile.string(), "--out", "@OUT@"}, "/dev/null", false, 0},
        {"standard input to standard output", {"--in", "-", "--out", "-"}, noiseFile.string(), true, 0},
        {"a fixed tail", {"--in", noiseFile.string(), "--tail", "0.5", "--out", "@OUT@"}, "/dev/null", false, 22050},
        {"a 24-bit file", {"--in", noiseFile.string(), "--bits", "24", "--out", "@OUT@"}, "/dev/null", false, 0},
    };
    const std::vector<float> whole = eightStagesInMemory(signal, 0, 1024);
    const std::vector<float> withTail = eightStagesInMemory(signal, 22050, 1024);
    for (const Case& c : cases) {
        const fs::path out = scratch("stream_out.wav");
        fs::remove(out);
        std::vector<std::string> arguments{"render", korvane};
        arguments.insert(arguments.end(), filter.begin(), filter.end());
        for (std::string argument : c.arguments) arguments.push_back(argument == "@OUT@" ? out.string() : argument);
        const RunResult run = nqhost(arguments, c.standardInput);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        if (c.outputOnStandardOutput) fs::copy_file(scratch("stdout.txt"), out);
        const SoundFileContents rendered = readSoundFile(out);
        const std::vector<float>& expected = c.tail > 0 ? withTail : whole;
        if (std::find(c.arguments.begin(), c.arguments.end(), "24") != c.arguments.end()) {
            ASSERT_EQ(rendered.samples.size(), expected.size()) << c.name;
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_NEAR(rendered.samples[i], std::clamp(expected[i], -1.0f, 1.0f), 1.0 / (1 << 23)) << c.name << i;
            }
        } else {
            EXPECT_TRUE(sameBits(rendered.samples, expected)) << c.name;
        }
    }
}

// With the input states from the data, a render calls the module as a plugin host
// whose runs are `--call` samples long does through our adapters: every run of 1024
// samples (the JACK period jalv runs at) is cut where a state is due, and the call
// after the cut ends with the run, not 1024 samples later. The filter's four-sample
// groups make the bits depend on where calls begin: these feeds and settings show it.
TEST(NqhostRender, StatesFromTheDataCutTheCallsOfRunsOfTheCallSize) {
    constexpr int32_t kRun = 1024;
    // Noise, silence, a held value and noise again, none of the changes on the grid.
    constexpr size_t kNoise = 3333, kSilence = 2222, kHeld = 2222, kLater = 30000;
    const std::vector<float> noiseSamples = noise(kNoise + kLater);
    std::vector<float> input(noiseSamples.begin(), noiseSamples.begin() + kNoise);
    input.insert(input.end(), kSilence, 0.0f);
    input.insert(input.end(), kHeld, 0.25f);
    input.insert(input.end(), noiseSamples.begin() + kNoise, noiseSamples.end());
    const fs::path in = scratch("states_in.wav");
    writeWav(in, 44100, 1, input);
    // Running at the start, Stopped once the silence has held for a block, Running at the
    // held value, Stopped once it has held for a block, Running at the noise.
    const std::vector<std::pair<size_t, PinState>> states = {{0, PinState::Running},
                                                             {kNoise + kRun, PinState::Stopped},
                                                             {kNoise + kSilence, PinState::Running},
                                                             {kNoise + kSilence + kRun, PinState::Stopped},
                                                             {kNoise + kSilence + kHeld, PinState::Running}};
    const struct {
        const char* name;
        const char* type;
        int16_t typeItem;
        float cutoff, resonance;
    } cases[] = {{"high-pass at 20 Hz", "HP", 1, 2.0f, 0.0707f}, {"notch at 120 Hz, Q 30", "Notch", 4, 12.0f, 3.0f}};
    std::string error;
    const auto library = ModuleLibrary::load(distLibrary("korvane"), error);
    ASSERT_NE(library, nullptr) << error;
    for (const auto& c : cases) {
        const fs::path out = scratch("states_out.wav");
        fs::remove(out);
        const RunResult run = nqhost({"render", distLibrary("korvane"), "--in", in.string(), "--out", out.string(),
                                      "--input-states", "data", "--set", std::string("Filter Type=") + c.type,
                                      "--set", "Filter Stages=1", "--set",
                                      kCutoff + "=" + std::to_string(c.cutoff), "--set",
                                      kResonance + "=" + std::to_string(c.resonance)});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        int rate = 0;
        const std::vector<float> rendered = readMonoWav(out, rate);

        HostOptions options;
        options.bufferCapacity = kRun;
        const auto instance = ModuleInstance::make(*library, error, options);
        ASSERT_NE(instance, nullptr) << error;
        instance->setSampleRate(44100);
        instance->setBlockSize(kRun);
        instance->setList(3, c.typeItem);
        instance->setList(4, 0);
        instance->setList(5, 0); // one stage
        instance->setList(7, 0);
        instance->open();
        for (const int32_t pin : {1, 2, 3, 4, 5, 7}) instance->sendPinStatus(pin, PinState::Once);
        std::vector<float> expected;
        size_t due = 0;
        for (size_t runStart = 0; runStart < input.size(); runStart += kRun) {
            const size_t runEnd = std::min(runStart + kRun, input.size());
            for (size_t start = runStart; start < runEnd;) {
                for (; due < states.size() && states[due].first == start; ++due) {
                    instance->sendPinStatus(0, states[due].second);
                }
                const size_t end = due < states.size() ? std::min(runEnd, states[due].first) : runEnd;
                const auto count = static_cast<int32_t>(end - start);
                for (int32_t i = 0; i < count; ++i) {
                    instance->buffer(0)[i] = input[start + i];
                    instance->buffer(1)[i] = c.cutoff;
                    instance->buffer(2)[i] = c.resonance;
                }
                ASSERT_TRUE(instance->process(0, count));
                expected.insert(expected.end(), instance->buffer(6), instance->buffer(6) + count);
                start = end;
            }
        }
        ASSERT_EQ(due, states.size());
        ASSERT_EQ(rendered.size(), expected.size()) << c.name;
        const auto differs = std::mismatch(rendered.begin(), rendered.end(), expected.begin(), [](float a, float b) {
            return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
        });
        EXPECT_EQ(differs.first, rendered.end()) << c.name << ": first differs at sample " << differs.first - rendered.begin();
    }
}

TEST(NqhostRender, EachFormatAndSampleWidthIsWrittenAsAskedAndSoxAcceptsIt) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int format;
        const char* soxType; // for a name sox cannot tell the type from
    };
    const Case cases[] = {
        {"out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, ""},
        {"out.wav", {"--bits", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
        {"out.wav", {"--bits", "24"}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, ""},
        {"out.wav", {"--bits", "32"}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, ""},
        {"OUT.WAV", {"--format", "wav"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, ""},
        {"out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        {"out.flac", {"--bits", "16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ""},
        {"out.aiff", {"--bits", "24"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, ""},
        {"out.caf", {"--bits", "float"}, SF_FORMAT_CAF | SF_FORMAT_FLOAT, ""},
        {"out.data", {"--format", "w64", "--bits", "32"}, SF_FORMAT_W64 | SF_FORMAT_PCM_32, "w64"},
        {"out.data", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "wav"},
    };
    for (const Case& c : cases) {
        const fs::path out = scratch(c.name);
        fs::remove(out);
        std::vector<std::string> arguments{"render", distLibrary("korvane"), "--signal", "noise", "--seconds", "0.5",
                                           "--set", "Filter Type=BP2", "--normalize", "--out", out.string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult run = nqhost(arguments);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const SoundFileContents contents = readSoundFile(out);
        EXPECT_EQ(contents.info.format, c.format) << c.name;
        EXPECT_EQ(contents.info.frames, 22050) << c.name;
        float peak = 0.0f;
        for (const float sample : contents.samples) peak = std::max(peak, std::fabs(sample));
        EXPECT_NEAR(peak, std::pow(10.0, -1.0 / 20.0), 1e-4) << c.name << ": normalized to -1 dBFS";
        EXPECT_EQ(soxComplaints(out, c.soxType), "") << c.name;
    }
}

TEST(NqhostRender, AWavStreamedToAPipeHasItsSizesBeforeItsSamples) {
    const fs::path file = scratch("pipe_file.wav"), piped = scratch("pipe_piped.wav");
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--tail", "auto"}, {"--normalize"}, {"--bits", "16"}}) {
        std::string options;
        for (const std::string& option : extra) options += " " + option;
        const std::string render = shellWord(NQHOST_PATH) + " render " + shellWord(distLibrary("korvane")) +
                                   " --signal impulse --seconds 0.2 --set 'Filter Type=BP2' --set 'Q | Res(v)=0.9'" + options;
        fs::remove(file);
        ASSERT_EQ(std::system((render + " --out " + shellWord(file.string()) + " >/dev/null 2>&1").c_str()), 0) << options;
        ASSERT_EQ(std::system((render + " --out - 2>/dev/null | cat >" + shellWord(piped.string())).c_str()), 0) << options;
        EXPECT_EQ(readFile(piped), readFile(file)) << options;
        const SoundFileContents contents = readSoundFile(piped);
        EXPECT_GE(contents.info.frames, 8820) << options;
        EXPECT_EQ(soxComplaints(piped), "") << options;
    }
}

TEST(NqhostRender, SummaryGivesEachOutputsLevelsAndWarnsOnlyWhenItClips) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* summary;
        bool clips;
    };
    const Case cases[] = {
        {"silence", {"--signal", "silence"}, "peak -inf dBFS, RMS -inf dBFS, 0 samples over full scale", false},
        {"quiet noise", {"--signal", "noise", "--set", "Filter Type=BP2"}, " 0 samples over full scale", false},
        {"resonant noise", {"--signal", "noise", "--set", "Filter Stages=8"}, "samples over full scale", true},
        {"resonant noise normalized", {"--signal", "noise", "--set", "Filter Stages=8", "--normalize"},
         "peak -1.0 dBFS", false},
    };
    const fs::path out = scratch("summary.wav");
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"render", distLibrary("korvane"), "--seconds", "0.5", "--out", out.string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult run = nqhost(arguments);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_NE(run.out.find("\"  Output\": peak"), std::string::npos) << c.name << ": " << run.out;
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << c.name << ": " << run.out;
        EXPECT_EQ(run.err.find("warning: \"  Output\" clips") != std::string::npos, c.clips) << c.name << ": " << run.err;
    }
}

TEST(NqhostRender, AutomaticTailEndsOnceTheRingingStaysBelowMinus120dBFSForHalfASecond) {
    const fs::path out = scratch("tail_auto.wav");
    constexpr size_t kInput = 441;
    const RunResult run = nqhost({"render", distLibrary("korvane"), "--signal", "impulse", "--seconds", "0.01", "--set",
                                  "Filter Type=BP2", "--set", "Filter Stages=8", "--set", kCutoff + "=30", "--set",
                                  kResonance + "=0.9", "--tail", "auto", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const SoundFileContents contents = readSoundFile(out);
    const auto& samples = contents.samples;
    ASSERT_GT(samples.size(), kInput + 22050u);
    // The last half second is quiet, and the sample before it is not: the render ran on
    // past the input while the filter rang, and stopped as soon as it had died away.
    const size_t quietFrom = samples.size() - 22050;
    for (size_t i = quietFrom; i < samples.size(); ++i) ASSERT_LT(std::fabs(samples[i]), 1e-6f) << i;
    EXPECT_GE(std::fabs(samples[quietFrom - 1]), 1e-6f);
    EXPECT_GT(std::fabs(samples[kInput + 100]), 1e-6f) << "still ringing after the input ended";
}

TEST(NqhostRender, PerChannelRunsOneInstanceForEachChannelOfTheInput) {
    const std::vector<float> left = noise(40000);
    std::vector<float> interleaved;
    for (size_t i = 0; i < left.size(); ++i) interleaved.insert(interleaved.end(), {left[i], left[left.size() - 1 - i]});
    const fs::path stereo = scratch("per_channel_in.wav"), out = scratch("per_channel_out.wav");
    writeWav(stereo, 44100, 2, interleaved);
    const std::vector<std::string> filter{"--set", "Filter Type=BP2", "--set", "Filter Stages=4"};
    std::vector<std::string> arguments{"render", distLibrary("korvane"), "--in", stereo.string(), "--per-channel",
                                       "--out", out.string()};
    arguments.insert(arguments.end(), filter.begin(), filter.end());
    const RunResult run = nqhost(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("channel 2 \"  Output\": peak"), std::string::npos) << run.out;
    const SoundFileContents both = readSoundFile(out);
    ASSERT_EQ(both.info.channels, 2);
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<float> alone;
        for (size_t i = 0; i < left.size(); ++i) alone.push_back(interleaved[2 * i + channel]);
        const fs::path mono = scratch("per_channel_mono.wav"), monoOut = scratch("per_channel_mono_out.wav");
        writeWav(mono, 44100, 1, alone);
        std::vector<std::string> single{"render", distLibrary("korvane"), "--in", mono.string(), "--out", monoOut.string()};
        single.insert(single.end(), filter.begin(), filter.end());
        ASSERT_EQ(nqhost(single).status, 0);
        const SoundFileContents expected = readSoundFile(monoOut);
        std::vector<float> column;
        for (size_t i = 0; i < left.size(); ++i) column.push_back(both.samples[2 * i + channel]);
        EXPECT_TRUE(sameBits(column, expected.samples)) << "channel " << channel + 1;
    }
}

TEST(NqhostRender, AutomaticTailStopsAfterSixtySecondsWithAWarningWhenTheOutputNeverFallsQuiet) {
    // A control file holds its last sample past its end: a constant input that never dies away.
    const fs::path held = scratch("tail_held.wav"), out = scratch("tail_limit.wav");
    writeWav(held, 44100, 1, std::vector<float>(441, 0.5f));
    const RunResult run = nqhost({"render", distLibrary("korvane"), "--signal", "noise", "--seconds", "0.01", "--set",
                                  "Input=" + held.string(), "--set", "Filter Type=LP", "--tail", "auto", "--out",
                                  out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: the outputs did not fall below -120 dBFS for 0.5 s within 60 s"),
              std::string::npos) << run.err;
    EXPECT_EQ(readSoundFile(out).info.frames, 441 + 60 * 44100);
}

} // namespace
