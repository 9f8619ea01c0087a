// The settings modal over one test configuration with all four option kinds, registered
// twice: "plain" (edits apply at once, saved when the tab is left) and "confirm" (edits
// wait for Apply). Driven through the draw hook with clicks and keys; prompts are answered
// through their buttons. Also: the registry's misuse errors, the update kinds applied to
// every element kind, and saves that fail.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/config_options.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/prompts.hpp"
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"
#include "ui_state_testing.hpp"

namespace {

using namespace tavrinui;
using tavrin::config::Config;
using tavrin::config::ConfigValue;
using tavrinui::testing::UiStateTest;
namespace pt = tavrinui::prompt_testing;
namespace fs = std::filesystem;

// Gives both variants the same six options under the same ids, so a test can run its steps on
// either. Tests rely on the ids, on "mode" starting at 1 and on "flag" starting off.
// BadInputIsSkippedReportedOrKept also counts the six elements, so adding an option here changes
// that number.
void add_test_options(Config& config) {
    // The markup in the description is deliberate input: the hover test expects it to reach the
    // description element unescaped.
    config.add_enum_option("mode", "Mode", "Picks a <b>mode</b>.",
                           {{0, "Low", "Low"}, {1, "Mid", "Mid"}, {2, "High", "High"}}, 1);
    config.add_number_option("level", "Level", "How much.", 0, 100, 1, 0, false, 40);
    config.add_string_option("label", "Label", "A name.", "abc");
    config.add_bool_option("flag", "Flag", "On or off.", false);
    config.add_bool_option("extra", "Extra", "Only without the low mode.", true);
    // "extra" is hidden while "mode" is 0, and since "mode" starts at 1 it is shown at first. The
    // value is spelled as uint32_t because ConfigValue tells its alternatives apart by type.
    config.add_option_hide_dependency("extra", "mode", {ConfigValue{uint32_t{0}}});
    // The empty name is the point of this option: its element is expected to have no top padding,
    // where the named ones have 12.
    config.add_percent_option("bare", "", "No name.", false, 30);
}

// SDL_Event is a union, so the position must go into the member that belongs to the event type.
// The event is only queued; the caller has to draw frames before looking at its effect.
void queue_mouse(Uint32 type, int x, int y) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION) {
        event.motion.x = x;
        event.motion.y = y;
    } else {
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
    }
    queue_event(&event);
}

// Queues a key press without a release. Unlike click(), it draws no frames, so the caller does
// that.
void key(SDL_Scancode scancode, SDL_Keycode keycode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = keycode;
    queue_event(&event);
}

// Takes the border box's offset plus half its size: an element at (100, 40) that is 50 by 20 gives
// (125, 50). The result is only as current as the last layout, so the element must have been drawn
// where it now stands. The lock covers the reads from RmlUi.
Rml::Vector2i centre(Element* element) {
    std::lock_guard lock(ui_state_mutex);
    const Rml::Vector2f p = element->get_base()->GetAbsoluteOffset(Rml::BoxArea::Border);
    const Rml::Vector2f size = element->get_base()->GetBox().GetSize(Rml::BoxArea::Border);
    return {int(p.x + size.x / 2), int(p.y + size.y / 2)};
}

// Input reaches the modal through queued events and drawn frames, as it would from a real window.
// Helpers that look something up go through the live page on each call, because the page object
// can be replaced between steps.
class ConfigPages : public UiStateTest {
public:
    void SetUp() override {
        // Must be set before the base SetUp runs. The order of registration matters as well: tests
        // compare the tab order with it, and "secret" is expected at index 4, behind "general" and
        // the three tabs created here.
        register_settings = [] {
            add_test_options(config::create_config_tab("Plain", "plain", false));
            add_test_options(config::create_config_tab("Confirm", "confirm", true));
            config::create_config_tab("Empty", "empty", false);
            config::add_tab("Secret", "secret", [](ContextId context, Element* parent) {
                // A bare ConfigPage, not an options page, so page() would return null while this
                // tab is open.
                context.create_element<ConfigPage>(parent, 0u);
            });
            config::set_tab_visible("secret", false);
        };
        UiStateTest::SetUp();
        // Can only be fetched now, since get_config_modal throws until the modal has been
        // initialised.
        modal = config::get_config_modal();
    }
    void TearDown() override {
        // Some tests end with a prompt still open, for example the quit and failed save tests. It
        // is closed before the base class takes the UI down.
        if (is_prompt_open()) close_prompt();
        UiStateTest::TearDown();
    }

