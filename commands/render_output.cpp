// SPDX-License-Identifier: MIT
#include "render_output.hpp"

#include "host/services/command_line.hpp"

#include <algorithm>
#include <map>
#include <vector>
#include <sndfile.h>
#include <sys/stat.h>

namespace {

const std::map<std::string, int> kContainers{{"wav", SF_FORMAT_WAV},   {"flac", SF_FORMAT_FLAC},
                                             {"aiff", SF_FORMAT_AIFF}, {"aif", SF_FORMAT_AIFF},
                                             {"caf", SF_FORMAT_CAF},   {"au", SF_FORMAT_AU},
                                             {"w64", SF_FORMAT_W64}};

// Audio formats this command does not write: a name ending so is refused, not filled with WAV data.
const std::vector<std::string> kOtherAudio{"mp3", "ogg", "oga", "opus", "m4a", "aac", "wma", "mp4", "ape", "wv"};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lowered(path.substr(dot + 1));
}

int libraryFormat(const RenderFormat& format, int channels) {
    int container = kContainers.at(format.name);
    if (container == SF_FORMAT_WAV && (channels > 2 || format.encoding.bits > 16)) container = SF_FORMAT_WAVEX;
    switch (format.encoding.bits) {
    case 16: return container | SF_FORMAT_PCM_16;
    case 24: return container | SF_FORMAT_PCM_24;
    case 32: return container | SF_FORMAT_PCM_32;
    default: return container | SF_FORMAT_FLOAT;
    }
}

} // namespace

RenderFormat chooseRenderFormat(const std::string& path, const std::string& format, const std::string& bits,
                                int channels) {
    const std::string known = "wav, flac, aiff, caf, au or w64";
    const std::string extension = path == "-" ? "" : extensionOf(path);
    RenderFormat chosen;
    if (!format.empty()) {
        chosen.name = lowered(format);
        if (!kContainers.contains(chosen.name)) throw CommandFailure("--format " + format + " is not one of " + known);
        const bool otherAudio = std::find(kOtherAudio.begin(), kOtherAudio.end(), extension) != kOtherAudio.end();
        if (otherAudio || (kContainers.contains(extension) && kContainers.at(extension) != kContainers.at(chosen.name))) {
            throw CommandFailure("--format " + format + " does not match the name '" + path + "'");
        }
    } else if (std::find(kOtherAudio.begin(), kOtherAudio.end(), extension) != kOtherAudio.end()) {
        throw CommandFailure("cannot write '" + path + "': ." + extension + " files are not among " + known);
    } else {
        chosen.name = kContainers.contains(extension) ? extension : "wav"; // any other name holds WAV
    }
    if (chosen.name == "aif") chosen.name = "aiff";
    if (bits.empty()) chosen.encoding.bits = chosen.name == "flac" ? 24 : 0;
    else if (bits == "float") chosen.encoding.bits = 0;
    else if (bits == "16" || bits == "24" || bits == "32") chosen.encoding.bits = std::stoi(bits);
    else throw CommandFailure("--bits " + bits + " is not one of 16, 24, 32, float");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = libraryFormat(chosen, channels);
    if (!sf_format_check(&info)) {
        throw CommandFailure("a " + chosen.name + " file cannot hold " + std::to_string(channels) + " channel(s) of " +
                             (chosen.encoding.isFloat() ? "float" : std::to_string(chosen.encoding.bits) + "-bit") +
                             " samples");
    }
    return chosen;
}

void refuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat written {};
    if (output == "-" || stat(output.c_str(), &written) != 0) return;
    for (const std::string& input : inputs) {
        struct stat read {};
        if (input != "-" && stat(input.c_str(), &read) == 0 && read.st_dev == written.st_dev &&
            read.st_ino == written.st_ino) {
            throw CommandFailure("--out '" + output + "' is the input '" + input + "': write to another file");
        }
    }
}

struct RenderOutput::SoundFile {
    SNDFILE* handle = nullptr;
    ~SoundFile() {
        if (handle != nullptr) sf_close(handle);
    }
};

RenderOutput::RenderOutput(const std::string& path, RenderFormat format, int sampleRate, int channels)
    : output(path == "-" ? "/dev/stdout" : path), chosen(std::move(format)), rate(sampleRate),
      channelCount(channels) {
    if (streams() && chosen.name != "wav") {
        throw CommandFailure("cannot write '" + path + "': a " + chosen.name +
                             " file cannot stream to a pipe or device; only wav can");
    }
}

RenderOutput::~RenderOutput() = default;

void RenderOutput::start(std::optional<int64_t> frames) {
    if (chosen.name == "wav") {
        wav = std::make_unique<WavStreamWriter>(output, rate, channelCount, frames, chosen.encoding);
        return;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channelCount;
    info.format = libraryFormat(chosen, channelCount);
    sound = std::make_unique<SoundFile>();
    sound->handle = sf_open_fd(output.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (sound->handle == nullptr) throw CommandFailure("cannot write '" + output.path() + "': " + sf_strerror(nullptr));
    sf_command(sound->handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void RenderOutput::write(const float* interleaved, int64_t frames) {
    if (wav) {
        wav->write(interleaved, frames);
    } else if (sf_writef_float(sound->handle, interleaved, frames) != frames) {
        throw CommandFailure("cannot write '" + output.path() + "': " + sf_strerror(sound->handle));
    }
}

void RenderOutput::finish() {
    if (wav) wav->finish();
    if (sound) {
        const int closing = sf_close(sound->handle);
        sound->handle = nullptr;
        if (closing != 0) throw CommandFailure("cannot write '" + output.path() + "': " + sf_error_number(closing));
    }
    output.finish();
}
