#pragma once
// The UI's resource classes as the context store uses them: `Style` (every resource),
// `Element` (a style with a document-library element behind it) and `Document` (the
// root element of a context), with the events that elements deliver to themselves and
// to mod callbacks.
//
// STAND-IN until the widget classes land: these carry only what the context store,
// the deferred updates and the mod callback queue use. The widget work replaces this
// header with the full classes under the same names.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavrinui/menu_keys.hpp"
#include "tavrinui/ui_keys.hpp"

namespace Rml {
class Element;
class ElementDocument;
} // namespace Rml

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

enum class DragPhase : uint32_t { None = 0, Start = 1, Move = 2, End = 3 };
enum class NavDirection : uint32_t { Up = 0, Right = 1, Down = 2, Left = 3 };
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

class Style {
public:
    explicit Style(ResourceId resource_id) : resource_id_(resource_id) {}
    virtual ~Style() = default;
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    virtual bool is_element() const { return false; }
    ResourceId get_resource_id() const { return resource_id_; }

protected:
    ResourceId resource_id_;
};

class Element : public Style {
public:
    // Creates a document-library element with the tag and appends it to the parent.
    Element(ResourceId resource_id, Element* parent, uint32_t events_enabled, std::string_view tag,
            bool can_set_text);
    // The root shim: wraps an existing document-library element without creating one.
    Element(ResourceId resource_id, Rml::Element* base);
    ~Element() override;

    bool is_element() const override { return true; }
    virtual std::string_view get_type_name() { return "Element"; }

    void set_id(const std::string& id);
    const std::string& get_id() const { return id_; }

    void add_child(Element* child);
    // Destroys every child in the calling thread's open context.
    void clear_children();
    const std::vector<Element*>& get_children() const { return children_; }
    Element* get_parent() const { return parent_; }

    // Queues the event to each registered mod callback, then processes it.
    void handle_event(const Event& event);
    void register_callback(ContextId context, uint32_t callback, uint32_t userdata);

    // Escaped (or raw) text, applied by the next frame's updates.
    void set_text(std::string_view text);
    void set_text_unsafe(std::string_view text);
    void queue_update();

    Rml::Element* get_base() const { return base_; }
    void set_base(Rml::Element* base) { base_ = base; }
    bool is_root_shim() const { return shim_root_; }

    // The owning context is being torn down as a whole: forget every link so that the
    // destructor touches nothing else (the resource map deletes every resource anyway and
    // the document library owns the element tree).
    void detach_for_teardown();

protected:
    virtual void process_event(const Event&) {}

    Rml::Element* base_ = nullptr;
    Element* parent_ = nullptr;
    std::vector<Element*> children_;
    std::vector<UICallback> callbacks_;
    std::string id_;
    uint32_t events_enabled_ = 0;
    bool can_set_text_ = false;
    bool shim_root_ = false;
    bool owns_base_ = true; // detach the document-library element on destruction
};

// The root element of a context, embedded in the context's record.
class Document : public Element {
public:
    Document(ResourceId resource_id, Rml::ElementDocument* document);

    std::string_view get_type_name() override { return "Document"; }
    // Forgets the element if it is the remembered focused or hovered one.
    void on_element_destroyed(Element* element);
    Element* get_last_focused() const { return last_focused_; }
    Element* get_last_hovered() const { return last_hovered_; }
    void set_last_focused(Element* element) { last_focused_ = element; }
    void set_last_hovered(Element* element) { last_hovered_ = element; }
    uint32_t update_count() const { return update_count_; }

protected:
    void process_event(const Event& event) override;

private:
    Element* last_focused_ = nullptr;
    Element* last_hovered_ = nullptr;
    uint32_t update_count_ = 0;
};

} // namespace tavrinui