    // Opens the modal on a tab and draws until its page has had its first Update.
    ConfigPageOptionsMenu* open_on(const std::string& tab) {
        // The tab is chosen while the modal is still closed, so the modal comes up on it and no
        // other page has to be left by a click.
        config::select_tab(tab);
        config::open_modal();
        frames(2);
        return page();
    }
    // The page is the first child of the modal's body. It is looked up afresh because changing
    // tabs replaces it, after which a pointer taken earlier must not be used. The result is null
    // when the body is empty or holds another kind of page.
    ConfigPageOptionsMenu* page() const {
        const std::vector<Element*>& children = modal->get_body()->get_children();
        return children.empty() ? nullptr : dynamic_cast<ConfigPageOptionsMenu*>(children.front());
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i)
            draw_frame();
    }
    // The pointer is moved onto the element first, then pressed and released at the same point.
    // The position is computed once, before any of the three events is handled. The frames
    // afterwards let the events and their results take effect.
    void click(Element* element) {
        const Rml::Vector2i at = centre(element);
        queue_mouse(SDL_MOUSEMOTION, at.x, at.y);
        queue_mouse(SDL_MOUSEBUTTONDOWN, at.x, at.y);
        queue_mouse(SDL_MOUSEBUTTONUP, at.x, at.y);
        frames(2);
    }
    void hover(Element* element) {
        const Rml::Vector2i at = centre(element);
        queue_mouse(SDL_MOUSEMOTION, at.x, at.y);
        frames(2);
    }
    // The tab set knows its tabs by index and the modal knows their ids; both lists run in the
    // same order, hidden tabs included, so the index carries over.
    std::string active_tab() const {
        return modal->get_tabs()[size_t(modal->get_tab_set()->get_active_tab())].id;
    }
    // Uses the same index match in the other direction. An unknown id gives null, which click()
    // would dereference, so callers must pass a registered id.
    Element* tab_button(const std::string& id) const {
        const auto& tabs = modal->get_tabs();
        for (size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i].id == id) return modal->get_tab_set()->get_tabs()[i];
        return nullptr;
    }
    Element* quit_button() const { return modal->get_header()->right->get_children().at(0); }
    Element* close_button() const { return modal->get_header()->right->get_children().at(1); }
    // Null when the option has an element of another kind, so T has to fit the option: "level" and
    // "bare" both use ConfigOptionNumber. An options page must be open, as page() is not checked
    // here.
    template <class T> T* element(const std::string& option) const {
        return dynamic_cast<T*>(page()->find_option_element(option));
    }
    RadioOption* radio_option(const std::string& option, size_t index) const {
        return element<ConfigOptionEnum>(option)->get_radio()->get_options().at(index);
    }
    // Returns the markup held by the element, so text that was escaped on its way in is seen as
    // &lt; or &quot;, while real tags appear as tags.
    static std::string rml(Element* element) {
        std::lock_guard lock(ui_state_mutex);
        return element->get_base()->GetInnerRML();
    }
    static bool apply_enabled(ConfigPageOptionsMenu* page) { return page->get_apply_button()->own_enabled(); }
    // The settings file of one tab. Tests delete it to prove a later write, or put a directory in
    // its place to make writing fail.
    fs::path file(const std::string& id) const { return app_folder->path() / (id + ".json"); }
    // Under the settings lock, as every other thread does.
    template <class Work> static void locked(Work work) {
        std::lock_guard lock(config::settings_mutex());
        work();
    }

    TabbedModal* modal = nullptr;
};

// Follows the pending value beside the committed one. Choosing 2 while 1 is committed enables
// Apply, and choosing 1 again disables it, because pending means different from the committed
// value, not merely touched.
TEST_F(ConfigPages, ApplyIsEnabledExactlyWhileSomethingIsPending) {
    ConfigPageOptionsMenu* menu = open_on("confirm");
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->get_apply_button(), nullptr);
    EXPECT_FALSE(apply_enabled(menu));
    Config& config = config::get_config("confirm");

    click(radio_option("mode", 2));
    EXPECT_EQ(config.get_temp_option_value("mode"), ConfigValue{uint32_t{2}});
    EXPECT_EQ(config.get_option_value("mode"), ConfigValue{uint32_t{1}});
    EXPECT_TRUE(apply_enabled(menu));
    click(radio_option("mode", 1)); // undone
    EXPECT_FALSE(apply_enabled(menu));

    click(element<ConfigOptionBool>("flag")->get_toggle());
    EXPECT_TRUE(apply_enabled(menu));
    // Removed first, so that finding the file after the click proves that Apply wrote it.
    fs::remove(file("confirm"));
    click(menu->get_apply_button());
    EXPECT_FALSE(apply_enabled(menu));
    EXPECT_EQ(config.get_option_value("flag"), ConfigValue{true});
    EXPECT_TRUE(fs::exists(file("confirm")));

    // The Apply menu action saves too.
    click(radio_option("mode", 0));
    {
        const ContextId context = config::config_modal_context();
        // The event is handed straight to the page instead of going through the queue, so the
        // context has to be opened by hand around the call.
        context.open();
        menu->handle_event(Event::menu_action_event(MenuAction::Apply));
        context.close();
    }
    EXPECT_EQ(config.get_option_value("mode"), ConfigValue{uint32_t{0}});
    // No click helper drew a frame after the direct call, so one is drawn before the button is
    // read.
    frames(1);
    EXPECT_FALSE(apply_enabled(menu));
    EXPECT_FALSE(is_prompt_open());
}

