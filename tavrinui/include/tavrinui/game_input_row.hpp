#pragma once
// One control mapping of the controls page: a row with the input's name, its two bindings
// as glyph buttons of the prompt font and a clear (or reset) button. A binding button
// turns into a pulsing recording mark while the input module captures a new binding. The
// row knows no profile or player: it reports presses through the page's callbacks and
// shows the bindings the page hands it.
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "tavrininput/bindings.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui {

// What the controls page knows of one game input, copied from the input module's tables.
struct GameInputContext {
    std::string name;        // the row's label
    std::string description; // shown while the row is hovered or focused (may be empty)
    tavrininput::GameInput input = tavrininput::GameInput::COUNT;
    bool clearable = true; // a clear button; false: a reset-to-defaults button
};

// An invisible box `size` dp larger than its parent on every side: scrolling it into view
// brings the parent into view with that much to spare.
class ScrollBuffer : public Element {
public:
    ScrollBuffer(ResourceId id, Element* parent, float size);
    ~ScrollBuffer() override;
    std::string_view get_type_name() override { return "ScrollBuffer"; }
};

class BindingButton : public Element {
public:
    BindingButton(ResourceId id, Element* parent, const std::string& glyph);
    ~BindingButton() override;
    std::string_view get_type_name() override { return "BindingButton"; }

    void add_pressed_callback(std::function<void()> callback);
    // "UNKNOWN" (a key without a name) shows the question-mark icon instead of text; an
    // empty glyph (no binding) shows an empty button.
    void set_glyph(const std::string& glyph);
    void set_recording(bool recording);

    bool is_recording() const { return recording_; }
    const std::string& get_glyph() const { return glyph_; }
    Element* get_glyph_label() const { return glyph_label_; }
    Svg* get_unknown_icon() const { return unknown_icon_; }
    Element* get_recording_indicator() const { return recording_indicator_; }
    Element* get_recording_dot() const { return recording_dot_; }
    Svg* get_recording_ring() const { return recording_ring_; }

protected:
    void process_event(const Event& event) override;

private:
    bool recording_ = false;
    std::string glyph_;
    Element* glyph_label_ = nullptr;
    Svg* unknown_icon_ = nullptr;
    Element* recording_indicator_ = nullptr;
    Element* recording_dot_ = nullptr;
    Element* recording_ring_box_ = nullptr;
    Svg* recording_ring_ = nullptr;
    Style hover_style_{ResourceId::null()};
    Style focus_style_{ResourceId::null()};
    Style disabled_style_{ResourceId::null()};
    std::list<std::function<void()>> pressed_callbacks_;
};

class GameInputRow : public Element {
public:
    // `on_bind` hears the row's input and the binding index (0 or 1); `on_clear` the input
    // and whether to restore the defaults (true) or clear (false).
    GameInputRow(ResourceId id, Element* parent, const GameInputContext& context,
                 std::function<void()> on_hover, std::function<void(tavrininput::GameInput, int)> on_bind,
                 std::function<void(tavrininput::GameInput, bool)> on_clear);
    ~GameInputRow() override;
    std::string_view get_type_name() override { return "GameInputRow"; }

    // Shows the two bindings: glyphs are rebuilt only for bindings that changed; every
    // button leaves the recording look.
    void update_bindings(const std::vector<tavrininput::InputField>& fields);

    tavrininput::GameInput get_input() const { return input_; }
    const std::vector<tavrininput::InputField>& get_bindings() const { return bindings_; }
    const std::vector<BindingButton*>& get_binding_buttons() const { return binding_buttons_; }
    IconButton* get_clear_button() const { return clear_button_; }
    ScrollBuffer* get_scroll_buffer() const { return scroll_buffer_; }

protected:
    void process_event(const Event& event) override;

private:
    tavrininput::GameInput input_;
    std::vector<tavrininput::InputField> bindings_;
    ScrollBuffer* scroll_buffer_ = nullptr;
    std::vector<BindingButton*> binding_buttons_;
    IconButton* clear_button_ = nullptr;
    Style active_style_{ResourceId::null()};
    std::function<void()> on_hover_;
};

// The recording dot's scale at `t_ms` milliseconds of the UI clock: a 1.5 s pulse between
// 0.775 and 0.925 (the time is taken modulo the period, so it stays smooth however long
// the program runs).
float recording_dot_scale(uint64_t t_ms);

} // namespace tavrinui
