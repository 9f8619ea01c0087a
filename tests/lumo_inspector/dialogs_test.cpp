// The renderer's file dialogs as requests to the native-UI thread, answered through its seam:
// the request each dialog makes (kind and filters), isOpen exactly while a dialog is up, cancel
// and failure as an empty path, UTF-8 paths unchanged, ImGui's keyboard state cleared after a
// dialog, dialogs from two threads taking turns, and no dialog at all without the thread.
#include <gtest/gtest.h>

#include <imgui.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Lumo/file_dialog.h"
#include "tavrinui/native_ui.hpp"

namespace {

namespace native = tavrinui::native_ui;
using Lumo::FileDialog;

// Each test runs between init() and quit(). Tests install a provider, open dialogs from the test
// body, and then read what the provider recorded.
class FileDialogs : public testing::Test {
protected:
    FileDialogs() { FileDialog::init(); }
    ~FileDialogs() override {
        // The provider from answerWith holds `this`, so it is removed before the vectors it writes
        // to are destroyed.
        native::set_dialog_provider({});
        FileDialog::quit();
    }

    // Answers every request with `answer`, recording the requests and whether isOpen was set.
    void answerWith(native::DialogAnswer answer) {
        // The lambda keeps its own copy of `answer` and serves every request until the provider is
        // replaced. isOpen is sampled inside it because only there is the dialog still up.
        native::set_dialog_provider([this, answer](const native::DialogRequest& request) {
            requests.push_back(request);
            openDuringDialog.push_back(FileDialog::isOpen());
            return answer;
        });
    }

    static native::DialogAnswer okay(const char* path) { return {native::DialogResult::Okay, {path}}; }

    // Both vectors grow together: element i of each belongs to the i-th request.
    std::vector<native::DialogRequest> requests;
    std::vector<bool> openDuringDialog;
};

TEST_F(FileDialogs, EachDialogAsksForItsKindAndFilters) {
    // All four calls get the same answer, so the recorded requests can differ only through the
    // dialog function and its filters.
    answerWith(okay("/tmp/a.png"));
    EXPECT_EQ(FileDialog::openFile({{"Image Files", "dds,png"}, {"Any", "*"}}), "/tmp/a.png");
    EXPECT_EQ(FileDialog::saveFile({{"Preset Library", "json"}}), "/tmp/a.png");
    EXPECT_EQ(FileDialog::pickFolder(), "/tmp/a.png");
    EXPECT_EQ(FileDialog::openFile({}), "/tmp/a.png");
    // Fatal on a mismatch, because the checks below index up to requests[3].
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].kind, native::DialogKind::OpenFile);
    ASSERT_EQ(requests[0].filters.size(), 2u);
    EXPECT_EQ(requests[0].filters[0].name, "Image Files");
    EXPECT_EQ(requests[0].filters[0].extensions, "dds,png");
    EXPECT_EQ(requests[0].filters[1].name, "Any");
    EXPECT_EQ(requests[1].kind, native::DialogKind::SaveFile);
    EXPECT_EQ(requests[1].filters.size(), 1u);
    EXPECT_EQ(requests[2].kind, native::DialogKind::PickFolder);
    EXPECT_TRUE(requests[2].filters.empty());
    EXPECT_TRUE(requests[3].filters.empty()) << "an empty list offers no filter";
    EXPECT_EQ(openDuringDialog, std::vector<bool>(4, true));
    EXPECT_FALSE(FileDialog::isOpen());
}

TEST_F(FileDialogs, CancelAndFailureGiveAnEmptyPath) {
    // Cancel and Error end in the same empty path, so a caller cannot tell them apart by the
    // result.
    for (native::DialogResult result : {native::DialogResult::Cancel, native::DialogResult::Error}) {
        answerWith({result, {}});
        EXPECT_TRUE(FileDialog::openFile({{"Image Files", "dds,png"}}).empty());
        EXPECT_TRUE(FileDialog::pickFolder().empty());
        EXPECT_FALSE(FileDialog::isOpen());
    }
}

TEST_F(FileDialogs, NonAsciiPathComesBackUnchanged) {
    // The literal is split because a hex escape takes in every hex digit that follows, and the "c"
    // of "cher" would be read as part of \xBC.
    const char* path = "/tmp/B\xC3\xBC"
                       "cher/\xE6\x96\x87\xE4\xBB\xB6 \xC3\xA9t\xC3\xA9.dds";
    answerWith(okay(path));
    // Paths hold the bytes of the UTF-8 text unchanged.
    EXPECT_EQ(FileDialog::openFile({{"Image Files", "dds,png"}}).string(), std::string(path));
}

TEST_F(FileDialogs, KeyboardStateIsClearedWhenADialogReturns) {
    // KeysDown and the modifier flags live in the current context, so one must exist before they
    // can be set.
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[42] = true;
    io.KeyCtrl = true;
    io.KeyAlt = true;
    answerWith({native::DialogResult::Cancel, {}});
    // The path is ignored. A cancelled dialog is enough to show that the clearing does not depend
    // on a file being chosen.
    FileDialog::saveFile({});
    EXPECT_FALSE(io.KeysDown[42]);
    EXPECT_FALSE(io.KeyCtrl);
    EXPECT_FALSE(io.KeyAlt);
    ImGui::DestroyContext(context);
}

TEST_F(FileDialogs, DialogsFromTwoThreadsTakeTurns) {
    // `up` counts the providers running now and `most` keeps the highest count seen. Two
    // overlapping dialogs would raise `up` to 2 and leave 2 in `most`.
    std::atomic<int> up{0}, most{0};
    native::set_dialog_provider([&](const native::DialogRequest&) {
        const int now = ++up;
        most = std::max(most.load(), now);
        // Holds the dialog open long enough for the other thread's request to arrive while this
        // one is up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --up;
        return okay("/x");
    });
    std::thread other([] { EXPECT_EQ(FileDialog::openFile({}), "/x"); });
    EXPECT_EQ(FileDialog::pickFolder(), "/x");
    // Joined before `most` is read, and before the counters that the provider captured by
    // reference go out of scope.
    other.join();
    EXPECT_EQ(most.load(), 1);
}

TEST(FileDialogsWithoutThread, AnswerEmptyAtOnce) {
    // This test does not use the fixture, so init() has not been called for it. The check also
    // fails if an earlier test left the thread running.
    ASSERT_FALSE(native::thread_running());
    native::set_dialog_provider([](const native::DialogRequest&) { return native::DialogAnswer{}; });
    EXPECT_TRUE(FileDialog::openFile({{"Image Files", "dds,png"}}).empty());
    EXPECT_FALSE(FileDialog::isOpen());
    // The provider is global and outlives the test, so it is taken out by hand here.
    native::set_dialog_provider({});
}

TEST(FileDialogFilters, PatternsPerExtension) {
    struct Row {
        const char* extensions;
        std::vector<std::string> patterns;
    };
    // Empty pieces are dropped: "a,,b," has one between the commas and one at the end, leaving *.a
    // and *.b. An empty string gives no pattern at all.
    for (const Row& r : {Row{"dds,png", {"*.dds", "*.png"}}, Row{"json", {"*.json"}}, Row{"", {}},
                         Row{"a,,b,", {"*.a", "*.b"}}}) {
        EXPECT_EQ(native::filter_patterns(r.extensions), r.patterns) << r.extensions;
    }
}

} // namespace
