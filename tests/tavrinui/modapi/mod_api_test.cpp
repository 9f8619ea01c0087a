// The mod UI exports driven as a mod drives them: registers in, guest memory for every
// string, array, colour and stack word, results read back from v0 and f0.
#include <cmath>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "mod_api_testing.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/overlays.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/radio.hpp"
#include "tavrinui/slider.hpp"
#include "tavrinui/ui_callbacks.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui::testing {
namespace {

// The exports under test, by the names a mod links against. The registration test below looks each
// one up and later compares by position, so the order here only has to stay fixed during a run. A
// name added or removed here changes the two counts of 103 in that test.
const char* const export_names[] = {
    "tavrinui_create_context",
    "tavrinui_open_context",
    "tavrinui_close_context",
    "tavrinui_context_root",
    "tavrinui_show_context",
    "tavrinui_hide_context",
    "tavrinui_set_context_captures_input",
    "tavrinui_set_context_captures_mouse",
    "tavrinui_create_style",
    "tavrinui_create_element",
    "tavrinui_create_button",
    "tavrinui_create_label",
    "tavrinui_create_textinput",
    "tavrinui_create_passwordinput",
    "tavrinui_create_labelradio",
    "tavrinui_create_slider",
    "tavrinui_destroy_element",
    "tavrinui_set_visibility",
    "tavrinui_set_position",
    "tavrinui_set_left",
    "tavrinui_set_top",
    "tavrinui_set_right",
    "tavrinui_set_bottom",
    "tavrinui_set_width",
    "tavrinui_set_height",
    "tavrinui_set_min_width",
    "tavrinui_set_min_height",
    "tavrinui_set_max_width",
    "tavrinui_set_max_height",
    "tavrinui_set_width_auto",
    "tavrinui_set_height_auto",
    "tavrinui_set_padding",
    "tavrinui_set_padding_left",
    "tavrinui_set_padding_top",
    "tavrinui_set_padding_right",
    "tavrinui_set_padding_bottom",
    "tavrinui_set_margin",
    "tavrinui_set_margin_left",
    "tavrinui_set_margin_top",
    "tavrinui_set_margin_right",
    "tavrinui_set_margin_bottom",
    "tavrinui_set_margin_auto",
    "tavrinui_set_margin_left_auto",
    "tavrinui_set_margin_top_auto",
    "tavrinui_set_margin_right_auto",
    "tavrinui_set_margin_bottom_auto",
    "tavrinui_set_border_width",
    "tavrinui_set_border_left_width",
    "tavrinui_set_border_top_width",
    "tavrinui_set_border_right_width",
    "tavrinui_set_border_bottom_width",
    "tavrinui_set_border_radius",
    "tavrinui_set_border_top_left_radius",
    "tavrinui_set_border_top_right_radius",
    "tavrinui_set_border_bottom_left_radius",
    "tavrinui_set_border_bottom_right_radius",
    "tavrinui_set_background_color",
    "tavrinui_set_border_color",
    "tavrinui_set_border_left_color",
    "tavrinui_set_border_top_color",
    "tavrinui_set_border_right_color",
    "tavrinui_set_border_bottom_color",
    "tavrinui_set_color",
    "tavrinui_set_cursor",
    "tavrinui_set_opacity",
    "tavrinui_set_display",
    "tavrinui_set_justify_content",
    "tavrinui_set_flex_grow",
    "tavrinui_set_flex_shrink",
    "tavrinui_set_flex_basis_auto",
    "tavrinui_set_flex_basis",
    "tavrinui_set_flex_direction",
    "tavrinui_set_align_items",
    "tavrinui_set_overflow",
    "tavrinui_set_overflow_x",
    "tavrinui_set_overflow_y",
    "tavrinui_set_font_size",
    "tavrinui_set_letter_spacing",
    "tavrinui_set_line_height",
    "tavrinui_set_font_style",
    "tavrinui_set_font_weight",
    "tavrinui_set_text_align",
    "tavrinui_set_gap",
    "tavrinui_set_row_gap",
    "tavrinui_set_column_gap",
    "tavrinui_set_drag",
    "tavrinui_set_tab_index",
    "tavrinui_set_text",
    "tavrinui_get_input_value_u32",
    "tavrinui_get_input_value_float",
    "tavrinui_get_input_text",
    "tavrinui_set_input_value_u32",
    "tavrinui_set_input_value_float",
    "tavrinui_set_input_text",
    "tavrinui_register_callback",
    "tavrinui_set_nav_auto",
    "tavrinui_set_nav_none",
    "tavrinui_set_nav",
    "tavrinui_create_texture_rgba32",
    "tavrinui_create_texture_image_bytes",
    "tavrinui_destroy_texture",
    "tavrinui_create_imageview",
    "tavrinui_set_imageview_texture",
};

using ModApi = ModApiTest;

// Distinctness and stability are checked with two containers: the set shows whether two names
// share one function, and the vector keeps the lookup order so a second registration can be
// compared entry by entry.
TEST_F(ModApi, EveryNameResolvesToItsOwnFunctionAndRegisteringAgainChangesNothing) {
    // Stops the test if the table changed length, because the later count of distinct functions is
    // compared with the same literal.
    ASSERT_EQ(std::size(export_names), 103u);
    std::set<tavrin_func_t*> functions;
    std::vector<tavrin_func_t*> first;
    for (const char* name : export_names) {
        tavrin_func_t* function = tavrin::get_base_export(name);
        ASSERT_NE(function, nullptr) << name;
        // A set drops repeats, so two names wired to the same function would leave it with 102
        // entries or fewer, even though every lookup succeeded.
        functions.insert(function);
        first.push_back(function);
    }
    EXPECT_EQ(functions.size(), 103u);
    // The names have resolved above, so this is a repeat registration. It must leave each name
    // bound to the same function pointer as before.
    register_ui_exports();
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(tavrin::get_base_export(export_names[i]), first[i]) << export_names[i];
}

TEST_F(ModApi, ContextExportsForwardToTheStore) {
    // With no context open the root export still answers -2, the fixed handle that later tests
    // pass as 0xFFFFFFFE to name the root element of the open context.
    EXPECT_EQ(call("tavrinui_context_root"), -2);
    // The 32-bit result has to fill the wide register by its sign: -2 becomes ...FFFFFFFE with all
    // upper bits set. A zero-extended 0x00000000FFFFFFFE would pass the check on the line before
    // and fail here.
    EXPECT_EQ(context().r2, static_cast<gpr>(-2)); // sign-extended
    const uint32_t id = static_cast<uint32_t>(call("tavrinui_create_context"));
    EXPECT_FALSE(ContextId{id}.is_null());
    call("tavrinui_set_context_captures_input", {id, 0});
    // 0x100 is chosen because its low byte is zero, so an export that narrowed the word to one
    // byte before testing it would store false. The input flag takes the plain 0 case.
    call("tavrinui_set_context_captures_mouse", {id, 0x100}); // any non-zero word is true
    EXPECT_FALSE(ContextId{id}.captures_input());
    EXPECT_TRUE(ContextId{id}.captures_mouse());
    call("tavrinui_open_context", {id});
    EXPECT_EQ(get_current_context(), ContextId{id});
    call("tavrinui_close_context", {id});
    // Asking the store to close whatever is current returns null, which shows that the export
    // really left no context open instead of merely hiding this one.
    EXPECT_EQ(try_close_current_context(), ContextId::null());
}

// A mod's screen from start to end: create, set text, read values back, destroy.
TEST_F(ModApi, BuildReadAndDestroyAScreen) {
    // Creation exports need their context to be the open one, so the screen is built between this
    // call and the close at the end. Tests further down cover what happens otherwise.
    const uint32_t ctx = open_new_context();
    Document* root = ContextId{ctx}.get_root_element();

    // 0xFFFFFFFE is -2 as an unsigned word, the root handle. The returned id is turned back into a
    // host pointer through ResourceId, which lets the test inspect the real element behind the
    // guest handle.
    const int32_t page = call("tavrinui_create_element", {ctx, 0xFFFFFFFEu});
    Element* page_element = ResourceId{uint32_t(page)}.get_element();
    EXPECT_EQ(page_element->get_parent(), root);
    EXPECT_EQ(page_element->get_type_name(), "Element");

    // The label text travels as the address of a zero-terminated string in guest memory.
    // put_string places it there and yields that address.
    const int32_t label = call("tavrinui_create_label", {ctx, uint32_t(page), put_string("Hello <mod> & co"),
                                                         uint32_t(LabelStyle::Large)});
    auto* label_element = static_cast<Label*>(ResourceId{uint32_t(label)}.get_element());
    EXPECT_EQ(label_element->get_parent(), page_element);
    EXPECT_EQ(label_element->get_type_name(), "Label");

    const int32_t button = call("tavrinui_create_button",
                                {ctx, uint32_t(page), put_string("Go"), uint32_t(ButtonStyle::Danger)});
    EXPECT_EQ(ResourceId{uint32_t(button)}.get_element()->get_type_name(), "Button");

    // A radio takes an array of guest addresses, not an array of text: the three strings are
    // stored first, then the words pointing to them, and the address of those words is the third
    // argument, with the count in the fourth.
    const uint32_t options[] = {put_string("Off"), put_string("Low"), put_string("High")};
    const int32_t radio = call("tavrinui_create_labelradio", {ctx, uint32_t(page), put_words(options), 3});
    auto* radio_element = static_cast<Radio*>(ResourceId{uint32_t(radio)}.get_element());
    EXPECT_EQ(radio_element->get_options().size(), 3u);
    // Writes through one export and reads through the other, so both must agree on the same stored
    // selection.
    call("tavrinui_set_input_value_u32", {uint32_t(radio), 2});
    EXPECT_EQ(call("tavrinui_get_input_value_u32", {uint32_t(radio)}), 2);

    // The slider has seven arguments and four travel in registers, so maximum, step and initial
    // value go on the guest stack in that order. They must be in place before the call, which
    // reads them while creating the element.
    set_stack_floats(10.0f, 0.5f, 3.3f);
    const int32_t slider =
        call("tavrinui_create_slider", {ctx, uint32_t(page), uint32_t(SliderType::Double), bits(2.0f)});
    // The minimum came from the fourth register as raw float bits and the other numbers from the
    // stack. Checking all of them separately catches a swapped or shifted stack word.
    auto* slider_element = static_cast<Slider*>(ResourceId{uint32_t(slider)}.get_element());
    EXPECT_EQ(slider_element->get_min_value(), 2.0);
    EXPECT_EQ(slider_element->get_max_value(), 10.0);
    EXPECT_EQ(slider_element->get_step_value(), 0.5);
    // With minimum 2, maximum 10 and step 0.5, the initial 3.3 lies between 3.0 and 3.5 and is
    // nearer to 3.5. Snapping it before the real range and step were set could give another value.
    EXPECT_EQ(slider_element->get_value(), 3.5); // snapped with the final range and step
    // A marker in v0 before the call. A float result belongs in f0, so the marker must still be
    // there afterwards.
    context().r2 = 0x1234;
    call("tavrinui_get_input_value_float", {uint32_t(slider)});
    EXPECT_EQ(context().f0.fl, 3.5f);
    EXPECT_EQ(context().r2, 0x1234u); // v0 untouched
    // The new value arrives as float bits in an integer register. Reading that register as a
    // number instead would give 0x40E00000 and not 7.
    call("tavrinui_set_input_value_float", {uint32_t(slider), bits(7.0f)});
    EXPECT_EQ(slider_element->get_value(), 7.0);

    const int32_t input = call("tavrinui_create_textinput", {ctx, uint32_t(page)});
    const int32_t password = call("tavrinui_create_passwordinput", {ctx, uint32_t(page)});
    // The two creation exports yield inputs that differ in the type attribute: a text input reads
    // as the empty default given here, a password input as "password".
    EXPECT_EQ(ResourceId{uint32_t(input)}.get_element()->get_base()->GetAttribute<Rml::String>("type", ""),
              "");
    EXPECT_EQ(ResourceId{uint32_t(password)}.get_element()->get_base()->GetAttribute<Rml::String>("type", ""),
              "password");
    // The getter returns a guest address, not text. An empty input still yields a real string of
    // one zero byte on the guest heap, so a mod can read the result without a null test.
    const int32_t empty_copy = call("tavrinui_get_input_text", {uint32_t(input)});
    // Guest addresses in this range have their top bit set, so the register must hold the
    // sign-extended form for the guest's own loads to accept it.
    EXPECT_EQ(context().r2, static_cast<gpr>(static_cast<int64_t>(empty_copy))); // sign-extended
    EXPECT_EQ(tavrin::read_u8(rdram(), uint32_t(empty_copy)), 0);
    EXPECT_GE(uint32_t(empty_copy), guest_heap_base);
    call("tavrinui_set_input_text", {uint32_t(input), put_string("player one")});
    const int32_t copy = call("tavrinui_get_input_text", {uint32_t(input)});
    EXPECT_EQ(read_string(uint32_t(copy)), "player one");
    // The second read gives a different block from the first, so an earlier result is not
    // overwritten by a later call.
    EXPECT_NE(copy, empty_copy);

    // Labels take text (escaped for the library, shown literally); plain elements do not.
    call("tavrinui_set_text", {uint32_t(label), put_string("")});
    // A plain element accepts the call without ending the program. The child count taken further
    // down shows that its children are still in place afterwards.
    call("tavrinui_set_text", {uint32_t(page), put_string("ignored")});
    // The markup is inspected after the queued updates have run, both here and after the next text
    // change, so the comparison sees the finished state.
    ContextId{ctx}.apply_queued_updates();
    EXPECT_EQ(label_element->get_base()->GetInnerRML(), "");
    // The characters < and & would be markup to the library. They have to arrive there as &lt; and
    // &amp; so that the player sees exactly what the mod wrote.
    call("tavrinui_set_text", {uint32_t(label), put_string("a<b & c")});
    ContextId{ctx}.apply_queued_updates();
    EXPECT_EQ(label_element->get_base()->GetInnerRML(), "a&lt;b &amp; c");
    // Six children: label, button, radio, slider, text input and password input. This is the
    // starting count for the destroy checks that follow.
    EXPECT_EQ(page_element->get_children().size(), 6u);

    // The parent comes first and the child second. Taking out the label brings six children down
    // to five.
    call("tavrinui_destroy_element", {uint32_t(page), uint32_t(label)});
    EXPECT_EQ(page_element->get_children().size(), 5u);
    // The root handle is accepted as a parent here too. Destroying the page takes its five
    // remaining children along, which leaves the root empty.
    call("tavrinui_destroy_element", {0xFFFFFFFEu, uint32_t(page)});
    EXPECT_TRUE(root->get_children().empty());
    call("tavrinui_close_context", {ctx});
}

// Creation at the edges of its arguments: no parent, no options, numbers that are not ordinary,
// and a style that belongs to no element.
TEST_F(ModApi, DetachedAndEmptyCreations) {
    const uint32_t ctx = open_new_context();
    // 0xFFFFFFFF is -1, the handle for no parent. The element exists and can be found by its id,
    // but hangs under nothing, unlike one created with -2, which goes under the root.
    const int32_t detached = call("tavrinui_create_element", {ctx, 0xFFFFFFFFu});
    EXPECT_EQ(ResourceId{uint32_t(detached)}.get_element()->get_parent(), nullptr);
    // A count of 0 makes the array address irrelevant: 0 is not a mapped guest address, yet the
    // call succeeds with an empty option list.
    const int32_t radio = call("tavrinui_create_labelradio", {ctx, 0xFFFFFFFEu, 0, 0});
    EXPECT_TRUE(static_cast<Radio*>(ResourceId{uint32_t(radio)}.get_element())->get_options().empty());
    // NaN and huge floats reach the slider as they are; it keeps its own defined results.
    const float nan = std::nanf("");
    // In stack order these are a NaN maximum, a step of 1e38 and a NaN initial value. The minimum
    // of -1e38 follows in the register.
    set_stack_floats(nan, 1e38f, nan);
    const int32_t slider = call("tavrinui_create_slider", {ctx, 0xFFFFFFFEu, 7, bits(-1e38f)});
    auto* slider_element = static_cast<Slider*>(ResourceId{uint32_t(slider)}.get_element());
    // The expected value is the float widened to double. The double literal -1e38 is a slightly
    // different number, because 1e38 has no exact float form, and would not compare equal.
    EXPECT_EQ(slider_element->get_min_value(), double(-1e38f));
    EXPECT_TRUE(std::isnan(slider_element->get_max_value()));
    // Neither result is checked. These two reads show that a slider holding such numbers can still
    // be queried, as float and as integer, without ending the program.
    call("tavrinui_get_input_value_float", {uint32_t(slider)});
    call("tavrinui_get_input_value_u32", {uint32_t(slider)});
    // Styles draw their ids from the same kind of handle as elements, so is_element is what tells
    // them apart. The misuse tests rely on this by passing a style id where an element is
    // expected.
    const int32_t style = call("tavrinui_create_style", {ctx});
    EXPECT_FALSE(ResourceId{uint32_t(style)}.get_style()->is_element());
}

// The style word comes straight from a mod, so values past the last enumerator have to land on a
// defined style. Style 0 serves as the reference, and both buttons are compared in the disabled
// state.
TEST_F(ModApi, AButtonStyleOutsideTheSevenIsTakenAsPrimary) {
    const uint32_t ctx = open_new_context();
    // Reads a colour the button itself has set. A property that is not set comes back as the
    // marker (1, 2, 3, 4), whose alpha of 4 would fail the check for 128 at the end of the loop.
    const auto shown = [](const Element* e, Rml::PropertyId property) {
        const Rml::Property* p = e->get_base()->GetLocalProperty(property);
        return p == nullptr ? Rml::Colourb(1, 2, 3, 4) : p->Get<Rml::Colourb>();
    };
    const int32_t primary = call("tavrinui_create_button", {ctx, 0xFFFFFFFEu, put_string("P"), 0});
    auto* reference = static_cast<Button*>(ResourceId{uint32_t(primary)}.get_element());
    reference->set_enabled(false);
    // 7 is the first value after styles 0 to 6. The other two have the top bit set, so they are
    // negative as signed words and would slip past a signed test for values above 6.
    for (const uint32_t style : {7u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(style);
        const int32_t id = call("tavrinui_create_button", {ctx, 0xFFFFFFFEu, put_string("B"), style});
        auto* button = static_cast<Button*>(ResourceId{uint32_t(id)}.get_element());
        EXPECT_EQ(button->get_style(), ButtonStyle::Primary);
        // Disabled, it dims like any button (its text at half alpha, not 255).
        button->set_enabled(false);
        for (const Rml::PropertyId property :
             {Rml::PropertyId::Color, Rml::PropertyId::BorderTopColor, Rml::PropertyId::BackgroundColor}) {
            EXPECT_EQ(shown(button, property), shown(reference, property));
        }
        EXPECT_EQ(shown(button, Rml::PropertyId::Color).alpha, 128);
    }
}

// Follows a registration from the export to the queue: an event on the element puts entries in
// ui_callback_queue, and the test takes them out where the mod's side normally would.
TEST_F(ModApi, CallbacksAreStoredOncePerRegistration) {
    const uint32_t ctx = open_new_context();
    const int32_t button = call("tavrinui_create_button", {ctx, 0xFFFFFFFEu, put_string("B"), 0});
    call("tavrinui_register_callback", {uint32_t(button), 0x80201000u, 77});
    // The same function and user data a second time. Registrations are not merged, so one event
    // must yield two entries.
    call("tavrinui_register_callback", {uint32_t(button), 0x80201000u, 77});
    QueuedCallback drained;
    // The queue is global to the program. Whatever is already waiting in it is thrown away first,
    // so the count below covers the one event sent here.
    while (ui_callback_queue.try_dequeue(drained)) {
    }
    // The event is handed straight to the element, with no frame or input loop. The guest function
    // is not run at this point; its address is put in the queue with the resource, the context and
    // the user data.
    ResourceId{uint32_t(button)}.get_element()->handle_event(Event::update_event());
    std::vector<QueuedCallback> queued;
    while (ui_callback_queue.try_dequeue(drained))
        queued.push_back(drained);
    ASSERT_EQ(queued.size(), 2u);
    // Every entry has to carry enough to make the call later: the element it concerns, the context
    // that was open at registration, the guest address and the user word unchanged.
    for (const QueuedCallback& c : queued) {
        EXPECT_EQ(c.resource, ResourceId{uint32_t(button)});
        EXPECT_EQ(c.callback.context, ContextId{ctx});
        EXPECT_EQ(c.callback.callback, 0x80201000u);
        EXPECT_EQ(c.callback.userdata, 77u);
    }
}

// Navigation is checked on the library side: the exports take resource ids, and the library needs
// a selector for the target element.
TEST_F(ModApi, NavigationTargetsByResourceId) {
    const uint32_t ctx = open_new_context();
    const int32_t a = call("tavrinui_create_button", {ctx, 0xFFFFFFFEu, put_string("A"), 0});
    const int32_t b = call("tavrinui_create_button", {ctx, 0xFFFFFFFEu, put_string("B"), 0});
    // The arguments are the element that is left, the direction, and the element that is reached.
    // Both elements must exist already, since the target's id is resolved in this call.
    call("tavrinui_set_nav", {uint32_t(a), uint32_t(NavDirection::Down), uint32_t(b)});
    call("tavrinui_set_nav_none", {uint32_t(a), uint32_t(NavDirection::Up)});
    // The automatic mode is run on the second button without checking a property. The other two
    // calls concern the first button and are checked below.
    call("tavrinui_set_nav_auto", {uint32_t(b), uint32_t(NavDirection::Up)});
    Element* element = ResourceId{uint32_t(a)}.get_element();
    const Rml::Property* down = element->get_base()->GetLocalProperty(Rml::PropertyId::NavDown);
    ASSERT_NE(down, nullptr);
    // The numeric handle has become a "#" selector built from the target element's own document
    // id, so the link depends on that id staying the same.
    EXPECT_EQ(down->ToString(), "#" + ResourceId{uint32_t(b)}.get_element()->get_id());
    EXPECT_NE(element->get_base()->GetLocalProperty(Rml::PropertyId::NavUp), nullptr);
}

// --- Style setters: each export against the same setter called directly ---

struct SetterRow {
    // The export's name, used for the lookup and for the trace when a row fails.
    const char* name;
    // A function and not a ready list, because a colour argument has to be written to guest memory
    // first. It is called once for every target.
    std::function<std::vector<uint32_t>(ModApi&)> args; // a1 onward
    // Makes the same change through the C++ setter, with the same values as args, so its recorded
    // properties are the expected result.
    std::function<void(Style&)> direct;
};

// Builds the table through five small helpers, one for each argument shape: length with unit, no
// argument, single float, colour address and enumerated word. A new setter needs one line here,
// the right helper, and a higher row count in the test that follows.
std::vector<SetterRow> setter_rows() {
    using S = Style;
    std::vector<SetterRow> rows;
    // The export receives 12.5 as float bits and the unit as the word 1, while the direct call
    // names Unit::Dp. The row therefore also fixes 1 as the number mods must pass for Dp.
    auto length = [&](const char* name, void (S::*method)(float, Unit)) {
        rows.push_back({name,
                        [](ModApi&) {
                            return std::vector<uint32_t>{ModApi::bits(12.5f), 1};
                        },
                        [method](S& s) { (s.*method)(12.5f, Unit::Dp); }});
    };
    // For setters without arguments. The export then gets its target in the first register and
    // nothing else.
    auto plain = [&](const char* name, void (S::*method)()) {
        rows.push_back(
            {name, [](ModApi&) { return std::vector<uint32_t>{}; }, [method](S& s) { (s.*method)(); }});
    };
    // 0.75 is exact in binary, so the value that crosses the register as bits compares equal to
    // the one passed directly.
    auto number = [&](const char* name, void (S::*method)(float)) {
        rows.push_back({name, [](ModApi&) { return std::vector<uint32_t>{ModApi::bits(0.75f)}; },
                        [method](S& s) { (s.*method)(0.75f); }});
    };
    // A colour is passed by address, not packed into the register. The four channels all differ,
    // so a swapped channel order would show in the comparison.
    auto color = [&](const char* name, void (S::*method)(const Color&)) {
        rows.push_back({name,
                        [](ModApi& t) {
                            // Stores a new colour record on every call, which happens once per
                            // target in the test.
                            return std::vector<uint32_t>{t.put_color(Color{10, 20, 30, 40})};
                        },
                        [method](S& s) {
                            (s.*method)(Color{10, 20, 30, 40});
                        }});
    };
    // A generic lambda over the argument type. The same number goes to the export as a raw word
    // and to the setter as a cast enumerator, so the export must not renumber it.
    auto enumerated = [&]<class E>(const char* name, void (S::*method)(E), uint32_t value) {
        rows.push_back({name, [value](ModApi&) { return std::vector<uint32_t>{value}; },
                        [method, value](S& s) { (s.*method)(static_cast<E>(value)); }});
    };
    // The template argument is spelled out with operator() because a lambda has no name to attach
    // it to. It has to match the parameter type of the setter on the same line.
    enumerated.operator()<Visibility>("tavrinui_set_visibility", &S::set_visibility, 1);
    enumerated.operator()<Position>("tavrinui_set_position", &S::set_position, 0);
    length("tavrinui_set_left", &S::set_left);
    length("tavrinui_set_top", &S::set_top);
    length("tavrinui_set_right", &S::set_right);
    length("tavrinui_set_bottom", &S::set_bottom);
    length("tavrinui_set_width", &S::set_width);
    length("tavrinui_set_height", &S::set_height);
    length("tavrinui_set_min_width", &S::set_min_width);
    length("tavrinui_set_min_height", &S::set_min_height);
    length("tavrinui_set_max_width", &S::set_max_width);
    length("tavrinui_set_max_height", &S::set_max_height);
    plain("tavrinui_set_width_auto", &S::set_width_auto);
    plain("tavrinui_set_height_auto", &S::set_height_auto);
    length("tavrinui_set_padding", &S::set_padding);
    length("tavrinui_set_padding_left", &S::set_padding_left);
    length("tavrinui_set_padding_top", &S::set_padding_top);
    length("tavrinui_set_padding_right", &S::set_padding_right);
    length("tavrinui_set_padding_bottom", &S::set_padding_bottom);
    length("tavrinui_set_margin", &S::set_margin);
    length("tavrinui_set_margin_left", &S::set_margin_left);
    length("tavrinui_set_margin_top", &S::set_margin_top);
    length("tavrinui_set_margin_right", &S::set_margin_right);
    length("tavrinui_set_margin_bottom", &S::set_margin_bottom);
    plain("tavrinui_set_margin_auto", &S::set_margin_auto);
    plain("tavrinui_set_margin_left_auto", &S::set_margin_left_auto);
    plain("tavrinui_set_margin_top_auto", &S::set_margin_top_auto);
    plain("tavrinui_set_margin_right_auto", &S::set_margin_right_auto);
    plain("tavrinui_set_margin_bottom_auto", &S::set_margin_bottom_auto);
    length("tavrinui_set_border_width", &S::set_border_width);
    length("tavrinui_set_border_left_width", &S::set_border_left_width);
    length("tavrinui_set_border_top_width", &S::set_border_top_width);
    length("tavrinui_set_border_right_width", &S::set_border_right_width);
    length("tavrinui_set_border_bottom_width", &S::set_border_bottom_width);
    length("tavrinui_set_border_radius", &S::set_border_radius);
    length("tavrinui_set_border_top_left_radius", &S::set_border_top_left_radius);
    length("tavrinui_set_border_top_right_radius", &S::set_border_top_right_radius);
    length("tavrinui_set_border_bottom_left_radius", &S::set_border_bottom_left_radius);
    length("tavrinui_set_border_bottom_right_radius", &S::set_border_bottom_right_radius);
    color("tavrinui_set_background_color", &S::set_background_color);
    color("tavrinui_set_border_color", &S::set_border_color);
    color("tavrinui_set_border_left_color", &S::set_border_left_color);
    color("tavrinui_set_border_top_color", &S::set_border_top_color);
    color("tavrinui_set_border_right_color", &S::set_border_right_color);
    color("tavrinui_set_border_bottom_color", &S::set_border_bottom_color);
    color("tavrinui_set_color", &S::set_color);
    enumerated.operator()<Cursor>("tavrinui_set_cursor", &S::set_cursor, 1);
    number("tavrinui_set_opacity", &S::set_opacity);
    enumerated.operator()<Display>("tavrinui_set_display", &S::set_display, 2);
    enumerated.operator()<JustifyContent>("tavrinui_set_justify_content", &S::set_justify_content, 2);
    number("tavrinui_set_flex_grow", &S::set_flex_grow);
    number("tavrinui_set_flex_shrink", &S::set_flex_shrink);
    plain("tavrinui_set_flex_basis_auto", &S::set_flex_basis_auto);
    length("tavrinui_set_flex_basis", &S::set_flex_basis);
    enumerated.operator()<FlexDirection>("tavrinui_set_flex_direction", &S::set_flex_direction, 1);
    enumerated.operator()<AlignItems>("tavrinui_set_align_items", &S::set_align_items, 2);
    // The three overflow rows use 1, 2 and 3, so each passes a different value along with its own
    // setter.
    enumerated.operator()<Overflow>("tavrinui_set_overflow", &S::set_overflow, 1);
    enumerated.operator()<Overflow>("tavrinui_set_overflow_x", &S::set_overflow_x, 2);
    enumerated.operator()<Overflow>("tavrinui_set_overflow_y", &S::set_overflow_y, 3);
    length("tavrinui_set_font_size", &S::set_font_size);
    length("tavrinui_set_letter_spacing", &S::set_letter_spacing);
    length("tavrinui_set_line_height", &S::set_line_height);
    enumerated.operator()<FontStyle>("tavrinui_set_font_style", &S::set_font_style, 1);
    // The weight is a plain number and not an enumerator, so the type is uint32_t and the cast in
    // the helper changes nothing.
    enumerated.operator()<uint32_t>("tavrinui_set_font_weight", &S::set_font_weight, 700);
    enumerated.operator()<TextAlign>("tavrinui_set_text_align", &S::set_text_align, 2);
    length("tavrinui_set_gap", &S::set_gap);
    length("tavrinui_set_row_gap", &S::set_row_gap);
    length("tavrinui_set_column_gap", &S::set_column_gap);
    enumerated.operator()<Drag>("tavrinui_set_drag", &S::set_drag, 3);
    enumerated.operator()<TabIndex>("tavrinui_set_tab_index", &S::set_tab_index, 1);
    return rows;
}

// Every setter on a stand-alone Style, on an element and on the root (-2) records what
// the Style setter itself records.
TEST_F(ModApi, StyleSettersForwardToTheStyleOnStylesElementsAndTheRoot) {
    // The context stays open for the whole table, since every row creates a style and an element
    // in it.
    const uint32_t ctx = open_new_context();
    const std::vector<SetterRow> rows = setter_rows();
    // Catches a row lost from the table, which would otherwise make the loop shorter without a
    // failure.
    EXPECT_EQ(rows.size(), 70u);
    for (const SetterRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new style and a new element for every row, so that what they hold comes from this row
        // and not from an earlier one.
        const uint32_t style = uint32_t(call("tavrinui_create_style", {ctx}));
        const uint32_t element = uint32_t(call("tavrinui_create_element", {ctx, 0xFFFFFFFEu}));
        // The reference has a null id and stands outside any context. It is filled through the C++
        // setter alone, so the export cannot influence the expected result.
        Style reference(ResourceId::null());
        row.direct(reference);
        // If the direct setter recorded nothing, the loop over its properties would compare
        // nothing and the row would pass by accident.
        ASSERT_FALSE(reference.get_properties().empty());
        Document* root = ContextId{ctx}.get_root_element();
        const auto root_before = root->get_properties();
        // The same export has to accept three kinds of handle: a stand-alone style, an element,
        // and -2 for the root of the open context.
        for (uint32_t target : {style, element, 0xFFFFFFFEu}) {
            std::vector<uint32_t> args = row.args(*this);
            // The target takes the first register and the row's arguments follow. The longest case
            // is a length: target, float bits and unit, so three of the four slots.
            std::vector<uint32_t> all{target};
            all.insert(all.end(), args.begin(), args.end());
            tavrin_func_t* function = tavrin::get_base_export(row.name);
            tavrin_context& regs = context();
            // Fills a0 to a3 by stepping on from r4, which needs these four registers to lie next
            // to each other in the context. Slots the row does not use are set to 0, so nothing is
            // carried over from the previous call.
            gpr* reg = &regs.r4;
            for (size_t i = 0; i < 4; ++i)
                reg[i] =
                    i < all.size() ? static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(all[i]))) : 0;
            function(rdram(), &regs);
        }
        const Style* by_style = ResourceId{style}.get_style();
        // The stand-alone style started empty, so its whole property map must equal the reference,
        // which also rules out extra properties.
        EXPECT_EQ(by_style->get_properties(), reference.get_properties());
        // Elements and the root are checked property by property instead of as whole maps. The
        // root in particular is the same one for all rows, so it also holds what earlier rows set.
        for (const auto& [id, property] : reference.get_properties()) {
            const auto& on_element = ResourceId{element}.get_style()->get_properties();
            ASSERT_TRUE(on_element.count(id));
            EXPECT_EQ(on_element.at(id), property);
            ASSERT_TRUE(root->get_properties().count(id));
            EXPECT_EQ(root->get_properties().at(id), property);
        }
    }
}

