// SPDX-License-Identifier: MIT
#include "wav_decoder.hpp"

#include "file_offsets.hpp"

#include "host/services/command_failure.hpp"

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xfffe;

uint64_t littleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Exactly `count` bytes, or false at the file's end.
bool readFully(int fd, unsigned char* bytes, size_t count) {
    while (count > 0) {
        const auto got = ::read(fd, bytes, static_cast<unsigned>(count));
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool skip(int fd, uint64_t count) {
    unsigned char scrap[4096];
    while (count > 0) {
        const size_t part = count < sizeof scrap ? static_cast<size_t>(count) : sizeof scrap;
        if (!readFully(fd, scrap, part)) return false;
        count -= part;
    }
    return true;
}

struct Format {
    uint16_t tag = 0;
    int channels = 0;
    int rate = 0;
    int blockBytes = 0;
    int bits = 0;
};

Format parseFormat(const std::vector<unsigned char>& chunk, const std::string& name) {
    if (chunk.size() < 16) throw CommandFailure(name + ": its WAV fmt chunk is too short");
    Format format{static_cast<uint16_t>(littleEndian(&chunk[0], 2)), static_cast<int>(littleEndian(&chunk[2], 2)),
                  static_cast<int>(littleEndian(&chunk[4], 4)), static_cast<int>(littleEndian(&chunk[12], 2)),
                  static_cast<int>(littleEndian(&chunk[14], 2))};
    if (format.tag == kExtensible && chunk.size() >= 26) format.tag = static_cast<uint16_t>(littleEndian(&chunk[24], 2));
    const bool known = (format.tag == kPcm && (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32)) ||
                       (format.tag == kFloat && (format.bits == 32 || format.bits == 64));
    if (!known) {
        throw CommandFailure(name + " holds WAV samples this build does not read (format " + std::to_string(format.tag) +
                             ", " + std::to_string(format.bits) + " bits; it reads 8 to 32-bit integers and 32 or 64-bit floats)");
    }
    if (format.channels <= 0 || format.blockBytes != format.channels * format.bits / 8) {
        throw CommandFailure(name + ": its WAV fmt chunk does not describe whole frames");
    }
    return format;
}

} // namespace

WavDecoder::WavDecoder(int fd, const std::string& name) : descriptor(fd) {
    unsigned char header[12];
    const bool riff = readFully(fd, header, sizeof header) && std::memcmp(header + 8, "WAVE", 4) == 0 &&
                      (std::memcmp(header, "RIFF", 4) == 0 || std::memcmp(header, "RF64", 4) == 0);
    if (!riff) throw CommandFailure(name + " is not a WAV file (this build reads WAV only)");
    uint64_t rf64DataBytes = 0;
    uint64_t offset = sizeof header;
    Format format;
    for (;;) {
        unsigned char chunkHeader[8];
        if (!readFully(fd, chunkHeader, sizeof chunkHeader)) throw CommandFailure(name + " has no WAV data chunk");
        uint64_t size = littleEndian(chunkHeader + 4, 4);
        offset += sizeof chunkHeader;
        if (std::memcmp(chunkHeader, "data", 4) == 0) {
            if (format.channels == 0) throw CommandFailure(name + " has its WAV data before its fmt chunk");
            if (size == 0xffffffffu && rf64DataBytes != 0) size = rf64DataBytes;
            // A stream's header may declare a placeholder length: what the file holds counts.
            const uint64_t held = fileSize(fd) > offset ? fileSize(fd) - offset : 0;
            size = std::min(size, held);
            channelCount = format.channels;
            rate = format.rate;
            sampleBytes = format.bits / 8;
            floats = format.tag == kFloat;
            frameCount = static_cast<int64_t>(size / static_cast<uint64_t>(format.blockBytes));
            return;
        }
        const bool wanted = std::memcmp(chunkHeader, "fmt ", 4) == 0 || std::memcmp(chunkHeader, "ds64", 4) == 0;
        std::vector<unsigned char> chunk(wanted ? static_cast<size_t>(size) : 0);
        if (!(wanted ? readFully(fd, chunk.data(), chunk.size()) : skip(fd, size)) || !skip(fd, size & 1)) {
            throw CommandFailure(name + " ends inside its WAV header");
        }
        offset += size + (size & 1);
        if (std::memcmp(chunkHeader, "fmt ", 4) == 0) format = parseFormat(chunk, name);
        else if (wanted && chunk.size() >= 16) rf64DataBytes = littleEndian(&chunk[8], 8);
    }
}

int64_t WavDecoder::read(float* interleaved, int64_t count) {
    if (count > frameCount - delivered) count = frameCount - delivered;
    const size_t frameBytes = static_cast<size_t>(channelCount * sampleBytes);
    bytes.resize(static_cast<size_t>(count) * frameBytes);
    size_t got = 0;
    while (got < bytes.size()) {
        const auto part = ::read(descriptor, bytes.data() + got, static_cast<unsigned>(bytes.size() - got));
        if (part <= 0) break;
        got += static_cast<size_t>(part);
    }
    const int64_t frames = static_cast<int64_t>(got / frameBytes);
    const double scale = 1.0 / static_cast<double>(uint64_t{1} << (sampleBytes * 8 - 1));
    for (int64_t i = 0; i < frames * channelCount; ++i) {
        const unsigned char* at = &bytes[static_cast<size_t>(i) * static_cast<size_t>(sampleBytes)];
        const uint64_t word = littleEndian(at, sampleBytes);
        if (floats && sampleBytes == 4) {
            const auto bits = static_cast<uint32_t>(word);
            std::memcpy(&interleaved[i], &bits, sizeof bits);
        } else if (floats) {
            double sample = 0;
            std::memcpy(&sample, &word, sizeof sample);
            interleaved[i] = static_cast<float>(sample);
        } else if (sampleBytes == 1) {
            interleaved[i] = static_cast<float>((static_cast<double>(word) - 128.0) * scale); // 8-bit WAV is unsigned
        } else {
            const int shift = 64 - sampleBytes * 8; // sign-extends the word
            interleaved[i] = static_cast<float>(static_cast<double>(static_cast<int64_t>(word << shift) >> shift) * scale);
        }
    }
    delivered += frames;
    return frames;
}
