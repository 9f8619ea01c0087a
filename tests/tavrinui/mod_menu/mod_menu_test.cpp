// The mods page on a started UI without a device, over fixture mods written into the
// application folder and read through the mod system's locked functions: the list and the
// details panel, the toggle rules, selection following focus, drag reordering, refresh
// requests, the game-started state, the options modal with its closing steps and its
// locked writes, the install dialog, the folder opener, and the spacer and pulse timing.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrin/mod_access.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/config_options.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/drop_install.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/mod_menu.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/native_ui.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui.hpp"
#include "tavrinui/ui_state.hpp"
#include "test_dir.hpp"
#include "ui_state_testing.hpp"

namespace {

namespace fs = std::filesystem;
namespace native_ui = tavrinui::native_ui;
using namespace tavrinui;
using nlohmann::json;
using tavrin::mods::testing::ModFiles;
using tavrinui::testing::UiStateTest;

constexpr char game[] = "fixture";
constexpr char pack_option[] = "_tavrin_texture_pack_enabled";

// The time in nanoseconds that the UI sees. Tests move it forward by hand, so animations advance
// by exact amounts however slow the machine is.
std::atomic<uint64_t> fake_now{0};
uint64_t fake_clock() {
    return fake_now.load();
}

// Two options for m0: a switch that starts on and decides about the texture pack, and a text that
// starts as "start" and is edited by the locking test.
json options_schema() {
    return {{"options", json::array({{{"id", pack_option},
                                      {"name", "HD Pack"},
                                      {"description", "d"},
                                      {"type", "Bool"},
                                      {"default", true}},
                                     {{"id", "label"},
                                      {"name", "Label"},
                                      {"description", "d"},
                                      {"type", "String"},
                                      {"default", "start"}}})}};
}

// Takes ui_state_mutex for the read, and the tests call it outside in_settings and in_modal
// bodies. The result is markup, so a "<" in a text comes back as "&lt;".
std::string rml_text(Element* element) {
    std::lock_guard lock(ui_state_mutex);
    return element->get_base()->GetInnerRML();
}

// Reads the property set on the element, not a computed style. The -1 for a property that isn't
// set lies outside the range of an opacity, so it can't pass for a real value.
float opacity_of(Element* element) {
    const auto found = element->get_properties().find(Rml::PropertyId::Opacity);
    return found == element->get_properties().end() ? -1.0f : found->second.Get<float>();
}

// As with opacity_of, -1 means that no height has been set on the element.
float height_of(Element* element) {
    const auto found = element->get_properties().find(Rml::PropertyId::Height);
    return found == element->get_properties().end() ? -1.0f : found->second.Get<float>();
}

// GetLocalProperty ignores inherited colours, so this sees just what is set on the element itself;
// without one it returns a default colour.
Rml::Colourb text_colour(Element* element) {
    const Rml::Property* colour = element->get_base()->GetLocalProperty(Rml::PropertyId::Color);
    return colour == nullptr ? Rml::Colourb() : colour->Get<Rml::Colourb>();
}

// Looks in the opened context's data, so a context has to be open when this is called.
bool update_pending(Element* element) {
    return opened_context_data->pending_updates.count(element->get_resource_id()) != 0;
}

// Mod settings are saved with a delay. This writes what is queued at once, under the mod context's
// lock, so that a test can read the files right after it.
void flush_mod_saves() {
    std::lock_guard lock(tavrin::mods::mod_context_mutex());
    tavrin::mods::mod_context().flush_saves();
}

std::vector<std::string> ids_of(const std::vector<tavrin::mods::ModDetails>& mods) {
    std::vector<std::string> ids;
    for (const auto& mod : mods)
        ids.push_back(mod.mod_id);
    return ids;
}

// Puts the mods page on a started UI. A test writes its mods to disk, calls open_page to scan and
// show them, and then works on the elements inside in_settings. SetUp installs the fake clock and
// the texture pack sink, which TearDown takes out again.
class ModMenuPage : public UiStateTest {
protected:
    void SetUp() override {
        // Set ahead of the base SetUp, so that the hook that creates the mods tab is in place when
        // the UI starts.
        register_settings = [] { config::create_mods_tab("Mods"); };
        UiStateTest::SetUp();
        tavrin::init_mod_paths();
        // The initialiser of a local static runs once per process, so the game id is added a
        // single time although SetUp runs before each test.
        static const bool registered = [] {
            tavrin::mods::add_mod_game_id(game);
            return true;
        }();
        (void)registered;
        // The page can't be built without this id, and TearDown clears it again.
        update_game_mod_id(game);
        mod_menu_testing::set_texture_pack_sink(
            [this](const std::string& id, bool on) { pack_changes.emplace_back(id, on); });
        // Each test starts from the same time, so no result depends on how far an earlier test
        // moved the clock.
        fake_now = 1'000'000'000;
        platform::set_time_source(fake_clock);
    }
    void TearDown() override {
        UiStateTest::TearDown();
        // The sink captures this fixture, so it has to be removed before the fixture is destroyed.
        mod_menu_testing::set_texture_pack_sink(nullptr);
        platform::set_time_source(nullptr);
        native_ui::set_dialog_provider({});
        drop_testing::reset_services();
        tavrin::mods::close_mods();
        update_game_mod_id("");
    }

    fs::path app() const { return app_folder->path(); }

