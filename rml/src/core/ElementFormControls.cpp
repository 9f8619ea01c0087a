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

// ------------------------------------------------------------------ common

ElementFormControl::ElementFormControl(const String& tag) : Element(tag) {}
ElementFormControl::~ElementFormControl() = default;

void ElementFormControl::SetDisabled(bool disable) {
  if (disable) SetAttribute("disabled", String());
  else RemoveAttribute("disabled");
}

void ElementFormControl::OnAttributeChange(const ElementAttributes& changed) {
  Element::OnAttributeChange(changed);
  if (changed.count("disabled")) {
    // Inert: no focus, no tab stop.
    if (IsDisabled()) {
      SetProperty("focus", "none");
      if (Context* c = GetContext(); c && c->GetFocusElement() == this) Blur();
    } else {
      RemoveProperty("focus");
    }
  }
}

namespace {
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
int PrevChar(const String& s, int i) {
  if (i <= 0) return 0;
  --i;
  while (i > 0 && IsContinuation(s[static_cast<size_t>(i)])) --i;
  return i;
}
int NextChar(const String& s, int i) {
  int n = static_cast<int>(s.size());
  if (i >= n) return n;
  ++i;
  while (i < n && IsContinuation(s[static_cast<size_t>(i)])) ++i;
  return i;
}
int CountChars(const String& s, int end) {
  int n = 0;
  for (int i = 0; i < end && i < static_cast<int>(s.size()); ++i)
    if (!IsContinuation(s[static_cast<size_t>(i)])) ++n;
  return n;
}
}  // namespace

// ------------------------------------------------------------------ input

ElementFormControlInput::ElementFormControlInput(const String& tag) : ElementFormControl(tag) {}
ElementFormControlInput::~ElementFormControlInput() = default;

bool ElementFormControlInput::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
  const auto& cv = GetComputedValues();
  int size = GetAttribute<int>("size", 20);
  dimensions = Vector2f(cv.font_size * 0.5f * static_cast<float>(std::clamp(size, 1, 1000)), cv.line_height.value);
  ratio = 0.f;
  return true;
}

String ElementFormControlInput::Shown() const {
  String v = GetValue();
  if (!IsPassword()) return v;
  String out;
  int n = CountChars(v, static_cast<int>(v.size()));
  for (int i = 0; i < n; ++i) out += "\xE2\x80\xA2";
  return out;
}

void ElementFormControlInput::OnAttributeChange(const ElementAttributes& changed) {
  ElementFormControl::OnAttributeChange(changed);
  if (changed.count("value") && !editing_) {
    // Set from code: the text is replaced, the caret goes to the end.
    caret_ = anchor_ = static_cast<int>(GetValue().size());
  }
}

void ElementFormControlInput::SetSelectionRange(int start, int end) {
  int n = static_cast<int>(GetValue().size());
  anchor_ = std::clamp(start, 0, n);
  caret_ = std::clamp(end, 0, n);
}