// --- Fatal paths ---

struct FatalRow {
    // The export the row is about. It must match the function name in the failure report, and it
    // also decides which source file that report should name.
    const char* function;
    // The full expected text. It points into the static strings held by fatal_rows.
    const char* message;
    // The misuse itself. It receives an open context, a style and an element under the root, all
    // made in the same child, and is expected not to return.
    std::function<void(ModApi&, uint32_t ctx, uint32_t style, uint32_t element)> body;
};

constexpr const char* prefix = "Fatal error in mod - attempted to ";

// Lists one wrong call per row. Most rows pass a style id, which exists but is no element, or -1,
// which names nothing; both have to end with the same message.
std::vector<FatalRow> fatal_rows() {
    const std::string p = prefix;
    // The rows keep bare character pointers, so the joined texts need an owner that outlives this
    // function. A local vector would leave every message dangling after the return.
    static std::vector<std::string> texts;
    auto text = [&](const std::string& rest) {
        texts.push_back(p + rest);
        return texts.back().c_str();
    };
    // Room is made before the first text is added, so that the strings stay where they are while
    // pointers into them are handed out. One call of this function adds 12 of the 64.
    texts.reserve(64);
    const char* set_text = text("set text of non-element or element not found in context");
    const char* get_value = text("get value of non-element or element not found in context");
    const char* get_input_text = text("get input text of non-element or element not found in context");
    const char* set_value = text("set value of non-element or element not found in context");
    const char* set_input_text = text("set input text of non-element or element not found in context");
    const char* callback = text("register callback on non-element or element not found in context");
    const char* nav = text("set navigation on non-element or element not found in context");
    const char* nav_target =
        text("set element navigation to non-element or target element not found in context");
    const char* remove_non_element = text("remove child from non-element or element not found in context");
    const char* wrong_parent = text("remove child from wrong parent");
    const char* texture = text("set texture of non-element");
    const char* bad_parent = text("create element under non-element or element not found in context");
    std::vector<FatalRow> rows;
    // Each element export: a Style id, then -1 (rejected before any lookup).
    auto both = [&](const char* function, const char* message, std::vector<uint32_t> extra) {
        // The first of the two rows: a style id in front, then the extra arguments. Positions that
        // are not supplied are passed as 0.
        rows.push_back({function, message, [function, extra](ModApi& t, uint32_t, uint32_t style, uint32_t) {
                            std::vector<uint32_t> args{style};
                            args.insert(args.end(), extra.begin(), extra.end());
                            t.call(function, {args.size() > 0 ? args[0] : 0, args.size() > 1 ? args[1] : 0,
                                              args.size() > 2 ? args[2] : 0});
                        }});
        // The second row: the same arguments after -1. Here the export's own message is required,
        // whereas a style setter given -1 ends with context error 13 in a later test.
        rows.push_back({function, message, [function, extra](ModApi& t, uint32_t, uint32_t, uint32_t) {
                            t.call(function, {0xFFFFFFFFu, extra.size() > 0 ? extra[0] : 0,
                                              extra.size() > 1 ? extra[1] : 0});
                        }});
    };
    both("tavrinui_get_input_value_u32", get_value, {});
    both("tavrinui_get_input_value_float", get_value, {});
    both("tavrinui_get_input_text", get_input_text, {});
    both("tavrinui_set_input_value_u32", set_value, {1});
    both("tavrinui_set_input_value_float", set_value, {0});
    // The callback address and user data are plausible values, so the handle is the one thing
    // wrong with the call.
    both("tavrinui_register_callback", callback, {0x80200000u, 0});
    both("tavrinui_set_nav_auto", nav, {0});
    both("tavrinui_set_nav_none", nav, {0});
    // The text exports are written out instead of using the helper above, because their argument
    // is a guest string that has to be stored when the body runs, not when the table is built.
    rows.push_back({"tavrinui_set_text", set_text, [](ModApi& t, uint32_t, uint32_t style, uint32_t) {
                        t.call("tavrinui_set_text", {style, t.put_string("x")});
                    }});
    rows.push_back({"tavrinui_set_text", set_text, [](ModApi& t, uint32_t, uint32_t, uint32_t) {
                        t.call("tavrinui_set_text", {0xFFFFFFFFu, t.put_string("x")});
                    }});
    rows.push_back(
        {"tavrinui_set_input_text", set_input_text, [](ModApi& t, uint32_t, uint32_t style, uint32_t) {
             t.call("tavrinui_set_input_text", {style, t.put_string("x")});
         }});
    rows.push_back({"tavrinui_set_input_text", set_input_text, [](ModApi& t, uint32_t, uint32_t, uint32_t) {
                        t.call("tavrinui_set_input_text", {0xFFFFFFFFu, t.put_string("x")});
                    }});
    // The three navigation rows separate the two roles. Here the source is the style and the
    // target a valid element, so the message must speak of the source.
    rows.push_back({"tavrinui_set_nav", nav, [](ModApi& t, uint32_t, uint32_t style, uint32_t element) {
                        t.call("tavrinui_set_nav", {style, 0, element});
                    }});
    // Roles reversed: the source is valid and the target is a style, which has a message of its
    // own. The row after it repeats this with -1 as the target.
    rows.push_back(
        {"tavrinui_set_nav", nav_target, [](ModApi& t, uint32_t, uint32_t style, uint32_t element) {
             t.call("tavrinui_set_nav", {element, 0, style});
         }});
    rows.push_back({"tavrinui_set_nav", nav_target, [](ModApi& t, uint32_t, uint32_t, uint32_t element) {
                        t.call("tavrinui_set_nav", {element, 0, 0xFFFFFFFFu});
                    }});
    // The child is a real element and the parent is a style. There is no -1 row for this export,
    // since that case ends with a context error and is tested separately.
    rows.push_back({"tavrinui_destroy_element", remove_non_element,
                    [](ModApi& t, uint32_t, uint32_t style, uint32_t element) {
                        t.call("tavrinui_destroy_element", {style, element});
                    }});
    // Both handles are valid elements here, but the new one is a sibling of the child and not its
    // parent. The export has to compare the actual parent, not just look both ids up.
    rows.push_back(
        {"tavrinui_destroy_element", wrong_parent, [](ModApi& t, uint32_t ctx, uint32_t, uint32_t element) {
             const uint32_t other = uint32_t(t.call("tavrinui_create_element", {ctx, 0xFFFFFFFEu}));
             t.call("tavrinui_destroy_element", {other, element});
         }});
    // One creation export stands for the parent check. The style is passed where the parent handle
    // belongs, and the text is valid.
    rows.push_back(
        {"tavrinui_create_label", bad_parent, [](ModApi& t, uint32_t ctx, uint32_t style, uint32_t) {
             t.call("tavrinui_create_label", {ctx, style, t.put_string("x"), 0});
         }});
    rows.push_back(
        {"tavrinui_set_imageview_texture", texture, [](ModApi& t, uint32_t, uint32_t style, uint32_t) {
             t.call("tavrinui_set_imageview_texture", {style, 0});
         }});
    return rows;
}

