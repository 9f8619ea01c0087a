// <input> as a one-line text field: caret, selection, editing and drawing.
#include <algorithm>
#include <cmath>

#include "CoreState.h"
#include "FontEngine.h"
#include "LayoutData.h"
#include "LayoutEngine.h"
#include "Painter.h"
#include "RmlUi/Core/Context.h"
#include "RmlUi/Core/ElementDocument.h"
#include "RmlUi/Core/Elements/ElementFormControlInput.h"
#include "RmlUi/Core/Elements/ElementFormControlSelect.h"
#include "RmlUi/Core/Factory.h"
#include "RmlUi/Core/Input.h"

namespace Rml {

namespace {
// UTF-8 continuation bytes have the top bits 10. In the euro sign, E2 82 AC, the last two match
// and the first does not.
bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
// Steps back to the start of the previous character, stopping at 0. In "a€b", stored as 5 bytes,
// offset 4 goes to 3, 2 and then 1, where the euro sign begins.
int PrevChar(const String& s, int i) {
    if (i <= 0) return 0;
    --i;
    while (i > 0 && IsContinuation(s[static_cast<size_t>(i)]))
        --i;
    return i;
}
// Counterpart of PrevChar: in "a€b" offset 1 goes to 4, past all three bytes of the euro sign. At
// or beyond the end it returns the length.
int NextChar(const String& s, int i) {
    int n = static_cast<int>(s.size());
    if (i >= n) return n;
    ++i;
    while (i < n && IsContinuation(s[static_cast<size_t>(i)]))
        ++i;
    return i;
}
// Counts the characters that start before byte offset end, so "a€b" with end 4 gives 2. An end
// past the string is harmless.
int CountChars(const String& s, int end) {
    int n = 0;
    for (int i = 0; i < end && i < static_cast<int>(s.size()); ++i)
        if (!IsContinuation(s[static_cast<size_t>(i)])) ++n;
    return n;
}
} // namespace

ElementFormControlInput::ElementFormControlInput(const String& tag) : ElementFormControl(tag) {}
ElementFormControlInput::~ElementFormControlInput() = default;

bool ElementFormControlInput::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
    const auto& cv = GetComputedValues();
    int size = GetAttribute<int>("size", 20);
    // Each character is taken as half the font size wide: size 20 at a 16 px font asks for 160 px.
    // The clamp keeps zero, negative or huge attribute values within 1 to 1000 characters.
    dimensions =
        Vector2f(cv.font_size * 0.5f * static_cast<float>(std::clamp(size, 1, 1000)), cv.line_height.value);
    ratio = 0.f;
    return true;
}

// A password yields one bullet per character, not per byte. Each bullet takes three bytes, so
// offsets into this string are not offsets into the value; XOf converts between them.
String ElementFormControlInput::Shown() const {
    String v = GetValue();
    if (!IsPassword()) return v;
    String out;
    int n = CountChars(v, static_cast<int>(v.size()));
    for (int i = 0; i < n; ++i)
        out += "\xE2\x80\xA2";
    return out;
}

void ElementFormControlInput::OnAttributeChange(const ElementAttributes& changed) {
    ElementFormControl::OnAttributeChange(changed);
    // Edit sets the attribute too, but places the caret itself, hence the editing_ check.
    if (changed.count("value") && !editing_) {
        // Set from code: the text is replaced, the caret goes to the end.
        caret_ = anchor_ = static_cast<int>(GetValue().size());
    }
}

// Offsets are bytes, not characters. The end becomes the caret, so passing start greater than end
// gives a selection whose caret is on its left.
void ElementFormControlInput::SetSelectionRange(int start, int end) {
    int n = static_cast<int>(GetValue().size());
    anchor_ = std::clamp(start, 0, n);
    caret_ = std::clamp(end, 0, n);
}

