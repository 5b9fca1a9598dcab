// SPDX-License-Identifier: MIT
#include "sequence_record.hpp"

#include "host/library/utf8_path.hpp"
#include "host/services/command_failure.hpp"

#include <bit>
#include <fstream>
#include <iterator>

namespace {

constexpr uint32_t kStepMark = 0x50455453;    // "STEP"
constexpr uint32_t kOutcomeMark = 0x5454554F; // "OUTT"

std::vector<RecordedChannel> outputsOf(const StepTaken& step) {
    std::vector<RecordedChannel> channels;
    if (step.instance == nullptr) return channels;
    ModuleInstance& instance = *step.instance;
    for (const PinDescription& pin : instance.pins()) {
        if (pin.props.direction != kPinDirectionOutput) continue;
        const std::string name = pin.name();
        switch (pin.dataType()) {
        case PinDataType::SampleBuffer: {
            const float* samples = instance.buffer(pin.hostPin);
            if (samples == nullptr || step.processedEnd <= step.processedBegin) break;
            RecordedChannel& channel = channels.emplace_back(RecordedChannel{name, ChannelKind::Samples, {}});
            for (int64_t i = step.processedBegin; i < step.processedEnd; ++i) {
                channel.words.push_back(std::bit_cast<uint32_t>(samples[i]));
            }
            break;
        }
        case PinDataType::Float:
            channels.push_back({name, ChannelKind::Value, {std::bit_cast<uint32_t>(instance.getFloat(pin.hostPin))}});
            break;
        case PinDataType::List:
            channels.push_back({name, ChannelKind::Whole, {static_cast<uint32_t>(instance.getList(pin.hostPin))}});
            break;
        default: break;
        }
        channels.push_back({name + " (state)", ChannelKind::Whole,
                            {static_cast<uint32_t>(instance.reportedState(pin.hostPin))}});
    }
    return channels;
}

// Reads the words of a record front to back, refusing to read past its end.
class RecordReader {
public:
    RecordReader(std::vector<char> content, std::string name) : bytes(std::move(content)), path(std::move(name)) {}
    bool atEnd() const { return position == bytes.size(); }
    uint32_t word() {
        need(4);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[position++])) << (8 * i);
        return value;
    }
    std::string text() {
        const uint32_t length = word();
        need(length);
        std::string value(bytes.data() + position, length);
        position += length;
        return value;
    }
    std::vector<uint32_t> words() {
        const uint32_t count = word();
        need(static_cast<size_t>(count) * 4);
        std::vector<uint32_t> values(count);
        for (uint32_t& value : values) value = word();
        return values;
    }

private:
    void need(size_t count) const {
        if (bytes.size() - position < count) throw CommandFailure("the record '" + path + "' is cut short");
    }
    std::vector<char> bytes;
    std::string path;
    size_t position = 0;
};

} // namespace

void SequenceRecordWriter::word(uint32_t value) {
    if (std::fwrite(&value, sizeof value, 1, file) != 1) failed = true;
}

void SequenceRecordWriter::text(const std::string& value) {
    word(static_cast<uint32_t>(value.size()));
    if (!value.empty() && std::fwrite(value.data(), 1, value.size(), file) != value.size()) failed = true;
}

void SequenceRecordWriter::stepTaken(const StepTaken& step) {
    word(kStepMark);
    word(static_cast<uint32_t>(step.step));
    text(step.text);
    const std::vector<RecordedChannel> channels = outputsOf(step);
    word(static_cast<uint32_t>(channels.size()));
    for (const RecordedChannel& channel : channels) {
        text(channel.name);
        word(static_cast<uint32_t>(channel.kind));
        word(static_cast<uint32_t>(channel.words.size()));
        if (!channel.words.empty() &&
            std::fwrite(channel.words.data(), sizeof(uint32_t), channel.words.size(), file) != channel.words.size()) {
            failed = true;
        }
    }
}

bool SequenceRecordWriter::finish(const SequenceOutcome& outcome) {
    word(kOutcomeMark);
    text(outcome.passed ? std::string("passed") : outcome.failure);
    return !failed && std::fflush(file) == 0;
}

RecordedSequence readSequenceRecord(const std::string& path) {
    std::ifstream file(pathFromUtf8(path), std::ios::binary);
    if (!file) throw CommandFailure("cannot read the record '" + path + "'");
    RecordReader reader(std::vector<char>((std::istreambuf_iterator<char>(file)), {}), path);
    RecordedSequence sequence;
    for (;;) {
        const uint32_t mark = reader.word();
        if (mark == kOutcomeMark) break;
        if (mark != kStepMark) throw CommandFailure("the record '" + path + "' is not one compare wrote");
        RecordedStep& step = sequence.steps.emplace_back();
        step.step = static_cast<int32_t>(reader.word());
        step.text = reader.text();
        const uint32_t channelCount = reader.word();
        for (uint32_t c = 0; c < channelCount; ++c) {
            RecordedChannel channel;
            channel.name = reader.text();
            channel.kind = static_cast<ChannelKind>(reader.word());
            channel.words = reader.words();
            step.channels.push_back(std::move(channel));
        }
    }
    sequence.outcome = reader.text();
    if (!reader.atEnd()) throw CommandFailure("the record '" + path + "' runs on past its end");
    return sequence;
}