    // Writes a mod folder to disk; the page sees it after the next scan. Mods are off by default
    // so that mods.json alone decides what is enabled. The extra keys are applied last and can
    // replace any manifest value, such as game_id.
    void add_mod(const std::string& id, const json& extra = json::object(), const ModFiles& files = {}) {
        json m = tavrin::mods::testing::manifest(id, game);
        m["enabled_by_default"] = false;
        for (const auto& [key, value] : extra.items())
            m[key] = value;
        tavrin::mods::testing::write_mod_folder(app() / "mods" / id, m, files);
    }
    // Sets which mods are enabled and their order. It has to be written before open_page scans,
    // and the order fixes the row indices that the tests use.
    void write_mods_json(const std::vector<std::string>& enabled, const std::vector<std::string>& order) {
        std::ofstream(app() / "mods.json")
            << json{{"enabled_mods", enabled}, {"mod_order", order}, {"latest_game_mode", ""}}.dump();
    }
    // Five mods m0..m4 in that order; m0 is enabled, has options and requires m1.
    void add_five_mods() {
        // This description contains markup and the thumbnail is no real PNG, so the page also has
        // to cope with both.
        add_mod("m0",
                {{"display_name", "Alpha"},
                 {"short_description", "The first"},
                 {"description", "Alpha <b>in full</b>"},
                 {"version", "1.2.3-beta"},
                 {"authors", {"A", "B"}},
                 {"dependencies", {"m1"}},
                 {"config_schema", options_schema()}},
                {{"thumb.png", "not really a png"}});
        for (const char* id : {"m1", "m2", "m3", "m4"})
            add_mod(id);
        // Only m0 is listed as enabled. m1 is on just because m0 requires it, which is what the
        // auto-enabled cases rely on.
        write_mods_json({"m0"}, {"m0", "m1", "m2", "m3", "m4"});
    }

    // Scans, then shows the settings modal on the mods tab (its first frame builds the page).
    ModMenu* open_page() {
        // The scan comes first because the page is filled from the mod system's list. The result
        // is null when no page was built, so callers check it before use where they depend on it.
        tavrin::mods::scan_mods();
        config::select_tab("mods");
        config::open_modal();
        draw_frame();
        draw_frame();
        return get_current_mod_menu();
    }
    ContextId settings() const { return config::config_modal_context(); }
    // Opens the settings context around the body, as work on its elements needs. A failed ASSERT
    // inside the body returns only from the lambda, so the context is still closed.
    template <class F> void in_settings(F&& body) {
        settings().open();
        body();
        settings().close();
    }
    // The settings context's queued updates, delivered once.
    void deliver_updates() {
        in_settings([&] { settings().apply_queued_updates(); });
    }

    // Filled by the texture pack sink with the mod id and the new state, one entry per call.
    std::vector<std::pair<std::string, bool>> pack_changes;
};

TEST_F(ModMenuPage, BuildingBeforeTheGameModIdIsSetThrowsAndBuildsNothing) {
    // SetUp has already set the id, so it has to be cleared for this case.
    update_game_mod_id("");
    in_settings([&] {
        Element* parent = config::get_config_modal()->get_body();
        // The count is compared after the exception, to show that the failed construction left no
        // child in the parent.
        const size_t children = parent->get_children().size();
        try {
            settings().create_element<ModMenu>(parent);
            FAIL() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "ModMenu created before game mod ID was set. call update_game_mod_id() first.");
        }
        EXPECT_EQ(parent->get_children().size(), children);
    });
    EXPECT_EQ(get_current_mod_menu(), nullptr);
}