TEST_F(ConfigPages, PageAndElementsAreBuiltAsPinned) {
    using P = Rml::PropertyId;
    // Returns the bare number without its unit, so 100 stands for a percentage in one check and 16
    // for a length in another. A property not set on the element itself gives -1, which keeps a
    // missing padding from passing as 0.
    const auto length = [](Element* e, P p) {
        const Rml::Property* v = e->get_base()->GetLocalProperty(p);
        return v == nullptr ? -1.f : v->Get<float>();
    };
    // RmlUi stores keyword values as integers, hence the cast of the enum on the expected side.
    // Here too -1 means not set.
    const auto keyword = [](Element* e, P p) {
        const Rml::Property* v = e->get_base()->GetLocalProperty(p);
        return v == nullptr ? -1 : v->Get<int>();
    };
    ConfigPageOptionsMenu* menu = open_on("confirm");
    const ContextId context = config::config_modal_context();
    // Stays open for the checks that follow. An ASSERT among them would return from the test with
    // the context still open, so they use EXPECT up to the close() at the end.
    context.open();
    EXPECT_EQ(menu->get_type_name(), "ConfigPageOptionsMenu");
    // The whole mask is compared, so an additional event fails as much as a missing one: bits 3, 7
    // and 10 give 8 + 128 + 1024 = 1160.
    EXPECT_EQ(menu->get_events_enabled(), (1u << 3) | (1u << 7) | (1u << 10));
    EXPECT_EQ(menu->get_nav_type(), NavigationType::Vertical);
    Element* left = menu->body->left;
    EXPECT_EQ(length(left, P::PaddingTop), 0.f);
    EXPECT_EQ(length(left, P::Height), 100.f);
    Element* list = left->get_children().at(0);
    EXPECT_EQ(length(list, P::PaddingLeft), 16.f);
    EXPECT_EQ(length(list, P::MaxHeight), 100.f);
    EXPECT_EQ(keyword(list, P::OverflowY), int(Rml::Style::Overflow::Auto));
    EXPECT_EQ(list->get_nav_type(), NavigationType::Vertical);
    EXPECT_EQ(menu->get_description_element()->get_base()->GetTagName(), "p");
    EXPECT_EQ(length(menu->get_description_element(), P::LineHeight), 28.f);
    EXPECT_EQ(menu->footer->get_nav_type(), NavigationType::Horizontal);
    EXPECT_EQ(menu->get_apply_button()->get_style(), ButtonStyle::Secondary);
    EXPECT_TRUE(menu->get_apply_button()->is_primary_focus());
    EXPECT_EQ(menu->get_apply_button()->get_parent(), menu->footer->right);

    const std::vector<std::pair<const char*, std::string_view>> kinds = {{"mode", "ConfigOptionEnum"},
                                                                         {"level", "ConfigOptionNumber"},
                                                                         {"label", "ConfigOptionString"},
                                                                         {"flag", "ConfigOptionBool"}};
    for (const auto& [option, type] : kinds) {
        ConfigOptionElement* e = menu->find_option_element(option);
        EXPECT_EQ(e->get_type_name(), type);
        EXPECT_EQ(e->get_events_enabled(), (1u << 2) | (1u << 3));
        EXPECT_EQ(e->get_nav_type(), NavigationType::Auto);
        EXPECT_EQ(length(e, P::PaddingTop), 12.f);
        EXPECT_EQ(length(e, P::Width), 100.f);
        // The number option has a wider gap under its name than the other three. The string_view
        // is needed because comparing two const char* would compare addresses.
        EXPECT_EQ(length(e->get_name_label(), P::MarginBottom),
                  std::string_view(option) == "level" ? 8.f : 4.f);
    }
    EXPECT_EQ(length(menu->find_option_element("bare"), P::PaddingTop), 0.f);
    // Percent and number options share one element class and differ in the slider type they give
    // it.
    EXPECT_EQ(element<ConfigOptionNumber>("bare")->get_slider()->get_slider_type(), SliderType::Percent);
    Slider* level = element<ConfigOptionNumber>("level")->get_slider();
    EXPECT_EQ(level->get_slider_type(), SliderType::Double);
    EXPECT_EQ(length(level, P::MaxWidth), 512.f);
    EXPECT_FALSE(element<ConfigOptionBool>("flag")->get_toggle()->is_large());
    EXPECT_EQ(element<ConfigOptionEnum>("mode")->get_radio()->get_index(), 1u);
    EXPECT_EQ(element<ConfigOptionString>("label")->get_text_input()->get_text(), "abc");
    context.close();
}

// Without confirmation there is no footer, so the Apply button is null, and an edit goes straight
// to the committed value without ever counting as pending.
TEST_F(ConfigPages, ThePlainVariantStoresAtOnceAndHasNoFooter) {
    ConfigPageOptionsMenu* menu = open_on("plain");
    EXPECT_EQ(menu->get_apply_button(), nullptr);
    Config& config = config::get_config("plain");
    click(radio_option("mode", 2));
    EXPECT_EQ(config.get_option_value("mode"), ConfigValue{uint32_t{2}});
    EXPECT_FALSE(config.has_pending_changes());
    click(element<ConfigOptionBool>("flag")->get_toggle());
    EXPECT_EQ(config.get_option_value("flag"), ConfigValue{true});
}

