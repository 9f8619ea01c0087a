// The element core: construction, named styles and the skip-equal rule, disabled
// propagation, text, attributes, children, focus and values, on real library elements.
#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/context.hpp"
#include "tavrinui/ui_callbacks.hpp"
#include "tavrinui_testing.hpp"

namespace {

using namespace tavrinui;
using Rml::PropertyId;
using tavrinui::testing::expect_context_error;
using tavrinui::testing::HeadlessUiTest;
using tavrinui::testing::run_fatal;

// Resolves to the element that the tests hang their own elements under. The lookup takes no
// context argument, and the tests make it only while a context is open.
constexpr ResourceId root_key{0x00100000u};

// Records the events it processes.
class Recorder : public Element {
public:
    // The events word goes straight to the base class and decides what reaches process_event: with
    // 0 the log stays empty, as the `deaf` element below shows.
    Recorder(ResourceId id, Element* parent, uint32_t events) : Element(id, parent, events, "div", false) {}
    std::vector<Event> events;

protected:
    void process_event(const Event& event) override { events.push_back(event); }
};

// Reports a fixed value.
class ValueElement : public Element {
public:
    // Overriding get_input_value is enough to steer get_input_value_u32, _float and _double, which
    // convert whatever it returns. The tests therefore just assign `value` between reads.
    ValueElement(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {}
    ElementValue value = std::monostate{};
    ElementValue get_input_value() override { return value; }
};

class ElementCore : public HeadlessUiTest {
protected:
    // The base fixture comes first. The context is left open because creating elements and
    // queueing text both need an open one.
    void SetUp() override {
        HeadlessUiTest::SetUp();
        id = create_context();
        id.open();
    }
    // A failed ASSERT returns from the test at once, which in the deep chain test can happen while
    // the context is closed. That is why the closing call here is the "try" form.
    void TearDown() override {
        try_close_current_context();
        HeadlessUiTest::TearDown();
    }
    Element* shim() const { return root_key.get_element(); }
    // Elements made here listen to no events. `text` decides whether set_text has any effect, so
    // tests about text must pass true.
    Element* make(Element* parent, const char* tag = "div", bool text = false) {
        return id.create_element<Element>(parent, 0u, tag, text);
    }
    ContextId id;
};

// Alpha is fixed at 255 to match the Color{r, g, b, 255} values given to the setters. The unit has
// to be COLOUR as well, since property comparison covers unit and value.
Rml::Property colour(uint8_t r, uint8_t g, uint8_t b) {
    return Rml::Property(Rml::Colourb(r, g, b, 255), Rml::Unit::COLOUR);
}

TEST_F(ElementCore, TheMainConstructorWritesDisplayThenBoxSizingAndNamesTheElement) {
    Element* element = make(shim());
    const auto& properties = element->get_properties();
    // Exactly two entries: anything more that the constructor wrote would also be replayed on each
    // application and change the write counts expected further down.
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties.at(PropertyId::Display), Rml::Property(1, Rml::Unit::KEYWORD));
    EXPECT_EQ(properties.at(PropertyId::BoxSizing), Rml::Property(1, Rml::Unit::KEYWORD));
    // The same value must also be on the library element, so the constructor writes to both
    // places: its own property map and the element that gets rendered.
    EXPECT_EQ(*element->get_base()->GetLocalProperty(PropertyId::BoxSizing),
              Rml::Property(1, Rml::Unit::KEYWORD));
    // The id is the decimal key behind a fixed prefix, so it is unique as long as the key is.
    // set_nav relies on it to name its target.
    EXPECT_EQ(element->get_id(), "Element-" + std::to_string(element->get_resource_id().key));
    EXPECT_EQ(element->get_base()->GetParentNode(), id.get_document());
    EXPECT_EQ(element->get_dp_ratio(), 1.0f); // the hidden document is in the library context
    // Hiding must not lose the display value: after the pair of calls the element is a block
    // again, as it was constructed.
    element->hide();
    element->unhide();
    EXPECT_EQ(element->get_base()->GetComputedValues().display, Rml::Style::Display::Block);