TEST_F(ModMenuPage, ListShowsTheGamesModsInOrderWithTheFirstSelectedAndItsDetails) {
    add_five_mods();
    // This mod belongs to another game, so it must not appear in the list, although it lies in the
    // same folder.
    add_mod("elsewhere", {{"game_id", "other"}});
    ModMenu* menu = open_page();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->get_type_name(), "ModMenu");
    EXPECT_EQ(ids_of(menu->get_mods()), (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4"}));
    ASSERT_EQ(menu->get_entries().size(), 5u);
    // The count is two more than the rows. In the drag tests spacer k opens above row k, and the
    // last one is 128 high when a drag starts and 0 after it ends.
    EXPECT_EQ(menu->get_spacers().size(), 7u);
    EXPECT_EQ(menu->get_selected_index(), 0);
    EXPECT_EQ(menu->get_body()->get_display(), Display::Flex);
    EXPECT_EQ(menu->get_empty_state()->get_display(), Display::None);

    ModEntryView* first = menu->get_entries()[0]->get_view();
    EXPECT_EQ(menu->get_entries()[0]->get_type_name(), "ModEntryButton");
    EXPECT_EQ(first->get_type_name(), "ModEntryView");
    EXPECT_EQ(menu->get_spacers()[0]->get_type_name(), "ModEntrySpacer");
    EXPECT_EQ(rml_text(first->get_name_label()), "Alpha");
    EXPECT_EQ(rml_text(first->get_description_label()), "The first");
    EXPECT_TRUE(first->is_style_enabled("checked"));
    EXPECT_TRUE(menu->get_entries()[0]->is_primary_focus());
    EXPECT_FALSE(menu->get_entries()[1]->get_view()->is_style_enabled("checked"));
    // Every row names its thumbnail, also without bytes to show.
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(menu->get_entries()[k]->get_view()->get_thumbnail()->get_base()->GetAttribute<Rml::String>(
                      "src", ""),
                  "?/mods/m" + std::to_string(k) + "/thumb");
    // Enabled and auto-enabled at full opacity, the others at half.
    const std::vector<float> opacities = {1.0f, 1.0f, 0.5f, 0.5f, 0.5f};
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(opacity_of(menu->get_entries()[k]->get_view()), opacities[k]) << k;

    ModDetailsPanel* panel = menu->get_details_panel();
    EXPECT_EQ(panel->get_type_name(), "ModDetailsPanel");
    EXPECT_EQ(rml_text(panel->get_title_label()), "Alpha");
    EXPECT_EQ(rml_text(panel->get_version_label()), "1.2.3-beta");
    EXPECT_EQ(rml_text(panel->get_authors_label()), "Authors: A, B");
    // The manifest's markup is escaped and shown as text, so a mod's description can't add
    // elements to the page.
    EXPECT_EQ(rml_text(panel->get_description_label()), "Alpha &lt;b&gt;in full&lt;/b&gt;");
    EXPECT_TRUE(panel->get_enable_toggle()->is_checked());
    EXPECT_TRUE(panel->get_enable_toggle()->is_enabled());
    EXPECT_TRUE(panel->get_configure_button()->is_enabled());
    EXPECT_EQ(panel->get_note_label()->get_display(), Display::None);
    EXPECT_EQ(panel->get_thumbnail()->get_base()->GetAttribute<Rml::String>("src", ""), "?/mods/m0/thumb");
}

TEST_F(ModMenuPage, ALongListScrollsAndTheFooterStaysInTheModal) {
    // Thirty mods are far more than the page's height: the list scrolls, and the footer with
    // its actions stays at the bottom of the modal instead of being pushed out below it.
    std::vector<std::string> order;
    for (int i = 0; i < 30; ++i) {
        order.push_back("long" + std::to_string(i));
        add_mod(order.back());
    }
    // The explicit order keeps the list independent of the order in which a scan finds the
    // folders.
    write_mods_json({}, order);
    ModMenu* menu = open_page();
    ASSERT_NE(menu, nullptr);
    // The layout is read straight from the RmlUi elements, so the UI lock is held for the rest of
    // the test.
    std::lock_guard lock(ui_state_mutex);
    const auto bottom = [](Rml::Element* e) { return e->GetAbsoluteTop() + e->GetOffsetHeight(); };
    Rml::Element* list = menu->get_list()->get_base();
    Rml::Element* frame = config::get_config_modal()->get_frame()->get_base();
    // Content higher than the visible area means that the list itself scrolls instead of growing
    // past the page.
    EXPECT_GT(list->GetScrollHeight(), list->GetClientHeight());
    EXPECT_LE(bottom(menu->get_install_button()->get_base()), bottom(frame));
    // The small margin allows for rounding in the float layout sums.
    EXPECT_LE(bottom(menu->get_base()), bottom(frame) + 0.01f);
}

TEST_F(ModMenuPage, TheFooterHoldsItsThreeActions) {
    add_five_mods();
    ModMenu* menu = open_page();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(rml_text(menu->get_install_button()->get_label()), "Install Mods");
    EXPECT_EQ(menu->get_install_button()->get_style(), ButtonStyle::Primary);
    EXPECT_EQ(menu->get_install_button()->get_size(), 72);
    EXPECT_EQ(menu->get_refresh_button()->get_style(), ButtonStyle::Secondary);
    EXPECT_EQ(menu->get_refresh_button()->get_size(), 72);
    EXPECT_EQ(menu->get_refresh_button()->get_svg()->get_base()->GetAttribute<Rml::String>("src", ""),
              "icons/Reset.svg");
    EXPECT_EQ(rml_text(menu->get_open_folder_button()->get_label()), "Open Mods Folder");
    EXPECT_EQ(menu->get_open_folder_button()->get_style(), ButtonStyle::Tertiary);
}

TEST_F(ModMenuPage, NoModsShowsTheEmptyStateAndUpdatesLeaveThePanelAlone) {
    write_mods_json({}, {});
    ModMenu* menu = open_page();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->get_entries().empty());
    // -1 stands for no selection, which an empty list has to give.
    EXPECT_EQ(menu->get_selected_index(), -1);
    EXPECT_EQ(menu->get_body()->get_display(), Display::None);
    EXPECT_EQ(menu->get_empty_state()->get_display(), Display::Flex);
    EXPECT_EQ(rml_text(menu->get_empty_state()->get_children()[1]), "You have no mods. Go get some!");
    // No mod shown yet: the panel's toggle is the large one, and on.
    EXPECT_TRUE(menu->get_details_panel()->get_enable_toggle()->is_large());
    EXPECT_TRUE(menu->get_details_panel()->get_enable_toggle()->is_checked());
    // Starting the game normally disables the toggle of a mod that can't change at run time. With
    // no mod selected there is nothing to apply that rule to, so the update must leave the toggle
    // enabled.
    tavrin::start_game("game", "");
    in_settings([&] { menu->queue_update(); });
    deliver_updates();
    EXPECT_TRUE(menu->get_details_panel()->get_enable_toggle()->own_enabled());
}

TEST_F(ModMenuPage, ARebuildSelectsTheFirstEntry) {
    add_five_mods();
    ModMenu* menu = open_page();
    // Index 4 is selected because it no longer exists once three mods are gone, so keeping the old
    // index would point past the two remaining entries.
    in_settings([&] { menu->mod_selected(4); });
    EXPECT_EQ(menu->get_selected_index(), 4);
    for (const char* gone : {"m2", "m3", "m4"})
        fs::remove_all(app() / "mods" / gone);
    // The argument true asks for a rescan, without which the deleted folders would stay in the
    // list.
    in_settings([&] { menu->reload_mod_list(true); });
    EXPECT_EQ(ids_of(menu->get_mods()), (std::vector<std::string>{"m0", "m1"}));
    EXPECT_EQ(menu->get_selected_index(), 0);
    EXPECT_TRUE(menu->get_entries()[0]->get_view()->is_style_enabled("checked"));
}

TEST_F(ModMenuPage, ToggleStateFollowsTheRules) {
    add_five_mods();
    add_mod("old.mod", {{"display_name", "Old"}});
    // The patch file makes this mod one that can't be toggled while a game runs.
    add_mod("patcher", {}, {{"patch.bps", "BPS1"}});
    write_mods_json({"m0"}, {"m0", "m1", "m2", "m3", "m4", "old.mod", "patcher"});
    tavrin::mods::add_mod_deprecation("old.mod", 3, tavrin::Version{1, 0, 0, {}});
    ModMenu* menu = open_page();
    ASSERT_EQ(menu->get_mods().size(), 7u);
    ModDetailsPanel* panel = menu->get_details_panel();

    struct Case {
        int index;
        bool on, enabled, note;
        std::string note_text;
    };
    // The indices follow the order written to mods.json, so 5 is old.mod and 6 is patcher. A mod
    // held on by another mod shows as on but locked, and a deprecated one as off and locked, each
    // with its reason in the note.
    const std::vector<Case> cases = {
        {0, true, true, false, ""},
        {1, true, false, true, "A currently enabled mod requires this mod"}, // auto-enabled
        {2, false, true, false, ""},
        {5, false, false, true, "This mod is known to cause issues. Please uninstall it"}, // deprecated
        {6, false, true, false, ""}, // not toggleable at run time, but no game runs
    };
    for (const Case& c : cases) {
        in_settings([&] { menu->mod_selected(c.index); });
        draw_frame();
        EXPECT_EQ(panel->get_enable_toggle()->is_checked(), c.on) << c.index;
        EXPECT_EQ(panel->get_enable_toggle()->is_enabled(), c.enabled) << c.index;
        EXPECT_EQ(panel->get_note_label()->get_display(), c.note ? Display::Block : Display::None) << c.index;
        if (c.note) {
            // The text is compared only when a note is shown, since a hidden label has no required
            // content.
            EXPECT_EQ(rml_text(panel->get_note_label()), c.note_text) << c.index;
        }
        EXPECT_EQ(panel->get_configure_button()->is_enabled(), c.index == 0)
            << c.index; // only m0 has options
    }
    // An auto-enabled mod is shown at full opacity although it is not in the enabled set.
    EXPECT_FALSE(tavrin::mods::is_mod_enabled("m1"));
    EXPECT_EQ(opacity_of(menu->get_entries()[1]->get_view()), 1.0f);
}