// A fatal error ends the process, so every row runs in a child and the parent examines the
// message, the function name and the source file that the child reported.
TEST_F(ModApi, MisuseEndsWithTheExportsOwnMessage) {
    for (const FatalRow& row : fatal_rows()) {
        SCOPED_TRACE(std::string(row.function) + ": " + row.message);
        const ChildResult result = run_fatal([&] {
            // The context and both handles are made inside the child, so every row starts from the
            // same state and nothing remains in the parent.
            const uint32_t ctx = open_new_context();
            const uint32_t style = uint32_t(call("tavrinui_create_style", {ctx}));
            const uint32_t element = uint32_t(call("tavrinui_create_element", {ctx, 0xFFFFFFFEu}));
            row.body(*this, ctx, style, element);
        });
        // The image exports report from their own source file, so the expected path depends on the
        // row.
        const bool images = std::string(row.function) == "tavrinui_set_imageview_texture";
        expect_export_fatal(result, row.message, row.function,
                            images ? "tavrinui/src/api/ui_api_images" : "tavrinui/src/api/ui_api");
    }
}

TEST_F(ModApi, MisuseTheCoreCatchesEndsThroughTheContextErrors) {
    // A Style setter and destroy look -1 up like any id (13); creation without an open
    // context (6) and in another context (7); register_callback without one (5).
    expect_context_error(run_fatal([&] {
                             // A context has to be open, so that the failure comes from looking up
                             // the id -1 and not from the missing context.
                             const uint32_t ctx = open_new_context();
                             (void)ctx;
                             call("tavrinui_set_width", {0xFFFFFFFFu, bits(1.0f), 0});
                         }),
                         13);
    expect_context_error(run_fatal([&] {
                             // As above, an open context leaves the unknown parent handle as the
                             // reason for the failure.
                             open_new_context();
                             call("tavrinui_destroy_element", {0xFFFFFFFFu, 0});
                         }),
                         13);
    expect_context_error(run_fatal([&] {
                             // The context is created but deliberately not opened. A valid context
                             // id alone is not enough to create elements in it.
                             const uint32_t ctx = uint32_t(call("tavrinui_create_context"));
                             call("tavrinui_create_element", {ctx, 0xFFFFFFFFu});
                         }),
                         6);
    expect_context_error(run_fatal([&] {
                             // This one exists but is not the open one, since the next line opens
                             // another. Naming it must give a different error from having none
                             // open.
                             const uint32_t other = uint32_t(call("tavrinui_create_context"));
                             open_new_context();
                             call("tavrinui_create_element", {other, 0xFFFFFFFFu});
                         }),
                         7);
    // No context has been opened in this child, so the registration fails before its handle of 0
    // matters.
    expect_context_error(run_fatal([&] { call("tavrinui_register_callback", {0, 0, 0}); }), 5);
}

