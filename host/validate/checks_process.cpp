// SPDX-License-Identifier: MIT
// process.*: what process calls write, over rates, block sizes, settings and ranges.
#include "checks.hpp"
#include "rig.hpp"

#include "host/library/output_oracles.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Runs process calls over many configurations and judges the samples they leave in the output
// buffers. A short-lived probe supplies the pin list from which rates, settings and scripts are
// planned, and rigs then carry out the plan. Some checks let the rig judge each call, while others
// call the instance directly and compare buffers themselves, against guard marks, an earlier copy
// or a second instance. Random choices come from the context's generator or its seed, and the seed
// is put in the messages so that a failing run can be repeated.
constexpr int32_t kRangeBlock = 4096;     // block size the range check announces
// A range never ends past kRangeBlock, so at least 4096 samples behind it must stay untouched.
constexpr int32_t kRangeCapacity = 8192;  // host buffers: the tail beyond the block is a guard zone too

std::vector<RigPin> pinsOf(CheckContext& context) {
    Rig probe(context);
    // Copied, because the list has to outlive the probe.
    std::vector<RigPin> pins = probe.pins();
    probe.instance().close();
    return pins;
}

bool has(const std::vector<RigPin>& pins, PinRole role) {
    return std::any_of(pins.begin(), pins.end(), [&](const RigPin& pin) { return pin.role == role; });
}

std::string rateText(float rate) {
    char text[32];
    // %g leaves out needless zeros, so 44100.0f reads as "rate 44100".
    std::snprintf(text, sizeof text, "rate %g", static_cast<double>(rate));
    return text;
}

// A setting that moves one list or control input to another value, for scripts.
Setting randomChange(const std::vector<RigPin>& pins, std::mt19937_64& random) {
    std::vector<const RigPin*> movable;
    for (const RigPin& pin : pins) {
        if (pin.role == PinRole::ListInput || pin.range) movable.push_back(&pin);
    }
    // With nothing to move the result is an empty setting and no random number is drawn.
    if (movable.empty()) return {};
    // One draw picks the pin and further draws pick its value. Both use the caller's generator, so
    // the same seed gives the same change.
    const RigPin& pin = *movable[random() % movable.size()];
    if (pin.role == PinRole::ListInput) return Setting{{{pin.hostPin, static_cast<double>(random() % pin.items.size())}}};
    std::uniform_real_distribution<double> within(pin.range->first, pin.range->second);
    return Setting{{{pin.hostPin, within(random)}}};
}


// Quick: the control ends at 44.1 kHz. Standard: each list item alone with the
// control ends at every rate, and every list combination at 44.1 kHz. Strict: every
// list combination with the control ends at every rate.
std::vector<std::pair<float, Setting>> matrixRuns(const std::vector<RigPin>& pins, Level level) {
    // Crosses the list settings with the control ends. The full flag asks for every list
    // combination instead of each item alone.
    auto expand = [&](bool full) {
        std::vector<Setting> settings;
        for (const Setting& lists : listSettings(pins, full)) {
            for (const Setting& setting : withControlEnds(pins, lists)) settings.push_back(setting);
        }
        return settings;
    };
    std::vector<std::pair<float, Setting>> runs;
    // Returns early, so a quick run takes neither the rate table nor the list settings.
    if (level == Level::Quick) {
        for (const Setting& setting : withControlEnds(pins, Setting{})) runs.emplace_back(44100.0f, setting);
        return runs;
    }
    for (float rate : matrixRates(level)) {
        for (const Setting& setting : expand(level == Level::Strict)) runs.emplace_back(rate, setting);
    }
    // The loop above expanded fully only for Strict, so Standard adds the full combinations here
    // at a single rate.
    if (level == Level::Standard) {
        for (const Setting& setting : expand(true)) runs.emplace_back(44100.0f, setting);
    }
    return runs;
}

} // namespace