TEST_F(ModMenuPage, ShowingAModNeverTogglesIt) {
    add_five_mods();
    ModMenu* menu = open_page();
    std::vector<bool> flips;
    in_settings([&] {
        menu->get_details_panel()->set_mod_toggled_callback([&](bool on) { flips.push_back(on); });
        // The visits switch the toggle's display on, off, on and on again, which must not count as
        // a user's change.
        for (int k : {0, 2, 1, 0})
            menu->mod_selected(k);
    });
    EXPECT_TRUE(flips.empty());
    EXPECT_TRUE(tavrin::mods::is_mod_enabled("m0"));
    EXPECT_FALSE(tavrin::mods::is_mod_enabled("m2"));
}

TEST_F(ModMenuPage, FlippingTheToggleEnablesTheModAndRefreshesEveryOpacity) {
    add_five_mods();
    ModMenu* menu = open_page();
    in_settings([&] {
        menu->mod_selected(0);
        // The user switches m0 off: m1 is no longer required.
        menu->get_details_panel()->get_enable_toggle()->set_checked(false, false, false, true);
    });
    EXPECT_FALSE(tavrin::mods::is_mod_enabled("m0"));
    // m1 drops to half as well, since nothing requires it any more. A flip therefore has to
    // refresh all rows and not just the one that was switched.
    EXPECT_EQ(opacity_of(menu->get_entries()[0]->get_view()), 0.5f);
    EXPECT_EQ(opacity_of(menu->get_entries()[1]->get_view()), 0.5f);
    in_settings([&] {
        // mod_toggled acts on the selected mod, so selecting row 3 first is what makes it enable
        // m3.
        menu->mod_selected(3);
        menu->mod_toggled(true);
    });
    EXPECT_TRUE(tavrin::mods::is_mod_enabled("m3"));
    EXPECT_EQ(opacity_of(menu->get_entries()[3]->get_view()), 1.0f);
}

TEST_F(ModMenuPage, AToggleForAModARescanRemovedIsRefusedAndTheOpacityShowsTheRealState) {
    add_five_mods();
    ModMenu* menu = open_page();
    in_settings([&] { menu->mod_selected(2); });
    fs::remove_all(app() / "mods" / "m2");
    // The scan goes directly to the mod system, so the page still lists m2 while the system no
    // longer knows it.
    tavrin::mods::scan_mods();
    in_settings([&] { menu->mod_toggled(true); });
    EXPECT_FALSE(tavrin::mods::is_mod_enabled("m2"));
    // The row takes its opacity from the mod system's answer and not from the requested state, so
    // it stays at half.
    EXPECT_EQ(opacity_of(menu->get_entries()[2]->get_view()), 0.5f);
}

TEST_F(ModMenuPage, SelectionFollowsFocusAndTheFocusedRowPulsesUntilFocusGoes) {
    add_five_mods();
    ModMenu* menu = open_page();
    ModEntryButton* row = menu->get_entries()[3];
    ModEntryView* view = row->get_view();
    std::vector<int> order;
    in_settings([&] {
        // The test's callback passes the index on to mod_selected, so that the page still changes
        // its selection while the order is recorded.
        row->set_mod_selected_callback([&](int index) {
            order.push_back(view->is_style_enabled("focus") ? 1 : 0); // the style comes after
            menu->mod_selected(index);
        });
        row->handle_event(Event::focus_event(true));
        // The recorded 0 means that the focus style was not yet on when the callback ran; the
        // selection changes first.
        EXPECT_EQ(order, std::vector<int>{0});
    });
    EXPECT_EQ(menu->get_selected_index(), 3);
    EXPECT_TRUE(view->is_style_enabled("focus"));
    EXPECT_TRUE(view->is_style_enabled("checked"));
    EXPECT_FALSE(menu->get_entries()[0]->get_view()->is_style_enabled("checked"));

    in_settings([&] {
        EXPECT_TRUE(update_pending(view));
        settings().apply_queued_updates(); // the pulse keeps going
        // Each update queues the next one while the row has focus, which is what keeps the pulse
        // running.
        EXPECT_TRUE(update_pending(view));
        const Rml::Colourb at_start = text_colour(view);
        // 375 ms is half of a 750 ms period. A whole period would bring back the same colour and
        // show nothing.
        fake_now += 375'000'000; // half a period later
        settings().apply_queued_updates();
        EXPECT_NE(text_colour(view), at_start);
        EXPECT_TRUE(update_pending(view));
        // Losing focus removes the style at once, but the update already queued still runs once
        // and then queues no other.
        row->handle_event(Event::focus_event(false));
        EXPECT_FALSE(view->is_style_enabled("focus"));
        settings().apply_queued_updates(); // it stops here
        EXPECT_FALSE(update_pending(view));
    });
}

TEST_F(ModMenuPage, HoverSwitchesTheViewsHoverStyle) {
    add_five_mods();
    ModMenu* menu = open_page();
    ModEntryButton* row = menu->get_entries()[2];
    in_settings([&] { row->handle_event(Event::hover_event(true)); });
    EXPECT_TRUE(row->get_view()->is_style_enabled("hover"));
    in_settings([&] { row->handle_event(Event::hover_event(false)); });
    EXPECT_FALSE(row->get_view()->is_style_enabled("hover"));
}