// Covers two ways to close with two answers each. The modal has to stay up behind the prompt until
// the answer, then both must be gone with nothing pending. Only Apply may change the committed
// value.
TEST_F(ConfigPages, ClosingWithPendingChangesAsksAndEitherAnswerCloses) {
    struct Case {
        const char* how; // "x" or "escape"
        bool apply;      // the prompt's answer
    };
    for (const Case& c : {Case{"x", true}, Case{"x", false}, Case{"escape", true}, Case{"escape", false}}) {
        SCOPED_TRACE(std::string(c.how) + (c.apply ? " apply" : " discard"));
        open_on("confirm");
        Config& config = config::get_config("confirm");
        const uint32_t before = std::get<uint32_t>(config.get_option_value("mode"));
        // The four rounds share one configuration, so the choice must differ from whatever the
        // last round left. They run 1 to 2 applied, 2 to 0 discarded, 2 to 0 applied, and 0 to 2
        // discarded, which ends at 0. Clicking the committed value would leave nothing pending and
        // no prompt would open.
        const uint32_t chosen = before == 2 ? 0 : 2;
        click(radio_option("mode", chosen));
        if (std::string(c.how) == "x") {
            click(close_button());
        } else {
            key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
            frames(2);
        }
        ASSERT_TRUE(is_prompt_open());
        EXPECT_TRUE(is_context_shown(config::config_modal_context()));
        // "Confirm" is the title this tab was registered with, not a verb.
        EXPECT_EQ(rml(pt::header()), "Confirm options have unapplied changes.");
        EXPECT_EQ(rml(pt::body()), "Would you like to apply or discard the changes?");
        EXPECT_EQ(rml(pt::confirm_button()->get_label()), "Apply");
        EXPECT_EQ(rml(pt::cancel_button()->get_label()), "Discard");
        EXPECT_EQ(pt::confirm_button()->get_style(), ButtonStyle::Success);
        EXPECT_EQ(pt::cancel_button()->get_style(), ButtonStyle::Danger);
        // The focus starts on Discard, so the button that is preselected is the one that stores
        // nothing.
        EXPECT_EQ(pt::context().get_autofocus_element(), pt::cancel_button());
        click(c.apply ? static_cast<Element*>(pt::confirm_button()) : pt::cancel_button());
        EXPECT_FALSE(is_prompt_open());
        EXPECT_FALSE(is_context_shown(config::config_modal_context()));
        EXPECT_FALSE(config.has_pending_changes());
        EXPECT_EQ(config.get_option_value("mode"), ConfigValue{c.apply ? chosen : before});
    }
}

// Unlike closing the modal, a tab switch is given up once the prompt is answered: the same page
// object stays, and the user has to click the other tab again.
TEST_F(ConfigPages, ATabSwitchWithPendingChangesStaysOnThePageWhateverTheAnswer) {
    for (bool apply : {false, true}) {
        SCOPED_TRACE(apply ? "apply" : "discard");
        ConfigPageOptionsMenu* menu = open_on("confirm");
        Config& config = config::get_config("confirm");
        click(element<ConfigOptionBool>("flag")->get_toggle());
        // Read after the click, so it is the edited value. The flag starts off, so it is true in
        // both rounds: discarding returns to false, applying keeps true.
        const bool chosen = std::get<bool>(config.get_temp_option_value("flag"));
        click(tab_button("plain"));
        ASSERT_TRUE(is_prompt_open());
        EXPECT_EQ(active_tab(), "confirm");
        click(apply ? static_cast<Element*>(pt::confirm_button()) : pt::cancel_button());
        EXPECT_FALSE(is_prompt_open());
        EXPECT_EQ(active_tab(), "confirm");
        EXPECT_EQ(page(), menu); // not rebuilt
        EXPECT_TRUE(is_context_shown(config::config_modal_context()));
        EXPECT_FALSE(config.has_pending_changes());
        EXPECT_EQ(config.get_option_value("flag"), ConfigValue{apply ? chosen : !chosen});
        // Discard shows the committed value again.
        EXPECT_EQ(element<ConfigOptionBool>("flag")->get_toggle()->is_checked(), apply ? chosen : !chosen);
        // Nothing is pending here, so closing raises no prompt and the next round can open the
        // modal afresh. The local variable named config does not get in the way, since a name
        // before :: is looked up among namespaces and types, not variables.
        config::close_modal();
        frames(1);
    }
}

