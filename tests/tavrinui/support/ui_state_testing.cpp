/*
 * Runs the real UI hooks against a recording renderer, with the process-wide state put back before
 * and after each test. SetUp resets runtime, fonts, input and settings, builds the settings from a
 * temporary folder, and installs the message-box recorder and the renderer before the UI may
 * start. TearDown ends the UI first and then removes these substitutes.
 */
#include "ui_state_testing.hpp"

#include <filesystem>
#include <mutex>

#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui::testing {

namespace {
std::mutex boxes_mutex;
std::vector<std::string> boxes;
} // namespace

void UiStateTest::SetUp() {
    std::filesystem::current_path(std::filesystem::path(TAVRINUI_TEST_ASSETS_DIR).parent_path());
    tavrin::detail::reset_runtime_state();
    programconfig::set_program_name("Tavrin Test");
    ui_testing::reset_fonts();
    ui_testing::reset_input_state();
    config::reset_for_tests();
    app_folder = std::make_unique<TempDir>();
    tavrin::set_config_path(app_folder->path());
    config::create_general_tab(general_options, "General");
    if (register_settings) register_settings();
    config::finalize();
    register_primary_font("InterVariable.ttf", "Inter Variable");
    {
        std::lock_guard lock(boxes_mutex);
        boxes.clear();
    }
    platform::set_message_box_recorder([](const std::string&, const std::string& text) {
        std::lock_guard lock(boxes_mutex);
        boxes.push_back(text);
    });
    recorder = std::make_unique<RmlTesting::RecordingRenderInterface>();
    ui_testing::set_headless_renderer(recorder->GetAdaptedInterface(), width, height);
    if (start_in_set_up) start_ui();
}

void UiStateTest::TearDown() {
    try_close_current_context();
    // The UI ends while its renderer is still installed; the substitutes are cleared only after
    // that.
    if (is_ui_started()) deinit_hook();
    ui_testing::clear_headless_renderer();
    ui_testing::set_font_loader(nullptr);
    platform::set_message_box_recorder(nullptr);
    ui_testing::set_repeat_clock(nullptr);
    ui_testing::reset_input_state();
    config::reset_for_tests();
    tavrin::detail::reset_runtime_state();
    tavrin::set_config_path({});
    // The folder goes last, once the config path no longer points into it.
    app_folder.reset();
}

void UiStateTest::start_ui() {
    // Installed again so that a test with start_in_set_up off can change width or height after
    // SetUp and have it take effect here.
    ui_testing::set_headless_renderer(recorder->GetAdaptedInterface(), width, height);
    init_hook(nullptr, nullptr);
}

void UiStateTest::draw_frame() {
    draw_hook(nullptr, nullptr);
}

std::vector<std::string> UiStateTest::message_boxes() const {
    std::lock_guard lock(boxes_mutex);
    return boxes;
}

} // namespace tavrinui::testing