// Adds the five mods and records the row offsets before any drag, while no spacer is open. The row
// pointers can be kept because a reorder refreshes the rows in place.
class ModMenuDrag : public ModMenuPage {
protected:
    void SetUp() override {
        ModMenuPage::SetUp();
        add_five_mods();
        menu = open_page();
        ASSERT_NE(menu, nullptr);
        rows = menu->get_entries();
        in_settings([&] {
            for (ModEntryButton* row : rows)
                offsets.push_back(row->get_offset_top());
            menu_top = menu->get_absolute_top();
        });
        // Equal offsets would mean that the page had not been laid out yet, and the drag positions
        // computed from them would be meaningless.
        ASSERT_LT(offsets[0], offsets[1]);
    }
    // The x position stays 0, as the list is vertical and the tests move the pointer along y only.
    void drag(int index, DragPhase phase, float y) {
        in_settings([&] { rows[size_t(index)]->handle_event(Event::drag_event(0, y, phase)); });
    }
    // The pointer position that puts the dragged row's top at list offset `p` (no scroll).
    float pointer_for(int dragged, float p) const { return p - start_top[size_t(dragged)] + menu_top; }
    // Has to run once, before the drag starts, because starting it hides the dragged row and opens
    // spacers. pointer_for reads the tops recorded here.
    void capture_start_tops() {
        in_settings([&] {
            for (ModEntryButton* row : rows)
                start_top.push_back(row->get_absolute_top());
        });
    }

    ModMenu* menu = nullptr;
    std::vector<ModEntryButton*> rows;
    std::vector<float> offsets;
    std::vector<float> start_top;
    float menu_top = 0;
};

TEST_F(ModMenuDrag, DraggingTheThirdModPastTheFourthDropsItAtPositionThree) {
    capture_start_tops();
    // Focus starts on row 2, so finding it on row 3 at the end shows that it moved with the mod.
    in_settings([&] { rows[2]->focus(); }); // the row pressed for the drag
    drag(2, DragPhase::Start, 0);
    EXPECT_EQ(rows[2]->get_display(), Display::None);
    EXPECT_EQ(menu->get_drag_ghost()->get_display(), Display::Flex);
    EXPECT_TRUE(menu->get_drag_ghost()->is_style_enabled("checked"));
    EXPECT_EQ(menu->get_pending_drop_index(), 2);
    EXPECT_TRUE(menu->get_spacers()[2]->is_highlighted());
    // The gap under the pointer is at full height at once, without animation, and so takes the
    // place of the hidden row without the list jumping.
    EXPECT_EQ(menu->get_spacers()[2]->get_current_height(), 128.0f);
    EXPECT_EQ(menu->get_spacers().back()->get_current_height(), 128.0f);

    // The drag starts at y 0, so y is the distance moved. If a row's top starts at 400 and the
    // menu's at 100, its offset is 300; aiming for offset 428 gives 428 - 400 + 100 = 128.
    drag(2, DragPhase::Move, pointer_for(2, offsets[3]));
    EXPECT_EQ(menu->get_pending_drop_index(), 3);
    // Position 3 counts the rows without the dragged one, while the spacers still count the hidden
    // row 2. Going down, the gap is therefore one further: spacer 4.
    EXPECT_TRUE(menu->get_spacers()[4]->is_highlighted());
    // Target heights are compared because these changes are animated and the clock has not moved.
    EXPECT_EQ(menu->get_spacers()[4]->get_target_height(), 128.0f);
    EXPECT_FALSE(menu->get_spacers()[2]->is_highlighted());
    EXPECT_EQ(menu->get_spacers()[2]->get_target_height(), 0.0f);

    drag(2, DragPhase::End, pointer_for(2, offsets[3]));
    EXPECT_EQ(ids_of(tavrin::mods::get_all_mod_details(game)),
              (std::vector<std::string>{"m0", "m1", "m3", "m2", "m4"}));
    // The page's own copy of the list has to match the mod system's new order, not just the system
    // itself.
    EXPECT_EQ(ids_of(menu->get_mods()), (std::vector<std::string>{"m0", "m1", "m3", "m2", "m4"}));
    // The same row objects remain and only their content is exchanged, so row 3 now shows m2 and
    // row 2 shows m3.
    EXPECT_EQ(menu->get_entries(), rows); // refreshed in place
    EXPECT_EQ(rows[2]->get_display(), Display::Block);
    EXPECT_EQ(menu->get_drag_ghost()->get_display(), Display::None);
    EXPECT_EQ(menu->get_selected_index(), 3);
    EXPECT_TRUE(rows[3]->get_view()->is_style_enabled("checked"));
    EXPECT_FALSE(rows[2]->get_view()->is_style_enabled("checked"));
    EXPECT_EQ(menu->get_spacers().back()->get_current_height(), 0.0f);
    EXPECT_FALSE(menu->get_spacers()[4]->is_highlighted());
    // Focus follows the dropped mod, so a later focus event keeps it selected.
    in_settings([&] { EXPECT_EQ(settings().get_focused_element(), rows[3]); });
    EXPECT_EQ(menu->get_selected_index(), 3);
    // The labels are read after a frame, so that the refreshed rows have taken over their new
    // texts.
    draw_frame();
    EXPECT_EQ(rml_text(rows[3]->get_view()->get_name_label()), "m2");
    EXPECT_EQ(rml_text(rows[2]->get_view()->get_name_label()), "m3");
    // The order is what the mod list file holds a moment later.
    flush_mod_saves();
    const json list = json::parse(tavrin::mods::testing::read_text(app() / "mods.json"));
    EXPECT_EQ(list["mod_order"], json({"m0", "m1", "m3", "m2", "m4"}));
}