TEST_F(ConfigPages, LeavingAPlainPageWritesItsFileAndAConfirmationPageNever) {
    open_on("plain");
    // All files are deleted before the step that should or should not write them, so that their
    // presence shows what that step did. The route is plain, confirm, empty, then closed.
    fs::remove(file("plain"));
    fs::remove(file("confirm"));
    click(tab_button("confirm")); // nothing changed: written anyway
    EXPECT_EQ(active_tab(), "confirm");
    EXPECT_TRUE(fs::exists(file("plain")));
    click(tab_button("empty"));
    // The confirmation page has now been left without changes, and its file is still absent.
    EXPECT_FALSE(fs::exists(file("confirm")));
    fs::remove(file("empty"));
    click(close_button()); // closing the modal leaves the tab too
    EXPECT_TRUE(fs::exists(file("empty")));
    EXPECT_FALSE(fs::exists(file("confirm")));
}

// A hidden tab keeps its place in the tab set and its title in tab_titles(); it is just not
// visible. That is why the visible ids are gathered by index from the two parallel lists.
TEST_F(ConfigPages, AHiddenTabStaysOutAndTheRestKeepRegistrationOrder) {
    const auto& tabs = modal->get_tab_set()->get_tabs();
    std::vector<std::string> visible;
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i]->is_visible()) visible.push_back(modal->get_tabs()[i].id);
    EXPECT_EQ(visible, (std::vector<std::string>{"general", "plain", "confirm", "empty"}));
    EXPECT_EQ(config::tab_titles(),
              (std::vector<std::string>{"General", "Plain", "Confirm", "Empty", "Secret"}));
    EXPECT_EQ(modal->get_tab_set()->get_active_tab(), 0);
    config::set_tab_visible("secret", true);
    EXPECT_TRUE(tabs[4]->is_visible());
    config::set_tab_visible("unknown", false); // after init_modal: nothing
    // Once the modal exists an unknown id leaves the active tab alone, whereas before that the
    // same call throws, as the Registry tests check.
    config::select_tab("unknown");
    EXPECT_EQ(modal->get_tab_set()->get_active_tab(), 0);
    // The header's right group: quit, then close.
    auto* quit = dynamic_cast<IconButton*>(quit_button());
    auto* close = dynamic_cast<IconButton*>(close_button());
    ASSERT_NE(quit, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(quit->get_style(), ButtonStyle::Basic);
    EXPECT_EQ(close->get_size(), 56);
    // The fixture's SetUp has already led to an initialised modal, so this is a second call.
    EXPECT_THROW(config::init_modal(), std::runtime_error);
}

TEST_F(ConfigPages, TheQuitIconQuitsAtOnceWithoutAGameAndAsksWhileOneRuns) {
    open_on("general");
    click(quit_button());
    EXPECT_TRUE(tavrin::is_quit_requested());
    EXPECT_FALSE(is_prompt_open());

    // Clears the quit request left by the first click, which would otherwise make the check after
    // the second click fail.
    tavrin::detail::reset_runtime_state();
    tavrin::start_game("game", "");
    click(quit_button());
    EXPECT_FALSE(tavrin::is_quit_requested());
    ASSERT_TRUE(is_prompt_open());
    EXPECT_EQ(rml(pt::header()), "Are you sure you want to quit?");
}

