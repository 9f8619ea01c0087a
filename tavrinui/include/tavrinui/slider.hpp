#pragma once
// The number editor: its value as text, then a track with a round handle. Pointer presses
// and drags on the track, and the left and right keys in steps, change the value.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tavrinui/toggles.hpp"

namespace tavrinui {

// The value text: fixed-point with the precision, a whole percentage, a whole number
// (every value above 2 too).
enum class SliderType : uint32_t { Double = 0, Percent = 1, Integer = 2 };

class Slider : public Element {
public:
    Slider(ResourceId id, Element* parent, SliderType type);
    ~Slider() override;
    std::string_view get_type_name() override { return "Slider"; }

    // Without the value-changed callbacks.
    void set_value(double value);
    // These only store the number: handle and text follow at the next change of the value.
    void set_min_value(double value) { min_value_ = value; }
    void set_max_value(double value) { max_value_ = value; }
    void set_step_value(double value) { step_value_ = value; }
    void set_precision(int precision) { precision_ = precision; }
    double get_value() const { return value_; }
    double get_min_value() const { return min_value_; }
    double get_max_value() const { return max_value_; }
    double get_step_value() const { return step_value_; }
    int get_precision() const { return precision_; }
    SliderType get_slider_type() const { return type_; }
    void add_value_changed_callback(std::function<void(double)> callback);
    void set_focus_callback(std::function<void(bool)> callback);

    ElementValue get_input_value() override { return value_; }
    void set_input_value(const ElementValue& value) override;

    Label* get_value_label() const { return value_label_; }
    Clickable* get_bar() const { return bar_; }
    Clickable* get_track() const { return track_; }
    Clickable* get_handle() const { return handle_; }
    // What the value label shows for the current value (its text is queued for the frame).
    const std::string& get_value_text() const { return value_text_; }
    // The handle's left position, percent of the track.
    double get_handle_percent() const { return handle_percent_; }

    // The pieces of a value change, usable alone: the value text of a type, and the
    // handle's place (0 to 1) in a range. Both are defined for any input: "%d" values
    // saturate (NaN shows 0); the place is 0 when the range is empty or anything is not
    // finite.
    static std::string format_value(SliderType type, int precision, double value);
    static double handle_ratio(double value, double min, double max);
    // Snapped to a multiple of the step (half away from zero); unchanged with step 0 or NaN,
    // or when the multiple cannot be counted in a long.
    static double snap_to_step(double value, double step);

protected:
    void process_event(const Event& event) override;

private:
    void change_value(double value, bool notify);
    // The rest of a change once the value is snapped.
    void change_snapped_value(double value, bool notify);
    void show_value();
    void value_from_pointer(float x);
    // Focuses the slider unless it already holds the focus.
    void take_focus();

    SliderType type_;
    Label* value_label_ = nullptr;
    Clickable* bar_ = nullptr;
    Clickable* track_ = nullptr;
    Clickable* handle_ = nullptr;
    double value_ = 50;
    double min_value_ = 0;
    double max_value_ = 100;
    double step_value_ = 0;
    int precision_ = 0;
    std::vector<std::function<void(double)>> value_changed_callbacks_;
    std::function<void(bool)> focus_callback_;
    std::string value_text_;
    double handle_percent_ = 0;
    // The last pointer position turned into a value, with everything the value depends on
    // (bit patterns) and the snapped value it gave. The handle, track and bar each pass on
    // the same drag event: the second and third find it here.
    struct PointerValue {
        uint64_t x = 0, width = 0, left = 0, min = 0, max = 0, step = 0;
        double value = 0;
        bool valid = false;
    };
    PointerValue last_pointer_value_;
};

} // namespace tavrinui
