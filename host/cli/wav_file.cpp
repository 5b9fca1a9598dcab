#include "wav_file.hpp"

#include "command_line.hpp"
#include "output_file.hpp"

#include <memory>
#include <sndfile.h>

namespace {

struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

bool isWavContainer(int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

} // namespace

std::vector<float> WavData::channel(int index) const {
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) samples[i] = interleaved[static_cast<size_t>(i * channels + index)];
    return samples;
}

WavData readWav(const std::string& path) {
    SF_INFO info{};
    const SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) throw CommandFailure("cannot read '" + path + "': " + sf_strerror(nullptr));
    if (!isWavContainer(info.format)) {
        SF_FORMAT_INFO kind{};
        kind.format = info.format & SF_FORMAT_TYPEMASK;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &kind, sizeof kind);
        throw CommandFailure("'" + path + "' is not a WAV file (it is " + (kind.name ? kind.name : "another kind") +
                             ")");
    }
    if (info.frames <= 0 || info.channels <= 0) throw CommandFailure("'" + path + "' holds no samples");
    WavData data;
    data.channels = info.channels;
    data.sampleRate = info.samplerate;
    data.frames = info.frames;
    data.interleaved.resize(static_cast<size_t>(info.frames * info.channels));
    if (sf_readf_float(file.get(), data.interleaved.data(), info.frames) != info.frames) {
        throw CommandFailure("cannot read '" + path + "': the file ends early");
    }
    return data;
}

void writeWav(const std::string& path, int sampleRate, const std::vector<std::vector<float>>& channels) {
    const size_t frames = channels.empty() ? 0 : channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (size_t c = 0; c < channels.size(); ++c) {
        for (size_t i = 0; i < frames; ++i) interleaved[i * channels.size() + c] = channels[c][i];
    }
    OutputFile output(path);
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    {
        const SoundFile file(sf_open_fd(output.descriptor(), SFM_WRITE, &info, SF_FALSE));
        if (!file) throw CommandFailure("cannot write '" + path + "': " + sf_strerror(nullptr));
        if (sf_writef_float(file.get(), interleaved.data(), static_cast<sf_count_t>(frames)) !=
            static_cast<sf_count_t>(frames)) {
            throw CommandFailure("cannot write '" + path + "': " + sf_strerror(file.get()));
        }
    }
    output.commit();
}