// Each case names a change to the configuration and a check on the page. The change is made
// directly on the configuration, not by a click, so the page can learn of it only through the
// update records. There are 21 cases, run on both variants, so 42 rounds.
TEST_F(ConfigPages, UpdateKindsReachEveryElementKind) {
    using Kind = tavrin::config::OptionUpdateKind;
    struct Case {
        Kind kind;
        const char* option;
        std::function<void(Config&)> change;
        std::function<void(ConfigPages&)> check;
    };
    // Finds the inner control of an option's element. An enum has no single control but a set of
    // radio options, so it gives null here and has its own cases below.
    const auto control = [](ConfigPages& t, const char* option) -> Element* {
        ConfigOptionElement* e = t.page()->find_option_element(option);
        if (auto* x = dynamic_cast<ConfigOptionNumber*>(e)) return x->get_slider();
        if (auto* x = dynamic_cast<ConfigOptionString*>(e)) return x->get_text_input();
        if (auto* x = dynamic_cast<ConfigOptionBool*>(e)) return x->get_toggle();
        return nullptr;
    };
    std::vector<Case> cases;
    // The lambdas capture option by value. It points to a string literal, so it is still valid
    // when the cases run after this loop.
    for (const char* option : {"level", "label", "flag"}) {
        cases.push_back(
            {Kind::Disabled, option, [option](Config& c) { c.set_option_disabled(option, true); },
             [option, control](ConfigPages& t) { EXPECT_FALSE(control(t, option)->is_enabled()); }});
        // Setting a reason does not disable anything by itself: the control has to stay enabled.
        cases.push_back(
            {Kind::DisabledReason, option,
             [option](Config& c) { c.set_option_disabled_reason(option, "Why not"); },
             [option, control](ConfigPages& t) { EXPECT_TRUE(control(t, option)->is_enabled()); }});
    }
    cases.push_back({Kind::Disabled, "mode", [](Config& c) { c.set_option_disabled("mode", true); },
                     [](ConfigPages& t) {
                         for (size_t i = 0; i < 3; ++i)
                             EXPECT_FALSE(t.radio_option("mode", i)->is_enabled());
                     }});
    cases.push_back(
        {Kind::DisabledReason, "mode", [](Config& c) { c.set_option_disabled_reason("mode", "A <reason>"); },
         [](ConfigPages& t) {
             // The reason is shown as plain text, so its angle brackets arrive escaped.
             // Descriptions are treated differently and keep their markup.
             EXPECT_EQ(rml(t.element<ConfigOptionEnum>("mode")->get_reason_label()), "A &lt;reason&gt;");
         }});
    cases.push_back({Kind::EnumValues, "mode",
                     [](Config& c) { c.set_enum_option_value_disabled("mode", 2, true); },
                     [](ConfigPages& t) {
                         // Disabling one entry must not spread to its neighbours.
                         EXPECT_TRUE(t.radio_option("mode", 0)->is_enabled());
                         EXPECT_TRUE(t.radio_option("mode", 1)->is_enabled());
                         EXPECT_FALSE(t.radio_option("mode", 2)->is_enabled());
                     }});
    for (const char* option : {"mode", "level", "label", "flag"}) {
        cases.push_back({Kind::Hidden, option, [option](Config& c) { c.set_option_hidden(option, true); },
                         [option](ConfigPages& t) {
                             ConfigOptionElement* e = t.page()->find_option_element(option);
                             EXPECT_FALSE(e->is_enabled());
                             std::lock_guard lock(ui_state_mutex);
                             EXPECT_FALSE(e->get_base()->IsVisible());
                         }});
        cases.push_back({Kind::Description, option,
                         [option](Config& c) {
                             c.set_option_description(option, std::string("New <i>text</i> of ") + option);
                         },
                         [option](ConfigPages& t) {
                             EXPECT_EQ(rml(t.page()->get_description_element()),
                                       std::string("New <i>text</i> of ") + option);
                         }});
    }
    // The new values are written in the type that each option stores: uint32_t for an enum, double
    // for a number, std::string and bool for the others.
    cases.push_back({Kind::Value, "mode", [](Config& c) { c.update_option_value("mode", uint32_t{2}); },
                     [](ConfigPages& t) {
                         EXPECT_EQ(t.element<ConfigOptionEnum>("mode")->get_radio()->get_index(), 2u);
                     }});
    cases.push_back({Kind::Value, "level", [](Config& c) { c.update_option_value("level", 75.0); },
                     [](ConfigPages& t) {
                         EXPECT_EQ(t.element<ConfigOptionNumber>("level")->get_slider()->get_value(), 75.0);
                     }});
    cases.push_back(
        {Kind::Value, "label", [](Config& c) { c.update_option_value("label", std::string("xyz")); },
         [](ConfigPages& t) {
             EXPECT_EQ(t.element<ConfigOptionString>("label")->get_text_input()->get_text(), "xyz");
         }});
    cases.push_back({Kind::Value, "flag", [](Config& c) { c.update_option_value("flag", true); },
                     [](ConfigPages& t) {
                         EXPECT_TRUE(t.element<ConfigOptionBool>("flag")->get_toggle()->is_checked());
                     }});

    for (const char* variant : {"plain", "confirm"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(variant) + " kind " + std::to_string(int(c.kind)) + " " + c.option);
            open_on(variant);
            Config& config = config::get_config(variant);
            // The description panel follows the hovered option, so a changed description can only
            // be seen there while the pointer is on its element.
            if (c.kind == Kind::Description) hover(page()->find_option_element(c.option));
            // Taken after the hover and its frames, so that only records applied by the frame
            // below can raise the count.
            const size_t before = page()->applied_update_records();
            locked([&] { c.change(config); });
            frames(1);
            EXPECT_GT(page()->applied_update_records(), before);
            // Applying the records must also empty the queue, or the next frame would apply them
            // again.
            EXPECT_TRUE(config.get_pending_updates().empty());
            c.check(*this);
            // Back to the start for the next case: the page is built anew.
            locked([&] {
                for (const char* option : {"mode", "level", "label", "flag"}) {
                    config.set_option_disabled(option, false);
                    config.set_option_hidden(option, false);
                    config.set_option_disabled_reason(option, "");
                }
                config.set_enum_option_value_disabled("mode", 2, false);
                // Drops a pending edit on the confirmation variant; left in place it would raise
                // the unapplied-changes prompt when the modal closes, which the ASSERT below rules
                // out. Descriptions are not put back, but each option has its description changed
                // by just one case.
                config.revert_pending();
            });
            config::close_modal();
            frames(1);
            ASSERT_FALSE(is_prompt_open());
            // Moves off the variant's tab, so the next open_on() has to switch back to it.
            config::select_tab("general");
        }
    }
}

TEST_F(ConfigPages, HoverShowsTheDescriptionAsMarkupAndLeavingClearsIt) {
    ConfigPageOptionsMenu* menu = open_on("plain");
    hover(page()->find_option_element("mode"));
    EXPECT_EQ(menu->get_hovered_option_id(), "mode");
    EXPECT_EQ(rml(menu->get_description_element()), "Picks a <b>mode</b>.");
    // The close button lies in the header, outside the option list, so this moves the pointer off
    // every option.
    hover(close_button());
    EXPECT_EQ(rml(menu->get_description_element()), "");
}

