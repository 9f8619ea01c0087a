// The slider: value text, track and handle; pointer and key changes, snapping, the text.
#include "tavrinui/slider.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>

#include <RmlUi/Core/Context.h>
#include <RmlUi/Core/Element.h>

#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;

constexpr uint32_t slider_events =
    events(EventType::Focus, EventType::Enable, EventType::Update, EventType::Navigate); // 404

// Truncated toward zero into an int, saturating; NaN gives 0.
int saturate_to_int(double value) {
    // NaN must go first: it fails both comparisons and would reach the cast, which is undefined
    // for it. The limits are tested before the cast for the same reason. So 2.9 gives 2, -2.9
    // gives -2 and 1e12 gives INT_MAX.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

// Two values that are the same number (NaN counts as one value).
bool same_value(double a, double b) {
    // Plain == is false for NaN against itself, so a slider holding NaN would count each repeated
    // NaN as a change and report it.
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

// A Percent value is already in percent: 45.7 becomes 45%, not 4570%. The whole-number forms cut
// the fraction off, while Double rounds: 2.678 with precision 2 becomes 2.68.
std::string Slider::format_value(SliderType type, int precision, double value) {
    char text[32];
    switch (type) {
    case SliderType::Double:
        // The text is cut at 31 characters anyway; a larger precision only costs time.
        std::snprintf(text, sizeof text, "%.*f", std::min(precision, 32), value);
        break;
    case SliderType::Percent:
        std::snprintf(text, sizeof text, "%d%%", saturate_to_int(value));
        break;
    default:
        std::snprintf(text, sizeof text, "%d", saturate_to_int(value));
        break;
    }
    return text;
}

// Gives the place of value between min and max as 0 to 1: 75 between 50 and 150 is 0.25. An empty,
// reversed or non-finite range gives 0. Values outside the range can occur, as set_value does not
// limit them; the handle then stops at the end.
double Slider::handle_ratio(double value, double min, double max) {
    if (!std::isfinite(value) || !std::isfinite(min) || !std::isfinite(max) || !(max > min)) return 0.0;
    const double ratio = (value - min) / (max - min);
    if (!std::isfinite(ratio)) return 0.0;
    return std::clamp(ratio, 0.0, 1.0);
}

// Rounds to the nearest multiple of step, counted from zero and not from min_value_, with halves
// going away from zero: 7.4 with step 5 gives 1.48, then 1, then 5, while 7.5 gives 10. A step of
// zero or NaN turns snapping off.
double Slider::snap_to_step(double value, double step) {
    if (std::isnan(step) || step == 0.0) return value;
    const double steps = value / step;
    // lround is defined only for quotients a long holds.
    constexpr double long_limit = 9.2233720368547748e18; // 2^63, the first value beyond LONG_MAX
    if (!std::isfinite(steps) || steps >= long_limit || steps < -long_limit) return value;
    return static_cast<double>(std::lround(steps)) * step;
}

Slider::Slider(ResourceId id, Element* parent, SliderType type)
    : Element(id, parent, slider_events, "div", false), type_(type) {
    set_cursor(Cursor::Pointer);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_text_align(TextAlign::Left);
    set_min_width(120, Unit::Dp);
    enable_focus();
    // Left and right must not move the focus to a neighbour, because process_event uses these
    // directions to change the value.
    set_nav_none(NavDirection::Left);
    set_nav_none(NavDirection::Right);

    const ContextId context = get_current_context();
    value_label_ = context.create_element<Label>(this, std::string("0"), LabelStyle::Normal);
    value_label_->set_margin_right(20, Unit::Dp);
    // Equal minimum and maximum pin the width, so a longer text does not resize the bar and move
    // the handle.
    value_label_->set_min_width(60, Unit::Dp);
    value_label_->set_max_width(60, Unit::Dp);

    auto from_pointer = [this](float x, float) {
        value_from_pointer(x);
        take_focus();
    };
    auto dragged_from_pointer = [this](float x, float, DragPhase) {
        value_from_pointer(x);
        take_focus();
    };
    bar_ = context.create_element<Clickable>(this, true);
    bar_->set_flex(1, 0);
    bar_->add_mouse_down_callback(from_pointer);
    bar_->add_dragged_callback(dragged_from_pointer);

    track_ = context.create_element<Clickable>(bar_, true);
    track_->set_width(100, Unit::Percent);
    track_->set_height(2, Unit::Dp);
    track_->set_margin_top(8, Unit::Dp);
    track_->set_background_color(TC::WhiteA20);
    track_->add_mouse_down_callback(from_pointer);
    track_->add_dragged_callback(dragged_from_pointer);

    handle_ = context.create_element<Clickable>(track_, true);
    handle_->set_position(Position::Relative);
    handle_->set_width(16, Unit::Dp);
    handle_->set_height(16, Unit::Dp);
    // Centres the 16 dp handle on its point: -7 puts its middle at 8 - 7 = 1, the middle of the 2
    // dp track, and -8 at the sides puts it on the left offset, so 0% and 100% sit on the track's
    // ends.
    handle_->set_margin_top(-7, Unit::Dp);
    handle_->set_margin_right(-8, Unit::Dp);
    handle_->set_margin_left(-8, Unit::Dp);
    handle_->set_background_color(TC::TextDim);
    handle_->set_border_radius(theme::border::radius_sm, Unit::Dp);
    handle_->add_mouse_down_callback([this](float, float) { take_focus(); });
    handle_->add_dragged_callback(dragged_from_pointer);
    handle_->set_cursor(Cursor::Pointer);

    // The initial value, shown whether or not it changed.
    value_ = snap_to_step(value_, step_value_);
    show_value();
}
Slider::~Slider() = default;

// A change made by the program is not reported, so a value callback may call this without being
// called again.
void Slider::set_value(double value) {
    change_value(value, false);
}

void Slider::set_input_value(const ElementValue& value) {
    if (const uint32_t* u = std::get_if<uint32_t>(&value))
        set_value(static_cast<double>(*u));
    else if (const float* f = std::get_if<float>(&value))
        set_value(static_cast<double>(*f));
    else if (const double* d = std::get_if<double>(&value))
        set_value(*d);
}

void Slider::add_value_changed_callback(std::function<void(double)> callback) {
    value_changed_callbacks_.push_back(std::move(callback));
}

void Slider::set_focus_callback(std::function<void(bool)> callback) {
    focus_callback_ = std::move(callback);
}

void Slider::show_value() {
    handle_percent_ = handle_ratio(value_, min_value_, max_value_) * 100.0;
    handle_->set_left(static_cast<float>(handle_percent_), Unit::Percent);
    value_text_ = format_value(type_, precision_, value_);
    value_label_->set_text(value_text_);
}

void Slider::change_value(double value, bool notify) {
    change_snapped_value(snap_to_step(value, step_value_), notify);
}

// Expects a value that is already snapped; change_value and value_from_pointer both snap first.
// value_ and the display are updated before the callbacks, so these find the slider in its new
// state.
void Slider::change_snapped_value(double value, bool notify) {
    if (same_value(value, value_)) return;
    value_ = value;
    show_value();
    if (notify) {
        for (auto callback : value_changed_callbacks_)
            callback(value_);
    }
}

void Slider::take_focus() {
    // A drag calls this for every move, through handle, track and bar. Focusing the element
    // that already holds the focus changes nothing, but asking the library would bring the
    // styles the move just changed up to date each time only to read the focus property.
    Rml::Element* base = get_base();
    if (Rml::Context* context = base->GetContext(); context && context->GetFocusElement() == base) return;
    focus();
}

void Slider::value_from_pointer(float x) {
    const double width = bar_->get_client_width();
    const bool usable = width > 0.0 && std::isfinite(width);
    const double left = usable ? static_cast<double>(bar_->get_absolute_left()) : 0.0;
    // One move can arrive several times, through handle, track and bar. Inputs are compared by
    // their bits, so even NaN limits match themselves. last.value is checked as well, because
    // set_value may have changed the slider since.
    const PointerValue& last = last_pointer_value_;
    // The same inputs give the same snapped value; while the slider holds it, it stays.
    if (last.valid && last.x == std::bit_cast<uint32_t>(x) && last.width == std::bit_cast<uint64_t>(width) &&
        last.left == std::bit_cast<uint64_t>(left) && last.min == std::bit_cast<uint64_t>(min_value_) &&
        last.max == std::bit_cast<uint64_t>(max_value_) &&
        last.step == std::bit_cast<uint64_t>(step_value_) && same_value(last.value, value_))
        return;
    double ratio = 0.0;
    // With left 100 and width 200, an x of 150 gives 0.25; in a range of 0 to 10 with step 1 this
    // is 2.5, which snaps to 3.
    if (usable) ratio = (static_cast<double>(x) - left) / width;
    if (!(ratio > 0.0)) ratio = 0.0; // NaN too
    if (ratio > 1.0) ratio = 1.0;
    const double value = snap_to_step(min_value_ + (max_value_ - min_value_) * ratio, step_value_);
    last_pointer_value_ = PointerValue{std::bit_cast<uint32_t>(x),
                                       std::bit_cast<uint64_t>(width),
                                       std::bit_cast<uint64_t>(left),
                                       std::bit_cast<uint64_t>(min_value_),
                                       std::bit_cast<uint64_t>(max_value_),
                                       std::bit_cast<uint64_t>(step_value_),
                                       value,
                                       true};
    change_snapped_value(value, true);
}

void Slider::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        handle_->set_style_enabled("focus", active);
        // Starts the pulse: each Update while focused sets a colour and queues the next. After the
        // focus is lost, the Update still queued restores the plain colour and the chain ends.
        if (active) queue_update();
        if (focus_callback_) focus_callback_(active);
        break;
    }
    case EventType::Enable: {
        const bool active = std::get<EventEnable>(event.variant).active;
        set_cursor(active ? Cursor::Pointer : Cursor::None);
        set_focusable(active);
        handle_->set_background_color(active ? TC::TextDim : TC::BW25);
        break;
    }
    case EventType::Update:
        if (!is_enabled()) {
            handle_->set_background_color(TC::BW25);
        } else if (handle_->is_style_enabled("focus")) {
            handle_->set_background_color(get_pulse_color_value(750));
            queue_update();
        } else {
            handle_->set_background_color(TC::TextDim);
        }
        break;
    case EventType::Navigate: {
        const NavDirection direction = std::get<EventNavigate>(event.variant).direction;
        if (direction != NavDirection::Left && direction != NavDirection::Right) break;
        // A NaN step counts as 0, which leaves a value inside the range unchanged, so the key does
        // nothing.
        const double step = std::isnan(step_value_) ? 0.0 : step_value_;
        double target = direction == NavDirection::Right ? value_ + step : value_ - step;
        // With this argument order a NaN target becomes min_value_, since std::max returns its
        // first argument when the comparison fails. A step beyond the end stops at the limit: 9 +
        // 5 in a range up to 10 gives 10, before snapping.
        target = std::min(max_value_, std::max(min_value_, target));
        if (!same_value(target, value_)) change_value(target, true);
        break;
    }
    default:
        break;
    }
}

} // namespace tavrinui
