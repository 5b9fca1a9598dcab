// SPDX-License-Identifier: MIT
#include "wav_file.hpp"

#include "file_offsets.hpp"
#include "wav_extent.hpp"

#include "host/library/private_temp.hpp"
#include "host/library/utf8_path.hpp"
#include "host/services/command_inputs.hpp"
#include "host/services/command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#if NQHOST_SNDFILE
#include <sndfile.h>
#else
#include "wav_decoder.hpp"
#endif

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

struct WavReader::SoundFile {
#if NQHOST_SNDFILE
    SNDFILE* handle = nullptr;
#else
    std::unique_ptr<WavDecoder> decoder;
#endif
    int descriptor = -1;        // of a file named, kept for as long as the reader reads it
    std::FILE* spool = nullptr; // what standard input streamed, held in a file with no name
    ~SoundFile() {
#if NQHOST_SNDFILE
        if (handle != nullptr) sf_close(handle);
#endif
        if (descriptor >= 0) ::close(descriptor);
        if (spool != nullptr) std::fclose(spool);
    }
};

namespace {

#if defined(_WIN32)
int openForReading(const std::string& path) { return _wopen(wideFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY); }
bool isRegularFile(const std::string& path) {
    struct _stat64 status {};
    return _wstat64(wideFromUtf8(path).c_str(), &status) != 0 || (status.st_mode & _S_IFMT) == _S_IFREG;
}
#else
// A FIFO is not waited for.
int openForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }
bool isRegularFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}
#endif

// A file named: a regular file that holds what its header declares.
int openWavFile(const std::string& path) {
    struct stat status {};
    const std::string notRegular = "cannot read '" + path + "': it is not a regular file";
    if (!isRegularFile(path)) throw CommandFailure(notRegular);
    const int fd = openForReading(path);
    if (fd < 0) throw CommandFailure("cannot read '" + path + "': " + std::strerror(errno));
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw CommandFailure(notRegular);
    }
    noteCommandInputDescriptor(fd);
    try {
        checkWavExtent(fd, "'" + path + "'");
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// A stream (a pipe from sox, a socket) has no length before its end, and what its
// header declares may be a placeholder (sox writes 0x7ffff000 bytes): it is read to
// its end into a file of its own, where the reader finds the length it really has.
std::FILE* spoolStandardInput() {
    std::string error;
    std::FILE* spool = openUnnamedTemporaryFile(error);
    if (spool == nullptr) throw CommandFailure("cannot hold standard input: " + error);
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = ::read(0, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        const bool written = got <= 0 || std::fwrite(chunk.data(), 1, static_cast<size_t>(got), spool) == static_cast<size_t>(got);
        if (got < 0 || !written) {
            const std::string reason = std::strerror(errno);
            std::fclose(spool);
            throw CommandFailure(std::string(got < 0 ? "cannot read standard input: " : "cannot hold standard input: ") +
                                 reason);
        }
        if (got == 0) break;
    }
    if (std::fflush(spool) != 0) {
        std::fclose(spool);
        throw CommandFailure(std::string("cannot hold standard input: ") + std::strerror(errno));
    }
    std::rewind(spool); // the reader takes the position it finds for the file's start
    return spool;
}

// The descriptor the samples are read from: the file named, standard input where it
// is a regular file, or standard input held in a file of its own.
int openSamples(const std::string& path, int& descriptor, std::FILE*& spool) {
    if (path != "-") return descriptor = openWavFile(path);
#if defined(_WIN32)
    _setmode(0, _O_BINARY);
#endif
    noteCommandInputDescriptor(0);
    struct stat status {};
    if (fstat(0, &status) == 0 && S_ISREG(status.st_mode)) {
        checkWavExtent(0, "standard input");
        return 0;
    }
    spool = spoolStandardInput();
    return fileno(spool);
}

} // namespace

#if NQHOST_SNDFILE

namespace {

bool isWavContainer(int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

} // namespace

WavReader::WavReader(const std::string& path) : file(std::make_unique<SoundFile>()) {
    SF_INFO info{};
    file->handle = sf_open_fd(openSamples(path, file->descriptor, file->spool), SFM_READ, &info, SF_FALSE);
    const std::string name = path == "-" ? "standard input" : "'" + path + "'";
    if (file->handle == nullptr) throw CommandFailure("cannot read " + name + ": " + sf_strerror(nullptr));
    if (!isWavContainer(info.format)) {
        SF_FORMAT_INFO kind{};
        kind.format = info.format & SF_FORMAT_TYPEMASK;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &kind, sizeof kind);
        throw CommandFailure(name + " is not a WAV file (it is " + (kind.name ? kind.name : "another kind") + ")");
    }
    if (info.frames <= 0 || info.channels <= 0) throw CommandFailure(name + " holds no samples");
    if (info.frames == SF_COUNT_MAX) throw CommandFailure(name + ": its WAV header does not give its length");
    channelCount = info.channels;
    rate = info.samplerate;
    frameCount = info.frames;
}

WavReader::~WavReader() = default;

int64_t WavReader::read(float* interleaved, int64_t count) {
    return sf_readf_float(file->handle, interleaved, count);
}

#else