    // Without a parent the element keeps its library element by itself and frees it.
    Element* loose = make(nullptr);
    EXPECT_EQ(loose->get_base()->GetParentNode(), nullptr);
    EXPECT_EQ(loose->get_dp_ratio(), 1.0f);
    // An observer pointer turns null once the library element is freed, so it can be tested after
    // `loose` itself is gone.
    Rml::ObserverPtr<Rml::Element> alive = loose->get_base()->GetObserverPtr();
    id.destroy_element(loose);
    EXPECT_FALSE(alive);
}

TEST_F(ElementCore, SetNavWritesTheTargetsId) {
    Element* a = make(shim());
    Element* b = make(shim());
    // The target is stored as the string "#" plus its id, not as a pointer.
    a->set_nav(NavDirection::Down, b);
    EXPECT_EQ(*a->get_base()->GetLocalProperty(PropertyId::NavDown),
              Rml::Property("#" + b->get_id(), Rml::Unit::STRING));
    // enable_focus overwrites the navigation properties with auto, so a target set earlier is
    // lost. Code that needs both must call set_nav after enable_focus.
    a->enable_focus();
    EXPECT_EQ(a->get_base()->GetLocalProperty(PropertyId::NavDown)->Get<int>(), 1); // auto
}

TEST_F(ElementCore, NamedStylesApplyWhileAllTheirNamesAreOn) {
    Element* element = make(shim());
    // The base value, which has to come back once no named style sets the background any more.
    element->set_background_color(Color{1, 1, 1, 255});
    Style* hover = id.create_style();
    hover->set_background_color(Color{2, 2, 2, 255});
    hover->set_color(Color{9, 9, 9, 255}); // only the hover style sets the colour
    Style* both = id.create_style();
    both->set_background_color(Color{3, 3, 3, 255});
    element->add_style(hover, "hover");
    // A style with several names needs all of them on at once; "hover" alone leaves this one
    // inactive.
    element->add_style(both, {"hover", "disabled"});
    Rml::Element* base = element->get_base();
    auto background = [&] { return *base->GetLocalProperty(PropertyId::BackgroundColor); };

    // The two calls must leave the same state as one. If the second were counted too, the single
    // disable further down would not be enough to switch the style off.
    element->set_style_enabled("hover", true);
    element->set_style_enabled("hover", true); // counts once
    EXPECT_TRUE(element->is_style_enabled("hover"));
    EXPECT_EQ(background(), colour(2, 2, 2));
    // Now both names are on, so both styles apply. They are written in the order they were added:
    // 1,1,1 from the base, then 2,2,2, then 3,3,3, and the last write stays.
    element->set_style_enabled("disabled", true);
    EXPECT_EQ(background(), colour(3, 3, 3)); // the later style wins
    // Each style lacks one name now, as "disabled" alone satisfies neither of them, so only the
    // base value is left for the background.
    element->set_style_enabled("hover", false);
    EXPECT_EQ(background(), colour(1, 1, 1)); // back to the base value
    // A style that stops applying is not undone where the base does not say otherwise.
    EXPECT_EQ(*base->GetLocalProperty(PropertyId::Color), colour(9, 9, 9));
    element->set_style_enabled("hover", true);
    EXPECT_EQ(background(), colour(3, 3, 3)); // one enable undoes the one disable

    // A style added while its name is on applies at the next application.
    Style* late = id.create_style();
    late->set_opacity(0.5f);
    // "disabled" has been on since earlier in the test, so the new style already has its name
    // satisfied. Adding it does not write anything by itself that the test relies on, hence the
    // explicit application.
    element->add_style(late, "disabled");
    element->apply_styles();
    EXPECT_EQ(base->GetLocalProperty(PropertyId::Opacity)->Get<float>(), 0.5f);
}

// The property values alone cannot show whether a write was skipped, because rewriting an equal
// value looks the same. The test therefore plants a marker in a field that equality ignores.
TEST_F(ElementCore, ApplyingSkipsPropertiesThatAreAlreadyEqual) {
    Element* element = make(shim());
    element->set_color(Color{5, 5, 5, 255});
    element->set_width(10, Unit::Px);
    Style* hover = id.create_style();
    hover->set_color(Color{5, 5, 5, 255}); // equal to what the element holds
    hover->set_width(10, Unit::Dp);        // same number, other unit
    hover->set_height(20, Unit::Px);       // new
    element->add_style(hover, "hover");
    Rml::Element* base = element->get_base();
    // Mark the held values: a rewrite would replace the specificity with -1.
    for (PropertyId property : {PropertyId::Color, PropertyId::Width}) {
        // A copy is taken before the removal, because the pointer returned by GetLocalProperty
        // does not outlive the property.
        Rml::Property marked = *base->GetLocalProperty(property);
        marked.specificity = 77;
        base->RemoveProperty(property);
        base->SetProperty(property, marked);
        // Checks that the mark was stored. Without it, the expectation that Color was skipped
        // could not tell a skip from a rewrite.
        ASSERT_EQ(base->GetLocalProperty(property)->specificity, 77);
    }
    element->set_style_enabled("hover", true);
    EXPECT_EQ(base->GetLocalProperty(PropertyId::Color)->specificity, 77); // skipped
    // 10px is held and 10dp is asked for: the numbers agree but the unit is part of the
    // comparison, so the property is written and the mark is gone.
    EXPECT_EQ(base->GetLocalProperty(PropertyId::Width)->specificity, -1); // unit differs
    EXPECT_EQ(base->GetLocalProperty(PropertyId::Width)->unit, Rml::Unit::DP);
    EXPECT_EQ(base->GetLocalProperty(PropertyId::Height)->Get<float>(), 20.f);
}

TEST_F(ElementCore, ApplyingAgainWritesOnlyAfterSomethingChanged) {
    // The base colour is overridden by an enabled named style; each case changes one thing
    // after an application and applies again.
    struct Case {
        const char* what;
        std::function<void(Element*, Style*)> change;
        Rml::Property color; // held afterwards
        // Counts single property writes on the library element. An application replays the base
        // first and then each active named style, skipping values that are already equal, so an
        // overridden colour costs two writes: base, then override.
        uint64_t writes;     // by the second application
        bool opacity_held;   // afterwards
    };
    // With no change the answer is 0, though a plain replay would write 1,1,1 and then 2,2,2; the
    // application must notice that nothing happened. With 7,7,7 written directly it is 2: base
    // colour, then hover colour. With opacity removed it is 3: those two and the opacity.
    const Case cases[] = {
        {"nothing", [](Element*, Style*) {}, colour(2, 2, 2), 0, true},
        {"the library element's colour written directly",
         [](Element* e, Style*) { e->get_base()->SetProperty(PropertyId::Color, colour(7, 7, 7)); },
         colour(2, 2, 2), 2, true},
        {"a property removed from the library element",
         [](Element* e, Style*) { e->get_base()->RemoveProperty(PropertyId::Opacity); }, colour(2, 2, 2), 3,
         true},
        {"the named style changed",
         [](Element*, Style* s) {
             // Changing a style that is in use must make the element's next application run in
             // full: base 1,1,1, then 3,3,3, which is two writes. Opacity is still equal and is
             // skipped.
             s->set_color(Color{3, 3, 3, 255});
         },
         colour(3, 3, 3), 2, true},
        {"the named style set to what it holds",
         [](Element*, Style* s) {
             // Setting an equal value does not count as a change of the style, so the next
             // application has nothing to do.
             s->set_color(Color{2, 2, 2, 255});
         },
         colour(2, 2, 2), 0, true},
        {"the base written through the element",
         [](Element* e, Style*) {
             // The setter writes 1,1,1 to the library element at once, before the count is taken.
             // The replay then finds the base colour equal and writes only the hover colour.
             e->set_color(Color{1, 1, 1, 255});
         },
         colour(2, 2, 2), 1, true},
        {"another style added under an enabled name",
         [](Element* e, Style*) {
             // The lambda captures nothing, so it reaches the context through the open one. Three
             // colours are replayed in order, 1,1,1 then 2,2,2 then 4,4,4, giving three writes.
             Style* late = get_current_context().create_style();
             late->set_color(Color{4, 4, 4, 255});
             e->add_style(late, "hover");
         },
         colour(4, 4, 4), 3, true},
        {"the element moved onto another library element",
         [](Element* e, Style*) {
             // AppendChild hands ownership to the tree and returns a plain pointer, so the new
             // library element lives as long as its place under the old one.
             Rml::Element* other =
                 e->get_base()->AppendChild(e->get_base()->GetOwnerDocument()->CreateElement("div"));
             // The new library element holds none of the properties, so nothing can be skipped:
             // three from the base, then the colour and opacity of the named style, five in all.
             e->set_base(other);
         },
         colour(2, 2, 2), 5, true}, // display, box sizing and the colour, then the named style
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh element and style for each case, so that changes and write counts do not carry
        // over.
        Element* element = make(shim());
        element->set_color(Color{1, 1, 1, 255});
        Style* hover = id.create_style();
        hover->set_color(Color{2, 2, 2, 255});
        hover->set_opacity(0.5f);
        element->add_style(hover, "hover");
        element->set_style_enabled("hover", true);
        ASSERT_EQ(*element->get_base()->GetLocalProperty(PropertyId::Color), colour(2, 2, 2));
        c.change(element, hover);
        // Taken after the change, so writes made by the change itself are left out and only those
        // of apply_styles count.
        const uint64_t before = element->get_applied_property_writes();
        element->apply_styles();
        EXPECT_EQ(element->get_applied_property_writes() - before, c.writes);
        EXPECT_EQ(*element->get_base()->GetLocalProperty(PropertyId::Color), c.color);
        EXPECT_EQ(element->get_base()->GetLocalProperty(PropertyId::Opacity) != nullptr, c.opacity_held);
    }
}

// An element is disabled by its own flag or by an ancestor's. Events report changes of the
// combined state, so a flag that changes without altering the result stays silent.
TEST_F(ElementCore, DisabledPropagatesDownAndEnableEventsReportChangesOnly) {
    const uint32_t enable = event_bit(EventType::Enable);
    // The bit is 1 shifted by the type's number: 0x10 is bit 4.
    EXPECT_EQ(enable, 0x10u);
    Recorder* parent = id.create_element<Recorder>(shim(), enable);
    Recorder* child = id.create_element<Recorder>(parent, enable);
    Recorder* grandchild = id.create_element<Recorder>(child, enable);
    Recorder* deaf = id.create_element<Recorder>(parent, 0u); // no Enable bit
    // Only `child` has a callback, so a single disabling of the whole tree must leave exactly one
    // entry in the queue.
    child->register_callback(id, 0x80400000u, 7);
    QueuedCallback drained;
    // The queue is global and not tied to the context, so older entries are removed before the
    // entries are counted.
    while (ui_callback_queue.try_dequeue(drained)) {
    }

    parent->set_enabled(false);
    parent->set_enabled(false); // no change: nothing delivered
    for (Recorder* e : {parent, child, grandchild}) {
        ASSERT_EQ(e->events.size(), 1u);
        EXPECT_EQ(e->events[0].type, EventType::Enable);
        EXPECT_FALSE(std::get<EventEnable>(e->events[0].variant).active);
        EXPECT_TRUE(e->get_base()->GetAttribute<bool>("disabled", false));
        EXPECT_FALSE(e->is_enabled() && e != parent);
    }
    // The events word filters the delivery only. The state and the "disabled" attribute still
    // reach an element that does not listen.
    EXPECT_TRUE(deaf->events.empty());
    EXPECT_TRUE(deaf->get_base()->HasAttribute("disabled"));
    ASSERT_TRUE(ui_callback_queue.try_dequeue(drained)); // the mod callback got its copy
    EXPECT_EQ(drained.resource, child->get_resource_id());
    EXPECT_EQ(drained.event.type, EventType::Enable);
    EXPECT_FALSE(ui_callback_queue.try_dequeue(drained));

    // Sets the child's own flag on top of the inherited state. The combined state stays disabled,
    // but the flag matters when the parent is enabled again.
    child->set_enabled(false); // already disabled through the parent: no event
    EXPECT_EQ(child->events.size(), 1u);
    // Only the parent and `deaf` become enabled. The child's own flag stops the change there, so
    // the grandchild below it hears nothing either.
    parent->set_enabled(true);
    EXPECT_TRUE(std::get<EventEnable>(parent->events.back().variant).active);
    EXPECT_FALSE(parent->get_base()->HasAttribute("disabled"));
    EXPECT_EQ(child->events.size(), 1u); // disabled by itself, stays disabled
    EXPECT_TRUE(child->get_base()->HasAttribute("disabled"));
    EXPECT_EQ(grandchild->events.size(), 1u);
    EXPECT_FALSE(deaf->get_base()->HasAttribute("disabled"));
    // Now no flag is left on the path, and the change runs down from the child to the grandchild.
    child->set_enabled(true);
    EXPECT_TRUE(std::get<EventEnable>(grandchild->events.back().variant).active);
    EXPECT_FALSE(grandchild->get_base()->HasAttribute("disabled"));
    // The child's second event was queued as well; it is removed so that it does not reach a later
    // test.
    while (ui_callback_queue.try_dequeue(drained)) {
    }
}

TEST_F(ElementCore, TextIsEscapedByteByByteAndQueued) {
    Element* text = make(shim(), "p", true);
    Element* plain = make(shim());
    // Covers each special case in one string: <, >, & and double quotes become entities, \n
    // becomes a <br/> tag, while single quotes and \r pass through unchanged.
    text->set_text("a<b & \"q\" 'x'\r\nz>");
    // `plain` was made without settable text, so this call must not add a third entry to the
    // queue.
    plain->set_text("ignored");
    // Skips the escaping, so the markup arrives as markup. It takes the same queue as set_text and
    // keeps its place in the order.
    text->set_text_unsafe("<em>x</em>");
    ASSERT_EQ(opened_context_data->queued_texts.size(), 2u);
    EXPECT_EQ(opened_context_data->queued_texts[0].text, "a&lt;b &amp; &quot;q&quot; 'x'\r<br/>z&gt;");
    EXPECT_EQ(opened_context_data->queued_texts[1].text, "<em>x</em>");
    // Children of an element with settable text are not recorded.
    make(text);
    EXPECT_TRUE(text->get_children().empty());
}

TEST_F(ElementCore, AttributesOptionsAndSelectParts) {
    Element* input = make(shim(), "input");
    EXPECT_EQ(input->get_input_text(), "");
    input->set_input_text("hello");
    EXPECT_EQ(input->get_input_text(), "hello");
    input->set_src("icons/X.svg");
    input->set_attribute("name", "field");
    EXPECT_EQ(input->get_base()->GetAttribute<std::string>("src", ""), "icons/X.svg");
    EXPECT_EQ(input->get_base()->GetAttribute<std::string>("name", ""), "field");
    // Only a select can take options; on other tags the result is null and callers have to check
    // it.
    EXPECT_EQ(input->add_option("x", "y"), nullptr);

    Element* select = make(shim(), "select");
    Element* option = select->add_option("First & best", "one");
    ASSERT_NE(option, nullptr);
    select->add_option("Second", "two");
    EXPECT_EQ(option->get_base()->GetTagName(), "option");
    EXPECT_EQ(option->get_base()->GetAttribute<std::string>("value", ""), "one");
    // An option's label travels through the text queue like other text, so it is not in the
    // library element until the queued updates are applied.
    EXPECT_EQ(opened_context_data->queued_texts.back().text, "Second");
    id.apply_queued_updates();
    select->set_select_value("two");
    EXPECT_EQ(select->get_base()->GetAttribute<std::string>("value", ""), "two");

    // The select's own parts (non-DOM children) can be wrapped.
    Element value_part(select, "selectvalue");
    EXPECT_TRUE(value_part.is_root_shim());
    EXPECT_EQ(value_part.get_resource_id().key, 0u);
    EXPECT_EQ(value_part.get_base()->GetTagName(), "selectvalue");
    // Caught by hand because EXPECT_THROW would check the type of the exception but not its
    // message.
    try {
        Element missing(select, "nothing");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Select element has no child with the specified tag name");
    }
}

TEST_F(ElementCore, FocusabilityAndFocus) {
    rml_context()->Update();
    // This fixture leaves the document hidden, so the test shows it before asking for focus and
    // hides it again at the end.
    id.get_document()->Show();
    Element* element = make(shim(), "button");
    // The result has three values, not two: 0 for an element that was never set up for focus, 1
    // for focusable, 2 for ruled out. A plain truth test would take 2 for a yes.
    EXPECT_EQ(element->is_focusable(), 0); // focus auto, tab index none
    element->enable_focus();
    EXPECT_EQ(element->is_focusable(), 1);
    EXPECT_TRUE(element->focus());
    EXPECT_TRUE(element->is_pseudo_class_set("focus"));
    element->blur();
    EXPECT_FALSE(element->is_pseudo_class_set("focus"));
    element->set_focusable(false);
    EXPECT_EQ(element->is_focusable(), 2);
    // Each obstacle is lifted before the next is put in place, so every 2 that follows has a
    // single cause: first disabled, then hidden.
    element->set_focusable(true);
    element->set_enabled(false);
    EXPECT_EQ(element->is_focusable(), 2);
    element->set_enabled(true);
    element->hide();
    EXPECT_EQ(element->is_focusable(), 2);
    element->unhide();
    element->scroll_into_view(false);
    id.get_document()->Hide();
}

TEST_F(ElementCore, ValueReadersSaturate) {
    ValueElement* element = id.create_element<ValueElement>(shim());
    struct Case {
        ElementValue value;
        uint32_t as_u32;
        float as_float;
        double as_double;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Conversion to u32 cuts the fraction and clamps: 2.9 gives 2, -1 gives 0, 1e12 gives
    // 4294967295, and NaN or no value gives 0. The floating readers do not clamp. 4294967295.5 has
    // no exact float, so it rounds to 4294967296, and 2.9f widens to double(2.9f), which is not
    // 2.9.
    const Case cases[] = {
        {2.9f, 2u, 2.9f, double(2.9f)},
        {uint32_t(4000000000u), 4000000000u, 4e9f, 4e9},
        {-1.0, 0u, -1.0f, -1.0},
        {1e12, 4294967295u, 1e12f, 1e12},
        {4294967295.5, 4294967295u, 4294967296.f, 4294967295.5},
        {std::monostate{}, 0u, 0.f, 0.0},
        {float(nan), 0u, float(nan), nan},
        {-0.5f, 0u, -0.5f, -0.5},
    };
    for (const Case& c : cases) {
        element->value = c.value;
        // The variant's index is printed on failure, which tells which stored type went wrong.
        EXPECT_EQ(element->get_input_value_u32(), c.as_u32) << c.value.index();
        // NaN is not equal to itself, so EXPECT_EQ could not pass for it.
        if (std::isnan(c.as_double)) {
            EXPECT_TRUE(std::isnan(element->get_input_value_float()));
            EXPECT_TRUE(std::isnan(element->get_input_value_double()));
        } else {
            EXPECT_EQ(element->get_input_value_float(), c.as_float);
            EXPECT_EQ(element->get_input_value_double(), c.as_double);
        }
    }
    EXPECT_EQ(saturate_to_u32(std::numeric_limits<double>::infinity()), 4294967295u);
    EXPECT_EQ(saturate_to_u32(-std::numeric_limits<double>::infinity()), 0u);
}

TEST_F(ElementCore, RemovingChildren) {
    Element* parent = make(shim());
    Element* kept = make(parent);
    Element* gone = make(parent);
    // An unknown key is a normal outcome: false is returned and the list stays as it was.
    EXPECT_FALSE(parent->remove_child(ResourceId{12345}, true));
    EXPECT_EQ(parent->get_children().size(), 2u);
    Rml::ObserverPtr<Rml::Element> gone_base = gone->get_base()->GetObserverPtr();
    // Copied out first, because `gone` is destroyed by the removal and must not be read
    // afterwards.
    const ResourceId gone_key = gone->get_resource_id();
    EXPECT_TRUE(parent->remove_child(gone_key, true));
    EXPECT_FALSE(gone_base);
    EXPECT_EQ(opened_context_data->resources.find(gone_key.key), nullptr);

    // Without destroying: out of the list, still in the library tree.
    EXPECT_TRUE(parent->remove_child(kept->get_resource_id(), false));
    EXPECT_TRUE(parent->get_children().empty());
    EXPECT_EQ(kept->get_base()->GetParentNode(), parent->get_base());
    EXPECT_EQ(kept->get_parent(), nullptr);

    // Moving a child to another parent moves its library element too.
    Element* other = make(shim());
    Element* moving = make(parent);
    moving->set_parent(other);
    EXPECT_EQ(moving->get_parent(), other);
    EXPECT_EQ(other->get_children(), std::vector<Element*>{moving});
    EXPECT_TRUE(parent->get_children().empty());
    EXPECT_EQ(moving->get_base()->GetParentNode(), other->get_base());

    // Destroying the parent takes the library element out of the document.
    Rml::ObserverPtr<Rml::Element> parent_base = parent->get_base()->GetObserverPtr();
    // Frees the whole library subtree, including the node that `kept` still wraps.
    id.destroy_element(parent);
    EXPECT_FALSE(parent_base);
    // `kept`'s library element went with it; destroying `kept` later is still safe.
    id.destroy_element(kept);
}

TEST_F(ElementCore, NavigationContainersFindTheirNearestContainer) {
    Element* outer = make(shim());
    outer->set_as_navigation_container(NavigationType::Vertical);
    Element* middle = make(outer);
    Element* row = make(middle);
    row->set_as_navigation_container(NavigationType::Horizontal);
    Element* item = make(row);
    // The search goes upwards and stops at the first container, so `outer` is not considered for
    // the item.
    EXPECT_EQ(item->find_nav_container(), row);
    // A container is not its own answer: the search begins at the parent, passes `middle`, which
    // is no container, and reaches `outer`.
    EXPECT_EQ(row->find_nav_container(), outer);
    // The downward view skips `middle` too and stops at `row`; the item belongs to `row` and is
    // not listed here.
    EXPECT_EQ(outer->nav_children(), std::vector<Element*>{row});
    EXPECT_EQ(outer->find_nav_container(), nullptr);
    EXPECT_EQ(row->get_nav_type(), NavigationType::Horizontal);
}

// A deep chain: destroyed on a thread with a small stack, nothing recursive may scale
// with the depth.
TEST_F(ElementCore, ADeepChainIsDestroyedWithoutDeepRecursion) {
    // The worker thread opens the same context, so this thread has to let go of it first.
    id.close();
    struct Job {
        ContextId id;
        bool done = false;
    } job{id};
    // Captures nothing, since only then does a lambda convert to the plain function pointer that
    // pthread_create takes. Everything it needs comes through `arg`.
    auto body = [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        job->id.open();
        Element* top = job->id.create_element<Element>(root_key.get_element(), 0u, "div", false);
        Element* at = top;
        for (int i = 0; i < 10000; ++i)
            at = job->id.create_element<Element>(at, 0u, "div", false);
        top->set_enabled(false); // propagation walks the whole chain
        // `at` is the deepest element by now, so the attribute shows that the walk got to the end.
        EXPECT_TRUE(at->get_base()->HasAttribute("disabled"));
        job->id.destroy_element(top);
        EXPECT_EQ(job->id.get_document()->GetNumChildren(), 0);
        // Closed on the thread that opened it, before the main thread opens it again.
        job->id.close();
        job->done = true;
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KiB over 10000 levels leaves about 26 bytes per level, less than a call frame needs, so
    // one recursive call per level would overflow the stack.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &job), 0);
    // The join also makes `job.done` readable here without a lock.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(job.done);
    id.open();
}

TEST_F(ElementCore, OperationsNeedingTheContextAreFatalWithoutOne) {
    // The elements have to exist before the context is closed, because creating one is itself
    // among the operations that need it.
    Element* text = make(shim(), "p", true);
    Element* parent = make(shim());
    make(parent);
    id.close();
    expect_context_error(run_fatal([&] { text->set_text("x"); }), 5);
    expect_context_error(run_fatal([&] { text->queue_update(); }), 5);
    // With a context open, a key that is not found gives plain false. Here the call is fatal
    // regardless of the key.
    expect_context_error(run_fatal([&] { parent->remove_child(ResourceId{1}, true); }), 5);
    // The constructor needs the context even without a parent to attach to.
    expect_context_error(run_fatal([&] { Element e(ResourceId{1}, nullptr, 0, "div", false); }), 5);
    id.open();
}

} // namespace
