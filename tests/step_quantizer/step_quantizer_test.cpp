#include "module_instance.hpp"
#include "support/library_paths.hpp"

#include <gtest/gtest.h>

TEST(StepQuantizer, DescribesItself) {
    std::string error;
    auto library = ModuleLibrary::load(distLibrary("stepgrid"), error);
    ASSERT_TRUE(library) << error;
    ModuleProperties props{};
    EXPECT_EQ(library->getModuleProperties(0, &props), 1);
    EXPECT_STREQ(props.name, "wq:Stepgrid");
    EXPECT_EQ(props.flags, 2230);
}