TEST_F(ConfigPages, HiddenByADependencyTakesNoRoomUntilReleased) {
    open_on("plain");
    ConfigOptionElement* extra = page()->find_option_element("extra");
    EXPECT_TRUE(extra->is_enabled());
    click(radio_option("mode", 0));
    EXPECT_FALSE(extra->is_enabled());
    {
        // The block releases the lock before the next click, because centre() takes the same
        // mutex.
        std::lock_guard lock(ui_state_mutex);
        EXPECT_FALSE(extra->get_base()->IsVisible());
    }
    click(radio_option("mode", 1));
    EXPECT_TRUE(extra->is_enabled());
    std::lock_guard lock(ui_state_mutex);
    EXPECT_TRUE(extra->get_base()->IsVisible());
}

TEST_F(ConfigPages, BadInputIsSkippedReportedOrKept) {
    ConfigPageOptionsMenu* menu = open_on("plain");
    Config& config = config::get_config("plain");
    // A value that matches no entry: nothing checked, the value kept.
    locked([&] { config.update_option_value("mode", uint32_t{7}); });
    frames(1);
    // The entries have indexes 0 to 2, so 3, one past the last, stands for no choice. The
    // committed 7 is not replaced by a valid entry.
    EXPECT_EQ(element<ConfigOptionEnum>("mode")->get_radio()->get_index(), 3u);
    for (RadioOption* option : element<ConfigOptionEnum>("mode")->get_radio()->get_options())
        EXPECT_FALSE(option->is_style_enabled("checked"));
    EXPECT_EQ(config.get_option_value("mode"), ConfigValue{uint32_t{7}});

    // A record for an option the page has no element for.
    ::testing::internal::CaptureStdout();
    locked([&] {
        config.add_bool_option("late", "Late", "Added after the page.", false);
        // "late" was added after the page was built, so its record finds no element. The change to
        // "flag" is queued behind it on purpose: a record that fails must be reported and must not
        // stop those that follow.
        config.set_option_disabled("late", true);
        config.update_option_value("flag", true);
    });
    frames(1);
    // Printed text may still sit in the stdout buffer, so it is flushed before the capture is
    // read.
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to update conf option: 'late'\n");
    EXPECT_TRUE(element<ConfigOptionBool>("flag")->get_toggle()->is_checked());
    EXPECT_TRUE(config.get_pending_updates().empty());
    // Still the six options of add_test_options; "late" gets no element on a page that is already
    // built.
    EXPECT_EQ(menu->get_option_elements().size(), 6u);

    // A configuration without options: an empty list.
    click(tab_button("empty"));
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(page()->get_option_elements().empty());
    // The list container itself is still created, it just has no children.
    EXPECT_TRUE(page()->body->left->get_children().at(0)->get_children().empty());
}

TEST_F(ConfigPages, AFailedSaveIsReportedAndNotShownAsApplied) {
    ConfigPageOptionsMenu* menu = open_on("confirm");
    Config& config = config::get_config("confirm");
    fs::remove(file("confirm"));
    // A directory under the file's name makes the write fail whatever the permissions of the user
    // running the tests.
    fs::create_directory(file("confirm")); // the file cannot be written
    // The prompt shows the message as escaped text, so its quotes read &quot; in the markup, while
    // save_failure_message returns them plain.
    const std::string expected_body = "Could not write &quot;" + file("confirm").string() +
                                      "&quot;. The changes stay in effect until the program closes.";
    EXPECT_EQ(config::save_failure_message(config),
              "Could not write \"" + file("confirm").string() +
                  "\". The changes stay in effect until the program closes.");

    click(radio_option("mode", 2));
    click(menu->get_apply_button());
    ASSERT_TRUE(is_prompt_open());
    EXPECT_EQ(rml(pt::header()), "Settings Not Saved");
    EXPECT_EQ(rml(pt::body()), expected_body);
    EXPECT_EQ(rml(pt::cancel_button()->get_label()), "OK");
    EXPECT_EQ(config.get_option_value("mode"), ConfigValue{uint32_t{2}}); // in effect for this run
    frames(1);
    // The value is already committed, so nothing differs from it any more. The button stays
    // enabled because the file has not been written, and that leaves the user a way to try again.
    EXPECT_TRUE(apply_enabled(menu));
    click(pt::cancel_button());
    EXPECT_FALSE(is_prompt_open());
    EXPECT_TRUE(apply_enabled(menu));

    // From the unapplied-changes prompt: reported once that prompt has closed, and the
    // modal stays up.
    click(radio_option("mode", 0));
    click(close_button());
    ASSERT_TRUE(is_prompt_open());
    click(pt::confirm_button());
    // The failure prompt takes the place of the first one only after that has closed, so another
    // frame is drawn before looking for it.
    frames(1);
    ASSERT_TRUE(is_prompt_open());
    EXPECT_EQ(rml(pt::header()), "Settings Not Saved");
    EXPECT_EQ(rml(pt::body()), expected_body);
    EXPECT_TRUE(is_context_shown(config::config_modal_context()));
    click(pt::cancel_button());

    // Once the file can be written, Apply succeeds and greys out.
    fs::remove(file("confirm"));
    // No option is changed before this click: the failed save alone keeps Apply usable, and the
    // retry writes what is already in effect.
    click(menu->get_apply_button());
    EXPECT_FALSE(is_prompt_open());
    EXPECT_FALSE(apply_enabled(menu));
    // Checks for a regular file, since a plain exists() would also accept the directory used
    // earlier.
    EXPECT_TRUE(fs::is_regular_file(file("confirm")));
}

