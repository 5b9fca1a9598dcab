// SPDX-License-Identifier: MIT
#include "wav_file.hpp"

#include "command_line.hpp"
#include "output_file.hpp"
#include "wav_extent.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sndfile.h>
#include <sys/stat.h>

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
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        throw CommandFailure("cannot read '" + path + "': it is not a regular file");
    }
    checkWavExtent(path);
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

namespace {

void putLittleEndian(std::string& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
}

// A 32-bit float WAV header for a known length: RIFF, fmt (IEEE float), fact and the
// data chunk's header. Written first, so that the file streams to a pipe or device.
std::string floatWavHeader(int sampleRate, uint32_t channels, uint32_t frames) {
    const uint32_t dataBytes = frames * channels * 4;
    std::string header = "RIFF";
    putLittleEndian(header, 4 + (8 + 18) + (8 + 4) + 8 + dataBytes, 4);
    header += "WAVEfmt ";
    putLittleEndian(header, 18, 4);
    putLittleEndian(header, 3, 2); // WAVE_FORMAT_IEEE_FLOAT
    putLittleEndian(header, channels, 2);
    putLittleEndian(header, static_cast<uint32_t>(sampleRate), 4);
    putLittleEndian(header, static_cast<uint32_t>(sampleRate) * channels * 4, 4);
    putLittleEndian(header, channels * 4, 2);
    putLittleEndian(header, 32, 2);
    putLittleEndian(header, 0, 2);
    header += "fact";
    putLittleEndian(header, 4, 4);
    putLittleEndian(header, frames, 4);
    header += "data";
    putLittleEndian(header, dataBytes, 4);
    return header;
}

} // namespace

WavWriter::WavWriter(const std::string& path, int sampleRate, size_t channels, size_t frames)
    : output(path), channelCount(channels), frameCount(frames) {
    constexpr uint64_t kLargestData = 0xffffffffull - 64; // the RIFF sizes are 32-bit
    if (static_cast<uint64_t>(frames) * channels * 4 > kLargestData) {
        throw CommandFailure("cannot write '" + path + "': " + std::to_string(frames) + " frames of " +
                             std::to_string(channels) + " channels do not fit a WAV file (4 GiB)");
    }
    output.write(floatWavHeader(sampleRate, static_cast<uint32_t>(channels), static_cast<uint32_t>(frames)));
}

void WavWriter::write(const std::vector<std::vector<float>>& channels) {
    constexpr size_t kFramesPerWrite = 16384;
    if (channels.size() != channelCount || (channelCount > 0 && channels.front().size() != frameCount)) {
        throw CommandFailure("cannot write '" + output.path() + "': the samples do not match its header");
    }
    std::string bytes;
    for (size_t start = 0; start < frameCount; start += kFramesPerWrite) {
        bytes.clear();
        for (size_t i = start; i < std::min(frameCount, start + kFramesPerWrite); ++i) {
            for (const std::vector<float>& channel : channels) {
                uint32_t bits = 0;
                std::memcpy(&bits, &channel[i], sizeof bits);
                putLittleEndian(bytes, bits, 4);
            }
        }
        output.write(bytes);
    }
    output.finish();
}
