#pragma once
// The on/off switch (a rounded track whose knob slides between two positions, large or
// small), the switch with an icon on either side, and the bare clickable area the slider
// is built from.
#include <cstdint>
#include <functional>
#include <list>
#include <string_view>
#include <vector>

#include "tavrinui/widgets.hpp"

namespace tavrinui {

// Reports clicks, left-button presses and (when draggable) drags to callbacks while it is
// enabled. A draggable one is never moved by the library.
class Clickable : public Element {
public:
    Clickable(ResourceId id, Element* parent, bool draggable);
    ~Clickable() override;
    std::string_view get_type_name() override { return "Clickable"; }
    void add_pressed_callback(std::function<void(float x, float y)> callback);
    void add_mouse_down_callback(std::function<void(float x, float y)> callback);
    void add_dragged_callback(std::function<void(float x, float y, DragPhase phase)> callback);

protected:
    void process_event(const Event& event) override;

private:
    std::vector<std::function<void(float, float)>> pressed_callbacks_;
    std::vector<std::function<void(float, float)>> mouse_down_callbacks_;
    std::vector<std::function<void(float, float, DragPhase)>> dragged_callbacks_;
};

class Toggle : public Element {
public:
    // Knob speed of the animation, dp per second.
    static constexpr float knob_speed = 740.0f;

    Toggle(ResourceId id, Element* parent, bool large);
    ~Toggle() override;
    std::string_view get_type_name() override { return "Toggle"; }
    // Four colours: outline, hover and focus fill, knob, disabled knob.
    virtual const theme::Color* get_off_colors();
    virtual const theme::Color* get_on_colors();
    // Nothing when the state is already `checked` (unless forced). With animate the knob
    // then slides on the following frames; else it jumps. The callbacks (with notify) run
    // before the "checked" style name switches.
    virtual void set_checked(bool checked, bool animate, bool force, bool notify);
    void set_checked(bool checked) { set_checked(checked, false, false, false); }
    bool is_checked() const { return checked_; }
    void add_checked_callback(std::function<void(bool)> callback);
    // Writes one state's colour record into its styles.
    void apply_colors(bool checked);

    bool is_large() const { return large_; }
    float get_knob_left() const { return floater_left_; }
    Element* get_knob() const { return floater_; }
    PseudoBorder* get_inner_outline() const { return pseudo_border_; }
    FocusBorder* get_focus_border() const { return focus_border_; }
    // The knob's left position (dp) in a state.
    float knob_position(bool checked) const;

protected:
    void process_event(const Event& event) override;

    // A style owned by value (no resource id).
    struct OwnedStyle : Style {
        OwnedStyle() : Style(ResourceId::null()) {}
    };
    enum Part { ToggleBody = 0, Knob = 1, Outline = 2 };
    enum Kind { Base = 0, Hover = 1, Focus = 2, Disabled = 3 };

    Element* floater_ = nullptr;
    PseudoBorder* pseudo_border_ = nullptr;
    FocusBorder* focus_border_ = nullptr;
    float floater_left_ = 0.0f;
    uint64_t last_update_time_ = 0;
    std::list<std::function<void(bool)>> checked_callbacks_;
    OwnedStyle styles_[2][3][4]; // [unchecked, checked][toggle, knob, outline][base, hover, focus, disabled]
    bool checked_ = false;
    bool large_;

private:
    void set_style_on_parts(std::string_view name, bool enabled);
    void animation_step();
};

// A toggle with an icon on each side of its track; the inactive side's icon is dimmed.
class IconToggle : public Toggle {
public:
    IconToggle(ResourceId id, Element* parent, std::string_view off_svg, bool large, std::string_view on_svg);
    ~IconToggle() override;
    std::string_view get_type_name() override { return "IconToggle"; }
    const theme::Color* get_off_colors() override;
    void set_checked(bool checked, bool animate, bool force, bool notify) override;
    using Toggle::set_checked;
    Svg* get_off_icon() const { return off_icon_; }
    Svg* get_on_icon() const { return on_icon_; }

private:
    void apply_icon_opacities();
    Svg* off_icon_ = nullptr;
    Svg* on_icon_ = nullptr;
};

} // namespace tavrinui
