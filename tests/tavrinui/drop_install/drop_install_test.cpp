// Dropped-file mod installs through a scripted installer and mod system: the running-game
// refusal, a clean install, the overwrite question and its two answers, error reports,
// rename failures, and files dropped before the UI is up.
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrin/runtime.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/drop_install.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/prompts.hpp"
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"
#include "tavrinui/widgets.hpp"
#include "ui_state_testing.hpp"

namespace {

using namespace tavrinui;
using tavrinui::testing::UiStateTest;
namespace pt = tavrinui::prompt_testing;

// The script between a test and the fake services. The test fills staged, rename_failures and
// installed in advance, and the services append to calls and discarded_sizes, which the test then
// compares.
struct Script {
    ModInstallBatch staged;
    std::vector<std::string> rename_failures;
    std::vector<std::string> calls;
    std::vector<size_t> discarded_sizes;
    std::vector<std::pair<std::string, tavrin::mods::ModDetails>> installed; // file name -> details
};

// Builds one staged mod. Only the file name is given, and the path is placed under mods, as in
// mods/new.tvm.
PendingModInstall pending(const std::string& id, const std::string& name, tavrin::Version version,
                          const std::string& file, bool overwrites) {
    PendingModInstall made;
    made.mod_id = id;
    made.display_name = name;
    made.version = version;
    made.mod_path = std::filesystem::path("mods") / file;
    made.overwrites_existing = overwrites;
    return made;
}

tavrin::mods::ModDetails details(const std::string& id, const std::string& name, tavrin::Version version) {
    tavrin::mods::ModDetails made;
    made.mod_id = id;
    made.display_name = name;
    made.version = version;
    return made;
}

// Clicks through the event queue with real mouse coordinates, so the element must be laid out and
// on top. An element at (100, 50) of size 80 by 20 is clicked at (140, 60). The lock covers only
// the measuring, and the click takes effect when the next frame is drawn.
void click_centre(Element* element) {
    Rml::Vector2i at;
    {
        std::lock_guard lock(ui_state_mutex);
        const Rml::Vector2f p = element->get_base()->GetAbsoluteOffset();
        const Rml::Vector2f size = element->get_base()->GetBox().GetSize();
        at = {int(p.x + size.x / 2), int(p.y + size.y / 2)};
    }
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = at.x;
    event.motion.y = at.y;
    queue_event(&event);
    event = SDL_Event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = at.x;
    event.button.y = at.y;
    queue_event(&event);
    // The release reuses the press's button and position, so only the type changes.
    event.type = SDL_MOUSEBUTTONUP;
    queue_event(&event);
}

// Replaces staging, committing and discarding with scripted functions that record their calls,
// while the UI around them is the real one. No mod file is touched.
class DropInstall : public UiStateTest {
protected:
    void SetUp() override {
        register_settings = [] { config::create_mods_tab("Mods"); };
        UiStateTest::SetUp();
        update_game_mod_id("drop"); // the mods page needs it
        menu_testing::reset();
        DropServices services;
        // The lambdas capture the fixture, so they must be removed before it is destroyed, which
        // TearDown does first.
        services.stage = [this](const std::list<std::filesystem::path>& files, ModInstallBatch& batch) {
            script.calls.push_back("stage " + std::to_string(files.size()));
            EXPECT_TRUE(is_prompt_open()); // the notice is up while staging
            batch = script.staged;
        };
        services.commit = [this](const ModInstallBatch& batch, std::vector<std::string>& errors) {
            script.calls.push_back("commit " + std::to_string(batch.pending.size()));
            errors = script.rename_failures;
        };
        // Records the size of the batch as well, so a test can see that mods that were not in
        // question are discarded too.
        services.discard = [this](const ModInstallBatch& batch, std::vector<std::string>&) {
            script.calls.push_back("discard");
            script.discarded_sizes.push_back(batch.pending.size());
        };
        services.mod_id_from_filename = [this](const std::string& file) {
            for (const auto& [name, known] : script.installed)
                if (name == file) return known.mod_id;
            return std::string();
        };
        // An id that is not among the installed mods gives no details, which the question has to
        // cope with.
        services.details_for_mod = [this](const std::string& id) -> std::optional<tavrin::mods::ModDetails> {
            for (const auto& [name, known] : script.installed)
                if (known.mod_id == id) return known;
            return std::nullopt;
        };
        services.close_mods = [this] { script.calls.push_back("close_mods"); };
        drop_testing::set_services(services);
    }
    void TearDown() override {
        drop_testing::reset_services();
        UiStateTest::TearDown();
        update_game_mod_id("");
    }
    // Draws a frame before reading, which header_rml does not do. Tests that read both take the
    // body first.
    std::string body_rml() {
        draw_frame();
        return pt::body()->get_base()->GetInnerRML();
    }
    std::string header_rml() { return pt::header()->get_base()->GetInnerRML(); }
    static std::string active_tab_id() {
        const TabbedModal* modal = config::get_config_modal();
        return modal->get_tabs()[size_t(modal->get_tab_set()->get_active_tab())].id;
    }