// --- Guest memory that is not there ---

TEST_F(ModApi, GuestAddressesOutsideMappedMemoryEndThroughTheFatalPath) {
    // All rows expect this one text, whichever argument held the bad address. The function name in
    // the report tells them apart.
    const std::string message = "Fatal error in mod - attempted to access memory outside of guest memory";
    // The first guest address past the writable block. The rows place their data relative to it,
    // so a few bytes are valid and the next ones are not.
    const uint32_t end = tavrin::guest_kseg0_base + tavrin::guest_writable_size;
    struct Row {
        const char* function;
        std::function<void(ModApi&, uint32_t ctx, uint32_t element)> body;
    };
    const std::vector<Row> rows = {
        // A wild string pointer (console address 0, far past the mapping).
        {"tavrinui_create_label",
         [](ModApi& t, uint32_t ctx, uint32_t) {
             // The parent is -1, which is allowed, so the text address of 0 is the only argument
             // that can fail.
             t.call("tavrinui_create_label", {ctx, 0xFFFFFFFFu, 0, 0});
         }},
        // A string whose last bytes fill guest memory without a zero.
        {"tavrinui_set_text",
         [end](ModApi& t, uint32_t, uint32_t element) {
             // Fills the last 64 bytes with a non-zero letter, so a search for the terminator has
             // to run up to the end of the block and must stop there.
             for (uint32_t a = end - 64; a < end; ++a)
                 tavrin::write_u8(t.rdram(), a, 'x');
             t.call("tavrinui_set_text", {element, end - 64});
         }},
        // An option array running past the end.
        {"tavrinui_create_labelradio",
         [end](ModApi& t, uint32_t ctx, uint32_t) {
             // Three words need 12 bytes and 8 are left: the first two fit and the third begins
             // exactly at the end. The check has to cover the whole array, not its start.
             t.call("tavrinui_create_labelradio", {ctx, 0xFFFFFFFFu, end - 8, 3});
         }},
        // An option address in the array that points nowhere.
        {"tavrinui_create_labelradio",
         [](ModApi& t, uint32_t ctx, uint32_t) {
             // The array and its first string are valid, so the failure has to come from checking
             // each option's address when it is read.
             const uint32_t words[] = {t.put_string("ok"), 0xFFFFFFF0u};
             t.call("tavrinui_create_labelradio", {ctx, 0xFFFFFFFFu, t.put_words(words), 2});
         }},
        // A colour record straddling the end.
        {"tavrinui_set_background_color",
         [end](ModApi& t, uint32_t, uint32_t element) {
             // Two bytes of the record lie inside and the rest outside, so a test of the start
             // address alone would let this through.
             t.call("tavrinui_set_background_color", {element, end - 2});
         }},
        // The slider's stack words past the end.
        {"tavrinui_create_slider",
         [end](ModApi& t, uint32_t ctx, uint32_t) {
             // The registers are set by hand here because this row needs a stack pointer of its
             // own choosing.
             tavrin_context& regs = t.context();
             regs.r4 = ctx;
             regs.r5 = static_cast<gpr>(-1);
             regs.r6 = 0;
             regs.r7 = 0;
             // Stack arguments begin 16 bytes above the stack pointer in this calling convention.
             // From end - 20 the first word sits at end - 4 and still fits, while the second and
             // third lie past the end.
             regs.r29 = tavrin::guest_vram_register(tavrin::guest_offset(end - 20));
             tavrin::get_base_export("tavrinui_create_slider")(t.rdram(), &regs);
         }},
        // Pixels and file bytes past the end.
        {"tavrinui_create_texture_rgba32",
         [end](ModApi& t, uint32_t, uint32_t) {
             // 4 x 4 pixels of 4 bytes are 64 bytes, and 60 are left, so the block runs over by
             // one pixel.
             t.call("tavrinui_create_texture_rgba32", {end - 60, 4, 4});
         }},
        {"tavrinui_create_texture_image_bytes",
         [](ModApi& t, uint32_t, uint32_t) {
             // The range starts 0x100 bytes before 0xA0000000 and is 0x1000 long, so it also
             // crosses the upper border of the guest's address segment.
             t.call("tavrinui_create_texture_image_bytes", {0x9FFFFF00u, 0x1000});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.function);
        std::vector<std::string> queued;
        const ChildResult result = run_fatal([&] {
            // The handlers print instead of storing, because memory changed in the child is not
            // visible to the parent. An image queued before the failure would show up in the
            // child's output.
            ui_api_testing::set_image_forwards({[](const std::string& s, const std::vector<char>&, int, int) {
                                                    std::printf("queued %s\n", s.c_str());
                                                },
                                                [](const std::string& s, const std::vector<char>&) {
                                                    std::printf("queued %s\n", s.c_str());
                                                },
                                                {}});
            const uint32_t ctx = open_new_context();
            // A label, because one row sets text on it and a plain element ignores text. Its own
            // string is valid, so this setup cannot be the source of the failure.
            const uint32_t element =
                uint32_t(call("tavrinui_create_label", {ctx, 0xFFFFFFFEu, put_string("l"), 0}));
            row.body(*this, ctx, element);
        });
        const bool images = std::string(row.function).find("texture") != std::string::npos;
        expect_export_fatal(result, message, row.function,
                            images ? "tavrinui/src/api/ui_api_images" : "tavrinui/src/api/ui_api");
    }
}

TEST_F(ModApi, TheBoundIsTheRuntimesReadableSizeCell) {
    // The same string is fine with the whole block readable and out of bounds once the
    // cell says less is mapped.
    const uint32_t ctx = open_new_context();
    const uint32_t label = uint32_t(call("tavrinui_create_label", {ctx, 0xFFFFFFFEu, put_string("l"), 0}));
    const uint32_t text = put_string("inside");
    // Succeeds with the full block readable, which shows that the address and the label are fine
    // before the limit is lowered.
    call("tavrinui_set_text", {label, text});
    // The limit is lowered in the child, so the parent and the tests after it keep the full block.
    const ChildResult result = run_fatal([&] {
        // The limit falls three bytes into the text: "ins" is still readable, while the rest and
        // the terminating zero are not.
        tavrin::guest_readable_size().store(tavrin::guest_offset(text) + 3);
        call("tavrinui_set_text", {label, text});
    });
    expect_export_fatal(result, "Fatal error in mod - attempted to access memory outside of guest memory",
                        "tavrinui_set_text");
}

// The copy handed back by the getter comes from the guest heap, so a full heap has to be reported
// by the export before anything is written.
TEST_F(ModApi, InputTextWithAnExhaustedHeapIsFatalNotAWildWrite) {
    const ChildResult result = run_fatal([&] {
        const uint32_t ctx = open_new_context();
        const uint32_t input = uint32_t(call("tavrinui_create_textinput", {ctx, 0xFFFFFFFEu}));
        // Sets the text before the heap is used up, so that the failure can only come from the
        // copy made at the end.
        call("tavrinui_set_input_text", {input, put_string("name")});
        // Take the whole heap.
        for (uint32_t size = 0x10000000u; size >= 16;) {
            // A successful request is repeated at the same size, and a failed one is halved. The
            // loop ends when a request for 16 bytes has failed, so smaller and smaller gaps are
            // filled up.
            if (tavrin::alloc(rdram(), size) == nullptr) size /= 2;
        }
        call("tavrinui_get_input_text", {input});
    });
    expect_export_fatal(result, "Fatal error in mod - failed to allocate memory for input text",
                        "tavrinui_get_input_text");
}

// --- Textures ---

TEST_F(ModApi, TexturesAreQueuedUnderTheirSourceNames) {
    struct Queued {
        std::string source;
        std::vector<char> bytes;
        // Stays at -1 for encoded images, which come without dimensions. For raw pixels both
        // values are overwritten.
        int width = -1;
        int height = -1;
    };
    std::vector<Queued> queued;
    std::vector<std::string> released;
    // The three handlers take, in order, raw pixels with their size, encoded file bytes, and the
    // release of a source name. They stand in for the renderer and write to the local lists.
    ui_api_testing::set_image_forwards({[&](const std::string& s, const std::vector<char>& b, int w, int h) {
                                            queued.push_back({s, b, w, h});
                                        },
                                        [&](const std::string& s, const std::vector<char>& b) {
                                            queued.push_back({s, b});
                                        },
                                        [&](const std::string& s) {
                                            // Under the texture mutex: another thread cannot take it now.
                                            bool locked_elsewhere = false;
                                            // The attempt is made on a thread of its own, since a
                                            // thread must not try to lock a standard mutex it
                                            // already holds. Joining at once makes the result
                                            // available to the check below.
                                            std::thread([&] {
                                                locked_elsewhere = ui_api_testing::texture_mutex().try_lock();
                                                // If the attempt did succeed, the lock is given
                                                // back, so that the failure is reported by the
                                                // expectation and not by a hang.
                                                if (locked_elsewhere)
                                                    ui_api_testing::texture_mutex().unlock();
                                            }).join();
                                            EXPECT_FALSE(locked_elsewhere);
                                            released.push_back(s);
                                        }});

    // 2 x 3 pixels, each r g b a = (x, y, 7, 255), rows top to bottom.
    std::vector<uint8_t> pixels;
    // The row is the outer loop, so the bytes follow the texture's order: (0,0), (1,0), (0,1) and
    // so on, 6 pixels and 24 bytes in all. Every pixel differs, which exposes a wrong stride.
    for (uint8_t y = 0; y < 3; ++y)
        for (uint8_t x = 0; x < 2; ++x)
            pixels.insert(pixels.end(), {x, y, 7, 255});
    // The id is kept rather than compared with 0, because the counter runs for the whole process
    // and other tests may have made textures before.
    const uint32_t raw = uint32_t(call("tavrinui_create_texture_rgba32", {put_bytes(pixels) + 0, 2, 3}));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].source, mod_texture_source(raw));
    EXPECT_EQ(queued[0].source, "?/mod_api/" + std::to_string(raw));
    EXPECT_EQ(queued[0].width, 2);
    EXPECT_EQ(queued[0].height, 3);
    // The queue holds char, which may be signed, so 255 could read as -1. Converting back to
    // unsigned bytes makes the comparison hold either way.
    EXPECT_EQ(std::vector<uint8_t>(queued[0].bytes.begin(), queued[0].bytes.end()), pixels);

    // An unaligned file of 5 bytes, and an empty one; a 0 x 9 texture queues no bytes.
    const uint8_t file[] = {1, 2, 3, 4, 5};
    const uint32_t file_at = put_bytes(std::vector<uint8_t>{9, 9, 9}) + 1;
    tavrin::copy_to_guest(rdram(), file_at, file);
    const uint32_t encoded = uint32_t(call("tavrinui_create_texture_image_bytes", {file_at, 5}));
    // With a length of 0 the address 0 is not read and causes no failure. An id is still handed
    // out and an empty entry is still queued.
    const uint32_t empty_file = uint32_t(call("tavrinui_create_texture_image_bytes", {0, 0}));
    // 0 x 9 x 4 is 0 bytes, so again nothing is read. The height of 9 is passed on all the same,
    // as checked below.
    const uint32_t empty = uint32_t(call("tavrinui_create_texture_rgba32", {0, 0, 9}));
    ASSERT_EQ(queued.size(), 4u);
    // Raw and encoded textures draw from one counter: the three further creations take the next
    // three ids, whichever export made them.
    EXPECT_EQ(encoded, raw + 1);
    EXPECT_EQ(empty_file, raw + 2);
    EXPECT_EQ(empty, raw + 3);
    EXPECT_EQ(std::vector<char>(queued[1].bytes), std::vector<char>({1, 2, 3, 4, 5}));
    EXPECT_TRUE(queued[2].bytes.empty());
    EXPECT_TRUE(queued[3].bytes.empty());
    EXPECT_EQ(queued[3].height, 9);

    // Releasing passes on the source name rebuilt from the id, the same name under which the
    // pixels were queued.
    call("tavrinui_destroy_texture", {raw});
    EXPECT_EQ(released, std::vector<std::string>{mod_texture_source(raw)});

    // Image views: any id, live or not; set_imageview_texture on any element.
    const uint32_t ctx = open_new_context();
    // The view stores nothing but a source name. The texture behind it is not looked up here, so
    // the order of creating and showing is free.
    const int32_t view = call("tavrinui_create_imageview", {ctx, 0xFFFFFFFEu, encoded});
    Element* view_element = ResourceId{uint32_t(view)}.get_element();
    EXPECT_EQ(view_element->get_type_name(), "ImageView");
    EXPECT_EQ(view_element->get_base()->GetAttribute<Rml::String>("src", ""), mod_texture_source(encoded));
    call("tavrinui_set_imageview_texture", {uint32_t(view), raw}); // destroyed: still set
    EXPECT_EQ(view_element->get_base()->GetAttribute<Rml::String>("src", ""), mod_texture_source(raw));
    const int32_t button = call("tavrinui_create_button", {ctx, 0xFFFFFFFEu, put_string("b"), 0});
    // 12345 was not created in this test, and a button is no image view. The call still sets the
    // src attribute, because this export requires an element and nothing more.
    call("tavrinui_set_imageview_texture", {uint32_t(button), 12345});
    EXPECT_EQ(ResourceId{uint32_t(button)}.get_element()->get_base()->GetAttribute<Rml::String>("src", ""),
              "?/mod_api/12345");
}

