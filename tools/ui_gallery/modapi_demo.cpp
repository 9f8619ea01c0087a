// The "modapi" demo: a screen built only through the UI functions exported to mods, with
// every argument in registers and guest memory as a mod passes it: a label, a button, a
// three-option radio, a slider (its last three floats on the guest stack), a text field,
// a password field and an image view of an RGBA checkerboard texture made from guest
// pixels. The texture's queued bytes go to the recording render interface under their
// source name, as the UI render interface takes them from its queue.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "gallery.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/slider.hpp"
#include "tavrinui/ui_api.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui::gallery {

namespace {

constexpr uint32_t root = 0xFFFFFFFEu;
constexpr uint32_t stack_pointer = 0x80080000u;

// The mod's side: its memory, its registers, its data placed one block after another.
class GuestMod {
public:
    GuestMod() { tavrin::reset_context(ctx_); }

    uint32_t call(const char* name, std::initializer_list<uint32_t> args = {}) {
        gpr* reg = &ctx_.r4;
        for (uint32_t arg : args)
            *reg++ = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(arg)));
        ctx_.r29 = tavrin::guest_vram_register(tavrin::guest_offset(stack_pointer));
        tavrin::get_base_export(name)(memory_.get(), &ctx_);
        return static_cast<uint32_t>(ctx_.r2);
    }
    uint32_t put(std::span<const uint8_t> bytes) {
        const uint32_t at = next_;
        tavrin::copy_to_guest(memory_.get(), at, bytes);
        next_ = (at + static_cast<uint32_t>(bytes.size()) + 15u) & ~15u;
        return at;
    }
    uint32_t text(std::string_view text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        return put(bytes);
    }
    uint32_t words(std::initializer_list<uint32_t> words) {
        const uint32_t at = next_;
        for (uint32_t word : words) {
            tavrin::write_u32(memory_.get(), next_, word);
            next_ += 4;
        }
        next_ = (next_ + 15u) & ~15u;
        return at;
    }
    uint32_t color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        const uint8_t bytes[4] = {r, g, b, a};
        return put(bytes);
    }
    void stack_floats(float word5, float word6, float word7) {
        const float values[3] = {word5, word6, word7};
        for (int i = 0; i < 3; ++i)
            tavrin::write_u32(memory_.get(), stack_pointer + 16 + 4 * i, bits(values[i]));
    }
    static uint32_t bits(float value) {
        uint32_t out;
        std::memcpy(&out, &value, sizeof out);
        return out;
    }

private:
    tavrin::GuestMemory memory_;
    tavrin_context ctx_{};
    uint32_t next_ = 0x80100000u;
};

constexpr uint32_t dp = static_cast<uint32_t>(Unit::Dp);

} // namespace

void build_modapi_demo(Gallery& gallery) {
    register_ui_exports();
    ui_api_testing::set_image_forwards(
        {[&gallery](const std::string& source, const std::vector<char>& bytes, int width, int height) {
             gallery.render().AddImage(source, {width, height},
                                       std::vector<Rml::byte>(bytes.begin(), bytes.end()));
         },
         {},
         {}});
    auto mod = std::make_unique<GuestMod>();
    GuestMod& m = *mod;
    const uint32_t ctx = gallery.context().key; // the gallery holds it open, as a mod would

    const uint32_t page = m.call("tavrinui_create_element", {ctx, root});
    m.call("tavrinui_set_padding", {page, GuestMod::bits(40), dp});
    m.call("tavrinui_set_display", {page, static_cast<uint32_t>(Display::Flex)});
    m.call("tavrinui_set_flex_direction", {page, static_cast<uint32_t>(FlexDirection::Column)});
    m.call("tavrinui_set_gap", {page, GuestMod::bits(22), dp});
    m.call("tavrinui_set_align_items", {page, static_cast<uint32_t>(AlignItems::FlexStart)});

    const uint32_t title = m.call("tavrinui_create_label",
                                  {ctx, page, m.text("Made by a mod <through> the UI exports & nothing else"),
                                   static_cast<uint32_t>(LabelStyle::Large)});
    m.call("tavrinui_set_color", {title, m.color(0xF2, 0xD4, 0x8A, 0xFF)});

    const uint32_t row = m.call("tavrinui_create_element", {ctx, page});
    m.call("tavrinui_set_display", {row, static_cast<uint32_t>(Display::Flex)});
    m.call("tavrinui_set_align_items", {row, static_cast<uint32_t>(AlignItems::Center)});
    m.call("tavrinui_set_gap", {row, GuestMod::bits(18), dp});
    m.call("tavrinui_create_button",
           {ctx, row, m.text("Continue"), static_cast<uint32_t>(ButtonStyle::Primary)});
    m.call("tavrinui_create_button", {ctx, row, m.text("Quit"), static_cast<uint32_t>(ButtonStyle::Danger)});

    const uint32_t options = m.words({m.text("Off"), m.text("Low"), m.text("High")});
    const uint32_t radio = m.call("tavrinui_create_labelradio", {ctx, page, options, 3});
    m.call("tavrinui_set_input_value_u32", {radio, 1});

    const uint32_t slider_box = m.call("tavrinui_create_element", {ctx, page});
    m.call("tavrinui_set_width", {slider_box, GuestMod::bits(420), dp});
    m.stack_floats(10.0f, 0.5f, 7.0f); // maximum, step, value
    m.call("tavrinui_create_slider",
           {ctx, slider_box, static_cast<uint32_t>(SliderType::Double), GuestMod::bits(0)});

    const uint32_t fields = m.call("tavrinui_create_element", {ctx, page});
    m.call("tavrinui_set_display", {fields, static_cast<uint32_t>(Display::Flex)});
    m.call("tavrinui_set_gap", {fields, GuestMod::bits(18), dp});
    const uint32_t name = m.call("tavrinui_create_textinput", {ctx, fields});
    m.call("tavrinui_set_width", {name, GuestMod::bits(260), dp});
    m.call("tavrinui_set_input_text", {name, m.text("Player One")});
    const uint32_t password = m.call("tavrinui_create_passwordinput", {ctx, fields});
    m.call("tavrinui_set_width", {password, GuestMod::bits(260), dp});
    m.call("tavrinui_set_input_text", {password, m.text("hunter2")});

    // A 64 x 64 checkerboard of 8-pixel squares, two colours, rows top to bottom.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool light = ((x / 8) + (y / 8)) % 2 == 0;
            pixels.insert(pixels.end(), light ? std::initializer_list<uint8_t>{0xF0, 0xF0, 0xF0, 0xFF}
                                              : std::initializer_list<uint8_t>{0x2A, 0x7A, 0xD8, 0xFF});
        }
    }
    const uint32_t texture = m.call("tavrinui_create_texture_rgba32", {m.put(pixels), 64, 64});
    const uint32_t view = m.call("tavrinui_create_imageview", {ctx, page, texture});
    m.call("tavrinui_set_width", {view, GuestMod::bits(192), dp});
    m.call("tavrinui_set_height", {view, GuestMod::bits(192), dp});
    m.call("tavrinui_set_border_width", {view, GuestMod::bits(2), dp});
    m.call("tavrinui_set_border_color", {view, m.color(0xF2, 0xD4, 0x8A, 0xFF)});
    ui_api_testing::set_image_forwards({});
}

} // namespace tavrinui::gallery