void ElementFormControlInput::GetSelection(int* start, int* end, String* text) const {
  int a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
  if (start) *start = a;
  if (end) *end = b;
  if (text) *text = GetValue().substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

void ElementFormControlInput::DeleteSelection(String& value, int& caret) const {
  int a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
  value.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
  caret = a;
}

void ElementFormControlInput::Edit(const String& new_value, int new_caret) {
  editing_ = true;
  SetAttribute("value", new_value);
  editing_ = false;
  caret_ = anchor_ = std::clamp(new_caret, 0, static_cast<int>(new_value.size()));
  Dictionary params;
  params["value"] = Variant(new_value);
  DispatchEvent(EventId::Change, params);
}

void ElementFormControlInput::MoveCaret(int to, bool extend) {
  caret_ = std::clamp(to, 0, static_cast<int>(GetValue().size()));
  if (!extend) anchor_ = caret_;
}

float ElementFormControlInput::XOf(int index) {
  const auto& cv = GetComputedValues();
  detail::FontFaceHandle* f = detail::GetFontFaceHandle(cv);
  if (!f) return 0.f;
  String v = GetValue();
  String shown = IsPassword() ? Shown() : v;
  int chars = CountChars(v, index);
  // Offset in the shown text of the same number of characters.
  int i = 0;
  for (int k = 0; k < chars && i < static_cast<int>(shown.size()); ++k) i = NextChar(shown, i);
  return f->GetStringWidth(shown.substr(0, static_cast<size_t>(i)), cv.letter_spacing);
}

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
  caret_ = std::clamp(caret_, 0, n);
  anchor_ = std::clamp(anchor_, 0, n);
  switch (event.GetId()) {
    case EventId::Focus: {
      focus_time_ = detail::System().GetElapsedTime();
      Vector2f p = GetAbsoluteOffset(BoxArea::Content);
      detail::System().ActivateKeyboard({p.x + XOf(caret_) - scroll_x_, p.y}, GetComputedValues().line_height.value);
      break;
    }
    case EventId::Blur:
      anchor_ = caret_;
      detail::System().DeactivateKeyboard();
      break;
    case EventId::Mousedown: {
      if (event.GetTargetElement() != this) break;
      float x = event.GetParameter<float>("mouse_x", 0.f) - GetAbsoluteOffset(BoxArea::Content).x + scroll_x_;
      MoveCaret(IndexAt(x), event.GetParameter<int>("shift_key", 0) != 0);
      break;
    }
    case EventId::Dblclick: SetSelectionRange(0, n); break;
    case EventId::Textinput: {
      String text = event.GetParameter<String>("text", "");
      // One line only: line breaks and tabs are not text of the field.
      String clean;
      for (char c : text)
        if (c != '\n' && c != '\r' && c != '\t' && (static_cast<unsigned char>(c) >= 0x20)) clean += c;
      if (clean.empty()) break;
      int caret = caret_;
      DeleteSelection(value, caret);
      int max = GetAttribute<int>("maxlength", -1);
      if (max >= 0) {
        int room = max - CountChars(value, static_cast<int>(value.size()));
        int take = 0, i = 0;
        while (i < static_cast<int>(clean.size()) && take < room) {
          i = NextChar(clean, i);
          ++take;
        }
        clean.resize(static_cast<size_t>(std::max(0, i)));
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
      const bool ctrl = event.GetParameter<int>("ctrl_key", 0) != 0 || event.GetParameter<int>("meta_key", 0) != 0;
      bool handled = true;
      switch (key) {
        case Input::KI_LEFT:
          if (!shift && anchor_ != caret_) MoveCaret(std::min(anchor_, caret_), false);
          else MoveCaret(ctrl ? 0 : PrevChar(value, caret_), shift);
          break;
        case Input::KI_RIGHT:
          if (!shift && anchor_ != caret_) MoveCaret(std::max(anchor_, caret_), false);
          else MoveCaret(ctrl ? n : NextChar(value, caret_), shift);
          break;
        case Input::KI_HOME: MoveCaret(0, shift); break;
        case Input::KI_END: MoveCaret(n, shift); break;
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
            break;
          }
          Edit(value, caret);
          break;
        }
        case Input::KI_A:
          if (ctrl) SetSelectionRange(0, n);
          else handled = false;
          break;
        case Input::KI_C:
        case Input::KI_X:
          if (!ctrl) {
            handled = false;
            break;
          }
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
              if (c != '\n' && c != '\r' && c != '\t' && static_cast<unsigned char>(c) >= 0x20) clean += c;
            DeleteSelection(value, caret);
            value.insert(static_cast<size_t>(caret), clean);
            Edit(value, caret + static_cast<int>(clean.size()));
          } else {
            handled = false;
          }
          break;
        default: handled = false; break;
      }
      if (handled) event.StopPropagation();  // no focus navigation while editing
      break;
    }
    default: break;
  }
  // Keep the caret in view.
  const float width = box_.GetSize(BoxArea::Content).x;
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
  const float half = (cv.line_height.value - (f->GetAscent() + f->GetDescent())) * 0.5f;
  const float top = origin.y + (size.y - cv.line_height.value) * 0.5f;
  const float baseline = top + half + f->GetAscent();
  const bool focused = GetContext() && GetContext()->GetFocusElement() == this;
  if (focused && anchor_ != caret_) {
    float a = XOf(std::min(anchor_, caret_)) - scroll_x_, b = XOf(std::max(anchor_, caret_)) - scroll_x_;
    Colourb sel = cv.caret_color;
    sel.alpha = static_cast<byte>(sel.alpha / 3);
    painter.Quad({origin.x + std::max(0.f, a), top, origin.x + std::min(size.x, b), top + cv.line_height.value}, sel);
  }
  painter.Text(this, Shown(), {origin.x - scroll_x_, baseline}, cv.color);
  if (focused && !IsDisabled()) {
    // The caret blinks: on for half a second, off for half, from the moment of focus.
    double t = detail::System().GetElapsedTime() - focus_time_;
    if (std::fmod(t, 1.0) < 0.5) {
      float x = std::round(origin.x + XOf(caret_) - scroll_x_);
      painter.Quad({x, top, x + 1.f, top + cv.line_height.value}, cv.caret_color);
    }
  }
}