void checkProcessMatrix(CheckContext& context) {
    const std::vector<RigPin> pins = pinsOf(context);
    const std::vector<int32_t> blocks = matrixBlockSizes(context.level());
    for (const auto& [rate, setting] : matrixRuns(pins, context.level())) {
        // A fresh rig for each run keeps state left by one configuration from reaching the next.
        Rig rig(context);
        const std::string where = rateText(rate) + ", " + describeSetting(pins, setting);
        context.setWhere(where);
        rig.start(rate, blocks.front(), setting);
        for (int32_t block : blocks) {
            // The block size changes on a living instance, so all sizes after the first also test
            // the change itself.
            rig.instance().setBlockSize(block);
            // Small blocks get more calls: 1 gives 256 calls and 64 gives 4. For 1024 the division
            // gives 0, and the minimum of 2 applies.
            const int calls = std::max(2, 256 / block);
            bool clean = true;
            for (int call = 0; call < calls && clean; ++call) {
                context.setWhere(where + ", block " + std::to_string(block) + ", call " + std::to_string(call + 1));
                rig.fillInputs(0, block);
                // process stands on the left so that it runs in any case. A failure already
                // recorded in the context also ends the run, whatever process returned.
                clean = rig.process(0, block) && !context.failed();
            }
            if (!clean) break;
        }
        rig.instance().close();
        if (context.failed()) return; // one failing configuration says enough; others repeat it
    }
}

void checkProcessRanges(CheckContext& context) {
    HostOptions options;
    options.bufferCapacity = kRangeCapacity;
    options.callWhileAsleep = true;
    Rig rig(context, options);
    if (!has(rig.pins(), PinRole::BufferOutput)) {
        rig.instance().close();
        return context.skip("the module has no sample-buffer output");
    }
    rig.start(44100.0f, kRangeBlock, Setting{});
    std::vector<std::vector<float>> inputsBefore(rig.pins().size());
    const int iterations = context.level() == Level::Strict ? 3000 : 300;
    for (int iteration = 0; iteration < iterations && !context.failed(); ++iteration) {
        const bool large = context.random()() % 8 == 0;
        const int32_t frames = static_cast<int32_t>(context.random()() % (large ? kRangeBlock + 1 : 301));
        const int32_t offset = static_cast<int32_t>(context.random()() % static_cast<uint64_t>(kRangeBlock - frames + 1));
        context.setWhere("offset " + std::to_string(offset) + ", frames " + std::to_string(frames) + ", call " +
                         std::to_string(iteration + 1));
        rig.fillInputs(0, kRangeCapacity);
        for (const RigPin& pin : rig.pins()) {
            float* samples = rig.instance().buffer(pin.hostPin);
            if (samples == nullptr) continue;
            if (pin.role == PinRole::BufferOutput) oracles::fillUnwritten({samples, kRangeCapacity});
            else if (isInput(pin)) inputsBefore[static_cast<size_t>(pin.hostPin)].assign(samples, samples + kRangeCapacity);
        }
        rig.instance().process(offset, frames);
        bool written = true;
        for (const RigPin& pin : rig.pins()) {
            const float* samples = rig.instance().buffer(pin.hostPin);
            if (samples == nullptr) continue;
            const std::string name = "pin " + std::to_string(pin.hostPin) + " '" + pin.name + "'";
            if (pin.role == PinRole::BufferOutput) {
                const int64_t unwritten = oracles::firstUnwritten({samples + offset, static_cast<size_t>(frames)});
                if (unwritten >= 0) {
                    context.fail(name + " left sample " + std::to_string(offset + unwritten) + " unwritten" + context.atWithSeed());
                    written = false;
                }
                const std::span<const float> all(samples, kRangeCapacity);
                for (auto [from, to] : {std::pair<int32_t, int32_t>{0, offset}, {offset + frames, kRangeCapacity}}) {
                    const int64_t outside = oracles::firstWhere(all.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from)),
                                                                [](float s) { return !oracles::isUnwritten(s); });
                    if (outside >= 0) context.fail(name + " wrote sample " + std::to_string(from + outside) + " outside the range" + context.atWithSeed());
                }
            } else if (isInput(pin) && !inputsBefore[static_cast<size_t>(pin.hostPin)].empty()) {
                const int64_t changed = oracles::firstChanged(inputsBefore[static_cast<size_t>(pin.hostPin)], {samples, kRangeCapacity});
                if (changed >= 0) context.fail("input " + name + " sample " + std::to_string(changed) + " was changed" + context.atWithSeed());
            }
        }
        if (written) rig.checkOutputs(offset, frames);
    }
    rig.instance().close();
}

