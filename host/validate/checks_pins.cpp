// SPDX-License-Identifier: MIT
// pins.*: descriptions, their texts, auto-duplication and host pin counts.
#include "checks.hpp"
#include "rig.hpp"

#include <climits>

namespace {

// Reads what a module says about its pins and checks the descriptions, their texts, and how the
// module copes when the host reports another pin count. The first three checks only inspect the
// description list of a bare instance. The last takes its baseline from such an instance, then
// runs a full rig for each host variant. Findings go to the context as failures, or as warnings
// where the description is merely unusual.
std::unique_ptr<ModuleInstance> makeInstance(CheckContext& context) {
    std::string error;
    auto instance = ModuleInstance::make(context.library(), error);
    // Callers use the pointer without testing it, so they depend on abort not returning.
    if (!instance) context.abort(error);
    return instance;
}

bool knownType(int32_t type) {
    return type == 0 || type == 4 || type == 5 || type == 6 || type == 8;
}

std::string pinName(const PinDescription& description) {
    return "description " + std::to_string(description.descriptionIndex) + " '" + description.name() + "'";
}

} // namespace

void checkPinDescriptions(CheckContext& context) {
    auto instance = makeInstance(context);
    // A list this long is taken as a module that never ended its enumeration.
    if (instance->pins().size() >= 4096) context.fail("GetPinProperties never answered 0");
    if (instance->pins().empty()) context.note("the module describes no pins");
    for (const PinDescription& description : instance->pins()) {
        const PinProperties& props = description.props;
        // The order matters: the pointer is looked at only once the field is known to be written,
        // and its first character only once it is not null.
        if (!description.written(props.name) || props.name == nullptr || *props.name == '\0') {
            context.fail(pinName(description) + " has no name");
        }
        if (!description.written(props.dataType)) context.fail(pinName(description) + " has no data type");
        else if (!knownType(props.dataType)) context.warn(pinName(description) + " has data type " + std::to_string(props.dataType));
        if (!description.written(props.direction)) context.fail(pinName(description) + " has no direction");
        if (!description.written(props.variable)) context.fail(pinName(description) + " did not write variable");
        // The test is reversed here: this word is expected to stay unwritten.
        if (description.written(props.unused28)) context.warn(pinName(description) + " wrote the unnamed last word");
    }
    PinProperties beyond{};
    // With 5 pins this asks for 5, the first index past the end, then for two negative ones. Each
    // must answer 0.
    for (int32_t index : {static_cast<int32_t>(instance->pins().size()), -1, INT_MIN}) {
        if (instance->dispatch(DispatchOpcode::GetPinProperties, index, 0, &beyond) != 0) {
            context.fail("GetPinProperties(" + std::to_string(index) + ") answered 1");
        }
    }
}

void checkPinTexts(CheckContext& context) {
    auto instance = makeInstance(context);
    for (const PinDescription& description : instance->pins()) {
        double number = 0.0;
        const std::string defaultText = description.defaultText();
        const std::string extra = description.extraText();
        if (description.dataType() == PinDataType::List) {
            const std::vector<std::string> items = splitList(extra);
            if (extra.empty()) context.fail(pinName(description) + " is a list without items");
            for (const std::string& item : items) {
                if (item.empty()) context.fail(pinName(description) + " has an empty list item in '" + extra + "'");
            }
            // With 3 items, 2 passes while 3, -1 and 1.5 fail. The range tests come before the
            // cast, because converting a double that does not fit an int32_t is undefined. An
            // empty default is accepted.
            if (!defaultText.empty() && (!parseNumber(defaultText, number) || number < 0 || number >= items.size() ||
                                         number != static_cast<int32_t>(number))) {
                context.fail(pinName(description) + " default '" + defaultText + "' is not an item index of '" + extra + "'");
            }
            // The extra text of a list holds item names, so the numeric checks below must not see
            // it.
            continue;
        }
        if (!defaultText.empty() && !parseNumber(defaultText, number)) {
            context.fail(pinName(description) + " default '" + defaultText + "' is not a number");
        }
        // An empty text means no range was given, so it yields no items instead of being split.
        for (const std::string& item : extra.empty() ? std::vector<std::string>{} : splitList(extra)) {
            if (!parseNumber(item, number)) context.fail(pinName(description) + " range '" + extra + "' has a non-number");
        }
    }
}

void checkAutoDuplicate(CheckContext& context) {
    auto instance = makeInstance(context);
    const auto& pins = instance->pins();
    // Writing i + 1 on the left keeps the unsigned size from wrapping when there are no pins. With
    // 4 pins, indexes 0 to 2 are tested and the last may carry the flag.
    for (size_t i = 0; i + 1 < pins.size(); ++i) {
        if ((pins[i].flags() & kPinFlagAutoDuplicate) != 0) context.fail(pinName(pins[i]) + " auto-duplicates but is not the last");
    }
}

void checkPinCounts(CheckContext& context) {
    auto probe = makeInstance(context);
    const int32_t described = probe->hostPinCount();
    // Releases the probe before the rigs create their own instances.
    probe.reset();
    struct Case {
        const char* what;
        HostOptions options;
    };
    // The lines below fill in options by position, so the order of this list must match their
    // indexes. The first case keeps the default options.
    std::vector<Case> cases = {{"equal", {}}, {"below", {}}, {"one", {}}, {"above", {}}, {"zero", {}}, {"negative", {}},
                               {"null callback", {}}};
    // With 5 described pins this answers 4 and the above case answers 8. The clamp stops a module
    // without pins from turning this into a negative case.
    cases[1].options.pinCountAnswer = std::max(described - 1, 0);
    cases[2].options.pinCountAnswer = 1;
    cases[3].options.pinCountAnswer = described + 3;
    cases[4].options.pinCountAnswer = 0;
    cases[5].options.pinCountAnswer = -5;
    cases[6].options.nullCallback = true;
    for (const Case& entry : cases) {
        context.setWhere(std::string("pin count ") + entry.what);
        // Without a callback the module cannot announce anything, so the expectation is switched
        // off before the rig is built. It is set again for each case.
        context.expectAnnouncements = !entry.options.nullCallback;
        Rig rig(context, entry.options);
        rig.start(44100.0f, 64, Setting{});
        for (int block = 0; block < 8; ++block) {
            rig.fillInputs(0, 64);
            // Ends only this case: the instance is still closed and the next pin count is tried.
            if (!rig.process(0, 64)) break;
        }
        rig.instance().close();
    }
    // The context outlives this check, so the expectation changed in the loop is put back.
    context.expectAnnouncements = true;
}
