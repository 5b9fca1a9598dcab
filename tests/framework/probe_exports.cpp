// SPDX-License-Identifier: MIT
#include "module/library_exports.hpp"
#include "probe_module.hpp"

#include <cstring>

// Exports the entry points through which a test makes a ProbeModule, reaches its shared state and
// invokes framework operations on it. A test passes the record of an instance to probeCall, which
// recovers the module from it, looks up the pin and dispatches on the operation code. Answers
// travel back as the integer result or, for floats and the pin view, through out, which must then
// point at storage of the matching type.
NQ_EXPORT int32_t NQ_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return describeModule(index, props, {"framework probe", "framework probe", ""});
}

NQ_EXPORT ModuleRecord* NQ_CALL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    return makeModuleOf<ProbeModule>(index, kind, callback, hostData);
}

NQ_EXPORT ProbeState* NQ_CALL probeState() noexcept { return &sharedProbeState(); }

NQ_EXPORT intptr_t NQ_CALL probeCall(ModuleRecord* record, int32_t operation, int32_t pinIndex, int32_t a, int32_t b,
                                     void* out) noexcept {
    // Answered before record is read, since the entry depends on the member function alone and not
    // on an instance.
    if (static_cast<ProbeOperation>(operation) == ProbeOperation::DelayedTargetEntry) {
        return reinterpret_cast<intptr_t>(delayedCallOf<&ProbeModule::delayedTarget>());
    }
    auto* module = static_cast<ProbeModule*>(static_cast<NQModule_base*>(record->object));
    NQPin* pin = module->getPin(pinIndex);
    switch (static_cast<ProbeOperation>(operation)) {
    case ProbeOperation::SetProcess: module->installProcess(static_cast<ProbeProcess>(a)); return 0;
    case ProbeOperation::AddDelayedCall:
        return module->addDelayedCall(a, delayedCallOf<&ProbeModule::delayedTarget>());
    // A missing pin also gives 0, so this result alone does not tell it from a host that answered
    // 0.
    case ProbeOperation::TransmitStatus: return pin != nullptr ? pin->transmitStatus(a, b) : 0;
    case ProbeOperation::TransmitNotice: return pin != nullptr ? pin->transmitNotice(a, b) : 0;
    case ProbeOperation::QueryHost: return pin != nullptr && pin->queryHost() ? 1 : 0;
    case ProbeOperation::ValueAtSampleClock:
        if (pin != nullptr) *static_cast<float*>(out) = pin->valueAtSampleClock();
        return 0;
    case ProbeOperation::SampleRate: *static_cast<float*>(out) = module->getSampleRate(); return 0;
    case ProbeOperation::BlockSize: return module->getBlockSize();
    case ProbeOperation::PinCount: return module->getPinCount();
    case ProbeOperation::PinView: {
        if (pin == nullptr) return 0;
        ProbePinView view = {pin->variable, &pin->storage, pin->module, pin->index, pin->state, pin->dataType, {}};
        // Copies the raw bytes, sizeof(void*) of them, so the test can inspect the storage
        // whatever data type the pin has.
        std::memcpy(view.storage, &pin->storage, sizeof view.storage);
        *static_cast<ProbePinView*>(out) = view;
        return 1;
    }
    case ProbeOperation::MemberAddress: return reinterpret_cast<intptr_t>(module->memberAddress(a));
    case ProbeOperation::DelayedTargetEntry: break;
    }
    return 0;
}
