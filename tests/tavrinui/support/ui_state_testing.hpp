#pragma once
// A started UI without a device, with the general settings created and loaded from a fresh application
// folder (`app_folder`, also the runtime's config path): the init hook runs with the recording
// render interface of the document library in place of the renderer's, at 1280x720, from the build folder (so
// "assets" holds the fonts and "tavrin.rcss"). Message boxes are recorded. The deinit hook runs after each
// test if the test left the UI started.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <RmlTesting/RecordingRenderInterface.h>
#include <gtest/gtest.h>

#include "tavrinui/config.hpp"
#include "test_dir.hpp"

namespace tavrinui::testing {

class UiStateTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the init hook (SetUp does, unless `start_in_set_up` is false).
    void start_ui();
    // One frame of the draw hook without a device.
    void draw_frame();
    // The recorded message-box texts, in order.
    std::vector<std::string> message_boxes() const;

    bool start_in_set_up = true;
    // The general tab's optional options.
    config::GeneralTabOptions general_options;
    // Registers more settings tabs after the general one, before `finalize`.
    std::function<void()> register_settings;
    std::unique_ptr<TempDir> app_folder;
    int width = 1280;
    int height = 720;
    std::unique_ptr<RmlTesting::RecordingRenderInterface> recorder;
};

} // namespace tavrinui::testing
