// The texture counter starts at 0 when the program starts: the first texture made in a
// process is texture 0, named "?/mod_api/0". Alone in its program so that nothing made a
// texture before it.
#include <gtest/gtest.h>

#include "mod_api_testing.hpp"

namespace tavrinui::testing {
namespace {

using ModApiFirstTexture = ModApiTest;

TEST_F(ModApiFirstTexture, IsTextureZero) {
    std::vector<std::string> sources;
    ui_api_testing::set_image_forwards(
        {[&](const std::string& source, const std::vector<char>&, int, int) { sources.push_back(source); },
         {},
         {}});
    const uint8_t pixel[] = {1, 2, 3, 4};
    EXPECT_EQ(call("tavrinui_create_texture_rgba32", {put_bytes(pixel), 1, 1}), 0);
    EXPECT_EQ(call("tavrinui_create_texture_rgba32", {put_bytes(pixel), 1, 1}), 1);
    EXPECT_EQ(sources, (std::vector<std::string>{"?/mod_api/0", "?/mod_api/1"}));
}

} // namespace
} // namespace tavrinui::testing
