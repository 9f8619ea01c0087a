#pragma once
// The plain building blocks of every screen (containers, labels, spans, images, scrolling
// boxes, the header / body / footer frame of the settings pages), the decorative borders
// and focus ring, the text field and the SVG icon. Each is a thin `Element` subclass that
// picks its tag and a fixed set of style properties.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrinui/element.hpp"
#include "tavrinui/theme.hpp"

namespace tavrinui {

// The text style of a Label: Small LabelXSM, Normal Body, Large LabelMD, Header Header3.
enum class LabelStyle : uint32_t { Small = 0, Normal = 1, Large = 2, Header = 3 };
enum class ScrollDirection : uint32_t { Horizontal = 0, Vertical = 1 };

class Container : public Element {
public:
    Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify,
              uint32_t events);
    ~Container() override;
    std::string_view get_type_name() override { return "Container"; }
};

class Label : public Element {
public:
    Label(ResourceId id, Element* parent, LabelStyle style);
    Label(ResourceId id, Element* parent, const std::string& text, LabelStyle style);
    Label(ResourceId id, Element* parent, theme::Typography typography);
    Label(ResourceId id, Element* parent, std::string_view text, theme::Typography typography);
    ~Label() override;
    std::string_view get_type_name() override { return "Label"; }
};

class Span : public Element {
public:
    Span(ResourceId id, Element* parent);
    Span(ResourceId id, Element* parent, const std::string& text);
    ~Span() override;
    std::string_view get_type_name() override { return "Span"; }
};

class Image : public Element {
public:
    Image(ResourceId id, Element* parent, std::string_view src);
    ~Image() override;
    std::string_view get_type_name() override { return "ImageView"; }
};

class ScrollContainer : public Element {
public:
    ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction);
    ~ScrollContainer() override;
    std::string_view get_type_name() override { return "ScrollContainer"; }
};

// A header or footer of a settings page: two button groups, left and right.
class ConfigHeaderFooter : public Element {
public:
    ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header);
    ~ConfigHeaderFooter() override;
    std::string_view get_type_name() override { return "ConfigHeaderFooter"; }
    Container* left = nullptr;
    Container* right = nullptr;
};

// The body of a settings page: two panes, left and right.
class ConfigBody : public Element {
public:
    ConfigBody(ResourceId id, Element* parent);
    ~ConfigBody() override;
    std::string_view get_type_name() override { return "ConfigBody"; }
    Element* left = nullptr;
    Element* right = nullptr;
};

// A settings page: a hidden header, the body, a hidden footer.
class ConfigPage : public Element {
public:
    ConfigPage(ResourceId id, Element* parent, uint32_t events);
    ~ConfigPage() override;
    std::string_view get_type_name() override { return "ConfigPage"; }
    ConfigHeaderFooter* add_header();
    void remove_header();
    // The footer then carries the rounded bottom corners.
    ConfigHeaderFooter* add_footer();
    void remove_footer();
    ConfigHeaderFooter* header = nullptr;
    ConfigBody* body = nullptr;
    ConfigHeaderFooter* footer = nullptr;
};

// An absolutely placed, click-through border inset into (or around) its parent. A width
// that is not above 0 (NaN included) is the theme's border width.
class PseudoBorder : public Element {
public:
    PseudoBorder(ResourceId id, Element* parent, bool inside, float width, float spacing);
    ~PseudoBorder() override;
    std::string_view get_type_name() override { return "PseudoBorder"; }
};

// The focus ring: transparent, pulsing while the parent has its "focus" style name on;
// re-evaluated on every drawn frame.
class FocusBorder : public PseudoBorder {
public:
    FocusBorder(ResourceId id, Element* parent, bool wide);
    ~FocusBorder() override;
    std::string_view get_type_name() override { return "FocusBorder"; }

protected:
    void process_event(const Event& event) override;

private:
    // The parent's focus as last read, with the parent and its style changes at that time.
    const Element* focus_parent_ = nullptr;
    uint64_t focus_parent_changes_ = 0;
    bool parent_focused_ = false;
    // The border colour known to be held, and this style's version when it was.
    Color held_color_;
    uint64_t held_version_ = 0;
    bool held_known_ = false;
};

// The single-line text field (or password field).
class TextInput : public Element {
public:
    TextInput(ResourceId id, Element* parent, bool text_visible);
    ~TextInput() override;
    std::string_view get_type_name() override { return "TextInput"; }
    // Stores the text and sets "value" at once: not escaped, not queued, no callback.
    void set_text(std::string_view text) override;
    const std::string& get_text() const { return text_; }
    void add_text_changed_callback(std::function<void(const std::string&)> callback);
    void set_focus_callback(std::function<void(bool)> callback);

protected:
    void process_event(const Event& event) override;

private:
    std::string text_;
    std::vector<std::function<void(const std::string&)>> text_changed_callbacks_;
    std::function<void(bool)> focus_callback_;
    Style focus_style_{ResourceId::null()};
};

// A vector image file (tinted with `color` as currentColor and `image-color`).
class Svg : public Element {
public:
    Svg(ResourceId id, Element* parent, std::string_view src);
    ~Svg() override;
    std::string_view get_type_name() override { return "Svg"; }
};

} // namespace tavrinui