    Script script;
    const std::list<std::filesystem::path> files{"a.zip", "b.zip"};
};

// With a game running the drop is refused before staging: no service is called, the tab stays the
// same and no context is shown.
TEST_F(DropInstall, NothingHappensWhileAGameRuns) {
    tavrin::start_game("game", "");
    drop_files(files);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(active_tab_id(), "general");
    EXPECT_FALSE(has_shown_contexts());
}

TEST_F(DropInstall, ANewModInstallsWithoutAQuestion) {
    script.staged.pending = {pending("new.mod", "New", {1, 0, 0, {}}, "new.tvm", false)};
    draw_frame(); // the launcher is up
    drop_files(files);
    // The two numbers count different things: stage gets the two dropped files, commit the one mod
    // that staging made of them.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"stage 2", "commit 1"}));
    EXPECT_EQ(active_tab_id(), "mods");
    EXPECT_EQ(menu_testing::refresh_requests(), (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_FALSE(is_prompt_open());
    EXPECT_TRUE(is_context_shown(config::config_modal_context()));
    EXPECT_FALSE(is_context_shown(launcher_context()));
    EXPECT_TRUE(message_boxes().empty());
}

// The caller has its own context open during the drop. That context must be current again when
// drop_files returns, and the refresh must still have been requested.
TEST_F(DropInstall, TheRefreshRunsWithTheCallersContextReleased) {
    script.staged.pending = {pending("new.mod", "New", {1, 0, 0, {}}, "new.tvm", false)};
    const ContextId mine = create_context();
    mine.open();
    drop_files(files);
    EXPECT_EQ(get_current_context(), mine);
    mine.close();
    EXPECT_EQ(menu_testing::refresh_requests(), (std::vector<std::pair<bool, bool>>{{true, false}}));
}

TEST_F(DropInstall, ANewerVersionAsksAndOverwriteCommits) {
    script.installed = {{"same.tvm", details("same.mod", "Same", {1, 0, 0, {}})}};
    script.staged.pending = {pending("same.mod", "Same", {1, 1, 0, {}}, "same.tvm", true)};
    drop_files(files);
    // Staging has run but nothing is committed yet, because the staged mod overwrites an installed
    // one and the user has to answer first.
    EXPECT_EQ(script.calls, std::vector<std::string>{"stage 2"});
    ASSERT_TRUE(is_prompt_open());
    // The name is the same on both sides, so it appears once with the two versions.
    EXPECT_EQ(body_rml(), "Same (1.0.0 -&gt; 1.1.0)");
    EXPECT_EQ(header_rml(), "Overwrite Mods?");
    EXPECT_EQ(pt::context().get_autofocus_element(), pt::cancel_button());
    click_centre(pt::confirm_button());
    draw_frame();
    // The loaded mods must be closed before the commit, and only an overwrite does so: the clean
    // install above has no such call.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"stage 2", "close_mods", "commit 1"}));
    EXPECT_EQ(menu_testing::refresh_requests(), (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_FALSE(is_prompt_open());
}

TEST_F(DropInstall, CancelDiscardsAndChangedNamesAndUnknownModsShowBothSides) {
    script.installed = {{"old.tvm", details("old.mod", "Old", {1, 0, 0, {}})}};
    script.staged.pending = {pending("old.mod", "New", {1, 1, 0, {}}, "old.tvm", true),
                             pending("x.mod", "Mystery", {2, 0, 0, {"-beta.1"}}, "x.tvm", true),
                             pending("fresh.mod", "Fresh", {1, 0, 0, {}}, "fresh.tvm", false)};
    drop_files(files);
    // A changed name shows both names. The file x.tvm is not in the installed list, so its old
    // side is a question mark with version 0.0.0. The fresh mod overwrites nothing and is left
    // out.
    EXPECT_EQ(body_rml(), "Old (1.0.0) -&gt; New (1.1.0)<br />? (0.0.0) -&gt; Mystery (2.0.0-beta.1)");
    click_centre(pt::cancel_button());
    draw_frame();
    EXPECT_EQ(script.calls, (std::vector<std::string>{"stage 2", "discard"}));
    // The discard gets all three staged mods, including the fresh one that the question did not
    // mention.
    EXPECT_EQ(script.discarded_sizes, std::vector<size_t>{3});
    EXPECT_TRUE(menu_testing::refresh_requests().empty());
}

// One bad file stops the whole drop. The good mod is discarded with the batch, nothing is
// committed, and the errors share one prompt, one to a line.
TEST_F(DropInstall, ErrorsShowOnePromptAndDiscardTheWholeBatch) {
    script.staged.errors = {"broken.zip is not a valid zip or mod.", "other.zip is not a valid zip or mod."};
    script.staged.pending = {pending("good.mod", "Good", {1, 0, 0, {}}, "good.tvm", false)};
    drop_files(files);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"stage 2", "discard"}));
    EXPECT_EQ(script.discarded_sizes, std::vector<size_t>{1});
    ASSERT_TRUE(is_prompt_open());
    EXPECT_EQ(body_rml(), "broken.zip is not a valid zip or mod.<br />other.zip is not a valid zip or mod.");
    EXPECT_EQ(header_rml(), "Error Installing Mods");
    // There is nothing to confirm, so only the cancel button remains to close the prompt.
    EXPECT_EQ(pt::confirm_button()->get_display(), Display::None);
    EXPECT_EQ(pt::cancel_button()->get_style(), ButtonStyle::Tertiary);
}

TEST_F(DropInstall, RenameFailuresOfACommitReachTheUserInAMessageBox) {
    script.staged.pending = {pending("new.mod", "New", {1, 0, 0, {}}, "new.tvm", false)};
    script.rename_failures = {"Unable to rename mods/new.tvm.", "Unable to rename mods/new.so."};
    drop_files(files);
    // Both failures end up in a single message box, joined by a newline and not by the line break
    // markup that the prompts use.
    EXPECT_EQ(message_boxes(),
              std::vector<std::string>{"Unable to rename mods/new.tvm.\nUnable to rename mods/new.so."});
}

class DropBeforeStart : public DropInstall {
protected:
    void SetUp() override {
        // Keeps the base SetUp from starting the UI. It must be set before that call, and the test
        // then starts the UI itself.
        start_in_set_up = false;
        DropInstall::SetUp();
    }
};

TEST_F(DropBeforeStart, FilesDroppedBeforeTheUiWaitForItsFirstFrame) {
    script.staged.pending = {pending("new.mod", "New", {1, 0, 0, {}}, "new.tvm", false)};
    drop_files(files);
    // The files are only remembered at this point, and not even staging has run.
    EXPECT_TRUE(script.calls.empty());
    start_ui();
    draw_frame();
    EXPECT_EQ(script.calls, (std::vector<std::string>{"stage 2", "commit 1"}));
    // A second frame must not install the same files again: the waiting drop is used up by the
    // first one.
    draw_frame();
    EXPECT_EQ(script.calls.size(), 2u);
}

} // namespace
