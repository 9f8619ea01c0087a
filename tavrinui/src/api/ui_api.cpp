// The UI functions exported to mods: contexts, creation and destruction, the style
// setters, and the text, value, callback and navigation operations of elements. Each is
// a thin adapter from the mod's registers and guest memory to one UI operation.
#include "tavrinui/ui_api.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/overlays.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/radio.hpp"
#include "tavrinui/slider.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"
#include "tavrinui/widgets.hpp"
#include "ui_api_internal.hpp"
#include "vireomodern/error_handling.hpp"

namespace tavrinui::api {

namespace {

// Subtracting one from a zero byte borrows and sets its top bit; masking with ~v drops bytes whose
// top bit was set already. A byte 0x00 gives 0xFF & 0xFF & 0x80 = 0x80, while 0x80 gives 0x7F &
// 0x7F & 0x80 = 0. A borrow can also mark a 0x01 just above a real zero, so the result answers
// whether there is a zero, not where it is.
bool has_zero_byte(uint64_t v) {
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

} // namespace

// Counts the bytes before the first zero, in three stages: single bytes up to an 8-byte boundary,
// whole blocks of eight, then single bytes again. `limit` is an offset from rdram, like `offset`,
// not a length, and no byte at or past it is read. The function knows nothing of what is mapped,
// so the caller must pass a limit that is.
int64_t guest_string_length(const uint8_t* rdram, uint32_t offset, uint64_t limit) {
    // Byte i of the string is host byte (offset + i) ^ 3; a host-aligned word holds the
    // same four guest bytes in reverse, so whole words can be tested for a zero at once.
    uint64_t i = offset;
    // The ^ 3 only reorders bytes inside one four-byte word, so a block starting at a multiple of
    // 8 holds exactly guest bytes i to i + 7. From any other start a block would mix in bytes that
    // are not part of the string. With offset 5 this loop tests guest bytes 5, 6 and 7, at host
    // bytes 6, 5 and 4, and stops at 8.
    for (; i < limit && (i & 7u) != 0; ++i) {
        if (rdram[i ^ 3u] == 0) return static_cast<int64_t>(i - offset);
    }
    // The bound keeps the full eight-byte read below the limit, and i is 64 bits wide, so adding 8
    // to a large 32-bit offset does not wrap.
    for (; i + 8 <= limit; i += 8) {
        uint64_t chunk;
        // No ^ 3 is needed here, because the order of bytes within the block does not matter to a
        // test for any zero. Going through memcpy keeps the read free of alignment and aliasing
        // rules.
        std::memcpy(&chunk, rdram + i, sizeof chunk);
        // i stays at the start of the block with the zero in it, and the loop below finds the
        // exact byte in guest order.
        if (has_zero_byte(chunk)) break;
    }
    // Handles two cases: the block that was just found to hold a zero, and a tail too short for a
    // block. With offset 0, limit 20 and no zero, the blocks at 0 and 8 are skipped whole and
    // bytes 16 to 19 are tested here.
    for (; i < limit; ++i) {
        if (rdram[i ^ 3u] == 0) return static_cast<int64_t>(i - offset);
    }
    // Minus one means no zero was found before the limit, which keeps that case apart from 0, the
    // length of an empty string.
    return -1;
}

// Takes an offset, as returned by guest_offset, and adds the segment base back because
// copy_from_guest works on guest addresses. The range is not checked here: callers do that first,
// through require_range or by measuring the string. The bytes arrive in guest order, with no
// terminator added.
void copy_guest_bytes(const uint8_t* rdram, uint32_t offset, char* out, size_t count) {
    tavrin::copy_from_guest(rdram, offset + tavrin::guest_kseg0_base,
                            std::span<uint8_t>(reinterpret_cast<uint8_t*>(out), count));
}

// Turns a guest address into an offset from rdram and makes sure all `count` bytes from there are
// readable, ending the process through fatal if they are not. `line` is the place to be reported,
// so a caller passes its own __LINE__.
uint32_t ModCall::require_range(uint32_t vram, uint64_t count, int line) const {
    const uint32_t offset = tavrin::guest_offset(vram);
    // Nothing is read from an empty range, wherever it points.
    if (count == 0) return offset;
    // Loaded once, so both comparisons below use the same size even if it changes meanwhile.
    // Relaxed order is enough for the number itself, but it orders no other memory access.
    const uint64_t readable = tavrin::guest_readable_size().load(std::memory_order_relaxed);
    // The first test has to come first, as it keeps the subtraction from wrapping; comparing with
    // the remainder also avoids an overflow in offset + count. With 0x1000 readable bytes, offset
    // 0xFFE leaves 2, so a count of 4 is refused.
    if (offset > readable || count > readable - offset) fatal(out_of_guest_memory_message, line);
    return offset;
}

// `index` counts from the first argument of the call, not from the first one on the stack: index 4
// is the word at r29 + 16. The address is computed in unsigned 32-bit arithmetic and is
// range-checked by guest_word.
uint32_t ModCall::stack_word(int index) const {
    const uint32_t vram = static_cast<uint32_t>(ctx_->r29) + 4u * static_cast<uint32_t>(index);
    return guest_word(vram);
}

// Reads one aligned word without swapping bytes: the guest's four bytes already lie reversed in
// host memory, so a little-endian load gives the value the guest sees. That holds only for
// addresses that are multiples of four.
uint32_t ModCall::guest_word(uint32_t vram) const {
    const uint32_t offset = require_range(vram, 4, __LINE__);
    uint32_t value;
    std::memcpy(&value, rdram_ + offset, sizeof value);
    return value;
}

// Reports failure by returning false and leaves the response to the caller: ModCall::string ends
// the process, while the testing wrapper returns an empty optional. `out` is changed only once a
// terminator has been found.
bool read_guest_string(const uint8_t* rdram, uint32_t vram, std::string& out) {
    const uint32_t offset = tavrin::guest_offset(vram);
    const uint64_t readable = tavrin::guest_readable_size().load(std::memory_order_relaxed);
    if (offset >= readable) return false;
    // No zero byte before the end of the mapped memory: the string runs off it.
    const int64_t length = guest_string_length(rdram, offset, readable);
    if (length < 0) return false;
    // The string must have its full size before the copy, which writes straight into its buffer.
    // The guest's zero byte is not counted, so a text at once followed by its terminator gives
    // size 0.
    out.resize(static_cast<size_t>(length));
    copy_guest_bytes(rdram, offset, out.data(), out.size());
    return true;
}

// Returns a host copy, so the text stays the same whatever the mod later does with its memory. An
// address outside readable memory and a text without a terminator end the process alike.
std::string ModCall::string(uint32_t vram) const {
    std::string text;
    if (!read_guest_string(rdram_, vram, text)) fatal(out_of_guest_memory_message, __LINE__);
    return text;
}

// The record is four single bytes, not a word, so it is fetched in guest order. At an aligned
// address the guest bytes 11 22 33 44 lie in host memory as 44 33 22 11, and a plain memcpy would
// hand the components to Color backwards.
Color ModCall::color(uint32_t vram) const {
    const uint32_t offset = require_range(vram, 4, __LINE__);
    char bytes[4];
    copy_guest_bytes(rdram_, offset, bytes, 4);
    return Color{static_cast<uint8_t>(bytes[0]), static_cast<uint8_t>(bytes[1]),
                 static_cast<uint8_t>(bytes[2]), static_cast<uint8_t>(bytes[3])};
}

// Shows the message, then exits with status 1. Callers count on it not coming back: require_range
// would otherwise return an offset it has just refused, and creation_parent would go on to cast a
// null style.
void ModCall::fatal(const char* message, int line) const {
    message_box(message);
    vireomodern::error_handling::quick_exit(file_, line, function_, 1);
}

// Resolves the parent argument of the creation exports: -1 gives null, meaning no parent, -2 gives
// a context's root, and any other value is looked up as a resource id.
Element* ModCall::creation_parent(int32_t parent) const {
    if (parent == -1) return nullptr;
    // The root belongs to the context named in argument 0, not to the current one as in target and
    // element. An export that calls this must therefore take its context as the first argument.
    if (parent == -2) return ContextId{word(0)}.get_root_element();
    // A Style is not a parent: taking it for one would treat the style as an element.
    Style* style = ResourceId{static_cast<uint32_t>(parent)}.get_style();
    // The null test comes first because is_element is called through the pointer. Passing both
    // tests is also what makes the downcast below valid.
    if (style == nullptr || !style->is_element())
        fatal("Fatal error in mod - attempted to create element under non-element or element not found in "
              "context",
              __LINE__);
    return static_cast<Element*>(style);
}

// Finds the object for operations that work on styles and elements alike, so the result may be a
// plain Style and must not be cast to Element without asking is_element. Only -2 is special,
// standing for the current context's root; -1 goes through the lookup like any other id.
Style* ModCall::target(int32_t resource) const {
    if (resource == -2) return get_current_context().get_root_element();
    Style* style = ResourceId{static_cast<uint32_t>(resource)}.get_style();
    // A reserved slot not yet filled: no live resource under that key.
    if (style == nullptr) context_error(13);
    return style;
}

// The stricter counterpart of target, for operations that only an Element has. The caller supplies
// message and line, so a failure is reported in terms of the operation the mod tried.
Element* ModCall::element(int32_t resource, const char* message, int line) const {
    // Refused before the lookup: -1 means no parent in creation_parent, and there is no element to
    // work on here.
    if (resource == -1) fatal(message, line);
    Style* style = resource == -2 ? get_current_context().get_root_element()
                                  : ResourceId{static_cast<uint32_t>(resource)}.get_style();
    // The root found for -2 passes through the same test as a looked-up resource, so the cast
    // below rests on one check for both paths.
    if (style == nullptr || !style->is_element()) fatal(message, line);
    return static_cast<Element*>(style);
}

} // namespace tavrinui::api

namespace tavrinui::ui_api_testing {

// Gives a failed read and an empty string different results: nullopt for the first, an optional
// holding "" for the second.
std::optional<std::string> read_guest_string(const uint8_t* rdram, uint32_t vram) {
    std::string text;
    if (!api::read_guest_string(rdram, vram, text)) return std::nullopt;
    return text;
}

} // namespace tavrinui::ui_api_testing

namespace {

using namespace tavrinui;
using tavrinui::api::ModCall;

constexpr const char* source_file = "tavrinui/src/api/ui_api";

// Writes the registered function and leaves the braces after the macro as the body of a second
// one. TAVRINUI_EXPORT(tavrinui_set_text) defines tavrinui_set_text, which wraps the registers and
// memory in a ModCall and passes it to tavrinui_set_text_body. The stringised name goes into the
// ModCall, so the name is written only once.
#define TAVRINUI_EXPORT(name)                                                                                \
    void name##_body(const ModCall& call);                                                                   \
    void name(uint8_t* rdram, tavrin_context* ctx) {                                                         \
        name##_body(ModCall(rdram, ctx, #name, source_file));                                                \
    }                                                                                                        \
    void name##_body([[maybe_unused]] const ModCall& call)

ResourceId result_of(const Style* style) {
    return style->get_resource_id();
}

// --- Contexts ---

TAVRINUI_EXPORT(tavrinui_create_context) {
    call.set_result(static_cast<int32_t>(create_context().key));
}
TAVRINUI_EXPORT(tavrinui_open_context) {
    ContextId{call.word(0)}.open();
}
TAVRINUI_EXPORT(tavrinui_close_context) {
    ContextId{call.word(0)}.close();
}
TAVRINUI_EXPORT(tavrinui_context_root) {
    // No lookup takes place and argument 0 is not read: -2 is a marker that is resolved when it is
    // used. Given to a setter it means the root of the context current at that time; given as a
    // parent it means the root of the context named in the creation call.
    call.set_result(-2);
}
TAVRINUI_EXPORT(tavrinui_show_context) {
    show_context(ContextId{call.word(0)});
}
TAVRINUI_EXPORT(tavrinui_hide_context) {
    hide_context(ContextId{call.word(0)});
}
TAVRINUI_EXPORT(tavrinui_set_context_captures_input) {
    ContextId{call.word(0)}.set_captures_input(call.flag(1));
}
TAVRINUI_EXPORT(tavrinui_set_context_captures_mouse) {
    ContextId{call.word(0)}.set_captures_mouse(call.flag(1));
}

// --- Creation ---

void set_created(const ModCall& call, const Style* created) {
    // The key is the handle the mod passes back as a resource id to later calls. `created` is
    // dereferenced, so it must not be null.
    call.set_result(static_cast<int32_t>(result_of(created).key));
}

TAVRINUI_EXPORT(tavrinui_create_style) {
    // A style is made without a parent, so creation_parent plays no part, and its id is refused if
    // later given as one.
    set_created(call, ContextId{call.word(0)}.create_style());
}
TAVRINUI_EXPORT(tavrinui_create_element) {
    // The parent is resolved before anything is created, so a bad id ends the call with no
    // half-made element. The other element creators keep the same order.
    Element* parent = call.creation_parent(call.id(1));
    set_created(call, ContextId{call.word(0)}.create_element<Element>(parent, 0u, "div", false));
}
TAVRINUI_EXPORT(tavrinui_create_button) {
    Element* parent = call.creation_parent(call.id(1));
    const std::string text = call.string(call.word(2));
    // A mod may pass any value: one outside the seven styles is taken as Primary, so that the
    // button has colours like any other.
    const uint32_t style = call.word(3);
    // The comparison is unsigned, so one upper bound covers negative numbers too: -1 arrives as
    // 0xFFFFFFFF, lies above Basic and becomes Primary.
    const ButtonStyle defined =
        style <= uint32_t(ButtonStyle::Basic) ? ButtonStyle(style) : ButtonStyle::Primary;
    set_created(call, ContextId{call.word(0)}.create_element<Button>(parent, text, defined, 72));
}
TAVRINUI_EXPORT(tavrinui_create_label) {
    Element* parent = call.creation_parent(call.id(1));
    const std::string text = call.string(call.word(2));
    set_created(call, ContextId{call.word(0)}.create_element<Label>(parent, text,
                                                                    static_cast<LabelStyle>(call.word(3))));
}
TAVRINUI_EXPORT(tavrinui_create_textinput) {
    Element* parent = call.creation_parent(call.id(1));
    set_created(call, ContextId{call.word(0)}.create_element<TextInput>(parent, true));
}
TAVRINUI_EXPORT(tavrinui_create_passwordinput) {
    Element* parent = call.creation_parent(call.id(1));
    // Same class as the text input above; only this flag differs.
    set_created(call, ContextId{call.word(0)}.create_element<TextInput>(parent, false));
}
TAVRINUI_EXPORT(tavrinui_create_labelradio) {
    Element* parent = call.creation_parent(call.id(1));
    const uint32_t array = call.word(2);
    // Widened to 64 bits before the multiplication below, since a count of 0x40000001 times 4
    // would wrap to 4 in 32 bits and pass the check. A count of 0 passes for any address and gives
    // a radio without options.
    const uint32_t count = call.word(3);
    // The whole array of addresses must lie in guest memory before the first option.
    call.require_range(array, uint64_t{count} * 4, __LINE__);
    Radio* radio = ContextId{call.word(0)}.create_element<Radio>(parent);
    // Options are added in array order. The check above covers only the addresses; each text is
    // checked by call.string as its turn comes.
    for (uint32_t i = 0; i < count; ++i)
        radio->add_option(call.string(call.guest_word(array + 4u * i)));
    set_created(call, radio);
}
TAVRINUI_EXPORT(tavrinui_create_slider) {
    Element* parent = call.creation_parent(call.id(1));
    const auto type = static_cast<SliderType>(call.word(2));
    const float min_value = call.real(3);
    // Registers carry arguments 0 to 3, so the remaining three are read from the guest stack, the
    // last one, index 6, at r29 + 24. All are read before the slider is created, so a bad stack
    // address leaves nothing behind.
    const float max_value = call.stack_real(4);
    const float step_value = call.stack_real(5);
    const float initial_value = call.stack_real(6);
    Slider* slider = ContextId{call.word(0)}.create_element<Slider>(parent, type);
    // Limits and step are set before the value, so set_value runs on a slider whose range is
    // already the mod's own.
    slider->set_min_value(min_value);
    slider->set_max_value(max_value);
    slider->set_step_value(step_value);
    slider->set_value(initial_value);
    set_created(call, slider);
}

// --- Destruction ---

TAVRINUI_EXPORT(tavrinui_destroy_element) {
    // Argument 0 is the parent and argument 1 the child. The lookup goes through target, so an id
    // with no live resource is reported by context_error, and the check below is left with plain
    // styles.
    Style* parent = call.target(call.id(0));
    if (!parent->is_element())
        call.fatal("Fatal error in mod - attempted to remove child from non-element or element not found in "
                   "context",
                   __LINE__);
    // A false result means the parent did not remove that child, which is treated as a fatal
    // mistake of the mod and not ignored.
    if (!static_cast<Element*>(parent)->remove_child(ResourceId{call.word(1)}, true))
        call.fatal("Fatal error in mod - attempted to remove child from wrong parent", __LINE__);
}

// --- Style setters ---

#define TAVRINUI_ENUM_SETTER(name, method, type)                                                             \
    TAVRINUI_EXPORT(name) {                                                                                  \
        call.target(call.id(0))->method(static_cast<type>(call.word(1)));                                    \
    }
// Argument 1 is the number as a float and argument 2 its unit, so a mod passes the two separately
// for every length.
#define TAVRINUI_LENGTH_SETTER(name, method)                                                                 \
    TAVRINUI_EXPORT(name) {                                                                                  \
        call.target(call.id(0))->method(call.real(1), static_cast<Unit>(call.word(2)));                      \
    }
// For properties set to a fixed choice such as auto: only the target is read from the call.
#define TAVRINUI_PLAIN_SETTER(name, method)                                                                  \
    TAVRINUI_EXPORT(name) {                                                                                  \
        call.target(call.id(0))->method();                                                                   \
    }
// For plain numbers without a unit; argument 1 is read as a float, not as an integer to be
// converted.
#define TAVRINUI_FLOAT_SETTER(name, method)                                                                  \
    TAVRINUI_EXPORT(name) {                                                                                  \
        call.target(call.id(0))->method(call.real(1));                                                       \
    }
// The colour record is read before the lookup is used, both under the export's name.
#define TAVRINUI_COLOR_SETTER(name, method)                                                                  \
    TAVRINUI_EXPORT(name) {                                                                                  \
        Style* style = call.target(call.id(0));                                                              \
        style->method(call.color(call.word(1)));                                                             \
    }

// Each line defines one complete export. A new one also needs a row in the `exports` table below
// and a higher count in its static_assert, or mods cannot reach it.
TAVRINUI_ENUM_SETTER(tavrinui_set_visibility, set_visibility, Visibility)
TAVRINUI_ENUM_SETTER(tavrinui_set_position, set_position, Position)
TAVRINUI_LENGTH_SETTER(tavrinui_set_left, set_left)
TAVRINUI_LENGTH_SETTER(tavrinui_set_top, set_top)
TAVRINUI_LENGTH_SETTER(tavrinui_set_right, set_right)
TAVRINUI_LENGTH_SETTER(tavrinui_set_bottom, set_bottom)
TAVRINUI_LENGTH_SETTER(tavrinui_set_width, set_width)
TAVRINUI_LENGTH_SETTER(tavrinui_set_height, set_height)
TAVRINUI_LENGTH_SETTER(tavrinui_set_min_width, set_min_width)
TAVRINUI_LENGTH_SETTER(tavrinui_set_min_height, set_min_height)
TAVRINUI_LENGTH_SETTER(tavrinui_set_max_width, set_max_width)
TAVRINUI_LENGTH_SETTER(tavrinui_set_max_height, set_max_height)
TAVRINUI_PLAIN_SETTER(tavrinui_set_width_auto, set_width_auto)
TAVRINUI_PLAIN_SETTER(tavrinui_set_height_auto, set_height_auto)
TAVRINUI_LENGTH_SETTER(tavrinui_set_padding, set_padding)
TAVRINUI_LENGTH_SETTER(tavrinui_set_padding_left, set_padding_left)
TAVRINUI_LENGTH_SETTER(tavrinui_set_padding_top, set_padding_top)
TAVRINUI_LENGTH_SETTER(tavrinui_set_padding_right, set_padding_right)
TAVRINUI_LENGTH_SETTER(tavrinui_set_padding_bottom, set_padding_bottom)
TAVRINUI_LENGTH_SETTER(tavrinui_set_margin, set_margin)
TAVRINUI_LENGTH_SETTER(tavrinui_set_margin_left, set_margin_left)
TAVRINUI_LENGTH_SETTER(tavrinui_set_margin_top, set_margin_top)
TAVRINUI_LENGTH_SETTER(tavrinui_set_margin_right, set_margin_right)
TAVRINUI_LENGTH_SETTER(tavrinui_set_margin_bottom, set_margin_bottom)
TAVRINUI_PLAIN_SETTER(tavrinui_set_margin_auto, set_margin_auto)
TAVRINUI_PLAIN_SETTER(tavrinui_set_margin_left_auto, set_margin_left_auto)
TAVRINUI_PLAIN_SETTER(tavrinui_set_margin_top_auto, set_margin_top_auto)
TAVRINUI_PLAIN_SETTER(tavrinui_set_margin_right_auto, set_margin_right_auto)
TAVRINUI_PLAIN_SETTER(tavrinui_set_margin_bottom_auto, set_margin_bottom_auto)
TAVRINUI_LENGTH_SETTER(tavrinui_set_border_width, set_border_width)
TAVRINUI_LENGTH_SETTER(tavrinui_set_border_left_width, set_border_left_width)
TAVRINUI_LENGTH_SETTER(tavrinui_set_border_top_width, set_border_top_width)
TAVRINUI_LENGTH_SETTER(tavrinui_set_border_right_width, set_border_right_width)
TAVRINUI_LENGTH_SETTER(tavrinui_set_border_bottom_width, set_border_bottom_width)
TAVRINUI_LENGTH_SETTER(tavrinui_set_border_radius, set_border_radius)
TAVRINUI_LENGTH_SETTER(tavrinui_set_border_top_left_radius, set_border_top_left_radius)
TAVRINUI_LENGTH_SETTER(tavrinui_set_border_top_right_radius, set_border_top_right_radius)
TAVRINUI_LENGTH_SETTER(tavrinui_set_border_bottom_left_radius, set_border_bottom_left_radius)
TAVRINUI_LENGTH_SETTER(tavrinui_set_border_bottom_right_radius, set_border_bottom_right_radius)
TAVRINUI_COLOR_SETTER(tavrinui_set_background_color, set_background_color)
TAVRINUI_COLOR_SETTER(tavrinui_set_border_color, set_border_color)
TAVRINUI_COLOR_SETTER(tavrinui_set_border_left_color, set_border_left_color)
TAVRINUI_COLOR_SETTER(tavrinui_set_border_top_color, set_border_top_color)
TAVRINUI_COLOR_SETTER(tavrinui_set_border_right_color, set_border_right_color)
TAVRINUI_COLOR_SETTER(tavrinui_set_border_bottom_color, set_border_bottom_color)
TAVRINUI_COLOR_SETTER(tavrinui_set_color, set_color)
TAVRINUI_ENUM_SETTER(tavrinui_set_cursor, set_cursor, Cursor)
TAVRINUI_FLOAT_SETTER(tavrinui_set_opacity, set_opacity)
TAVRINUI_ENUM_SETTER(tavrinui_set_display, set_display, Display)
TAVRINUI_ENUM_SETTER(tavrinui_set_justify_content, set_justify_content, JustifyContent)
TAVRINUI_FLOAT_SETTER(tavrinui_set_flex_grow, set_flex_grow)
TAVRINUI_FLOAT_SETTER(tavrinui_set_flex_shrink, set_flex_shrink)
TAVRINUI_PLAIN_SETTER(tavrinui_set_flex_basis_auto, set_flex_basis_auto)
TAVRINUI_LENGTH_SETTER(tavrinui_set_flex_basis, set_flex_basis)
TAVRINUI_ENUM_SETTER(tavrinui_set_flex_direction, set_flex_direction, FlexDirection)
TAVRINUI_ENUM_SETTER(tavrinui_set_align_items, set_align_items, AlignItems)
TAVRINUI_ENUM_SETTER(tavrinui_set_overflow, set_overflow, Overflow)
TAVRINUI_ENUM_SETTER(tavrinui_set_overflow_x, set_overflow_x, Overflow)
TAVRINUI_ENUM_SETTER(tavrinui_set_overflow_y, set_overflow_y, Overflow)
TAVRINUI_LENGTH_SETTER(tavrinui_set_font_size, set_font_size)
TAVRINUI_LENGTH_SETTER(tavrinui_set_letter_spacing, set_letter_spacing)
TAVRINUI_LENGTH_SETTER(tavrinui_set_line_height, set_line_height)
TAVRINUI_ENUM_SETTER(tavrinui_set_font_style, set_font_style, FontStyle)
TAVRINUI_ENUM_SETTER(tavrinui_set_font_weight, set_font_weight, uint32_t)
TAVRINUI_ENUM_SETTER(tavrinui_set_text_align, set_text_align, TextAlign)
TAVRINUI_LENGTH_SETTER(tavrinui_set_gap, set_gap)
TAVRINUI_LENGTH_SETTER(tavrinui_set_row_gap, set_row_gap)
TAVRINUI_LENGTH_SETTER(tavrinui_set_column_gap, set_column_gap)
TAVRINUI_ENUM_SETTER(tavrinui_set_drag, set_drag, Drag)
TAVRINUI_ENUM_SETTER(tavrinui_set_tab_index, set_tab_index, TabIndex)

// --- Text, values and callbacks ---

constexpr const char* set_text_message =
    "Fatal error in mod - attempted to set text of non-element or element not found in context";
// Shared by the integer and float getters; the export name given to ModCall tells the two apart in
// a report.
constexpr const char* get_value_message =
    "Fatal error in mod - attempted to get value of non-element or element not found in context";
constexpr const char* get_input_text_message =
    "Fatal error in mod - attempted to get input text of non-element or element not found in context";
constexpr const char* set_value_message =
    "Fatal error in mod - attempted to set value of non-element or element not found in context";
constexpr const char* set_input_text_message =
    "Fatal error in mod - attempted to set input text of non-element or element not found in context";
constexpr const char* register_callback_message =
    "Fatal error in mod - attempted to register callback on non-element or element not found in context";
constexpr const char* set_nav_message =
    "Fatal error in mod - attempted to set navigation on non-element or element not found in context";
// Kept apart from set_nav_message so that a failure of tavrinui_set_nav shows whether the element
// or its target was wrong.
constexpr const char* set_nav_target_message = "Fatal error in mod - attempted to set element navigation to "
                                               "non-element or target element not found in context";

TAVRINUI_EXPORT(tavrinui_set_text) {
    Element* element = call.element(call.id(0), set_text_message, __LINE__);
    element->set_text(call.string(call.word(1)));
}
TAVRINUI_EXPORT(tavrinui_get_input_value_u32) {
    Element* element = call.element(call.id(0), get_value_message, __LINE__);
    // The cast keeps all 32 bits: 0xFFFFFFFF travels as -1 and is the same register pattern to the
    // mod.
    call.set_result(static_cast<int32_t>(element->get_input_value_u32()));
}
TAVRINUI_EXPORT(tavrinui_get_input_value_float) {
    Element* element = call.element(call.id(0), get_value_message, __LINE__);
    call.set_result_float(element->get_input_value_float());
}
// Returns the text as a zero-terminated string in a newly allocated block of guest heap, whose
// guest address is the result. The block is not freed here, so it outlives the call and each call
// takes another one.
TAVRINUI_EXPORT(tavrinui_get_input_text) {
    Element* element = call.element(call.id(0), get_input_text_message, __LINE__);
    const std::string text = element->get_input_text();
    // Tested on the full size_t before it is narrowed, so that a huge text cannot turn into a
    // small 32-bit size below.
    if (text.size() >= tavrin::guest_writable_size)
        call.fatal("Fatal error in mod - failed to allocate memory for input text", __LINE__);
    // One byte more for the terminator: "abc" takes 4 bytes, and an empty text still takes 1, so
    // the allocation is never of size zero.
    const auto size = static_cast<uint32_t>(text.size() + 1);
    auto* block = static_cast<uint8_t*>(tavrin::alloc(call.rdram(), size));
    if (block == nullptr)
        call.fatal("Fatal error in mod - failed to allocate memory for input text", __LINE__);
    // alloc gives a host pointer; its distance from rdram is the guest offset. A block below rdram
    // would give a negative distance, which becomes a huge unsigned number and fails the
    // reservation test.
    const uint64_t host_offset = static_cast<uint64_t>(block - call.rdram());
    const uint32_t vram = static_cast<uint32_t>(host_offset) + tavrin::guest_kseg0_base;
    // The heap lies inside guest memory; a block outside it is never written.
    if (host_offset >= tavrin::guest_reservation_size) call.fatal(api::out_of_guest_memory_message, __LINE__);
    // The test above compares with the whole reservation; this one also requires the block to lie
    // in the part that is readable now, including the terminator's byte.
    call.require_range(vram, size, __LINE__);
    tavrin::copy_to_guest(
        call.rdram(), vram,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // Written apart from the text, because the span covers only text.size() bytes. It lands in the
    // extra byte counted in `size`.
    tavrin::write_u8(call.rdram(), vram + static_cast<uint32_t>(text.size()), 0);
    call.set_result(static_cast<int32_t>(vram));
}
TAVRINUI_EXPORT(tavrinui_set_input_value_u32) {
    Element* element = call.element(call.id(0), set_value_message, __LINE__);
    // Built from an unsigned word here and from a float in the next export, so the element
    // receives the value in the type the mod chose.
    element->set_input_value(ElementValue{call.word(1)});
}
TAVRINUI_EXPORT(tavrinui_set_input_value_float) {
    Element* element = call.element(call.id(0), set_value_message, __LINE__);
    element->set_input_value(ElementValue{call.real(1)});
}
TAVRINUI_EXPORT(tavrinui_set_input_text) {
    Element* element = call.element(call.id(0), set_input_text_message, __LINE__);
    element->set_input_text(call.string(call.word(1)));
}
TAVRINUI_EXPORT(tavrinui_register_callback) {
    // The context is the one current at registration, and it is stored with the callback.
    // Arguments 1 and 2 are handed on as raw words, with no check or read of guest memory here.
    const ContextId context = get_current_context();
    Element* element = call.element(call.id(0), register_callback_message, __LINE__);
    element->register_callback(UICallback{context, call.word(1), call.word(2)});
}
TAVRINUI_EXPORT(tavrinui_set_nav_auto) {
    Element* element = call.element(call.id(0), set_nav_message, __LINE__);
    element->set_nav_auto(static_cast<NavDirection>(call.word(1)));
}
TAVRINUI_EXPORT(tavrinui_set_nav_none) {
    Element* element = call.element(call.id(0), set_nav_message, __LINE__);
    element->set_nav_none(static_cast<NavDirection>(call.word(1)));
}
TAVRINUI_EXPORT(tavrinui_set_nav) {
    Element* element = call.element(call.id(0), set_nav_message, __LINE__);
    // The target is argument 2, after the direction in argument 1. It is resolved before set_nav
    // is called, so a bad target ends the process with the element's navigation unchanged.
    Element* target = call.element(call.id(2), set_nav_target_message, __LINE__);
    element->set_nav(static_cast<NavDirection>(call.word(1)), target);
}

// Pairs the name a mod imports by with the function to run.
struct NamedExport {
    const char* name;
    tavrin_func_t* function;
};

// Makes the string and the function pointer from one token, so they cannot drift apart, and a
// misspelt entry fails to compile.
#define TAVRINUI_ENTRY(name)                                                                                 \
    NamedExport {                                                                                            \
#name, name                                                                                          \
    }

// In the order of the interface's tables.
constexpr NamedExport exports[] = {
    TAVRINUI_ENTRY(tavrinui_create_context),
    TAVRINUI_ENTRY(tavrinui_open_context),
    TAVRINUI_ENTRY(tavrinui_close_context),
    TAVRINUI_ENTRY(tavrinui_context_root),
    TAVRINUI_ENTRY(tavrinui_show_context),
    TAVRINUI_ENTRY(tavrinui_hide_context),
    TAVRINUI_ENTRY(tavrinui_set_context_captures_input),
    TAVRINUI_ENTRY(tavrinui_set_context_captures_mouse),
    TAVRINUI_ENTRY(tavrinui_create_style),
    TAVRINUI_ENTRY(tavrinui_create_element),
    TAVRINUI_ENTRY(tavrinui_create_button),
    TAVRINUI_ENTRY(tavrinui_create_label),
    TAVRINUI_ENTRY(tavrinui_create_textinput),
    TAVRINUI_ENTRY(tavrinui_create_passwordinput),
    TAVRINUI_ENTRY(tavrinui_create_labelradio),
    TAVRINUI_ENTRY(tavrinui_create_slider),
    TAVRINUI_ENTRY(tavrinui_destroy_element),
    TAVRINUI_ENTRY(tavrinui_set_visibility),
    TAVRINUI_ENTRY(tavrinui_set_position),
    TAVRINUI_ENTRY(tavrinui_set_left),
    TAVRINUI_ENTRY(tavrinui_set_top),
    TAVRINUI_ENTRY(tavrinui_set_right),
    TAVRINUI_ENTRY(tavrinui_set_bottom),
    TAVRINUI_ENTRY(tavrinui_set_width),
    TAVRINUI_ENTRY(tavrinui_set_height),
    TAVRINUI_ENTRY(tavrinui_set_min_width),
    TAVRINUI_ENTRY(tavrinui_set_min_height),
    TAVRINUI_ENTRY(tavrinui_set_max_width),
    TAVRINUI_ENTRY(tavrinui_set_max_height),
    TAVRINUI_ENTRY(tavrinui_set_width_auto),
    TAVRINUI_ENTRY(tavrinui_set_height_auto),
    TAVRINUI_ENTRY(tavrinui_set_padding),
    TAVRINUI_ENTRY(tavrinui_set_padding_left),
    TAVRINUI_ENTRY(tavrinui_set_padding_top),
    TAVRINUI_ENTRY(tavrinui_set_padding_right),
    TAVRINUI_ENTRY(tavrinui_set_padding_bottom),
    TAVRINUI_ENTRY(tavrinui_set_margin),
    TAVRINUI_ENTRY(tavrinui_set_margin_left),
    TAVRINUI_ENTRY(tavrinui_set_margin_top),
    TAVRINUI_ENTRY(tavrinui_set_margin_right),
    TAVRINUI_ENTRY(tavrinui_set_margin_bottom),
    TAVRINUI_ENTRY(tavrinui_set_margin_auto),
    TAVRINUI_ENTRY(tavrinui_set_margin_left_auto),
    TAVRINUI_ENTRY(tavrinui_set_margin_top_auto),
    TAVRINUI_ENTRY(tavrinui_set_margin_right_auto),
    TAVRINUI_ENTRY(tavrinui_set_margin_bottom_auto),
    TAVRINUI_ENTRY(tavrinui_set_border_width),
    TAVRINUI_ENTRY(tavrinui_set_border_left_width),
    TAVRINUI_ENTRY(tavrinui_set_border_top_width),
    TAVRINUI_ENTRY(tavrinui_set_border_right_width),
    TAVRINUI_ENTRY(tavrinui_set_border_bottom_width),
    TAVRINUI_ENTRY(tavrinui_set_border_radius),
    TAVRINUI_ENTRY(tavrinui_set_border_top_left_radius),
    TAVRINUI_ENTRY(tavrinui_set_border_top_right_radius),
    TAVRINUI_ENTRY(tavrinui_set_border_bottom_left_radius),
    TAVRINUI_ENTRY(tavrinui_set_border_bottom_right_radius),
    TAVRINUI_ENTRY(tavrinui_set_background_color),
    TAVRINUI_ENTRY(tavrinui_set_border_color),
    TAVRINUI_ENTRY(tavrinui_set_border_left_color),
    TAVRINUI_ENTRY(tavrinui_set_border_top_color),
    TAVRINUI_ENTRY(tavrinui_set_border_right_color),
    TAVRINUI_ENTRY(tavrinui_set_border_bottom_color),
    TAVRINUI_ENTRY(tavrinui_set_color),
    TAVRINUI_ENTRY(tavrinui_set_cursor),
    TAVRINUI_ENTRY(tavrinui_set_opacity),
    TAVRINUI_ENTRY(tavrinui_set_display),
    TAVRINUI_ENTRY(tavrinui_set_justify_content),
    TAVRINUI_ENTRY(tavrinui_set_flex_grow),
    TAVRINUI_ENTRY(tavrinui_set_flex_shrink),
    TAVRINUI_ENTRY(tavrinui_set_flex_basis_auto),
    TAVRINUI_ENTRY(tavrinui_set_flex_basis),
    TAVRINUI_ENTRY(tavrinui_set_flex_direction),
    TAVRINUI_ENTRY(tavrinui_set_align_items),
    TAVRINUI_ENTRY(tavrinui_set_overflow),
    TAVRINUI_ENTRY(tavrinui_set_overflow_x),
    TAVRINUI_ENTRY(tavrinui_set_overflow_y),
    TAVRINUI_ENTRY(tavrinui_set_font_size),
    TAVRINUI_ENTRY(tavrinui_set_letter_spacing),
    TAVRINUI_ENTRY(tavrinui_set_line_height),
    TAVRINUI_ENTRY(tavrinui_set_font_style),
    TAVRINUI_ENTRY(tavrinui_set_font_weight),
    TAVRINUI_ENTRY(tavrinui_set_text_align),
    TAVRINUI_ENTRY(tavrinui_set_gap),
    TAVRINUI_ENTRY(tavrinui_set_row_gap),
    TAVRINUI_ENTRY(tavrinui_set_column_gap),
    TAVRINUI_ENTRY(tavrinui_set_drag),
    TAVRINUI_ENTRY(tavrinui_set_tab_index),
    TAVRINUI_ENTRY(tavrinui_set_text),
    TAVRINUI_ENTRY(tavrinui_get_input_value_u32),
    TAVRINUI_ENTRY(tavrinui_get_input_value_float),
    TAVRINUI_ENTRY(tavrinui_get_input_text),
    TAVRINUI_ENTRY(tavrinui_set_input_value_u32),
    TAVRINUI_ENTRY(tavrinui_set_input_value_float),
    TAVRINUI_ENTRY(tavrinui_set_input_text),
    TAVRINUI_ENTRY(tavrinui_register_callback),
    TAVRINUI_ENTRY(tavrinui_set_nav_auto),
    TAVRINUI_ENTRY(tavrinui_set_nav_none),
    TAVRINUI_ENTRY(tavrinui_set_nav),
};
// Catches a row added or dropped by accident, so the number has to change along with the table. It
// checks the count only: one export listed twice in place of another would still pass.
static_assert(std::size(exports) == 98);

} // namespace

namespace tavrinui {

void register_ui_exports() {
    // Registers the table from top to bottom, one base export per row.
    for (const NamedExport& entry : exports)
        tavrin::register_base_export(entry.name, entry.function);
    // The image exports register themselves separately, which is why they are not part of the 98
    // counted above.
    register_ui_image_exports();
}

} // namespace tavrinui
