// Arrow-key navigation, driven through the library context's key input on a page laid
// out by the library: one table of (focused element, key) -> (new focus, consumed).
#include <pthread.h>

#include <map>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/context.hpp"
#include "tavrinui_testing.hpp"

namespace {

using namespace tavrinui;
using tavrinui::testing::HeadlessUiTest;
using Key = Rml::Input::KeyIdentifier;

// The page:
//   list   Vertical        a1 a2 a3
//   row    Horizontal      b1 b2(primary) b3
//   grid   VerticalGrid    r1 [g11 g12 g13] / r2 [g21 g22] / r3 [g31 g32 g33]   (rows HorizontalGrid)
//   wrap   Vertical, wraps w1 w2
//   area   Auto            s1 (0,0) s2 (100,0) s3 (100,60) s4 (300,5)   (40 x 20 each)
//   loose  VerticalGrid    lr [x1 x2] / y   (y sits in the grid directly)
//   off    disabled        d1 (nav-down "#<w1>")   d2 (nav-down none)
class Navigation : public HeadlessUiTest {
protected:
    void SetUp() override {
        HeadlessUiTest::SetUp();
        id = create_context();
        id.open();
        id.get_document()->Show();
        Document* document = id.get_root_element();
        document->set_display(Display::Block);
        Element* list = container(document, "list", NavigationType::Vertical, false);
        for (const char* n : {"a1", "a2", "a3"})
            item(list, n);
        Element* row = container(document, "row", NavigationType::Horizontal, true);
        for (const char* n : {"b1", "b2", "b3"})
            item(row, n);
        named["b2"]->set_as_primary_focus(true);
        Element* grid = container(document, "grid", NavigationType::VerticalGrid, false);
        const std::vector<std::vector<const char*>> rows = {
            {"g11", "g12", "g13"}, {"g21", "g22"}, {"g31", "g32", "g33"}};
        for (size_t r = 0; r < rows.size(); ++r) {
            Element* line =
                container(grid, ("r" + std::to_string(r + 1)).c_str(), NavigationType::HorizontalGrid, true);
            for (const char* n : rows[r])
                item(line, n);
        }
        Element* wrap = container(document, "wrap", NavigationType::Vertical, false);
        wrap->set_nav_wrapping(true);
        item(wrap, "w1");
        item(wrap, "w2");
        Element* area = container(document, "area", NavigationType::Auto, false);
        area->set_position(Position::Relative);
        area->set_height(100, Unit::Px);
        const float places[][2] = {{0, 0}, {100, 0}, {100, 60}, {300, 5}};
        for (int i = 0; i < 4; ++i) {
            Element* s = item(area, ("s" + std::to_string(i + 1)).c_str());
            s->set_position(Position::Absolute);
            s->set_left(places[i][0], Unit::Px);
            s->set_top(places[i][1], Unit::Px);
        }
        Element* loose = container(document, "loose", NavigationType::VerticalGrid, false);
        Element* lr = container(loose, "lr", NavigationType::HorizontalGrid, true);
        item(lr, "x1");
        item(lr, "x2");
        item(loose, "y");
        Element* off = container(document, "off", NavigationType::Vertical, false);
        item(off, "d1")->set_nav(NavDirection::Down, named["w1"]);
        item(off, "d2")->set_nav_none(NavDirection::Down);
        off->set_enabled(false);
        rml_context()->SetDimensions({800, 1000});
        rml_context()->Update();
    }
    void TearDown() override {
        try_close_current_context();
        HeadlessUiTest::TearDown();
    }

    Element* container(Element* parent, const char* name, NavigationType type, bool row) {
        Element* e = id.create_element<Element>(parent, 0u, "div", false);
        if (row) {
            e->set_display(Display::Flex);
            e->set_flex_direction(FlexDirection::Row);
        }
        e->set_margin_bottom(10, Unit::Px);
        e->set_as_navigation_container(type);
        named[name] = e;
        return e;
    }
    Element* item(Element* parent, const char* name) {
        Element* e = id.create_element<Element>(parent, 0u, "div", false);
        e->set_width(40, Unit::Px);
        e->set_height(20, Unit::Px);
        e->set_margin_right(10, Unit::Px);
        e->enable_focus();
        named[name] = e;
        return e;
    }
    std::string focused_name() const {
        Rml::Element* focus = rml_context()->GetFocusElement();
        for (const auto& [name, element] : named) {
            if (element->get_base() == focus) return name;
        }
        return focus == nullptr ? "(none)" : "(other: " + focus->GetTagName() + ")";
    }
    // Sends the key with the document's context not open on this thread, as the UI
    // thread does; true when something consumed it.
    bool press(Key key) {
        id.close();
        const bool unconsumed = rml_context()->ProcessKeyDown(key, 0);
        id.open();
        return !unconsumed;
    }