// A plain page does not hold the user back: the switch to "confirm" goes through and the failure
// is reported over the new tab.
TEST_F(ConfigPages, AFailedSaveOfAPlainPageOnLeavingIsReported) {
    open_on("plain");
    fs::remove(file("plain"));
    fs::create_directory(file("plain"));
    click(tab_button("confirm"));
    ASSERT_TRUE(is_prompt_open());
    EXPECT_EQ(rml(pt::header()), "Settings Not Saved");
    EXPECT_EQ(active_tab(), "confirm");
}

// The registry before the UI exists.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is global, so it is emptied before the test as well as after it. The path
        // is then pointed at this test's own folder, so that settings are read and written there.
        config::reset_for_tests();
        tavrin::set_config_path(folder.path());
    }
    void TearDown() override {
        config::reset_for_tests();
        // The folder goes away with the fixture, so the path must not keep pointing to it for
        // later tests.
        tavrin::set_config_path({});
    }
    TempDir folder;
};

TEST_F(Registry, MisuseThrowsThePinnedTextsAndChangesNothing) {
    Config& first = config::create_config_tab("First", "first", false);
    first.add_bool_option("b", "B", "", false);
    // Returns the text of a std::runtime_error. A call that does not throw gives "no error", which
    // matches none of the expected texts, and an exception of another type escapes and fails the
    // test.
    const auto message = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    const std::string not_initialized = "Config modal has not been initialized.";
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    // None of these calls may succeed before finalize() and init_modal(). Note that select_tab
    // refuses "first" too: its configuration is registered, but the modal has no tabs yet, so a
    // known id gets the same text as an unknown one.
    const std::vector<Case> cases = {
        {"get_config", [] { config::get_config("missing"); }, "Could not find config with ID 'missing'."},
        {"init_modal early", [] { config::init_modal(); },
         "Configurations have not been loaded. Call tavrinui::config::finalize() first."},
        {"config_modal_context", [] { config::config_modal_context(); }, not_initialized},
        {"open_modal", [] { config::open_modal(); }, not_initialized},
        {"close_modal", [] { config::close_modal(); }, not_initialized},
        {"get_config_modal", [] { config::get_config_modal(); }, not_initialized},
        {"select_tab known", [] { config::select_tab("first"); },
         "No tab with ID 'first' has been added to the config modal."},
        {"select_tab unknown", [] { config::select_tab("x"); },
         "No tab with ID 'x' has been added to the config modal."},
        {"set_tab_visible unknown", [] { config::set_tab_visible("x", false); },
         "No tab with ID 'x' has been added to the config modal."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message(c.call), c.text) << c.name;
    // After all the failed calls the registry must hold the same object at the same address and no
    // additional tab.
    EXPECT_EQ(&config::get_config("first"), &first);
    EXPECT_EQ(config::tab_titles(), std::vector<std::string>{"First"});

    config::finalize();
    // No file was there to load, so finalize() has written one.
    EXPECT_TRUE(fs::exists(folder / "first.json"));
    EXPECT_EQ(message([] { config::finalize(); }), "Configurations have already been loaded.");
}

// The twenty registrations in between would move the first configuration if the registry kept them
// in storage that relocates as it grows, and the reference would then dangle.
TEST_F(Registry, ReferencesStayValidAcrossRegistrationsAndLoadRunsInOrder) {
    std::vector<std::string> loads;
    Config& a = config::create_config_tab("A", "a", false);
    a.add_percent_option("v", "V", "", false, 10);
    a.set_load_callback([&] { loads.push_back("a"); });
    for (int i = 0; i < 20; ++i)
        config::create_config_tab("T", "t" + std::to_string(i), false);
    Config& b = config::create_config_tab("B", "b", true);
    b.set_load_callback([&] { loads.push_back("b"); });
    // The files must exist before finalize(), which is when they are read. The 55 replaces the
    // default of 10, which shows that the load reached the object behind the first reference.
    write_file(folder / "a.json", R"({"v": 55})");
    write_file(folder / "b.json", "{}");
    config::finalize();
    // The callbacks ran once each and in the order of registration, with the twenty tabs in
    // between having none.
    EXPECT_EQ(loads, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(std::get<double>(a.get_option_value("v")), 55.0); // the first reference still works
    EXPECT_EQ(&config::get_config("a"), &a);
}

} // namespace
