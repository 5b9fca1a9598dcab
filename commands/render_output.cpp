// SPDX-License-Identifier: MIT
#include "render_output.hpp"

#include "host/services/command_inputs.hpp"
#include "host/services/command_line.hpp"

#include <algorithm>
#include <map>
#include <vector>

#if NQHOST_SNDFILE
#include <sndfile.h>
#endif

namespace {

// The formats this build writes, each with its libsndfile container: WAV alone, through
// our own writer, where the build has no libsndfile.
#if NQHOST_SNDFILE
const std::map<std::string, int> kContainers{{"wav", SF_FORMAT_WAV},   {"flac", SF_FORMAT_FLAC},
                                             {"aiff", SF_FORMAT_AIFF}, {"aif", SF_FORMAT_AIFF},
                                             {"caf", SF_FORMAT_CAF},   {"au", SF_FORMAT_AU},
                                             {"w64", SF_FORMAT_W64}};
const std::string kKnownFormats = "wav, flac, aiff, caf, au or w64";
#else
const std::map<std::string, int> kContainers{{"wav", 0}};
const std::string kKnownFormats = "wav, the one format of this build";
#endif

// Audio formats this command does not write: a name ending so is refused, not filled with WAV data.
const std::vector<std::string> kOtherAudio{"mp3", "ogg", "oga", "opus", "m4a", "aac", "wma", "mp4", "ape", "wv",
#if !NQHOST_SNDFILE
                                           "flac", "aiff", "aif", "caf", "au", "w64",
#endif
};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lowered(path.substr(dot + 1));
}

#if NQHOST_SNDFILE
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

bool formatHolds(const RenderFormat& format, int channels) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = libraryFormat(format, channels);
    return sf_format_check(&info) != 0;
}
#else
bool formatHolds(const RenderFormat&, int channels) { return channels <= 0xffff; } // WAV's 16-bit channel count
#endif

} // namespace

const std::string& writableFormats() { return kKnownFormats; }

RenderFormat chooseRenderFormat(const std::string& path, const std::string& format, const std::string& bits,
                                int channels) {
    const std::string extension = path == "-" ? "" : extensionOf(path);
    RenderFormat chosen;
    if (!format.empty()) {
        chosen.name = lowered(format);
        if (!kContainers.contains(chosen.name)) throw CommandFailure("--format " + format + " is not one of " + kKnownFormats);
        const bool otherAudio = std::find(kOtherAudio.begin(), kOtherAudio.end(), extension) != kOtherAudio.end();
        if (otherAudio || (kContainers.contains(extension) && kContainers.at(extension) != kContainers.at(chosen.name))) {
            throw CommandFailure("--format " + format + " does not match the name '" + path + "'");
        }
    } else if (std::find(kOtherAudio.begin(), kOtherAudio.end(), extension) != kOtherAudio.end()) {
        throw CommandFailure("cannot write '" + path + "': ." + extension + " files are not among " + kKnownFormats);
    } else {
        chosen.name = kContainers.contains(extension) ? extension : "wav"; // any other name holds WAV
    }
    if (chosen.name == "aif") chosen.name = "aiff";
    if (bits.empty()) chosen.encoding.bits = chosen.name == "flac" ? 24 : 0;
    else if (bits == "float") chosen.encoding.bits = 0;
    else if (bits == "16" || bits == "24" || bits == "32") chosen.encoding.bits = std::stoi(bits);
    else throw CommandFailure("--bits " + bits + " is not one of 16, 24, 32, float");
    if (!formatHolds(chosen, channels)) {
        throw CommandFailure("a " + chosen.name + " file cannot hold " + std::to_string(channels) + " channel(s) of " +
                             (chosen.encoding.isFloat() ? "float" : std::to_string(chosen.encoding.bits) + "-bit") +
                             " samples");
    }
    return chosen;
}

void refuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs) {
    FileIdentity written;
    if (output == "-" || !identityOf(output, written)) return;
    for (const std::string& input : inputs) {
        FileIdentity read;
        if (input != "-" && identityOf(input, read) && read == written) {
            throw CommandFailure("--out '" + output + "' is the input '" + input + "': write to another file");
        }
    }
}

struct RenderOutput::SoundFile {
#if NQHOST_SNDFILE
    SNDFILE* handle = nullptr;
    ~SoundFile() {
        if (handle != nullptr) sf_close(handle);
    }
#endif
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
#if NQHOST_SNDFILE
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channelCount;
    info.format = libraryFormat(chosen, channelCount);
    sound = std::make_unique<SoundFile>();
    sound->handle = sf_open_fd(output.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (sound->handle == nullptr) throw CommandFailure("cannot write '" + output.path() + "': " + sf_strerror(nullptr));
    sf_command(sound->handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
#endif
}

void RenderOutput::write(const float* interleaved, int64_t frames) {
    if (wav) return wav->write(interleaved, frames);
#if NQHOST_SNDFILE
    if (sf_writef_float(sound->handle, interleaved, frames) != frames) {
        throw CommandFailure("cannot write '" + output.path() + "': " + sf_strerror(sound->handle));
    }
#endif
}

void RenderOutput::finish() {
    if (wav) wav->finish();
#if NQHOST_SNDFILE
    if (sound) {
        const int closing = sf_close(sound->handle);
        sound->handle = nullptr;
        if (closing != 0) throw CommandFailure("cannot write '" + output.path() + "': " + sf_error_number(closing));
    }
#endif
    output.finish();
}
