#pragma once
#include "ElementFormControl.h"

namespace Rml {

// <select> with <option value="..."> children that hold element content. The select makes
// three non-DOM children for itself, reachable by index: "selectvalue" (a copy of the chosen
// option's content, kept up to date), "selectarrow" and "selectbox" (the list; the options are
// moved into it). The select places its parts: in flow, the value fills the content box left of
// the arrow and the open list sits right under the border box, as wide as the select unless it
// has a width; each part honours its margins and relative offsets, a part with position absolute
// is placed against the select's padding box from its insets, and a part with display none takes
// no room and is not drawn.
// A click opens or closes the list ("selectvalue" has the "checked" pseudo-class while it is
// open; the chosen option has "checked" too). Choosing an option sets the select's "value"
// attribute, sends "change" (parameter "value") and closes the list; so does SetValue or
// SetSelection from code when the choice changes. Escape or losing focus closes the list.
// "disabled" makes the select inert.
class ElementFormControlSelect : public ElementFormControl {
public:
    explicit ElementFormControlSelect(const String& tag);
    ~ElementFormControlSelect() override;
    void SetValue(const String& value) override;
    int GetSelection() const { return selection_; }
    void SetSelection(int index);
    Element* GetOption(int index);
    int GetNumOptions();
    // Adds an option (its content as RML); before: index to insert at, -1 appends. Returns its index.
    int Add(const String& rml, const String& value, int before = -1, bool selectable = true);
    void Remove(int index);
    void RemoveAll();
    bool IsOpen() const { return open_; }
    void ShowSelectBox();
    void HideSelectBox();
    bool PlacesChild(const Element* child) const override;
    // The widest option's content plus the arrow, one line high.
    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;

protected:
    void OnAttributeChange(const ElementAttributes& changed) override;
    void OnChildAdd(Element* child) override;
    void ProcessDefaultAction(Event& event) override;
    void OnLayout() override;
    void OnUpdate() override;

private:
    void Choose(int index, bool send_change);
    void MoveOptions();
    // Formats one part and places it: in flow at origin (relative to the select's border box)
    // plus its margins and relative offsets, or, absolutely placed, against the padding box.
    void PlacePart(Element* part, Vector2f origin, float cb_w, float cb_h, float forced_w, float forced_h);
    String value_rml_; // the chosen option's content as last copied into the value part
    Element* value_ = nullptr;
    Element* arrow_ = nullptr;
    Element* box_element_ = nullptr;
    int selection_ = -1;
    bool open_ = false;
    bool moving_ = false;
    bool syncing_ = false;
};

} // namespace Rml