TEST_F(ModMenuDrag, DraggingUpwardsAndADragEndingWhereItBegan) {
    capture_start_tops();
    drag(4, DragPhase::Start, 0);
    drag(4, DragPhase::Move, pointer_for(4, offsets[1] + 1));
    EXPECT_EQ(menu->get_pending_drop_index(), 1);
    // Going up, the hidden row lies below the gap, so the spacer index is the same as the drop
    // position.
    EXPECT_TRUE(menu->get_spacers()[1]->is_highlighted());
    EXPECT_FALSE(menu->get_spacers()[4]->is_highlighted());
    // The pointer is back at 0, which is the row's starting place, yet m4 lands at position 1: the
    // pending index of the last move decides, not the position of the end event.
    drag(4, DragPhase::End, 0);
    EXPECT_EQ(ids_of(menu->get_mods()), (std::vector<std::string>{"m0", "m4", "m1", "m2", "m3"}));
    EXPECT_EQ(menu->get_selected_index(), 1);

    // Without a move the pending index is still the row's own, so the order stays the same, but
    // the dragged row becomes the selected one.
    drag(2, DragPhase::Start, 0);
    drag(2, DragPhase::End, 0);
    EXPECT_EQ(ids_of(menu->get_mods()), (std::vector<std::string>{"m0", "m4", "m1", "m2", "m3"}));
    EXPECT_EQ(menu->get_selected_index(), 2);
}

// At 50 the offsets 0 and 100 are equally far and the lower position wins; at 51 the distances are
// 51 and 49, which gives 1. Values before the first or past the last offset give the end
// positions.
TEST(ModMenuDropPosition, TheNearestOffsetWinsAndTiesKeepTheLowerPosition) {
    const std::vector<float> offsets = {0, 100, 200, 300};
    struct Case {
        float p;
        int position;
    };
    for (const Case& c : std::vector<Case>{
             {-50, 0}, {0, 0}, {49, 0}, {50, 0}, {51, 1}, {150, 1}, {160, 2}, {250, 2}, {299, 3}, {1000, 3}})
        EXPECT_EQ(find_drop_position(offsets, c.p), c.position) << c.p;
    // An empty list has no offset to compare and gives position 0.
    EXPECT_EQ(find_drop_position({}, 42), 0);
    // The scan stops at the first offset that is not strictly nearer.
    EXPECT_EQ(find_drop_position({0, 100, 100, 300}, 100), 1);
    // At 100 the distances are 100, then 200, so the scan ends at once with 0 and doesn't reach
    // the exact match behind. This is enough for a list, whose offsets rise from top to bottom.
    EXPECT_EQ(find_drop_position({0, 300, 100}, 100), 0);
}

TEST_F(ModMenuPage, SpacerGrowsAtAThousandDpPerSecondAndStopsAtItsTarget) {
    add_five_mods();
    ModMenu* menu = open_page();
    ModEntrySpacer* spacer = menu->get_spacers()[1];
    in_settings([&] {
        spacer->set_target_height(true, 128);
        EXPECT_EQ(spacer->get_current_height(), 0.0f);
        EXPECT_TRUE(update_pending(spacer));
        // 64 ms at a thousand per second is a growth of 64, half of the way to 128.
        fake_now += 64'000'000;
        settings().apply_queued_updates();
        EXPECT_NEAR(spacer->get_current_height(), 64.0f, 1e-3);
        EXPECT_NEAR(height_of(spacer), 64.0f, 1e-3);
        EXPECT_TRUE(update_pending(spacer));
        // 100 ms would add 100 and reach 164, so the height has to be cut off at 128.
        fake_now += 100'000'000; // more than the rest: it takes the target and stops
        settings().apply_queued_updates();
        EXPECT_EQ(spacer->get_current_height(), 128.0f);
        EXPECT_FALSE(update_pending(spacer));
        // Shrinking works the same way; without animation the height is taken at once.
        spacer->set_target_height(true, 0);
        // 28 ms takes 28 off the 128.
        fake_now += 28'000'000;
        settings().apply_queued_updates();
        EXPECT_NEAR(spacer->get_current_height(), 100.0f, 1e-3);
        // This comes in the middle of the shrinking and replaces the animation: 50 applies
        // immediately although 0 was the target.
        spacer->set_target_height(false, 50);
        EXPECT_EQ(spacer->get_current_height(), 50.0f);
        EXPECT_EQ(height_of(spacer), 50.0f);
        // Within 0.01 of the target: taken at once, nothing more queued.
        settings().apply_queued_updates();
        // The distance is 0.005, below the limit, so no animation starts for a difference that
        // nobody could see.
        spacer->set_target_height(true, 50.005f);
        EXPECT_EQ(spacer->get_current_height(), 50.005f);
        EXPECT_FALSE(update_pending(spacer));
        spacer->set_highlighted(true);
    });
    const auto background = spacer->get_properties().find(Rml::PropertyId::BackgroundColor);
    ASSERT_NE(background, spacer->get_properties().end());
    EXPECT_EQ(background->second.Get<Rml::Colourb>().alpha, 63);
}

TEST_F(ModMenuPage, RefreshRequestsCoalesceUntilTheNextUpdateAndNeverRescanAfterTheGameStarted) {
    // Both calls are allowed before a page exists and have no effect on the one built later.
    request_mod_list_refresh(true); // no page yet: nothing
    queue_mod_menu_update();
    add_five_mods();
    ModMenu* menu = open_page();
    add_mod("m5");
    // Of several requests before an update the last one decides whether to rescan. Here it is
    // false, so m5 on disk is not found although the earlier request asked for a scan.
    request_mod_list_refresh(true);
    request_mod_list_refresh(false);
    EXPECT_TRUE(menu->is_refresh_requested());
    EXPECT_FALSE(menu->is_scan_requested());
    deliver_updates();
    EXPECT_FALSE(menu->is_refresh_requested());
    EXPECT_EQ(menu->get_mods().size(), 5u); // reloaded without a rescan

    // In the opposite order the last request asks for the scan, and the list grows to six.
    request_mod_list_refresh(false);
    request_mod_list_refresh(true);
    deliver_updates();
    EXPECT_EQ(menu->get_mods().size(), 6u);

    // After the start a refresh still reloads the list but ignores the request to scan, so m6
    // stays out.
    tavrin::start_game("game", "");
    add_mod("m6");
    request_mod_list_refresh(true);
    deliver_updates();
    EXPECT_EQ(menu->get_mods().size(), 6u);
}

