// SPDX-License-Identifier: MIT
#include "oracle_registry.hpp"

#include "korvane_oracle.hpp"
#include "stepgrid_oracle.hpp"

#include <string_view>

namespace {

template <class Oracle> std::unique_ptr<ModuleOracle> make() { return std::make_unique<Oracle>(); }

struct KnownModule {
    std::string_view name;
    std::unique_ptr<ModuleOracle> (*makeOracle)();
};

constexpr KnownModule kKnownModules[] = {
    {"RZ_Korvane2", make<KorvaneOracle>},
    {"wq:Stepgrid", make<StepgridOracle>},
};

} // namespace

std::unique_ptr<ModuleOracle> oracleFor(const ModuleLibrary& library) {
    ModuleProperties props{};
    library.getModuleProperties(0, &props);
    const std::string_view name = props.name != nullptr ? props.name : "";
    for (const KnownModule& module : kKnownModules) {
        if (module.name == name) return module.makeOracle();
    }
    return std::make_unique<ModuleOracle>();
}