void checkDeterminism(CheckContext& context) {
    const std::vector<RigPin> pins = pinsOf(context);
    struct Step {
        Setting change;
        int32_t frames;
    };
    std::vector<Step> script;
    // A generator of its own, seeded afresh, makes the script depend on the seed alone and not on
    // earlier draws from the context.
    std::mt19937_64 random(context.seed());
    for (int step = 0; step < 120; ++step) {
        // Steps 4, 13, 22 and so on up to 112 carry a change, 13 in all. Braces evaluate from left
        // to right, so the change takes its draws before the length. Lengths run from 1 to 512,
        // the block size given to start.
        script.push_back({step % 9 == 4 ? randomChange(pins, random) : Setting{}, static_cast<int32_t>(1 + random() % 512)});
    }
    using Trace = std::vector<std::vector<float>>;
    // Moves all given rigs through the script in step and returns one trace per rig, each holding
    // one vector of output values per step. The comparison needs fillInputs to give every rig the
    // same samples at the same step.
    auto run = [&](std::vector<Rig*> rigs) {
        std::vector<Trace> traces(rigs.size());
        for (Rig* rig : rigs) rig->start(44100.0f, 512, Setting{});
        for (const Step& step : script) {
            for (size_t i = 0; i < rigs.size(); ++i) {
                rigs[i]->apply(step.change);
                rigs[i]->fillInputs(0, step.frames);
                rigs[i]->instance().process(0, step.frames);
                traces[i].push_back(rigs[i]->outputTrace(0, step.frames));
            }
        }
        for (Rig* rig : rigs) rig->instance().close();
        return traces;
    };
    Rig first(context), second(context);
    const std::vector<Trace> fresh = run({&first, &second});
    // Created after the first two instances have been closed by run, so anything they left behind
    // in the module would show up here.
    Rig reopened(context);
    const Trace again = run({&reopened}).front();
    const std::pair<const char*, const Trace*> others[] = {{"a second fresh instance", &fresh[1]}, {"a later instance", &again}};
    for (const auto& [who, trace] : others) {
        for (size_t step = 0; step < script.size(); ++step) {
            // A negative result means the two vectors agree.
            const int64_t at = oracles::firstChanged(fresh[0][step], (*trace)[step]);
            if (at < 0) continue;
            context.fail(std::string(who) + " differs from the first at step " + std::to_string(step + 1) + ", output value " +
                         std::to_string(at) + ", seed " + std::to_string(context.seed()));
            // Later steps tend to repeat the first difference, so one report per instance is
            // enough.
            break;
        }
    }
}

