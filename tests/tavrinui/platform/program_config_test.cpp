// Program name and id: stored copies, and the getters' errors before they are set.
#include <stdexcept>

#include <gtest/gtest.h>

#include "tavrinui/tavrinui.hpp"
#include "tavrinui_testing.hpp"

namespace {

// Checks that the program name and id cannot be read before they are set and that the setters keep
// their own copies. It runs in a child because both values are process-wide and another test may
// already have set them.
TEST(ProgramConfig, GettersThrowUntilSetThenReturnTheCopies) {
    const auto result = tavrin::testing::run_in_child([] {
        // Name first, then id: the expected output lists the two messages in this order.
        for (auto getter :
             {&tavrinui::programconfig::get_program_name, &tavrinui::programconfig::get_program_id}) {
            try {
                getter();
                std::printf("no throw\n");
            } catch (const std::runtime_error& error) {
                std::printf("%s\n", error.what());
            }
        }
        std::string name = "Pellvane Tavriniled";
        tavrinui::programconfig::set_program_name(name);
        tavrinui::programconfig::set_program_id("PellvaneTavriniled");
        // Changes the caller's string after the call; the last expected line still shows the old
        // name.
        name = "changed";
        std::printf("%s|%s\n", tavrinui::programconfig::get_program_name().c_str(),
                    tavrinui::programconfig::get_program_id().c_str());
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              "Program name has not been set. Run tavrinui::programconfig::set_program_name(...) first.\n"
              "Program ID has not been set. Run tavrinui::programconfig::set_program_id(...) first.\n"
              "Pellvane Tavriniled|PellvaneTavriniled\n");
}

} // namespace