// ------------------------------------------------------------------ select

namespace {

// Options take focus as the pointer moves over them while the list is open. A mouseover's
// default action runs at its target only (an option or the text inside it), so the list hears
// them on their way up instead. Stateless and never destroyed: lists of any select share it.
class OptionHover final : public EventListener {
 public:
  void ProcessEvent(Event& event) override {
    Element* box = event.GetCurrentElement();
    auto* select = box ? dynamic_cast<ElementFormControlSelect*>(box->GetParentNode()) : nullptr;
    if (!select || !select->IsOpen() || select->IsDisabled()) return;
    for (Element* e = event.GetTargetElement(); e && e != box; e = e->GetParentNode())
      if (e->GetTagName() == "option" && e->GetParentNode() == box) {
        e->Focus();
        return;
      }
  }
};

EventListener* OptionHoverListener() {
  static auto* listener = new OptionHover;
  return listener;
}

}  // namespace

ElementFormControlSelect::ElementFormControlSelect(const String& tag) : ElementFormControl(tag) {
  auto make = [&](const char* t) {
    return AppendChild(Factory::InstanceElement(nullptr, t, t, XMLAttributes()), false);
  };
  value_ = make("selectvalue");
  arrow_ = make("selectarrow");
  box_element_ = make("selectbox");
  box_element_->SetProperty("visibility", "hidden");
  box_element_->SetProperty("display", "none");
  box_element_->AddEventListener(EventId::Mouseover, OptionHoverListener());
}

ElementFormControlSelect::~ElementFormControlSelect() = default;

bool ElementFormControlSelect::PlacesChild(const Element* child) const {
  return child == value_ || child == arrow_ || child == box_element_;
}

bool ElementFormControlSelect::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
  float widest = 0.f;
  for (int i = 0; i < GetNumOptions(); ++i) {
    float mn, mx;
    detail::LayoutEngine::IntrinsicWidths(GetOption(i), mn, mx);
    widest = std::max(widest, mx);
  }
  float vmn, vmx;
  detail::LayoutEngine::IntrinsicWidths(value_, vmn, vmx);
  float amn, amx;
  detail::LayoutEngine::IntrinsicWidths(arrow_, amn, amx);
  dimensions = Vector2f(std::max(widest, vmx) + amx, GetComputedValues().line_height.value);
  ratio = 0.f;
  return true;
}

void ElementFormControlSelect::OnChildAdd(Element* child) {
  ElementFormControl::OnChildAdd(child);
  if (moving_ || child == value_ || child == arrow_ || child == box_element_ || !box_element_) return;
  MoveOptions();
}

