// The open dialogs of the UI through the native-UI thread's seam: what the callback
// receives and on which thread.
#include <list>
#include <thread>

#include <gtest/gtest.h>

#include "tavrinui/native_ui.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui_testing.hpp"

namespace {

namespace native_ui = tavrinui::native_ui;
using native_ui::DialogAnswer;
using native_ui::DialogKind;
using native_ui::DialogResult;

// Opens and closes the file dialogs around each test and lets a provider stand in for real ones.
// kinds is not cleared between requests, so a test checks at its end what was asked for and how
// often.
class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override { tavrinui::init_file_dialogs(); }
    void TearDown() override {
        // The provider captures this, so it must be dropped before the fixture is destroyed.
        native_ui::set_dialog_provider({});
        tavrinui::quit_file_dialogs();
    }
    // Answers every request with `answer` and records the kinds asked for.
    void answer_with(DialogAnswer answer) {
        // Copies answer, as the parameter is gone by the time a request arrives. kinds needs no
        // lock: the open calls return only after the answer, and the tests read it afterwards.
        native_ui::set_dialog_provider([this, answer](const native_ui::DialogRequest& request) {
            kinds.push_back(request.kind);
            return answer;
        });
    }
    std::vector<DialogKind> kinds;
};

TEST_F(FileDialogs, SingleDialogAnswers) {
    struct Case {
        const char* what;
        DialogAnswer answer;
        bool success;
        std::filesystem::path path;
    };
    const Case cases[] = {
        {"okay", {DialogResult::Okay, {"/data/Gämë image.z64"}}, true, "/data/Gämë image.z64"},
        {"cancel", {DialogResult::Cancel, {}}, false, ""},
        {"error", {DialogResult::Error, {}}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer_with(c.answer);
        // The callback writes to these locals by reference and is checked right after the call,
        // without a wait, so it must have run exactly once by then.
        int calls = 0;
        std::thread::id callback_thread;
        tavrinui::open_file_dialog([&](bool success, const std::filesystem::path& path) {
            ++calls;
            callback_thread = std::this_thread::get_id();
            EXPECT_EQ(success, c.success);
            EXPECT_EQ(path, c.path);
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(callback_thread, std::this_thread::get_id()); // the callback runs on the caller
    }
    EXPECT_EQ(kinds, std::vector<DialogKind>(3, DialogKind::OpenFile));
}

TEST_F(FileDialogs, MultipleDialogAnswers) {
    // b before a shows that the chosen order is kept, not sorted.
    answer_with({DialogResult::Okay, {"/mods/b.vtm", "/mods/a.vtm", "/mods/ünï.vtm"}});
    std::list<std::filesystem::path> got;
    bool ok = false;
    tavrinui::open_file_dialog_multiple([&](bool success, const std::list<std::filesystem::path>& paths) {
        ok = success;
        got = paths;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, (std::list<std::filesystem::path>{"/mods/b.vtm", "/mods/a.vtm", "/mods/ünï.vtm"}));

    // ok and got still hold the first answer, so false and an empty list prove that the second
    // callback ran.
    answer_with({DialogResult::Cancel, {}});
    tavrinui::open_file_dialog_multiple([&](bool success, const std::list<std::filesystem::path>& paths) {
        ok = success;
        got = paths;
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(kinds, std::vector<DialogKind>(2, DialogKind::OpenFiles));
}

TEST(FileDialogsWithoutADisplay, AnswerFalseAtOnce) {
    // No fixture here, so init_file_dialogs runs inside the child and its result can be printed.
    const auto result = tavrinui::testing::run_fatal([] {
        const bool available = tavrinui::init_file_dialogs();
        tavrinui::open_file_dialog([](bool success, const std::filesystem::path& path) {
            std::printf("%d [%s]\n", success, path.c_str());
        });
        tavrinui::open_file_dialog_multiple([](bool success, const std::list<std::filesystem::path>& paths) {
            std::printf("%d %zu\n", success, paths.size());
        });
        std::printf("%d %d\n", available, tavrinui::file_dialogs_available());
        tavrinui::quit_file_dialogs();
    });
    EXPECT_EQ(result.exit_code, 0);
    // A failed single dialog prints 0 and an empty path, the multiple one 0 and a list size of 0;
    // the last line holds the two availability flags.
    EXPECT_EQ(result.out, "0 []\n0 0\n0 0\n");
}

} // namespace
