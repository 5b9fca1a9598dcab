// SPDX-License-Identifier: MIT
#include "action_decoder.hpp"

#include <bit>
#include <cfloat>
#include <cstring>
#include <limits>

namespace {

// Decodes a flat byte stream into host actions: a leading kind byte picks the action and the bytes
// after it fill its fields. The tables mix ordinary settings with zero, negative and extreme ones,
// and selector bytes are reduced onto them. decodeSequence calls decodeAction until the step cap
// or the end of the bytes. The actions share one FuzzBytes cursor, so changing how many bytes one
// of them reads shifts the meaning of everything after it.
constexpr float kSampleRates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f, 8000.0f, 192000.0f, 1.0f, 0.0f,
                                  -44100.0f, FLT_MAX, FLT_MIN, 1e-45f};

constexpr int32_t kBlockSizes[] = {1024, 1, 2, 3, 4, 5, 16, 64, 256, 512, 4096, 0, -1,
                                   std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};

constexpr int32_t kPinCountAnswers[] = {0, -1, 1, 2, 3, 4, 7, 9, 12, 64, 4096, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max()};

// Opcodes the modules handle (a second Open among them), the gaps between them and
// ones far outside; Close is left to Reopen so that the host never calls a destroyed
// instance.
constexpr int32_t kOpcodes[] = {0, 4, 5, 7, 9, 10, 11, 14, 15, 100, -1, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max(), 6, 8, 12, 13, 2, 3};

constexpr int32_t kEventTypes[] = {2, 1, 3, 20, 22, 255, -1, std::numeric_limits<int32_t>::min(), 21};

template <class T, size_t N> T pick(const T (&table)[N], uint8_t selector) { return table[selector % N]; }

// Selectors from 0xF0 up read a further word and take it as raw float bits, so NaN and infinities
// can come out too. The 240 lower selectors spread evenly over the twelve table rates.
float anyRate(FuzzBytes& bytes) {
    const uint8_t selector = bytes.byte();
    if (selector < 0xF0) return pick(kSampleRates, selector);
    return std::bit_cast<float>(bytes.word());
}

HostSetup decodeSetup(FuzzBytes& bytes) {
    HostSetup setup;
    setup.sampleRate = anyRate(bytes);
    setup.blockSize = pick(kBlockSizes, bytes.byte());
    const uint8_t pins = bytes.byte();
    // The same byte decides and selects: 0xC0 is 192, and 192 % 13 = 10 picks 4096.
    setup.pinCountAnswer = pins < 0xC0 ? kDescribedPinCount : pick(kPinCountAnswers, pins);
    setup.nullCallback = bytes.byte() >= 0xF8;
    return setup;
}

int32_t pinState(uint8_t selector) {
    switch (selector % 8) {
    case 0: return 0;
    case 1: return 1;
    case 5: return -1;
    case 6: return 3;
    case 7: return std::numeric_limits<int32_t>::min();
    default: return 2; // Running is what a streaming patch sends most
    }
}

int32_t clockValue(uint8_t selector, uint32_t raw) {
    switch (selector % 4) {
    case 0: return static_cast<int32_t>(raw);
    // Lands at most 4095 below the largest int32, so that a clock moving on from here soon wraps;
    // raw 4097 gives the maximum minus 1.
    case 1: return std::numeric_limits<int32_t>::max() - static_cast<int32_t>(raw % 4096);
    case 2: return static_cast<int32_t>(raw % 100000);
    default: return -static_cast<int32_t>(raw % 4096);
    }
}

} // namespace

std::vector<uint8_t> seededBytes(uint64_t seed) {
    // The longest actions, an opcode or a patch, take 14 bytes at four per word, so 256 steps and
    // the count byte need at most 3585 of these 6144. Keep the size a multiple of 8, because the
    // loop below writes eight bytes per round.
    constexpr size_t kBytes = 256 * 24; // more than the longest sequence reads
    std::vector<uint8_t> bytes(kBytes);
    uint64_t state = seed;
    for (size_t i = 0; i < kBytes; i += 8) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Taking the bytes by shifts, lowest first, gives the same sequence for a seed on big- and
        // little-endian machines.
        for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(z >> (8 * j));
    }
    return bytes;
}

HostSetup initialSetup() { return HostSetup{44100.0f, 1024, kDescribedPinCount, false}; }

FuzzAction decodeAction(FuzzBytes& bytes) {
    // The width of each range below is the action's weight: 70 of the 256 values write a pin and
    // 70 process, but only 6 reopen.
    const uint8_t kind = bytes.byte();
    if (kind < 70) {
        const uint8_t pin = bytes.byte();
        const uint8_t selector = bytes.byte();
        const uint32_t raw = bytes.word();
        return WriteValue{pin, ValueChoice{selector, raw, bytes.word()}};
    }
    if (kind < 120) {
        const uint8_t pin = bytes.byte();
        return SendPinStatus{pin, pinState(bytes.byte())};
    }
    if (kind < 190) {
        const uint8_t offset = bytes.byte();
        const uint8_t size = bytes.byte();
        return Process{offset, size, bytes.word()};
    }
    if (kind < 196) {
        const int32_t type = pick(kEventTypes, bytes.byte());
        const int32_t param1 = static_cast<int32_t>(bytes.word());
        const int32_t param2 = static_cast<int32_t>(bytes.word());
        return SendOtherEvent{type, param1, param2, bytes.byte()};
    }
    if (kind < 202) return SetSampleRate{anyRate(bytes)};
    if (kind < 210) {
        const uint8_t selector = bytes.byte();
        // Read even when the selector picks from the table, so this action has a fixed length,
        // unlike a sample rate.
        const uint32_t raw = bytes.word();
        return SetBlockSize{selector < 0xF0 ? pick(kBlockSizes, selector) : static_cast<int32_t>(raw)};
    }
    if (kind < 218) {
        const int32_t opcode = pick(kOpcodes, bytes.byte());
        const int32_t index = static_cast<int32_t>(bytes.word());
        const int32_t value = static_cast<int32_t>(bytes.word());
        return SendOpcode{opcode, index, value, std::bit_cast<float>(bytes.word())};
    }
    if (kind < 224) return Reopen{decodeSetup(bytes)};
    if (kind < 240) {
        HostSetup setup = decodeSetup(bytes);
        // A patch is mostly what a real host sets up: its own pin count and a callback.
        if (bytes.byte() < 0xE0) setup = HostSetup{setup.sampleRate, setup.blockSize, kDescribedPinCount, false};
        return Patch{setup, bytes.word()};
    }
    if (kind < 250) {
        // Read in its own statement because the evaluation order of function arguments is
        // unspecified; two reads inside the call could swap selector and raw.
        const uint8_t selector = bytes.byte();
        return MoveClock{clockValue(selector, bytes.word())};
    }
    return SetHostAnswers{static_cast<ClockAnswer>(bytes.byte() % 3)};
}

std::vector<FuzzAction> decodeSequence(std::span<const uint8_t> data) {
    FuzzBytes bytes(data);
    const int32_t steps = 1 + bytes.byte();
    std::vector<FuzzAction> actions;
    while (static_cast<int32_t>(actions.size()) < steps && !bytes.exhausted()) actions.push_back(decodeAction(bytes));
    return actions;
}
