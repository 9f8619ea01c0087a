// The error message box: shown on the native-UI thread (recorded through the seam),
// titled with the program name, and its text on standard output.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tavrinui/native_ui.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui_testing.hpp"

namespace {

namespace native_ui = tavrinui::native_ui;

// on_native_thread is stored while the box is shown, since it depends on the thread that asks.
struct Box {
    std::string title, text;
    bool on_native_thread;
};

TEST(MessageBox, IsShownOnTheNativeThreadWithTheProgramNameThenPrinted) {
    const auto result = tavrin::testing::run_in_child([] {
        // Filled from different threads without a lock: the calls follow one another, and the list
        // is read after the last one.
        std::vector<Box> boxes;
        tavrinui::platform::set_message_box_recorder([&](const std::string& title, const std::string& text) {
            boxes.push_back({title, text, native_ui::on_native_thread()});
        });
        native_ui::start();
        tavrinui::message_box("before any name"); // the error path does not throw
        // Set after the first box, so that one is expected with an empty title.
        tavrinui::programconfig::set_program_name("Box Program");
        std::thread other([] { tavrinui::message_box("from another thread"); });
        other.join();
        native_ui::stop();
        // With the thread stopped the recorder runs on the caller, hence the 0 in the last
        // expected line.
        tavrinui::message_box("without the thread");
        for (const Box& box : boxes)
            std::printf("<%s|%s|%d>\n", box.title.c_str(), box.text.c_str(), box.on_native_thread);
    });
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "[ERROR] before any name\n"
                          "[ERROR] from another thread\n"
                          "[ERROR] without the thread\n"
                          "<|before any name|1>\n"
                          "<Box Program|from another thread|1>\n"
                          "<Box Program|without the thread|0>\n");
}

TEST(MessageBox, WaitsForAnOpenDialogThenShows) {
    native_ui::start();
    // Atomic because some threads poll these while others write; box_after_dialog is plain since
    // it is read only after the box thread has been joined.
    std::atomic<bool> dialog_up{false}, release{false}, dialog_done{false};
    std::atomic<int> boxes{0};
    bool box_after_dialog = false;
    native_ui::set_dialog_provider([&](const native_ui::DialogRequest&) {
        dialog_up = true;
        while (!release)
            std::this_thread::yield();
        dialog_done = true;
        return native_ui::DialogAnswer{native_ui::DialogResult::Cancel, {}};
    });
    tavrinui::platform::set_message_box_recorder([&](const std::string&, const std::string&) {
        box_after_dialog = dialog_done.load();
        ++boxes;
    });
    std::thread dialog([] { tavrinui::open_file_dialog([](bool, const std::filesystem::path&) {}); });
    // Otherwise the box could reach the native thread first and be recorded with dialog_done still
    // false.
    while (!dialog_up)
        std::this_thread::yield();
    std::thread box([] { tavrinui::message_box("while a dialog is up"); });
    // Gives a box shown too early a bounded chance to appear; no event marks one held back.
    for (int i = 0; i < 10000; ++i)
        std::this_thread::yield();
    EXPECT_EQ(boxes.load(), 0);
    // Must precede the joins: the provider spins until then, so joining first would never return.
    release = true;
    dialog.join();
    box.join();
    EXPECT_EQ(boxes.load(), 1);
    EXPECT_TRUE(box_after_dialog);
    // Both callbacks capture locals by reference, so they are dropped before the test returns.
    native_ui::set_dialog_provider({});
    tavrinui::platform::set_message_box_recorder({});
    native_ui::stop();
}

} // namespace