TEST_F(ModMenuPage, AfterTheGameStartsInstallAndRefreshStayDisabledAndAStartOnlyModCannotBeToggled) {
    add_five_mods();
    add_mod("patcher", {}, {{"patch.bps", "BPS1"}});
    // patcher comes first so that it is the mod selected when the page opens.
    write_mods_json({"m0"}, {"patcher", "m0", "m1", "m2", "m3", "m4"});
    ModMenu* menu = open_page();
    ASSERT_EQ(menu->get_mods()[0].mod_id, "patcher");
    EXPECT_FALSE(menu->get_mods()[0].runtime_toggleable);
    // Being limited to changes before the start doesn't matter yet, so the toggle is still usable
    // at this point.
    EXPECT_TRUE(menu->get_details_panel()->get_enable_toggle()->is_enabled());
    tavrin::start_game("game", "");
    // The start of the game doesn't reach the page by itself here; the queued update makes it look
    // at the state again.
    queue_mod_menu_update();
    deliver_updates();
    EXPECT_FALSE(menu->get_install_button()->is_enabled());
    EXPECT_FALSE(menu->get_refresh_button()->is_enabled());
    EXPECT_FALSE(menu->get_details_panel()->get_enable_toggle()->is_enabled());
    // A runtime-toggleable mod keeps a usable toggle.
    in_settings([&] { menu->mod_selected(3); });
    // Index 3 is m2, which no mod requires, so a locked toggle could only come from the game
    // having started.
    deliver_updates();
    EXPECT_TRUE(menu->get_details_panel()->get_enable_toggle()->is_enabled());
    EXPECT_FALSE(menu->get_install_button()->is_enabled());
}

// Opens the options modal through the Configure button, as a user would, on m0, which is selected
// first and has options. A failed ASSERT in SetUp keeps the test body from running, so the tests
// can use both pointers.
class ModMenuConfigure : public ModMenuPage {
protected:
    void SetUp() override {
        ModMenuPage::SetUp();
        add_five_mods();
        menu = open_page();
        ASSERT_NE(menu, nullptr);
        in_settings([&] {
            menu->get_details_panel()->get_configure_button()->handle_event(Event::click_event(0, 0));
        });
        modal = get_mod_config_modal();
        ASSERT_NE(modal, nullptr);
    }
    // Null when the body is empty or its first child is another kind of element, so the tests
    // check it before use.
    ConfigPageOptionsMenu* page() const {
        const auto& children = modal->get_body()->get_children();
        return children.empty() ? nullptr : dynamic_cast<ConfigPageOptionsMenu*>(children[0]);
    }
    // The modal has a context of its own, so in_settings doesn't serve for work on its elements.
    template <class F> void in_modal(F&& body) {
        modal->get_context().open();
        body();
        modal->get_context().close();
    }

    ModMenu* menu = nullptr;
    Modal* modal = nullptr;
};

TEST_F(ModMenuConfigure, ConfigureOpensTheOptionsModalWithBackAndTheModsName) {
    EXPECT_TRUE(modal->is_open());
    EXPECT_TRUE(is_context_shown(modal->get_context()));
    const auto& header = modal->get_header()->get_children();
    // The size is asserted because the lines below index both children.
    ASSERT_EQ(header.size(), 2u);
    Button* back = dynamic_cast<Button*>(header[0]);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->get_style(), ButtonStyle::Secondary);
    EXPECT_EQ(back->get_size(), 48);
    draw_frame();
    EXPECT_EQ(rml_text(back->get_label()), "Back");
    EXPECT_EQ(rml_text(header[1]), "Alpha");
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->get_option_elements().size(), 2u);
    in_modal([&] { EXPECT_EQ(modal->get_context().get_focused_element(), back); });

    // Back (the menu action): focuses Back when elsewhere, closes when on it.
    in_modal([&] {
        page()->get_option_elements()[0]->focus();
        // The same action has two steps: from an option it only moves focus to the Back button,
        // and with focus already there it closes the modal.
        modal->handle_event(Event::menu_action_event(MenuAction::Back));
        EXPECT_EQ(modal->get_context().get_focused_element(), back);
        EXPECT_TRUE(modal->is_open());
        modal->handle_event(Event::menu_action_event(MenuAction::Back));
    });
    EXPECT_FALSE(modal->is_open());
}

TEST_F(ModMenuConfigure, ClosingSavesFocusesConfigureAndAppliesTheTexturePackSwitch) {
    ASSERT_NE(page(), nullptr);
    in_modal([&] {
        auto* option = dynamic_cast<ConfigOptionBool*>(page()->find_option_element(pack_option));
        ASSERT_NE(option, nullptr);
        // The option starts on by default, so switching it off is a real change that has to be
        // passed on.
        option->get_toggle()->set_checked(false, false, false, true); // the user switches the pack off
        modal->close();
    });
    // The whole visit reports a single change, with the mod's id and the new state.
    EXPECT_EQ(pack_changes, (std::vector<std::pair<std::string, bool>>{{"m0", false}}));
    // The file is read without flush_mod_saves, because closing the modal has already written it.
    const json saved = json::parse(tavrin::mods::testing::read_text(app() / "mod_config" / "m0.json"));
    EXPECT_EQ(saved["storage"][pack_option], false);
    in_settings([&] {
        EXPECT_EQ(settings().get_focused_element(), menu->get_details_panel()->get_configure_button());
    });
}

