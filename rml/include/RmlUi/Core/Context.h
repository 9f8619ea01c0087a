#pragma once
// A context: a set of documents sharing one focus, one pointer and one size.

#include "ElementDocument.h"
#include "Input.h"

namespace Rml {

namespace detail {
class Painter;
}

class Context {
public:
    Context(const String& name, RenderInterface* render_interface);
    virtual ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const String& GetName() const { return name_; }
    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const { return dimensions_; }
    void SetDensityIndependentPixelRatio(float ratio);
    float GetDensityIndependentPixelRatio() const { return dp_ratio_; }
    RenderInterface* GetRenderInterface() const { return render_interface_; }

    // Releases closed documents, refreshes hover under a still pointer and the cursor.
    bool Update();
    // Draws the visible documents in stacking order through the render interface (none: nothing).
    bool Render();

    // An empty document of the given element instancer ("body"), hidden until shown.
    ElementDocument* CreateDocument(const String& instancer_name = "body");
    // Loads an RML file (its <body> content); null with a log message on failure.
    ElementDocument* LoadDocument(const String& document_path);
    ElementDocument* LoadDocumentFromMemory(const String& document_rml,
                                            const String& source_url = "[from memory]");
    // Takes the document out at once; it is destroyed at the next Update (or with the context).
    void UnloadDocument(ElementDocument* document);
    void UnloadAllDocuments();
    int GetNumDocuments() const;
    ElementDocument* GetDocument(int index);
    ElementDocument* GetDocument(const String& id);

    Element* GetRootElement() const { return root_.get(); }
    // The focused element; the root element when no document has focus.
    Element* GetFocusElement() const { return focus_; }
    Element* GetHoverElement() const { return hover_.get(); }
    // Topmost element at a point: documents in stacking order, hidden ones and
    // pointer-events: none skipped.
    Element* GetElementAtPoint(Vector2f point, const Element* ignore_element = nullptr) const;
    Vector2i GetMousePosition() const { return mouse_position_; }

    // Each returns true when the input was not consumed by the documents.
    bool ProcessKeyDown(Input::KeyIdentifier key_identifier, int key_modifier_state);
    bool ProcessKeyUp(Input::KeyIdentifier key_identifier, int key_modifier_state);
    bool ProcessTextInput(const String& text);
    bool ProcessTextInput(char32_t character);
    bool ProcessMouseMove(int x, int y, int key_modifier_state);
    bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
    bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
    // Positive steps scroll down; an upward wheel step is -1.
    bool ProcessMouseWheel(float wheel_delta, int key_modifier_state);
    bool ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state);
    bool ProcessMouseLeave();
    bool IsMouseInteracting() const;

    // Elements drawn and hit-tested above everything else of the context (an open select list).
    void SetTopLayer(Element* element, bool on);
    bool IsTopLayer(const Element* element) const;

    // The next / previous tab stop after an element in its document, wrapping around; null when none.
    static Element* FindNextTabElement(Element* current, bool forward);

private:
    friend class Element;
    friend class ElementDocument;

    void OnFocusChange(Element* new_focus, bool focus_visible);
    void OnElementDetach(Element* element);
    void OnDocumentHidden(ElementDocument* document);
    // pointer_moved: the pointer moved from a known position (not its first report, not a
    // layout change under a still pointer); `mouseover` and `mouseout` carry it.
    void UpdateHover(int key_modifier_state, bool pointer_moved = false);
    void UpdateCursor();
    Dictionary MouseParameters(int key_modifier_state) const;
    bool Navigate(Input::KeyIdentifier key);
    void ScrollByWheel(Element* start, Vector2f delta);
    void ReleaseUnloadedDocuments();
    ElementDocument* AdoptDocument(ElementPtr element);

    String name_;
    RenderInterface* render_interface_;
    Vector2i dimensions_;
    float dp_ratio_ = 1.0f;
    ElementPtr root_;
    Vector<ElementPtr> unloaded_documents_;

    Element* focus_ = nullptr;
    ObserverPtr<Element> hover_;
    Vector<Element*> hover_chain_;  // hover element and its ancestors, inner first
    Vector<Element*> active_chain_; // elements under the pressed left button
    ObserverPtr<Element> pressed_;  // where the left button went down
    ObserverPtr<Element> drag_;     // element a drag gesture would move
    bool drag_started_ = false;
    bool drag_verbose_ = false; // drag-drop: dragover / dragout / dragdrop too
    ObserverPtr<Element> drag_hover_;
    ObserverPtr<Element> last_click_;
    double last_click_time_ = -1.0;
    Vector2i mouse_position_;
    bool mouse_active_ = false;
    int button_state_ = 0;
    String cursor_name_;
    bool cursor_sent_ = false;
    std::unique_ptr<detail::Painter> painter_;
    Vector<ObserverPtr<Element>> top_layer_;
    // A scroll bar's slider being dragged: the scrolled element, the axis (0 vertical), where it started.
    ObserverPtr<Element> slider_drag_;
    int slider_axis_ = 0;
    float slider_start_mouse_ = 0.f;
    float slider_start_scroll_ = 0.f;
    bool ScrollbarPress(Element* part);
};

} // namespace Rml
