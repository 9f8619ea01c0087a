// Tabs and the tab bar: looks, the active tab with and without notification, hidden
// tabs, the walk over visible tabs (also with none left), clicks and the pulse.
#include "tavrinui/tabs.hpp"
#include "tavrinui/tavrinui.hpp"
#include "widget_test_support.hpp"

namespace {

using namespace tavrinui;
using P = Rml::PropertyId;
using TC = theme::Color;
using widget_tests::WidgetTest;

// Constant, so that the frame and the later call of get_pulse_color_value see the same moment of
// the pulse.
uint64_t fixed_clock() {
    return 250'000'000ull;
}

// All sets made by one test report into the same list of changes. The test framework builds a new
// fixture for each test, so the list starts empty.
class TabsTest : public WidgetTest {
protected:
    // Removes the test's clock first, so the tests that follow do not run with a time that stands
    // still.
    void TearDown() override {
        platform::set_time_source(nullptr);
        WidgetTest::TearDown();
    }
    // The callback is installed before the first tab is added, so a notification sent by add_tab
    // would land in the list. add_tab returns the new tab's index, which is checked for each one.
    TabSet* make(int count) {
        TabSet* set = id.create_element<TabSet>(root());
        set->set_tab_changed_callback([this](int i) { changes.push_back(i); });
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(set->add_tab("Tab " + std::to_string(i)), i);
        return set;
    }
    // Collects the tabs' own checked states in tab order, so they can be held against the index
    // that the set reports.
    static std::vector<bool> checked(const TabSet* set) {
        std::vector<bool> out;
        for (Tab* tab : set->get_tabs())
            out.push_back(tab->is_checked());
        return out;
    }
    static Rml::Colourb theme_rgba(TC c) {
        const Color v = theme::get_theme_color(c);
        return {v.r, v.g, v.b, v.a};
    }
    // Indexes passed to the tab-changed callback, oldest first; -1 stands for no active tab.
    std::vector<int> changes;
};

TEST_F(TabsTest, TabsAndTheirBar) {
    TabSet* set = make(0);
    EXPECT_EQ(set->get_type_name(), "TabSet");
    EXPECT_EQ(set->get_events_enabled(), 0u);
    // A bar without tabs has no active one. The first add_tab below turns this into 0.
    EXPECT_EQ(set->get_active_tab(), -1);
    EXPECT_EQ(set->get_nav_type(), NavigationType::Horizontal);
    EXPECT_EQ(keyword(set, P::AlignItems), 4);
    EXPECT_EQ(set->add_tab("General"), 0);
    EXPECT_EQ(set->add_tab("Graphics"), 1);
    EXPECT_TRUE(changes.empty()); // the first tab became active without notification
    EXPECT_EQ(set->get_active_tab(), 0);
    EXPECT_EQ(checked(set), (std::vector<bool>{true, false}));
    Tab* first = set->get_tabs()[0];
    Tab* second = set->get_tabs()[1];
    EXPECT_EQ(first->get_type_name(), "Tab");
    EXPECT_EQ(first->get_events_enabled(), 30u);
    EXPECT_EQ(first->get_base()->GetTagName(), "button");
    EXPECT_EQ(length(first, P::PaddingTop), 20.f);
    EXPECT_EQ(length(first, P::PaddingLeft), 24.f);
    EXPECT_EQ(length(first->get_label(), P::FontSize),
              theme::get_typography(theme::Typography::Header3).font_size);
    // The primary focus goes with the active tab, so just one of the two has it.
    EXPECT_TRUE(first->is_primary_focus());
    EXPECT_FALSE(second->is_primary_focus());
    EXPECT_EQ(colour(first, P::Color), theme_rgba(TC::White));
    EXPECT_EQ(colour(second, P::Color), theme_rgba(TC::TextInactive));
    EXPECT_EQ(colour(first->get_indicator(), P::BackgroundColor), theme_rgba(TC::BorderSolid));
    // An inactive tab keeps its indicator and shows it transparent, so activating a tab is a
    // matter of colour.
    EXPECT_EQ(colour(second->get_indicator(), P::BackgroundColor), theme_rgba(TC::Transparent));
    EXPECT_EQ(length(first->get_indicator(), P::Height), 2.f);
    EXPECT_EQ(length(first->get_indicator(), P::Bottom), 2.f);
    // A click activates with notification.
    second->get_base()->DispatchEvent("click", {});
    EXPECT_EQ(changes, (std::vector<int>{1}));
    EXPECT_EQ(checked(set), (std::vector<bool>{false, true}));
}

TEST_F(TabsTest, SetActiveTab) {
    TabSet* set = make(3);
    struct Case {
        int index;
        bool notify;
        int active;
        std::vector<int> changes;
    };
    // The rows run on one set, each starting from the state the row before left, and the list of
    // changes keeps growing. Their order therefore matters: the second -1 is silent because the
    // first one already cleared the active tab. Too large an index is ignored, while a negative
    // one clears the selection.
    const Case cases[] = {
        {0, true, 0, {}},        // already active: nothing
        {3, true, 0, {}},        // beyond the tabs: nothing
        {2, false, 2, {}},       // quietly
        {1, true, 1, {1}},       //
        {-1, true, -1, {1, -1}}, // negative: every tab unchecked, told
        {-1, true, -1, {1, -1}}, // equal to the active one now
        {0, true, 0, {1, -1, 0}},
    };
    for (const Case& c : cases) {
        set->set_active_tab(c.index, c.notify);
        EXPECT_EQ(set->get_active_tab(), c.active) << c.index;
        EXPECT_EQ(changes, c.changes) << c.index;
        // With -1 active the comparison is false for each index, so this also checks that no tab
        // stays checked.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(set->get_tabs()[size_t(i)]->is_checked(), i == c.active);
    }
}

TEST_F(TabsTest, HiddenTabsAndTheWalk) {
    TabSet* set = make(4);
    struct Walk {
        std::vector<bool> visible;
        int from, step, expected;
    };
    // The walk starts one step away from the given index and wraps at both ends: from 0 with step
    // -1 it goes to 3. The start itself is tried last, so a lone visible tab finds itself. When
    // nothing is visible the walk must end with -1 instead of circling on.
    const Walk walks[] = {
        {{true, true, true, true}, 0, 1, 1},
        {{true, true, true, true}, 0, -1, 3},   // wraps to the last
        {{true, false, false, true}, 0, 1, 3},  // skips hidden tabs
        {{true, false, false, true}, 3, 1, 0},  // wraps to the first
        {{false, true, false, false}, 1, 1, 1}, // only itself: itself
        {{false, false, false, false}, 2, 1, -1},
        {{false, false, false, false}, -1, 1, -1}, // from no tab, nothing visible: ends
        {{false, false, false, false}, -1, -1, -1},
        {{false, false, true, false}, -1, 1, 2},
        {{false, false, true, false}, -1, -1, 2},
        {{true, true, true, true}, 7, 1, 0}, // a start beyond the tabs: wraps to 0
    };
    for (const Walk& w : walks) {
        // Visibility is set on the tabs themselves rather than through set_tab_visible, as just
        // the search is under test here.
        for (int i = 0; i < 4; ++i)
            set->get_tabs()[size_t(i)]->set_visible(w.visible[size_t(i)]);
        EXPECT_EQ(set->find_visible_tab(w.from, w.step), w.expected) << w.from << " " << w.step;
    }
    // A set without tabs has nothing to wrap around in and gives -1 straight away.
    EXPECT_EQ(make(0)->find_visible_tab(0, 1), -1);
}

TEST_F(TabsTest, HidingTheActiveTabMovesOn) {
    TabSet* set = make(3);
    // Chosen quietly, so the list holds just what hiding tabs reports.
    set->set_active_tab(2, false);
    set->set_tab_visible(1, false); // not active: nothing else
    EXPECT_TRUE(changes.empty());
    Tab* hidden = set->get_tabs()[1];
    // A hidden tab is out of the layout, disabled and not focusable, so neither pointer nor keys
    // can reach it.
    EXPECT_EQ(keyword(hidden, P::Display), 0);
    EXPECT_FALSE(hidden->own_enabled());
    EXPECT_EQ(keyword(hidden, P::Focus), 0);
    // From 2 the walk wraps to 0, which is visible, so tab 1 being hidden does not matter here.
    set->set_tab_visible(2, false); // active: wraps to 0, told
    EXPECT_EQ(changes, (std::vector<int>{0}));
    EXPECT_EQ(set->get_active_tab(), 0);
    // Tabs 1 and 2 are hidden already, so the walk finds nothing and the set reports -1.
    set->set_tab_visible(0, false); // the last visible one: none left
    EXPECT_EQ(changes, (std::vector<int>{0, -1}));
    EXPECT_EQ(checked(set), (std::vector<bool>{false, false, false}));
    // Indexes outside the tabs are ignored; the set stays usable for the calls below.
    for (int bad : {-1, 3, 100})
        set->set_tab_visible(bad, true);
    // Shown again: not activated, and its bar does not look active.
    set->set_tab_visible(1, true);
    EXPECT_EQ(set->get_active_tab(), -1);
    EXPECT_EQ(colour(hidden->get_indicator(), P::BackgroundColor), theme_rgba(TC::Transparent));
    EXPECT_EQ(keyword(hidden, P::Display), 1);
    EXPECT_TRUE(hidden->own_enabled());
    set->set_active_tab(1, true);
    EXPECT_EQ(colour(hidden->get_indicator(), P::BackgroundColor), theme_rgba(TC::BorderSolid));
}

TEST_F(TabsTest, TheFocusedTabPulsesWithItsBar) {
    platform::set_time_source(fixed_clock);
    TabSet* set = make(2);
    id.apply_queued_updates();
    rml_context()->Update();
    // Gives the focus to the active tab, here tab 0, and not to the set.
    set->focus_active_tab();
    Tab* tab = set->get_tabs()[0];
    EXPECT_EQ(rml_context()->GetFocusElement(), tab->get_base());
    id.apply_queued_updates();
    const Color pulse = get_pulse_color_value(750);
    // One colour serves for both checks, since the label's text and the indicator have to pulse
    // together.
    const Rml::Colourb rgba{pulse.r, pulse.g, pulse.b, pulse.a};
    EXPECT_EQ(colour(tab, P::Color), rgba);
    EXPECT_EQ(colour(tab->get_indicator(), P::BackgroundColor), rgba);
    EXPECT_EQ(opened_context_data->pending_updates.count(tab->get_resource_id()), 1u);
    // Moving the focus does not activate the other tab. Tab 0 goes back to the colours of an
    // active tab, white text and a solid bar, rather than to the inactive ones.
    set->get_tabs()[1]->focus();
    id.apply_queued_updates(); // the pulse stops
    EXPECT_EQ(opened_context_data->pending_updates.count(tab->get_resource_id()), 0u);
    EXPECT_EQ(colour(tab, P::Color), theme_rgba(TC::White));
    EXPECT_EQ(colour(tab->get_indicator(), P::BackgroundColor), theme_rgba(TC::BorderSolid));
}

} // namespace
