// SPDX-License-Identifier: MIT
// lifecycle.* and dispatch.*: lives of instances, alone, repeated and interleaved.
#include "checks.hpp"
#include "rig.hpp"

#include <algorithm>
#include <climits>

// Takes module instances through whole lives, from opening through processing to closing, and
// reports wrong answers through the shared check context. Rigs supply the inputs and run the
// process calls, while direct dispatches probe the instance around them. An instance is started or
// opened before it processes and closed last. Closing comes at the end of a life even where
// failures were recorded, since a failure does not leave the function.
void exerciseInstance(Rig& rig) {
    rig.start(44100.0f, 64, Setting{});
    for (int block = 0; block < 8; ++block) {
        rig.fillInputs(0, 64);
        rig.process(0, 64);
    }
    for (const RigPin& pin : rig.pins()) {
        // Pins at or past the instance's pin count are passed over, so a status goes only to
        // indexes below that count.
        if (pin.hostPin >= rig.instance().hostPinCount()) continue;
        // Stopped comes last, so later pins are exercised while the earlier ones stay stopped.
        for (PinState state : {PinState::Once, PinState::Running, PinState::Stopped}) {
            rig.instance().sendPinStatus(pin.hostPin, state);
            rig.fillInputs(0, 64);
            rig.process(0, 64);
        }
    }
    rig.instance().close();
}

void checkLifecycleBasic(CheckContext& context) {
    Rig rig(context);
    ModuleInstance& instance = rig.instance();
    // Braced initializers run from top to bottom, so the four opcodes are dispatched in this order
    // and before start. Their answers are judged afterwards.
    const std::pair<const char*, intptr_t> answers[] = {
        {"SetSampleRate", instance.dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, 48000.0f)},
        {"SetBlockSize", instance.dispatch(DispatchOpcode::SetBlockSize, 0, 64)},
        {"HostNotice", instance.dispatch(DispatchOpcode::HostNotice, 0)},
        {"HostMessage", instance.dispatch(DispatchOpcode::HostMessage, 1, 2)},
    };
    for (const auto& [opcode, answer] : answers) {
        if (answer != 0) context.fail(std::string(opcode) + " answered " + std::to_string(answer) + ", not 0");
    }
    rig.start(44100.0f, 64, Setting{});
    for (int block = 0; block < 16; ++block) {
        rig.fillInputs(0, 64);
        rig.process(0, 64);
    }
    const intptr_t closed = instance.close();
    if (closed != 1) context.fail("Close answered " + std::to_string(closed) + ", not 1");
}

void checkLifecycleDefaults(CheckContext& context) {
    Rig rig(context);
    ModuleInstance& instance = rig.instance();
    // Opens the instance directly because rig.start is handed a rate and a block size, and this
    // check must run with neither.
    instance.open();
    for (const RigPin& pin : rig.pins()) {
        if (isInput(pin)) instance.sendPinStatus(pin.hostPin, PinState::Running);
    }
    context.setWhere("no rate or block size set, frames 1024");
    for (int block = 0; block < 4; ++block) {
        rig.fillInputs(0, 1024);
        rig.process(0, 1024);
    }
    instance.close();
}

void checkLifecycleRepeat(CheckContext& context) {
    const int lives = context.level() == Level::Strict ? 10000 : 100;
    for (int life = 0; life < lives && !context.failed(); ++life) {
        context.setWhere("life " + std::to_string(life + 1));
        // The rig is built inside the loop, so each life has its own and destroys it before the
        // next one begins.
        Rig rig(context);
        rig.start(44100.0f, 64, Setting{});
        rig.fillInputs(0, 64);
        rig.process(0, 64);
        rig.instance().close();
    }
}

void checkLifecycleInterleaved(CheckContext& context) {
    constexpr int kInstances = 8;
    const float rates[kInstances] = {8000, 44100, 48000, 96000, 22050, 192000, 44100, 11025};
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int i = 0; i < kInstances; ++i) rigs.push_back(std::make_unique<Rig>(context));
    // All eight instances exist before the first is started, and all are started before any
    // processes, so their lives overlap completely.
    for (int i = 0; i < kInstances; ++i) rigs[i]->start(rates[i], 64, Setting{});
    for (int round = 0; round < 16; ++round) {
        for (int i = 0; i < kInstances; ++i) {
            // 3 and 8 share no factor, so a round reaches each instance exactly once. Round 0
            // visits 0, 3, 6, 1, 4, 7, 2, 5 and round 1 begins at 1.
            const int which = (i * 3 + round) % kInstances;
            Rig& rig = *rigs[static_cast<size_t>(which)];
            context.setWhere(std::string("instance ") + std::to_string(which) + ", round " + std::to_string(round));
            const RigPin& pin = rig.pins()[static_cast<size_t>(round) % std::max<size_t>(rig.pins().size(), 1)];
            if (!rig.pins().empty() && isInput(pin)) rig.instance().sendPinStatus(pin.hostPin, PinState::Once);
            rig.fillInputs(0, 64);
            rig.process(0, 64);
        }
    }
    // Closes each instance once, in neither creation order nor its reverse.
    for (int i : {3, 0, 7, 1, 6, 2, 5, 4}) rigs[static_cast<size_t>(i)]->instance().close();
}

void checkUnknownOpcodes(CheckContext& context) {
    Rig rig(context);
    rig.start(44100.0f, 64, Setting{});
    for (int32_t opcode : {4, 5, 7, 9, 10, 11, 14, 15, 64, 1000, -1, -100, INT_MIN, INT_MAX}) {
        // Counted anew for each opcode, so requests made by start or an earlier opcode are not
        // blamed on this one.
        const size_t before = rig.instance().requests().size();
        const intptr_t answer = rig.instance().dispatchRaw(opcode, 3, 7, nullptr, 1.5f);
        if (answer != 0) context.fail("opcode " + std::to_string(opcode) + " answered " + std::to_string(answer));
        if (rig.instance().requests().size() != before) context.fail("opcode " + std::to_string(opcode) + " sent host requests");
    }
    context.setWhere("after the unknown opcodes");
    for (int block = 0; block < 4; ++block) {
        rig.fillInputs(0, 64);
        rig.process(0, 64);
    }
    rig.instance().close();
}