WavReader::WavReader(const std::string& path) : file(std::make_unique<SoundFile>()) {
    const int fd = openSamples(path, file->descriptor, file->spool);
    const std::string name = path == "-" ? "standard input" : "'" + path + "'";
    file->decoder = std::make_unique<WavDecoder>(fd, name);
    if (file->decoder->frames() <= 0) throw CommandFailure(name + " holds no samples");
    channelCount = file->decoder->channels();
    rate = file->decoder->sampleRate();
    frameCount = file->decoder->frames();
}

WavReader::~WavReader() = default;

int64_t WavReader::read(float* interleaved, int64_t count) { return file->decoder->read(interleaved, count); }

#endif

namespace {

void putLittleEndian(std::string& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
}

// RIFF, fmt, (fact for float) and the data chunk's header, for a known length.
std::string wavHeader(int sampleRate, uint32_t channels, uint32_t frames, SampleEncoding encoding) {
    const uint32_t frameBytes = channels * static_cast<uint32_t>(encoding.bytes());
    const uint32_t dataBytes = frames * frameBytes;
    const bool extensible = channels > 2 || encoding.bits > 16;
    const uint16_t tag = encoding.isFloat() ? 3 : 1; // WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_PCM
    const uint32_t fmtBytes = extensible ? 40 : encoding.isFloat() ? 18 : 16;
    const bool fact = encoding.isFloat();
    std::string header = "RIFF";
    putLittleEndian(header, 4 + (8 + fmtBytes) + (fact ? 12 : 0) + 8 + dataBytes, 4);
    header += "WAVEfmt ";
    putLittleEndian(header, fmtBytes, 4);
    putLittleEndian(header, extensible ? 0xfffe : tag, 2);
    putLittleEndian(header, channels, 2);
    putLittleEndian(header, static_cast<uint32_t>(sampleRate), 4);
    putLittleEndian(header, static_cast<uint32_t>(sampleRate) * frameBytes, 4);
    putLittleEndian(header, frameBytes, 2);
    putLittleEndian(header, static_cast<uint32_t>(encoding.bytes()) * 8, 2);
    if (extensible) {
        putLittleEndian(header, 22, 2);
        putLittleEndian(header, static_cast<uint32_t>(encoding.bytes()) * 8, 2); // valid bits
        putLittleEndian(header, 0, 4);                                          // no speaker positions
        putLittleEndian(header, tag, 2);                                        // the sub-format GUID
        header += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    } else if (encoding.isFloat()) {
        putLittleEndian(header, 0, 2);
    }
    if (fact) {
        header += "fact";
        putLittleEndian(header, 4, 4);
        putLittleEndian(header, frames, 4);
    }
    header += "data";
    putLittleEndian(header, dataBytes, 4);
    return header;
}

} // namespace

WavStreamWriter::WavStreamWriter(OutputFile& output, int sampleRate, int channels, std::optional<int64_t> frames,
                                 SampleEncoding encoding)
    : out(output), rate(sampleRate), channelCount(channels), frameCount(frames), format(encoding) {
    checkFits(frames.value_or(0));
    out.write(wavHeader(rate, static_cast<uint32_t>(channels), static_cast<uint32_t>(frames.value_or(0)), format));
}

void WavStreamWriter::checkFits(int64_t frames) const {
    constexpr uint64_t kLargestData = 0xffffffffull - 80; // the RIFF sizes are 32-bit
    if (static_cast<uint64_t>(frames) * static_cast<uint64_t>(channelCount * format.bytes()) > kLargestData) {
        throw CommandFailure("cannot write '" + out.path() + "': " + std::to_string(frames) + " frames of " +
                             std::to_string(channelCount) + " channels do not fit a WAV file (4 GiB)");
    }
}

void WavStreamWriter::write(const float* interleaved, int64_t frames) {
    if (frameCount && written + frames > *frameCount) {
        throw CommandFailure("cannot write '" + out.path() + "': more samples than its header declares");
    }
    checkFits(written + frames);
    written += frames;
    bytes.clear();
    const int64_t count = frames * channelCount;
    const double fullScale = std::ldexp(1.0, format.bits - 1) - 1.0;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        if (format.isFloat()) {
            std::memcpy(&word, &interleaved[i], sizeof word);
        } else {
            const double sample = std::isnan(interleaved[i]) ? 0.0 : std::clamp<double>(interleaved[i], -1.0, 1.0);
            word = static_cast<uint32_t>(static_cast<int32_t>(std::lrint(sample * fullScale)));
        }
        putLittleEndian(bytes, word, format.bytes());
    }
    out.write(bytes);
}

void WavStreamWriter::finish() {
    if (!frameCount) {
        const std::string header = wavHeader(rate, static_cast<uint32_t>(channelCount), static_cast<uint32_t>(written),
                                             format);
        if (!writeAt(out.descriptor(), header.data(), header.size(), 0)) {
            throw CommandFailure("cannot write '" + out.path() + "': " + std::strerror(errno));
        }
        return;
    }
    if (written != *frameCount) {
        throw CommandFailure("cannot write '" + out.path() + "': " + std::to_string(written) + " frames written, " +
                             std::to_string(*frameCount) + " declared");
    }
}