void checkBlockSplit(CheckContext& context) {
    Rig whole(context), split(context);
    if (!has(whole.pins(), PinRole::BufferOutput)) {
        whole.instance().close();
        split.instance().close();
        return context.skip("the module has no sample-buffer output");
    }
    constexpr int32_t kBlock = 1024;
    whole.start(44100.0f, kBlock, Setting{});
    split.start(44100.0f, kBlock, Setting{});
    const double tolerance = context.config().splitTolerance;
    for (int block = 0; block < 32 && !context.failed(); ++block) {
        whole.fillInputs(0, kBlock);
        // Both instances must see identical inputs, so the split rig copies them instead of
        // generating its own.
        split.copyInputsFrom(whole, 0, kBlock);
        whole.instance().process(0, kBlock);
        std::string chunks;
        for (int32_t offset = 0; offset < kBlock;) {
            // A chunk has 1 to 300 frames, cut to what remains: at offset 1000 at most 24 are
            // left. It is at least 1, so the loop always advances and the chunks add up to exactly
            // one block.
            const int32_t frames = std::min<int32_t>(kBlock - offset, static_cast<int32_t>(1 + context.random()() % 300));
            split.instance().process(offset, frames);
            if (!chunks.empty()) chunks += '+';
            chunks += std::to_string(frames);
            offset += frames;
        }
        const std::vector<float> a = whole.outputTrace(0, kBlock), b = split.outputTrace(0, kBlock);
        for (size_t i = 0; i < a.size(); ++i) {
            // Zero tolerance compares bit patterns, so 0.0 and -0.0 differ while identical NaNs
            // match. With a tolerance, a NaN on either side fails the comparison and counts as a
            // difference.
            const bool same = tolerance == 0.0 ? std::bit_cast<uint32_t>(a[i]) == std::bit_cast<uint32_t>(b[i])
                                               : std::fabs(static_cast<double>(a[i]) - b[i]) <= tolerance;
            if (same) continue;
            char values[64];
            std::snprintf(values, sizeof values, "%.9g vs %.9g", static_cast<double>(a[i]), static_cast<double>(b[i]));
            context.fail("block " + std::to_string(block + 1) + " sample " + std::to_string(i % kBlock) + ": " + values +
                         " (split " + chunks + ", tolerance " + std::to_string(tolerance) + ", seed " +
                         std::to_string(context.seed()) + ")");
            break;
        }
    }
    whole.instance().close();
    split.instance().close();
}

void checkProcessSwitching(CheckContext& context) {
    Rig rig(context);
    rig.start(44100.0f, 256, Setting{});
    const PinState states[] = {PinState::Stopped, PinState::Once, PinState::Running};
    const int steps = context.level() == Level::Strict ? 5000 : 600;
    for (int step = 0; step < steps; ++step) {
        const uint64_t choice = context.random()();
        context.setWhere("step " + std::to_string(step + 1));
        if (choice % 3 == 0 && !rig.pins().empty()) {
            const RigPin& pin = rig.pins()[(choice / 3) % rig.pins().size()];
            rig.instance().sendPinStatus(pin.hostPin, states[(choice / 7) % 3]);
        } else if (choice % 3 == 1) {
            rig.apply(randomChange(rig.pins(), context.random()));
        } else {
            const int32_t frames = static_cast<int32_t>((choice / 3) % 257);
            if ((choice / 5) % 4 == 0) rig.fillImpulse(0, frames, false);
            else rig.fillInputs(0, frames);
            rig.process(0, frames);
        }
    }
    context.note(std::to_string(rig.instance().count(HostRequest::ProcessFunctionChanged)) + " process-function changes announced");
    rig.instance().close();
}

namespace {

constexpr int kCallsBeforeSleep = 400;

// Whether the module asked to sleep as its config says it does, and whether there is
// a sleep to look at. A module that never sleeps makes the host call it for nothing
// while its inputs stand still: a warning, unless its config says so by design.
bool sleptAsConfigured(CheckContext& context, bool slept, int call) {
    const std::string calls = std::to_string(kCallsBeforeSleep) + " calls with its inputs stopped";
    if (context.config().neverSleeps) {
        if (slept) {
            context.fail("asked to sleep at call " + std::to_string(call) +
                         " with its inputs stopped, though its config expects it never to (neverSleeps)");
        }
        else context.note("never asked to sleep in " + calls + ", as its config expects (neverSleeps)");
        return slept;
    }
    if (!slept) {
        context.warn("never asked to sleep in " + calls + ", so a host keeps calling it while nothing changes: send "
                     "Sleep once the outputs hold still, or declare \"neverSleeps\": true in the config's "
                     "expectations if it never sleeps by design");
    }
    return slept;
}

} // namespace

