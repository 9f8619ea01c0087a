#pragma once
// The three push buttons: a text Button, a round IconButton and a capsule PillButton.
// Each has a border and fill in one theme colour whose alphas follow the hover, focus
// and disabled states, a pulsing focus ring, and pressed callbacks called in order.
#include <functional>
#include <list>
#include <string>

#include "tavrinui/widgets.hpp"

namespace tavrinui {

enum class ButtonStyle : uint32_t {
    Primary = 0,
    Secondary = 1,
    Tertiary = 2,
    Success = 3,
    Warning = 4,
    Danger = 5,
    Basic = 6,
};

// The state styles and callbacks the three share.
class ButtonBase : public Element {
public:
    void add_pressed_callback(std::function<void()> callback);
    ButtonStyle get_style() const { return style_; }
    int get_size() const { return size_; }

protected:
    ButtonBase(ResourceId id, Element* parent, ButtonStyle style, int size);
    // Registers the four state styles (once).
    void register_state_styles();
    // Click calls the callbacks when enabled; Focus, Hover and Enable switch the style names.
    void handle_button_event(const Event& event);
    // The round body of the icon and pill buttons, `inner` dp high without the border: fully
    // rounded, transparent border, dim text that brightens on hover and focus.
    void set_round_body(float inner);

    ButtonStyle style_;
    int size_;
    Style hover_style_{ResourceId::null()};
    Style focus_style_{ResourceId::null()};
    Style disabled_style_{ResourceId::null()};
    Style hover_disabled_style_{ResourceId::null()};
    std::list<std::function<void()>> pressed_callbacks_;

private:
    bool styles_registered_ = false;
};

class Button : public ButtonBase {
public:
    Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle style = ButtonStyle::Primary,
           int size = 72);
    ~Button() override;
    std::string_view get_type_name() override { return "Button"; }
    void set_text(std::string_view text) override;
    // Stores the style and recolours (a value outside the seven is stored, colours stay);
    // the hover, focus and disabled styles are registered either way.
    void apply_style(ButtonStyle style);
    Label* get_label() const { return label_; }

protected:
    void process_event(const Event& event) override;

private:
    Label* label_ = nullptr;
};

class IconButton : public ButtonBase {
public:
    IconButton(ResourceId id, Element* parent, const std::string& svg_src,
               ButtonStyle style = ButtonStyle::Primary, int size = 56);
    ~IconButton() override;
    std::string_view get_type_name() override { return "IconButton"; }
    void apply_style(ButtonStyle style);
    Svg* get_svg() const { return svg_; }

protected:
    void process_event(const Event& event) override;

private:
    Svg* svg_ = nullptr;
};

class PillButton : public ButtonBase {
public:
    PillButton(ResourceId id, Element* parent, const std::string& text, const std::string& svg_src,
               ButtonStyle style = ButtonStyle::Primary, int size = 56);
    ~PillButton() override;
    std::string_view get_type_name() override { return "PillButton"; }
    void apply_style(ButtonStyle style);
    Svg* get_icon() const { return icon_; }

protected:
    void process_event(const Event& event) override;

private:
    Svg* icon_ = nullptr;
};

} // namespace tavrinui