TEST_F(ModApi, TextureMisuseIsFatal) {
    expect_export_fatal(run_fatal([&] {
                            // The first handler can be empty because no raw texture is made here.
                            // The other two accept the call and do nothing.
                            ui_api_testing::set_image_forwards({nullptr, [](auto&, auto&) {}, [](auto&) {}});
                            const uint32_t id = uint32_t(call("tavrinui_create_texture_image_bytes", {0, 0}));
                            // The first destroy succeeds and removes the id, so the second finds
                            // it gone. The failure is reported under release_texture, the inner
                            // function, and not under the export's name.
                            call("tavrinui_destroy_texture", {id});
                            call("tavrinui_destroy_texture", {id});
                        }),
                        "Fatal error in mod - attempted to destroy texture that doesn't exist!",
                        "release_texture", "tavrinui/src/api/ui_api_images");
    // Sizes whose byte count or dimensions do not fit: nothing queued.
    const uint32_t sizes[][2] = {{0x8000u, 0x8000u}, {0x80000000u, 0}, {0, 0x80000000u}, {0xFFFFFFFFu, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        const ChildResult result = run_fatal([&] {
            ui_api_testing::set_image_forwards(
                {[](const std::string& s, auto&, int, int) { std::printf("queued %s\n", s.c_str()); },
                 {},
                 {}});
            // The address is a valid one, so the size has to be rejected before any memory check
            // could produce the other message.
            call("tavrinui_create_texture_rgba32", {guest_data_base, size[0], size[1]});
        });
        expect_export_fatal(result, "Fatal error in mod - texture size does not fit in 32 bits",
                            "tavrinui_create_texture_rgba32", "tavrinui/src/api/ui_api_images");
    }
}

// Ids come from one counter shared by all threads. Two threads create 500 textures each, and every
// id must be handed out once.
TEST_F(ModApi, TexturesMadeOnTwoThreadsAtOnceGetDistinctIds) {
    // The handler is called from both threads, so it does nothing and touches no shared list that
    // would need a lock of its own.
    ui_api_testing::set_image_forwards({[](auto&, auto&, int, int) {}, {}, {}});
    const std::vector<uint8_t> pixel = {1, 2, 3, 4};
    const uint32_t at = put_bytes(pixel);
    std::vector<uint32_t> ids[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. Everything else is shared by reference and outlives the join.
        threads.emplace_back([&, t] {
            // Each thread has registers of its own. The fixture's call helper works on one common
            // context, where the two threads would overwrite each other's arguments and results.
            tavrin_context regs;
            tavrin::reset_context(regs);
            tavrin_func_t* create = tavrin::get_base_export("tavrinui_create_texture_rgba32");
            for (int i = 0; i < 500; ++i) {
                // Set again on every pass together with the two sizes, so the loop does not depend
                // on what the export leaves in the argument registers.
                regs.r4 = tavrin::guest_vram_register(tavrin::guest_offset(at));
                regs.r5 = 1;
                regs.r6 = 1;
                create(rdram(), &regs);
                // Each thread appends to its own vector, so no lock is needed. The cast drops the
                // sign extension of the result register.
                ids[t].push_back(static_cast<uint32_t>(regs.r2));
            }
        });
    }
    // Both lists are read after the threads have ended; reading them earlier would race with the
    // appends.
    for (std::thread& thread : threads)
        thread.join();
    std::set<uint32_t> all(ids[0].begin(), ids[0].end());
    all.insert(ids[1].begin(), ids[1].end());
    // The set drops repeats, so an id given to both threads would make the total smaller than 2 x
    // 500.
    EXPECT_EQ(all.size(), 1000u);
}

} // namespace
} // namespace tavrinui::testing

