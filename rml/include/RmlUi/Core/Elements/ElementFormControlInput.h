#pragma once
#include "ElementFormControl.h"

namespace Rml {

// <input type="text"> and <input type="password">: a single-line text field. The "value"
// attribute holds the text (setting it from code replaces the text and puts the caret at the
// end). Editing: printable text input, Backspace / Delete, arrows with Shift for selection,
// Home / End, Ctrl+A, Ctrl+C / Ctrl+X / Ctrl+V through the system interface's clipboard; line
// breaks and tabs typed into the field are dropped. Each edit updates "value" and then sends
// "change" with the new text as the "value" parameter. Password fields show a bullet per character.
class ElementFormControlInput : public ElementFormControl {
public:
    explicit ElementFormControlInput(const String& tag);
    ~ElementFormControlInput() override;
    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
    // Caret and selection as byte offsets into the value.
    int GetCaretIndex() const { return caret_; }
    void SetSelectionRange(int start, int end);
    void GetSelection(int* start, int* end, String* selected_text) const;

protected:
    void OnAttributeChange(const ElementAttributes& changed) override;
    void ProcessDefaultAction(Event& event) override;
    void OnRender(detail::Painter& painter) override;

private:
    bool IsPassword() const { return GetAttribute<String>("type", "text") == "password"; }
    String Shown() const; // the text as displayed
    void Edit(const String& new_value, int new_caret);
    void MoveCaret(int to, bool extend);
    void DeleteSelection(String& value, int& caret) const;
    int IndexAt(float x);
    float XOf(int index);
    int caret_ = 0;
    int anchor_ = 0; // other end of the selection (== caret: none)
    float scroll_x_ = 0.f;
    bool editing_ = false; // the value change comes from the field itself
    double focus_time_ = 0.0;
};

} // namespace Rml