    ContextId id;
    std::map<std::string, Element*> named;
};

TEST_F(Navigation, KeysMoveFocusBetweenContainers) {
    struct Case {
        const char* from;
        Key key;
        const char* to;
        bool consumed;
    };
    const Case cases[] = {
        {"a1", Key::KI_DOWN, "a2", true},
        {"a2", Key::KI_UP, "a1", true},
        {"a3", Key::KI_DOWN, "b2", true}, // on into the row: its primary member
        {"b2", Key::KI_RIGHT, "b3", true},
        {"b3", Key::KI_RIGHT, "b3", true}, // past the outermost container: consumed, focus stays
        {"b1", Key::KI_UP, "a3", true},    // back into the list from below: its last member
        {"a1", Key::KI_UP, "a1", true},
        {"b1", Key::KI_DOWN, "g11", true},  // into the grid: along the axis, the first row; then nearest
        {"g13", Key::KI_DOWN, "g22", true}, // the row is shorter: its last member
        {"g12", Key::KI_DOWN, "g22", true},
        {"g22", Key::KI_DOWN, "g32", true}, // column kept
        {"g31", Key::KI_UP, "g21", true},
        {"g11", Key::KI_RIGHT, "g12", true},
        {"g33", Key::KI_DOWN, "w1", true}, // grids never wrap: on to the next container
        {"g11", Key::KI_UP, "b2", true},
        {"w2", Key::KI_DOWN, "w1", true}, // a wrapping list
        {"w1", Key::KI_UP, "w2", true},
        {"s1", Key::KI_RIGHT, "s2", true}, // equal horizontal gaps: the smaller vertical gap
        {"s2", Key::KI_RIGHT, "s4", true},
        {"s2", Key::KI_DOWN, "s3", true},
        {"s3", Key::KI_LEFT, "s1", true},
        {"s4", Key::KI_LEFT, "s2", true},
        {"x2", Key::KI_DOWN, "y", true}, // a grid entry without members is itself the target
        {"x1", Key::KI_RIGHT, "x2", true},
        // Outside the rebuilt lists (below a disabled container): the document does not move
        // focus; the library's own nav-* handling then may.
        {"d1", Key::KI_DOWN, "w1", true},
        {"d2", Key::KI_DOWN, "d2", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(named.count(c.from)) << c.from;
        named[c.from]->get_base()->Focus();
        ASSERT_EQ(focused_name(), c.from);
        const bool consumed = press(c.key);
        EXPECT_EQ(focused_name(), c.to) << c.from << " key " << int(c.key);
        EXPECT_EQ(consumed, c.consumed) << c.from << " key " << int(c.key);
    }
}

TEST_F(Navigation, EnteringARowPicksTheNearestMemberWithoutAPrimary) {
    named["b2"]->set_as_primary_focus(false);
    named["a1"]->get_base()->Focus();
    // Nearest to a1 (left column): b1.
    named["a3"]->get_base()->Focus();
    EXPECT_TRUE(press(Key::KI_DOWN));
    EXPECT_EQ(focused_name(), "b1");
}

TEST_F(Navigation, HiddenOrDisabledContainersAreSkipped) {
    named["row"]->hide();
    rml_context()->Update();
    named["a3"]->get_base()->Focus();
    EXPECT_TRUE(press(Key::KI_DOWN));
    EXPECT_EQ(focused_name(), "g11");
    named["row"]->unhide();
    named["grid"]->set_enabled(false);
    rml_context()->Update();
    named["b2"]->get_base()->Focus();
    EXPECT_TRUE(press(Key::KI_DOWN));
    EXPECT_EQ(focused_name(), "w1");
}

TEST_F(Navigation, WithoutTrackedFocusTheKeyIsNotConsumed) {
    Document* document = id.get_root_element();
    document->get_base()->Focus(); // the document itself: no element of ours is focused
    EXPECT_FALSE(press(Key::KI_DOWN));
    // The document delivered no move but the key still reaches listeners as Navigate.
    EXPECT_EQ(focused_name(), "(other: body)");
}

TEST_F(Navigation, AMoveRequestsOneFocusCapture) {
    Document* document = id.get_root_element();
    named["a1"]->get_base()->Focus();
    id.apply_queued_updates();
    press(Key::KI_DOWN);
    EXPECT_TRUE(document->is_focus_capture_pending());
    id.apply_queued_updates();
    EXPECT_EQ(document->get_last_focused(), named["a2"]);
}

// A deep chain under the page: the rebuild walks it without recursion.
TEST_F(Navigation, ADeepChainDoesNotExhaustTheStack) {
    Element* at = named["wrap"];
    for (int i = 0; i < 10000; ++i)
        at = id.create_element<Element>(at, 0u, "div", false);
    Element* deep = id.create_element<Element>(at, 0u, "div", false);
    deep->enable_focus();
    named["deep"] = deep;
    rml_context()->Update();
    id.close();
    struct Job {
        Rml::Context* context;
        Rml::Element* start;
        bool consumed = false;
    } job{rml_context(), named["w2"]->get_base()};
    auto body = [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        job->start->Focus();
        job->consumed = !job->context->ProcessKeyDown(Key::KI_DOWN, 0);
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    id.open();
    EXPECT_TRUE(job.consumed);
    EXPECT_EQ(focused_name(), "deep");
}

} // namespace
