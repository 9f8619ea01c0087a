#pragma once
// The events that elements deliver: to their own `process_event` and, queued, to the
// mod callbacks registered on them. Click to MenuAction come from the document
// library's events; Enable comes from disabled propagation and Update from the context's
// frame work.
#include <cstdint>
#include <string>
#include <variant>

#include "tavrinui/menu_keys.hpp"
#include "tavrinui/style.hpp"
#include "tavrinui/ui_keys.hpp"

namespace tavrinui {

enum class EventType : uint32_t {
    None = 0,
    Click = 1,
    Focus = 2,
    Hover = 3,
    Enable = 4,
    Drag = 5,
    Text = 6,
    Update = 7,
    Navigate = 8,
    MouseButton = 9,
    MenuAction = 10,
};

// The bit of an event type in an element's events word.
constexpr uint32_t event_bit(EventType type) {
    return 1u << static_cast<uint32_t>(type);
}
// The events word of a set of types: events(EventType::Focus, EventType::Text) is 0x44.
template <class... Types> constexpr uint32_t events(Types... types) {
    return (event_bit(types) | ... | 0u);
}

enum class DragPhase : uint32_t { None = 0, Start = 1, Move = 2, End = 3 };
enum class MouseButton : uint32_t { Left = 0, Right = 1, Middle = 2, Count = 3 };

struct EventClick {
    float x, y;
};
struct EventFocus {
    bool active;
};
struct EventHover {
    bool active;
};
struct EventEnable {
    bool active;
};
struct EventDrag {
    float x, y;
    DragPhase phase;
};
struct EventText {
    std::string text;
};
struct EventNavigate {
    NavDirection direction;
};
struct EventMouseButton {
    float x, y;
    MouseButton button;
    bool pressed;
};
struct EventMenuAction {
    MenuAction action;
};

struct Event {
    EventType type = EventType::None;
    std::variant<EventClick, EventFocus, EventHover, EventEnable, EventDrag, EventText, EventNavigate,
                 EventMouseButton, EventMenuAction, std::monostate>
        variant = std::monostate{};

    static Event click_event(float x, float y) { return {EventType::Click, EventClick{x, y}}; }
    static Event focus_event(bool active) { return {EventType::Focus, EventFocus{active}}; }
    static Event hover_event(bool active) { return {EventType::Hover, EventHover{active}}; }
    static Event enable_event(bool active) { return {EventType::Enable, EventEnable{active}}; }
    static Event drag_event(float x, float y, DragPhase phase) {
        return {EventType::Drag, EventDrag{x, y, phase}};
    }
    static Event text_event(std::string text) { return {EventType::Text, EventText{std::move(text)}}; }
    static Event navigate_event(NavDirection direction) {
        return {EventType::Navigate, EventNavigate{direction}};
    }
    static Event mouse_button_event(float x, float y, MouseButton button, bool pressed) {
        return {EventType::MouseButton, EventMouseButton{x, y, button, pressed}};
    }
    static Event menu_action_event(MenuAction action) {
        return {EventType::MenuAction, EventMenuAction{action}};
    }
    static Event update_event() { return {EventType::Update, std::monostate{}}; }
};

// A mod function registered on an element.
struct UICallback {
    ContextId context;
    uint32_t callback = 0; // guest address of the mod function
    uint32_t userdata = 0; // guest pointer handed back to it
};

} // namespace tavrinui