namespace tavrinui::testing {
namespace {

// The word-at-a-time scan: every length at every alignment, and strings that end on the
// last mapped byte or run off it.
TEST_F(ModApi, GuestStringsAtEveryAlignmentAndAtTheEndOfMemory) {
    // Eight starts cover each byte position within an 8-byte word, and lengths from 0 to 23 let
    // the terminator fall in the first, a middle or a later word.
    for (uint32_t start = 0; start < 8; ++start) {
        for (size_t length = 0; length < 24; ++length) {
            std::string text;
            // The alphabet is shifted by the start, so the text differs between alignments: start
            // 3 with length 5 gives "defgh". A scan that began at the rounded-down address would
            // return other letters.
            for (size_t i = 0; i < length; ++i)
                text.push_back(static_cast<char>('a' + (i + start) % 26));
            const uint32_t at = guest_data_base + 0x1000 + start;
            // The surroundings are filled with a non-zero letter first, so the only zero nearby is
            // the one copied in. 40 bytes are more than the longest case of 23 letters and a zero.
            tavrin::fill_guest(rdram(), at, 'z', 40);
            std::vector<uint8_t> bytes(text.begin(), text.end());
            bytes.push_back(0);
            tavrin::copy_to_guest(rdram(), at, bytes);
            // The result is an optional, so this also checks that a value is present. For length 0
            // that value is an empty string and not a missing one.
            EXPECT_EQ(ui_api_testing::read_guest_string(rdram(), at), text) << start << " " << length;
        }
    }
    const uint32_t end = tavrin::guest_kseg0_base + tavrin::guest_writable_size;
    tavrin::fill_guest(rdram(), end - 40, 'q', 40);
    // Puts the terminator on the last byte of guest memory. A scan that reads whole words must
    // still accept it without needing a byte beyond.
    tavrin::write_u8(rdram(), end - 1, 0);
    // From end - 21 there are 20 letters and then the zero on the last byte, so the string uses up
    // memory exactly.
    EXPECT_EQ(ui_api_testing::read_guest_string(rdram(), end - 21), std::string(20, 'q'));
    EXPECT_EQ(ui_api_testing::read_guest_string(rdram(), end - 1), "");
    // Takes the terminator away again. The same start address must now give no result, not a
    // string cut off at the end of memory.
    tavrin::write_u8(rdram(), end - 1, 'q');
    EXPECT_EQ(ui_api_testing::read_guest_string(rdram(), end - 21), std::nullopt);
    // The first address past the block has no byte to look at, and address 0 lies outside the
    // mapped range. Both give no result, unlike the empty string at end - 1.
    EXPECT_EQ(ui_api_testing::read_guest_string(rdram(), end), std::nullopt);
    EXPECT_EQ(ui_api_testing::read_guest_string(rdram(), 0), std::nullopt);
}

} // namespace
} // namespace tavrinui::testing