TEST_F(ModMenuConfigure, PageEditsGoThroughTheModSystemsLockWhileGameThreadsRead) {
    ASSERT_NE(page(), nullptr);
    auto* option = dynamic_cast<ConfigOptionString*>(page()->find_option_element("label"));
    ASSERT_NE(option, nullptr);
    std::set<std::string> allowed = {"start"};
    // The filler is 0 to 60 characters long, in steps of ten, so neighbouring values differ in
    // length. A read in the middle of a write would give a text that is not in the set.
    for (int i = 0; i < 200; ++i)
        allowed.insert("value " + std::to_string(i) + std::string(i % 7 * 10, 'x'));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Reads without taking a lock of its own, relying on the one inside the mod system's function.
    // A value of another type counts as bad, just like an unknown text.
    std::thread reader([&] {
        while (!stop.load()) {
            const auto value = tavrin::mods::get_mod_config_value_by_id("m0", "label");
            const std::string* text = std::get_if<std::string>(&value);
            if (text == nullptr || allowed.count(*text) == 0) ++bad;
        }
    });
    in_modal([&] {
        for (int i = 0; i < 200; ++i)
            option->get_text_input()->handle_event(
                Event::text_event("value " + std::to_string(i) + std::string(i % 7 * 10, 'x')));
    });
    // The reader ends on this flag and is joined before the count is checked, so no late read is
    // missed.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    const auto last = tavrin::mods::get_mod_config_value_by_id("m0", "label");
    // For i = 199 the remainder by 7 is 3, so the last value ends in 30 filler characters.
    EXPECT_EQ(std::get<std::string>(last), "value 199" + std::string(199 % 7 * 10, 'x'));
    // Each edit queued the settings file's save.
    flush_mod_saves();
    const json saved = json::parse(tavrin::mods::testing::read_text(app() / "mod_config" / "m0.json"));
    EXPECT_EQ(saved["storage"]["label"], std::get<std::string>(last));
}

TEST_F(ModMenuPage, InstallModsHandsTheChosenFilesToTheDropFlowWithTheContextReleased) {
    add_five_mods();
    ModMenu* menu = open_page();
    native_ui::start();
    std::vector<std::string> answer;
    // The provider answers in place of a real dialog: while the list of files is empty it cancels,
    // and later it returns the files.
    native_ui::set_dialog_provider([&](const native_ui::DialogRequest& request) {
        EXPECT_EQ(request.kind, native_ui::DialogKind::OpenFiles);
        if (answer.empty()) return native_ui::DialogAnswer{native_ui::DialogResult::Cancel, {}};
        return native_ui::DialogAnswer{native_ui::DialogResult::Okay, answer};
    });
    std::vector<std::pair<size_t, bool>> staged; // file count, context open while staging
    // All services are replaced, so the flow runs without installing anything, and the stage step
    // records what it was given.
    DropServices services;
    services.stage = [&](const std::list<fs::path>& files, ModInstallBatch&) {
        // A null id means that no context is open, so the page has let go of its own before the
        // files are handed over.
        staged.emplace_back(files.size(), !opened_context_id.is_null());
    };
    services.commit = [](const ModInstallBatch&, std::vector<std::string>&) {};
    services.discard = [](const ModInstallBatch&, std::vector<std::string>&) {};
    services.mod_id_from_filename = [](const std::string&) { return std::string(); };
    services.details_for_mod = [](const std::string&) { return std::optional<tavrin::mods::ModDetails>(); };
    services.close_mods = [] {};
    drop_testing::set_services(services);

    in_settings([&] { menu->get_install_button()->handle_event(Event::click_event(0, 0)); });
    EXPECT_TRUE(staged.empty()); // cancelled
    answer = {"/tmp/a.vtm", "/tmp/b.zip"};
    in_settings([&] {
        menu->open_install_dialog();
        // The caller had the context open, so it must find it open again when the dialog is done.
        EXPECT_EQ(get_current_context(), settings()); // reopened afterwards
    });
    native_ui::set_dialog_provider({});
    native_ui::stop();
    // The cancelled dialog added no entry; the second gave both files, with the context closed.
    EXPECT_EQ(staged, (std::vector<std::pair<size_t, bool>>{{2, false}}));
}

// Puts a small script named xdg-open into a folder of its own, so a test can put it on PATH and
// see how the opener was called. PATH belongs to the whole process and is restored afterwards.
class ModMenuFolder : public ModMenuPage {
protected:
    void SetUp() override {
        ModMenuPage::SetUp();
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        fs::create_directories(bin.path());
        const fs::path script = bin.path() / "xdg-open";
        // The script writes each argument on its own line and then their number, so a path that
        // was split would show up as more lines and a higher count.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                     (bin.path() / "args.txt").string() + "\"\necho $# >> \"" +
                                     (bin.path() / "args.txt").string() + "\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        ModMenuPage::TearDown();
    }
    std::string old_path;
    TempDir bin;
};

TEST_F(ModMenuFolder, OpenModsFolderHandsTheFolderToTheOpenerAsOneArgument) {
    // An application folder whose name a shell would split and expand.
    const fs::path odd = app() / "my mods; $(touch pwned) 'x' \"y\"";
    fs::create_directories(odd / "mods");
    tavrin::set_config_path(odd);
    write_mods_json({}, {});
    ModMenu* menu = open_page();
    ASSERT_NE(menu, nullptr);
    // The script's folder goes first, so it is found ahead of an xdg-open that the system may
    // have.
    setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
    in_settings([&] { menu->get_open_folder_button()->handle_event(Event::click_event(0, 0)); });
    // The opener runs apart from the click, so the test has to wait for it before the file can be
    // read.
    mod_menu_testing::wait_for_folder_openers();
    // One line with the whole path, followed by 1, shows that the spaces and quotes didn't split
    // it.
    EXPECT_EQ(tavrin::mods::testing::read_text(bin.path() / "args.txt"), (odd / "mods").string() + "\n1\n");
    // A shell would run the touch inside the folder name and leave a file called pwned, either in
    // the current folder or in the odd one.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(odd / "pwned"));
}

TEST_F(ModMenuFolder, WithoutAnOpenerOnPathNothingHappens) {
    write_mods_json({}, {});
    ModMenu* menu = open_page();
    // PATH then names just a folder that doesn't exist, so no opener can be found.
    setenv("PATH", (bin.path() / "empty").string().c_str(), 1);
    in_settings([&] { menu->open_mods_folder(); });
    mod_menu_testing::wait_for_folder_openers();
    EXPECT_FALSE(fs::exists(bin.path() / "args.txt"));
    // The user gets no message either; the failure is silent.
    EXPECT_TRUE(message_boxes().empty());
}

} // namespace
