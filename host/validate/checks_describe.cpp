// SPDX-License-Identifier: MIT
// describe.*: the module description and the record of a new instance.
#include "checks.hpp"

#include "host/library/module_instance.hpp"
#include "host/library/module_library.hpp"
#include "host/library/pin_description.hpp"
#include "host/library/unwritten_field.hpp"

#include "abi/codes.hpp"

#include <climits>
#include <cstring>

namespace {

// Checks what the module says about itself and the record a new instance hands back. Two checks
// pass sentinel-filled records to getModuleProperties, so a field the module left alone can be
// told from one it set to zero or null. Another asks makeModule for instances it must refuse. The
// last two start from this helper, which ends the check through abort when no instance can be
// made, so they can use the returned pointer without testing it.
std::unique_ptr<ModuleInstance> makeInstance(CheckContext& context, HostOptions options = {}) {
    std::string error;
    auto instance = ModuleInstance::make(context.library(), error, options);
    if (!instance) context.abort(error);
    return instance;
}

} // namespace

void checkDescribeIndexZero(CheckContext& context) {
    auto props = sentinelFilled<ModuleProperties>();
    const int32_t answer = context.library().getModuleProperties(0, &props);
    // Without an answer of 1 the fields mean nothing, so the check ends here instead of adding a
    // finding for each of them.
    if (answer != 1) context.abort("getModuleProperties(0) answered " + std::to_string(answer) + ", not 1");
    // Holds the addresses of the fields, so the loop can examine the pointers the module stored.
    const std::pair<const char*, const char* const*> texts[] = {{"name", &props.name}, {"id", &props.id}, {"about", &props.about}};
    for (const auto& [field, text] : texts) {
        // The order of the tests matters: a sentinel or null pointer must be ruled out before the
        // last branch reads the first character. Only about may be an empty string.
        if (unwritten(*text)) context.fail(std::string(field) + " was not written");
        else if (*text == nullptr) context.fail(std::string(field) + " is null");
        else if (std::strcmp(field, "about") != 0 && **text == '\0') context.fail(std::string(field) + " is empty");
    }
    if (unwritten(props.flags)) context.fail("flags were not written");
    if (!unwritten(props.unused12) || !unwritten(props.unused16)) context.fail("wrote the two unnamed words");
    if (!context.failed()) context.note(std::string("module '") + props.name + "', id '" + props.id + "'");
}

void checkDescribeOtherIndices(CheckContext& context) {
    // Covers the neighbours of the valid index 0, a negative one, larger values and both ends of
    // the int32_t range.
    for (int32_t index : {1, 2, -1, 255, 1 << 20, INT_MAX, INT_MIN}) {
        auto props = sentinelFilled<ModuleProperties>();
        const int32_t answer = context.library().getModuleProperties(index, &props);
        if (answer != 0) context.fail("getModuleProperties(" + std::to_string(index) + ") answered " + std::to_string(answer));
        // flags is left out of this test on purpose, since the module may write it even when it
        // answers 0.
        if (!unwritten(props.name) || !unwritten(props.id) || !unwritten(props.about) || !unwritten(props.unused12) ||
            !unwritten(props.unused16)) {
            context.fail("getModuleProperties(" + std::to_string(index) + ") wrote more than flags");
        }
    }
}

void checkMakeRefused(CheckContext& context) {
    // No pair is {0, 1}. Some keep index 0 with a wrong kind, the others keep kind 1 with a wrong
    // index, so the two arguments are tested separately.
    const std::pair<int32_t, int32_t> wrong[] = {{0, 0}, {0, 2}, {0, -1}, {1, 1}, {-1, 1}, {INT_MAX, 1}, {0, INT_MIN}};
    for (const auto& [index, kind] : wrong) {
        if (ModuleRecord* record = context.library().makeModule(index, kind, nullptr, nullptr)) {
            context.fail("makeModule(" + std::to_string(index) + ", " + std::to_string(kind) + ") made an instance");
            // An instance made by mistake is still closed through its own dispatcher, so the
            // remaining pairs do not run beside a leftover one.
            record->dispatcher(record, static_cast<int32_t>(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
        }
    }
}

void checkRecordWords(CheckContext& context) {
    auto instance = makeInstance(context);
    const ModuleRecord& record = *instance->record();
    if (record.magic != NQ_MODULE_RECORD_MAGIC) context.fail("magic is " + std::to_string(record.magic));
    if (record.version != 1) context.fail("version is " + std::to_string(record.version));
    // The module must hand back the host's pointer unchanged; here that is the address of the
    // ModuleInstance itself.
    if (record.hostData != instance.get()) context.fail("hostData is not makeModule's fourth argument");
    if (record.object == nullptr) context.fail("object is null");
    if (record.dispatcher == nullptr || record.process == nullptr || record.event == nullptr) {
        context.abort("an entry of the record is null");
    }
    bool zeros = record.unused16 == 0;
    for (int32_t word : record.unused32) zeros = zeros && word == 0;
    if (!zeros) context.fail("the unnamed words are not 0");
}

void checkProcessFunctionInfo(CheckContext& context) {
    auto first = makeInstance(context), second = makeInstance(context);
    first->open();
    second->open();
    auto info = [&](ModuleInstance& instance) {
        // The dispatcher's integer answer carries an address for this opcode.
        return reinterpret_cast<const ProcessFunctionInfo*>(instance.dispatch(DispatchOpcode::GetProcessFunctionInfo));
    };
    const ProcessFunctionInfo* one = info(*first);
    // The lines below read through this pointer, so null has to end the check.
    if (one == nullptr) context.abort("GetProcessFunctionInfo answered null");
    if (one->one != 1 || one->descriptorSize != static_cast<int32_t>(sizeof(ProcessFunctionDescriptor)) || one->zero != 0) {
        context.fail("the info record reads " + std::to_string(one->one) + ", " + std::to_string(one->descriptorSize) +
                     ", ..., " + std::to_string(one->zero) + " instead of 1, " +
                     std::to_string(sizeof(ProcessFunctionDescriptor)) + ", ..., 0");
    }
    if (one->descriptor == nullptr || one->descriptor->entry != first->record()->process) {
        context.fail("the first instance's descriptor does not hold ModuleRecord.process");
    }
    // Must be saved before the second query. Both instances should get the same info record, so
    // that call is expected to overwrite one->descriptor, and comparing afterwards would set the
    // second descriptor against itself.
    const ProcessFunctionDescriptor* firstDescriptor = one->descriptor;
    const ProcessFunctionInfo* two = info(*second);
    if (two != one) context.fail("the two instances got different info records");
    // Tests two for null first, because a null answer only records a failure above and the check
    // goes on.
    if (two == nullptr || two->descriptor == firstDescriptor || two->descriptor == nullptr ||
        two->descriptor->entry != second->record()->process) {
        context.fail("after the second call the record does not name the second instance's descriptor");
    }
}