void ElementFormControlSelect::MoveOptions() {
  // Options (and anything else given as content) live in the list box.
  moving_ = true;
  Vector<Element*> move;
  for (int i = 0; i < GetNumChildren(); ++i) move.push_back(GetChild(i));
  for (Element* c : move) {
    ElementPtr p = RemoveChild(c);
    if (p) box_element_->AppendChild(std::move(p));
  }
  moving_ = false;
  // The value attribute (from markup) or the first option decides the choice.
  String want = GetAttribute<String>("value", "");
  int found = -1;
  for (int i = 0; i < GetNumOptions(); ++i)
    if (GetOption(i)->GetAttribute<String>("value", "") == want && HasAttribute("value")) found = i;
  // Without a match the first option is chosen at the next update: more options may follow.
  if (found >= 0) Choose(found, false);
}

Element* ElementFormControlSelect::GetOption(int index) {
  int k = 0;
  for (int i = 0; i < box_element_->GetNumChildren(); ++i) {
    Element* c = box_element_->GetChild(i);
    if (c->GetTagName() != "option") continue;
    if (k++ == index) return c;
  }
  return nullptr;
}

int ElementFormControlSelect::GetNumOptions() {
  int k = 0;
  for (int i = 0; i < box_element_->GetNumChildren(); ++i)
    if (box_element_->GetChild(i)->GetTagName() == "option") ++k;
  return k;
}

int ElementFormControlSelect::Add(const String& rml, const String& value, int before, bool selectable) {
  ElementDocument* doc = GetOwnerDocument();
  ElementPtr option = doc ? doc->CreateElement("option") : Factory::InstanceElement(nullptr, "option", "option", {});
  option->SetAttribute("value", value);
  if (!selectable) option->SetAttribute("disabled", String());
  option->SetInnerRML(rml);
  Element* at = before >= 0 ? GetOption(before) : nullptr;
  moving_ = true;
  Element* added = box_element_->InsertBefore(std::move(option), at);
  moving_ = false;
  for (int i = 0; i < GetNumOptions(); ++i)
    if (GetOption(i) == added) return i;
  return -1;
}

void ElementFormControlSelect::Remove(int index) {
  Element* o = GetOption(index);
  if (!o) return;
  box_element_->RemoveChild(o);
  if (selection_ == index) {
    selection_ = -1;
    if (GetNumOptions() > 0) Choose(0, false);
    else value_->SetInnerRML("");
  } else if (selection_ > index) {
    --selection_;
  }
}

void ElementFormControlSelect::RemoveAll() {
  while (GetNumOptions() > 0) Remove(0);
}

void ElementFormControlSelect::Choose(int index, bool send_change) {
  Element* o = GetOption(index);
  if (!o) return;
  const bool changed = index != selection_;
  if (Element* old = GetOption(selection_)) old->SetPseudoClass("checked", false);
  selection_ = index;
  o->SetPseudoClass("checked", true);
  value_->SetInnerRML(o->GetInnerRML());
  String v = o->GetAttribute<String>("value", "");
  syncing_ = true;
  SetAttribute("value", v);
  syncing_ = false;
  if (changed && send_change) {
    Dictionary params;
    params["value"] = Variant(v);
    DispatchEvent(EventId::Change, params);
  }
}

void ElementFormControlSelect::SetSelection(int index) { Choose(index, true); }

void ElementFormControlSelect::SetValue(const String& value) {
  for (int i = 0; i < GetNumOptions(); ++i)
    if (GetOption(i)->GetAttribute<String>("value", "") == value) {
      Choose(i, true);
      return;
    }
}

void ElementFormControlSelect::OnAttributeChange(const ElementAttributes& changed) {
  ElementFormControl::OnAttributeChange(changed);
  if (changed.count("value") && !syncing_) {
    String v = GetAttribute<String>("value", "");
    for (int i = 0; i < GetNumOptions(); ++i)
      if (GetOption(i)->GetAttribute<String>("value", "") == v) {
        Choose(i, true);
        break;
      }
  }
  if (changed.count("disabled") && IsDisabled()) HideSelectBox();
}