void checkSleep(CheckContext& context) {
    HostOptions options;
    options.callWhileAsleep = true;
    Rig rig(context, options);
    constexpr int32_t kBlock = 64;
    rig.start(44100.0f, kBlock, Setting{}, false);
    const bool everyCall = context.config().sleepOnEveryProcessCall;
    auto sleeps = [&] { return rig.instance().count(HostRequest::Sleep); };
    int call = 0;
    for (; call < kCallsBeforeSleep; ++call) {
        const int before = sleeps();
        rig.fillInputs(0, kBlock);
        context.setWhere("call " + std::to_string(call + 1) + " with the inputs stopped");
        rig.process(0, kBlock);
        if (everyCall && sleeps() == before) context.fail("process call " + std::to_string(call + 1) + " sent no Sleep");
        if (sleeps() > before) break;
    }
    if (!sleptAsConfigured(context, sleeps() > 0, call + 1)) {
        rig.instance().close();
        return;
    }
    const std::vector<float> asleep = rig.outputTrace(kBlock - 1, 1);
    for (int after = 0; after < 64; ++after) {
        const int before = sleeps();
        context.setWhere("call " + std::to_string(after + 1) + " after Sleep at call " + std::to_string(call + 1));
        rig.process(0, kBlock);
        if (everyCall && sleeps() == before) context.fail("process call " + std::to_string(after + 1) + " after Sleep sent no Sleep");
        for (int32_t i = 0; i < kBlock; ++i) {
            const int64_t changed = oracles::firstChanged(asleep, rig.outputTrace(i, 1));
            if (changed < 0) continue;
            context.fail("output value " + std::to_string(changed) + " changed after Sleep at sample " + std::to_string(i) +
                         ", " + context.where());
            after = 64;
            break;
        }
    }
    rig.instance().close();
}

void checkLongDecay(CheckContext& context) {
    const std::vector<RigPin> pins = pinsOf(context);
    if (!has(pins, PinRole::AudioInput) || !has(pins, PinRole::BufferOutput)) {
        return context.skip("the module has no audio input and output to decay");
    }
    Setting most; // every list at its last item: the most stages, the last response
    for (const RigPin& pin : pins) {
        if (pin.role == PinRole::ListInput && !pin.items.empty()) most.values.emplace_back(pin.hostPin, pin.items.size() - 1.0);
    }
    std::vector<Setting> lists{most};
    for (const RigPin& pin : pins) {
        for (size_t item = 0; pin.role == PinRole::ListInput && item + 1 < pin.items.size(); ++item) {
            Setting setting = most;
            for (auto& [hostPin, value] : setting.values) {
                if (hostPin == pin.hostPin) value = static_cast<double>(item);
            }
            lists.push_back(setting);
        }
    }
    std::vector<Setting> settings;
    for (const Setting& base : lists) { // every corner of the ranged controls
        std::vector<Setting> corners{base};
        for (const RigPin& pin : pins) {
            if (!pin.range) continue;
            std::vector<Setting> grown;
            for (const Setting& corner : corners) {
                for (double end : {pin.range->first, pin.range->second}) {
                    Setting setting = corner;
                    setting.values.emplace_back(pin.hostPin, end);
                    grown.push_back(setting);
                }
            }
            corners = grown;
        }
        settings.insert(settings.end(), corners.begin(), corners.end());
    }
    constexpr int32_t kBlock = 256;
    const int32_t blocks = static_cast<int32_t>((context.level() == Level::Strict ? 10.0 : 2.0) * 44100.0 / kBlock);
    for (const Setting& setting : settings) {
        Rig rig(context);
        const std::string where = "decay with " + describeSetting(pins, setting);
        rig.start(44100.0f, kBlock, setting);
        for (int32_t block = 0; block < blocks; ++block) {
            context.setWhere(where + ", block " + std::to_string(block + 1));
            rig.fillImpulse(0, kBlock, block == 0);
            if (!rig.process(0, kBlock)) break;
        }
        rig.instance().close();
        if (context.failed()) return;
    }
}