// The anchor may lie on either side of the caret, so the ends are sorted first. Null output
// pointers are skipped.
void ElementFormControlInput::GetSelection(int* start, int* end, String* text) const {
    int a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
    if (start) *start = a;
    if (end) *end = b;
    if (text) *text = GetValue().substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

// Works on the caller's copy and leaves the members alone; nothing takes effect until the result
// is passed to Edit. With no selection it erases nothing and returns the current caret.
void ElementFormControlInput::DeleteSelection(String& value, int& caret) const {
    int a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
    value.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
    caret = a;
}

// Every change made by the user ends here. The caret is set after the attribute and before the
// Change event, so listeners already see the new value with the selection collapsed at its final
// place.
void ElementFormControlInput::Edit(const String& new_value, int new_caret) {
    editing_ = true;
    SetAttribute("value", new_value);
    editing_ = false;
    caret_ = anchor_ = std::clamp(new_caret, 0, static_cast<int>(new_value.size()));
    Dictionary params;
    params["value"] = Variant(new_value);
    DispatchEvent(EventId::Change, params);
}

// Leaving the anchor where it is makes or stretches a selection; otherwise it follows the caret
// and the selection is gone.
void ElementFormControlInput::MoveCaret(int to, bool extend) {
    caret_ = std::clamp(to, 0, static_cast<int>(GetValue().size()));
    if (!extend) anchor_ = caret_;
}

// Gives the distance from the start of the text to a byte offset of the value, before scrolling.
// Offsets are carried over by character count: in a password "a€b", offset 4 is 2 characters in,
// which is byte 6 of the bullets.
float ElementFormControlInput::XOf(int index) {
    const auto& cv = GetComputedValues();
    detail::FontFaceHandle* f = detail::GetFontFaceHandle(cv);
    if (!f) return 0.f;
    String v = GetValue();
    String shown = IsPassword() ? Shown() : v;
    int chars = CountChars(v, index);
    // Offset in the shown text of the same number of characters.
    int i = 0;
    for (int k = 0; k < chars && i < static_cast<int>(shown.size()); ++k)
        i = NextChar(shown, i);
    return f->GetStringWidth(shown.substr(0, static_cast<size_t>(i)), cv.letter_spacing);
}

// Measures every character boundary and keeps the nearest. With boundaries at 0, 8 and 16, x = 11
// picks the one at 8; x = 12 is a tie and keeps the earlier one. The end test comes after the
// measuring, so the position behind the last character counts too, and an empty value gives 0.
int ElementFormControlInput::IndexAt(float x) {
    String v = GetValue();
    int best = 0;
    float best_d = 1e30f;
    for (int i = 0;; i = NextChar(v, i)) {
        float d = std::fabs(XOf(i) - x);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
        if (i >= static_cast<int>(v.size())) break;
    }
    return best;
}

void ElementFormControlInput::ProcessDefaultAction(Event& event) {
    ElementFormControl::ProcessDefaultAction(event);
    if (IsDisabled()) return;
    String value = GetValue();
    const int n = static_cast<int>(value.size());
    // The erase, insert and substr calls below need offsets inside the value, so both ends are
    // brought into range before any event is handled.
    caret_ = std::clamp(caret_, 0, n);
    anchor_ = std::clamp(anchor_, 0, n);
    switch (event.GetId()) {
    case EventId::Focus: {
        // Restarting the blink clock makes the caret visible at once on focus.
        focus_time_ = detail::System().GetElapsedTime();
        Vector2f p = GetAbsoluteOffset(BoxArea::Content);
        detail::System().ActivateKeyboard({p.x + XOf(caret_) - scroll_x_, p.y},
                                          GetComputedValues().line_height.value);
        break;
    }
    case EventId::Blur:
        anchor_ = caret_;
        detail::System().DeactivateKeyboard();
        break;
    case EventId::Mousedown: {
        if (event.GetTargetElement() != this) break;
        // Turns the pointer position into a distance within the text, as XOf measures it. With the
        // content edge at 40 and a scroll of 30, a pointer at 150 gives 140.
        float x =
            event.GetParameter<float>("mouse_x", 0.f) - GetAbsoluteOffset(BoxArea::Content).x + scroll_x_;
        MoveCaret(IndexAt(x), event.GetParameter<int>("shift_key", 0) != 0);
        break;
    }
    case EventId::Dblclick:
        SetSelectionRange(0, n);
        break;
    case EventId::Textinput: {
        String text = event.GetParameter<String>("text", "");
        // One line only: line breaks and tabs are not text of the field.
        String clean;
        for (char c : text)
            if (c != '\n' && c != '\r' && c != '\t' && (static_cast<unsigned char>(c) >= 0x20)) clean += c;
        // Input made only of filtered characters must not delete the selection.
        if (clean.empty()) break;
        int caret = caret_;
        DeleteSelection(value, caret);
        int max = GetAttribute<int>("maxlength", -1);
        if (max >= 0) {
            // Room is counted in characters after the selection is removed, so replaced text makes
            // space for new. With maxlength 5 and "cd" selected in "abcd", "ab" remains, room is
            // 3, and typing "wxyz" inserts "wxy".
            int room = max - CountChars(value, static_cast<int>(value.size()));
            int take = 0, i = 0;
            while (i < static_cast<int>(clean.size()) && take < room) {
                i = NextChar(clean, i);
                ++take;
            }
            clean.resize(static_cast<size_t>(std::max(0, i)));
            // Nothing fits, so the field stays as it was: the selection was removed only from the
            // local copy.
            if (clean.empty()) break;
        }
        value.insert(static_cast<size_t>(caret), clean);
        Edit(value, caret + static_cast<int>(clean.size()));
        event.StopPropagation();
        break;
    }
    case EventId::Keydown: {
        auto key = static_cast<Input::KeyIdentifier>(event.GetParameter<int>("key_identifier", 0));
        const bool shift = event.GetParameter<int>("shift_key", 0) != 0;
        const bool ctrl =
            event.GetParameter<int>("ctrl_key", 0) != 0 || event.GetParameter<int>("meta_key", 0) != 0;
        bool handled = true;
        switch (key) {
        case Input::KI_LEFT:
            // Without shift, an arrow key first collapses the selection to the edge on its side:
            // anchor 2 and caret 5 go to 2 here and to 5 for the right arrow.
            if (!shift && anchor_ != caret_)
                MoveCaret(std::min(anchor_, caret_), false);
            else
                MoveCaret(ctrl ? 0 : PrevChar(value, caret_), shift);
            break;
        case Input::KI_RIGHT:
            if (!shift && anchor_ != caret_)
                MoveCaret(std::max(anchor_, caret_), false);
            else
                MoveCaret(ctrl ? n : NextChar(value, caret_), shift);
            break;
        case Input::KI_HOME:
            MoveCaret(0, shift);
            break;
        case Input::KI_END:
            MoveCaret(n, shift);
            break;
        case Input::KI_BACK:
        case Input::KI_DELETE: {
            int caret = caret_;
            if (anchor_ != caret_) {
                DeleteSelection(value, caret);
            } else if (key == Input::KI_BACK && caret > 0) {
                int p = PrevChar(value, caret);
                value.erase(static_cast<size_t>(p), static_cast<size_t>(caret - p));
                caret = p;
            } else if (key == Input::KI_DELETE && caret < n) {
                value.erase(static_cast<size_t>(caret), static_cast<size_t>(NextChar(value, caret) - caret));
            } else {
                // Nothing to delete at this end of the text: no Change event is sent, but the key
                // still counts as handled.
                break;
            }
            Edit(value, caret);
            break;
        }
        case Input::KI_A:
            if (ctrl)
                SetSelectionRange(0, n);
            else
                handled = false;
            break;
        case Input::KI_C:
        case Input::KI_X:
            if (!ctrl) {
                handled = false;
                break;
            }
            // Passwords are neither copied nor cut, though the key press is still consumed.
            if (anchor_ != caret_ && !IsPassword()) {
                String sel;
                GetSelection(nullptr, nullptr, &sel);
                detail::System().SetClipboardText(sel);
                if (key == Input::KI_X) {
                    int caret = caret_;
                    DeleteSelection(value, caret);
                    Edit(value, caret);
                }
            }
            break;
        case Input::KI_V:
            if (ctrl) {
                String clip;
                detail::System().GetClipboardText(clip);
                Dictionary p;
                p["text"] = Variant(clip);
                // Pasted text goes through the same filter as typed text.
                int caret = caret_;
                String clean;
                for (char c : clip)
                    if (c != '\n' && c != '\r' && c != '\t' && static_cast<unsigned char>(c) >= 0x20)
                        clean += c;
                DeleteSelection(value, caret);
                value.insert(static_cast<size_t>(caret), clean);
                Edit(value, caret + static_cast<int>(clean.size()));
            } else {
                handled = false;
            }
            break;
        default:
            handled = false;
            break;
        }
        if (handled) event.StopPropagation(); // no focus navigation while editing
        break;
    }
    default:
        break;
    }
    // Keep the caret in view.
    const float width = box_.GetSize(BoxArea::Content).x;
    // The scroll changes only when the caret leaves the box, and then just enough. In a width of
    // 100, a caret at 130 with no scroll gives 30; moving it back to 10 gives 10.
    const float cx = XOf(caret_);
    if (cx - scroll_x_ > width) scroll_x_ = cx - width;
    if (cx - scroll_x_ < 0) scroll_x_ = cx;
}

void ElementFormControlInput::OnRender(detail::Painter& painter) {
    const auto& cv = GetComputedValues();
    detail::FontFaceHandle* f = detail::GetFontFaceHandle(cv);
    Vector2f origin = painter.ElementPosition() + box_.GetPosition(BoxArea::Content);
    Vector2f size = box_.GetSize(BoxArea::Content);
    if (!f) return;
    // Half the space the line height leaves around the glyphs goes above them. With line height
    // 20, ascent 12 and descent 4 this is 2, which puts the baseline 14 below the top of the line.
    const float half = (cv.line_height.value - (f->GetAscent() + f->GetDescent())) * 0.5f;
    const float top = origin.y + (size.y - cv.line_height.value) * 0.5f;
    const float baseline = top + half + f->GetAscent();
    const bool focused = GetContext() && GetContext()->GetFocusElement() == this;
    if (focused && anchor_ != caret_) {
        // Offsets are sorted as in GetSelection, and the quad is cut to the content box, because a
        // selection can reach beyond the scrolled view.
        float a = XOf(std::min(anchor_, caret_)) - scroll_x_, b = XOf(std::max(anchor_, caret_)) - scroll_x_;
        Colourb sel = cv.caret_color;
        // A third of the caret's alpha, for example 85 from 255. The quad is drawn before the
        // text, so the glyphs stay on top.
        sel.alpha = static_cast<byte>(sel.alpha / 3);
        painter.Quad(
            {origin.x + std::max(0.f, a), top, origin.x + std::min(size.x, b), top + cv.line_height.value},
            sel);
    }
    painter.Text(this, Shown(), {origin.x - scroll_x_, baseline}, cv.color);
    if (focused && !IsDisabled()) {
        // The caret blinks: on for half a second, off for half, from the moment of focus.
        double t = detail::System().GetElapsedTime() - focus_time_;
        if (std::fmod(t, 1.0) < 0.5) {
            // Rounding keeps the one-pixel caret on a whole pixel.
            float x = std::round(origin.x + XOf(caret_) - scroll_x_);
            painter.Quad({x, top, x + 1.f, top + cv.line_height.value}, cv.caret_color);
        }
    }
}

} // namespace Rml