void ElementFormControlSelect::ShowSelectBox() {
  if (open_ || IsDisabled()) return;
  open_ = true;
  box_element_->RemoveProperty("display");
  box_element_->SetProperty("visibility", "visible");
  value_->SetPseudoClass("checked", true);
  if (Context* c = GetContext()) c->SetTopLayer(box_element_, true);
  DirtyLayout();
}

void ElementFormControlSelect::HideSelectBox() {
  if (!open_) return;
  open_ = false;
  box_element_->SetProperty("visibility", "hidden");
  box_element_->SetProperty("display", "none");
  value_->SetPseudoClass("checked", false);
  if (Context* c = GetContext()) {
    c->SetTopLayer(box_element_, false);
    // Focus inside the closed list goes back to the select.
    Element* f = c->GetFocusElement();
    if (f && box_element_->IsAncestorOf(f)) Focus();
  }
  DirtyLayout();
}

void ElementFormControlSelect::OnUpdate() {
  // Options added as markup after construction are moved on the next update.
  if (GetNumChildren() > 0 && !moving_) MoveOptions();
  if (selection_ < 0 && GetNumOptions() > 0) Choose(0, false);
}

void ElementFormControlSelect::ProcessDefaultAction(Event& event) {
  ElementFormControl::ProcessDefaultAction(event);
  if (IsDisabled()) return;
  Element* target = event.GetTargetElement();
  switch (event.GetId()) {
    case EventId::Click: {
      // An option (or something inside one) chooses; anything else toggles the list.
      Element* option = nullptr;
      for (Element* e = target; e && e != this; e = e->GetParentNode())
        if (e->GetTagName() == "option" && e->GetParentNode() == box_element_) option = e;
      if (option && open_) {
        if (!option->HasAttribute("disabled"))
          for (int i = 0; i < GetNumOptions(); ++i)
            if (GetOption(i) == option) {
              Choose(i, true);
              HideSelectBox();
              Focus();
              break;
            }
      } else if (!option) {
        if (open_) HideSelectBox();
        else ShowSelectBox();
      }
      break;
    }
    case EventId::Blur:
      if (target == this) HideSelectBox();
      break;
    case EventId::Keydown: {
      auto key = static_cast<Input::KeyIdentifier>(event.GetParameter<int>("key_identifier", 0));
      if (key == Input::KI_ESCAPE && open_) {
        HideSelectBox();
        event.StopPropagation();
      } else if ((key == Input::KI_UP || key == Input::KI_DOWN) && open_) {
        int n = GetNumOptions();
        if (n > 0) Choose(std::clamp(selection_ + (key == Input::KI_DOWN ? 1 : -1), 0, n - 1), true);
        event.StopPropagation();
      }
      break;
    }
    default: break;
  }
}

void ElementFormControlSelect::OnLayout() {
  using detail::LayoutEngine;
  const Vector2f content_pos = box_.GetPosition(BoxArea::Content);
  const Vector2f content = box_.GetSize(BoxArea::Content);
  const Vector2f border = box_.GetSize(BoxArea::Border);
  LayoutEngine::FormatBox(arrow_, content.x, content.y, -1.f, content.y);
  float aw = arrow_->box_.GetSize(BoxArea::Margin).x;
  arrow_->offset_ = content_pos + Vector2f(content.x - aw + arrow_->box_.GetEdge(BoxArea::Margin, BoxEdge::Left), 0.f);
  arrow_->offset_parent_ = nullptr;
  LayoutEngine::FormatBox(value_, content.x, content.y, std::max(0.f, content.x - aw), content.y);
  value_->offset_ = content_pos;
  value_->offset_parent_ = nullptr;
  if (open_) {
    LayoutEngine::FormatBox(box_element_, border.x, -1.f, border.x, -1.f);
    box_element_->offset_ = Vector2f(0.f, border.y);
    box_element_->offset_parent_ = nullptr;
  }
}

}  // namespace Rml
