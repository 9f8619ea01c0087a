#include "RmlUi/Core/Context.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "CoreState.h"
#include "FileRead.h"
#include "EventDispatcher.h"
#include "LayoutEngine.h"
#include "Painter.h"
#include "LayoutData.h"

namespace Rml {

namespace {

// The element and its ancestors, innermost first, the context's root excluded.
Vector<Element*> Chain(Element* e, const Element* root) {
  Vector<Element*> out;
  for (; e && e != root; e = e->GetParentNode()) out.push_back(e);
  return out;
}

bool InSubtree(const Element* e, const Element* subtree) { return e && (e == subtree || subtree->IsAncestorOf(e)); }

// 2: skip the element and its subtree; 0: a tab stop; 1: not a stop, its children may hold some.
int CanFocus(const Element* e) {
  const auto& cv = e->GetComputedValues();
  if (!e->IsVisible() || cv.focus == Style::Focus::None) return 2;
  return cv.tab_index == Style::TabIndex::Auto ? 0 : 1;
}

Element* SearchSubtree(Element* start, bool forward) {
  Vector<Element*> stack{start};
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    int cf = CanFocus(e);
    if (cf == 2) continue;
    if (cf == 0) return e;
    int n = e->GetNumChildren();
    if (forward)
      for (int i = n - 1; i >= 0; --i) stack.push_back(e->GetChild(i));
    else
      for (int i = 0; i < n; ++i) stack.push_back(e->GetChild(i));
  }
  return nullptr;
}

struct Rect {
  float left, top, right, bottom;
};
Rect BorderRect(const Element* e) {
  Vector2f p = e->GetAbsoluteOffset(BoxArea::Border);
  Vector2f s = e->GetBox().GetSize(BoxArea::Border);
  return {p.x, p.y, p.x + s.x, p.y + s.y};
}

constexpr double kDoubleClickTime = 0.5;
constexpr float kWheelStepPx = 60.f;  // three 20-pixel lines per wheel step, scaled by the dp ratio

}  // namespace

Context::Context(const String& name, RenderInterface* render_interface)
    : name_(name), render_interface_(render_interface), root_(std::make_unique<Element>("#root")) {
  focus_ = root_.get();
}

Context::~Context() {
  for (int i = 0; i < root_->GetNumChildren(true); ++i)
    if (auto* d = dynamic_cast<ElementDocument*>(root_->GetChild(i))) detail::NotifyDocumentUnload(d);
  hover_chain_.clear();
  active_chain_.clear();
  hover_.reset();
  pressed_.reset();
  drag_.reset();
  drag_hover_.reset();
  last_click_.reset();
  focus_ = nullptr;
  for (int i = 0; i < root_->GetNumChildren(true); ++i)
    if (auto* d = dynamic_cast<ElementDocument*>(root_->GetChild(i))) d->context_ = nullptr;
  root_.reset();
  unloaded_documents_.clear();
}

void Context::SetDimensions(Vector2i dimensions) {
  if (dimensions == dimensions_) return;
  dimensions_ = dimensions;
  // Until layout sizes documents, each covers the whole context.
  for (int i = 0; i < root_->GetNumChildren(); ++i) {
    Element* d = root_->GetChild(i);
    Box box = d->GetBox();
    box.SetContent(Vector2f(static_cast<float>(dimensions.x), static_cast<float>(dimensions.y)));
    d->box_ = box;
    d->DirtyLayout();
    d->DirtyStyle(Element::kValuesTree);  // vw and vh lengths
    d->DispatchEvent(EventId::Resize, Dictionary());
  }
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
  if (!(ratio > 0.f) || ratio > 1e6f) return;  // NaN, zero, negative and absurd ratios are ignored
  if (ratio == dp_ratio_) return;
  dp_ratio_ = ratio;
  for (int i = 0; i < root_->GetNumChildren(); ++i) root_->GetChild(i)->DirtyStyle(Element::kValuesTree);
}

namespace {
// Smooth scrolling eases out over a fixed time.
constexpr double kSmoothScrollTime = 0.25;
void StepSmoothScroll(Element* e) {
  auto& d = *e->layout_;
  double t = (detail::System().GetElapsedTime() - d.smooth_start) / kSmoothScrollTime;
  t = std::clamp(t, 0.0, 1.0);
  float k = static_cast<float>(1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t));
  Vector2f from = d.smooth_from, to = d.smooth_to;
  Vector2f now(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k);
  e->SetScrollTop(now.y);
  e->SetScrollLeft(now.x);
  d.smooth_active = t < 1.0;
  if (d.smooth_active) {
    d.smooth_from = from;
    d.smooth_to = to;
  }
}
}  // namespace

bool Context::Update() {
  ReleaseUnloadedDocuments();
  for (int i = 0; i < root_->GetNumChildren(); ++i) {
    Element* d = root_->GetChild(i);
    if (d->style_flags_) d->UpdateStyleTree();
  }
  // Elements with per-frame work (caret, smooth scrolling, images) get their update, then
  // the shown documents are laid out.
  for (int i = 0; i < root_->GetNumChildren(); ++i) {
    Element* d = root_->GetChild(i);
    if (!d->IsVisible()) continue;
    Vector<Element*> stack{d};
    while (!stack.empty()) {
      Element* e = stack.back();
      stack.pop_back();
      if (e->layout_ && e->layout_->smooth_active) StepSmoothScroll(e);
      e->OnUpdate();
      for (int k = e->GetNumChildren(true) - 1; k >= 0; --k) stack.push_back(e->GetChild(k));
    }
    if (d->style_flags_) d->UpdateStyleTree();
  }
  const Vector2f viewport(static_cast<float>(dimensions_.x), static_cast<float>(dimensions_.y));
  for (int i = 0; i < root_->GetNumChildren(); ++i)
    if (auto* d = dynamic_cast<ElementDocument*>(root_->GetChild(i)); d && d->IsVisible())
      detail::LayoutEngine::LayoutDocument(d, viewport);
  if (mouse_active_) UpdateHover(0);
  UpdateCursor();
  return true;
}

void Context::SetTopLayer(Element* element, bool on) {
  top_layer_.erase(std::remove_if(top_layer_.begin(), top_layer_.end(),
                                  [&](const ObserverPtr<Element>& p) { return !p || p.get() == element; }),
                   top_layer_.end());
  if (on && element) top_layer_.push_back(element->GetObserverPtr());
}

bool Context::IsTopLayer(const Element* element) const {
  for (const auto& p : top_layer_)
    if (p.get() == element) return true;
  return false;
}

bool Context::Render() {
  if (!render_interface_) return true;
  if (!painter_) painter_ = std::make_unique<detail::Painter>(render_interface_);
  detail::ReleaseRetiredFontTextures(render_interface_);
  painter_->top_layer_.clear();
  for (const auto& p : top_layer_)
    if (p) painter_->top_layer_.push_back(p.get());
  for (int i = 0; i < root_->GetNumChildren(); ++i) {
    Element* d = root_->GetChild(i);
    if (d->IsVisible()) painter_->RenderDocument(d);
  }
  for (const auto& p : top_layer_) {
    Element* e = p.get();
    if (e && e->IsVisible(true) && e->GetOwnerDocument() && e->GetOwnerDocument()->GetContext() == this)
      painter_->RenderTopLayer(e);
  }
  return true;
}

ElementDocument* Context::AdoptDocument(ElementPtr element) {
  auto* document = static_cast<ElementDocument*>(element.get());
  document->context_ = this;
  document->box_ = Box(Vector2f(static_cast<float>(dimensions_.x), static_cast<float>(dimensions_.y)));
  document->SetProperty(PropertyId::Visibility, Property(static_cast<int>(Style::Visibility::Hidden), Unit::KEYWORD));
  root_->AppendChild(std::move(element));
  return document;
}

ElementDocument* Context::CreateDocument(const String& instancer_name) {
  ElementPtr element = Factory::InstanceElement(nullptr, instancer_name, instancer_name, XMLAttributes());
  if (!dynamic_cast<ElementDocument*>(element.get())) {
    Log::Message(Log::LT_ERROR, "Instancer '%s' does not make documents.", instancer_name.c_str());
    return nullptr;
  }
  ElementDocument* document = AdoptDocument(std::move(element));
  detail::NotifyDocumentLoad(document);
  document->DispatchEvent(EventId::Load, Dictionary());
  return document;
}

ElementDocument* Context::LoadDocument(const String& document_path) {
  String text, reason;
  if (!detail::ReadWholeFile(document_path, text, reason)) {
    Log::Message(Log::LT_ERROR, "Could not open document '%s': %s", document_path.c_str(), reason.c_str());
    return nullptr;
  }
  detail::NotifyDocumentOpen(this, document_path);
  return LoadDocumentFromMemory(text, document_path);
}

ElementDocument* Context::LoadDocumentFromMemory(const String& document_rml, const String& source_url) {
  // The markup parser makes a document element for <body>; lift it out of a scratch tree.
  Element scratch("#scratch");
  detail::ParseInnerRML(&scratch, document_rml);
  Vector<Element*> bodies;
  scratch.GetElementsByTagName(bodies, "body");
  ElementDocument* body = nullptr;
  for (Element* b : bodies)
    if ((body = dynamic_cast<ElementDocument*>(b))) break;
  if (!body) {
    Log::Message(Log::LT_ERROR, "Document '%s' has no <body>.", source_url.c_str());
    return nullptr;
  }
  String title;
  Vector<Element*> titles;
  scratch.GetElementsByTagName(titles, "title");
  if (!titles.empty() && titles[0]->GetNumChildren() > 0)
    if (auto* t = dynamic_cast<ElementText*>(titles[0]->GetChild(0))) title = t->GetText();
  // Style sheets of the head: <style> text and <link type="text/rcss" href="...">, in order.
  DocumentHeader header;
  Vector<Element*> stack{&scratch};
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    if (e == body) continue;
    if (e->GetTagName() == "style") {
      DocumentHeader::Resource r;
      r.is_inline = true;
      for (int i = 0; i < e->GetNumChildren(); ++i)
        if (auto* t = dynamic_cast<ElementText*>(e->GetChild(i))) r.content += t->GetText();
      header.rcss.push_back(std::move(r));
    } else if (e->GetTagName() == "link" && e->GetAttribute<String>("type", "") == "text/rcss") {
      DocumentHeader::Resource r;
      r.path = e->GetAttribute<String>("href", "");
      if (!r.path.empty()) header.rcss.push_back(std::move(r));
    }
    for (int i = e->GetNumChildren() - 1; i >= 0; --i) stack.push_back(e->GetChild(i));
  }
  ElementPtr element = body->GetParentNode()->RemoveChild(body);
  ElementDocument* document = AdoptDocument(std::move(element));
  header.source = source_url;
  header.title = title;
  document->ProcessHeader(&header);
  detail::NotifyDocumentLoad(document);
  document->DispatchEvent(EventId::Load, Dictionary());
  return document;
}

void Context::UnloadDocument(ElementDocument* document) {
  if (!document || document->context_ != this || document->GetParentNode() != root_.get()) return;
  document->DispatchEvent(EventId::Unload, Dictionary());
  detail::NotifyDocumentUnload(document);
  if (document->GetParentNode() != root_.get()) return;  // a handler unloaded it already
  ElementPtr removed = root_->RemoveChild(document);
  document->context_ = nullptr;
  if (removed) unloaded_documents_.push_back(std::move(removed));
}

void Context::UnloadAllDocuments() {
  while (root_->GetNumChildren() > 0) {
    auto* d = dynamic_cast<ElementDocument*>(root_->GetChild(root_->GetNumChildren() - 1));
    if (!d) break;
    UnloadDocument(d);
  }
}

void Context::ReleaseUnloadedDocuments() {
  Vector<ElementPtr> released = std::move(unloaded_documents_);
  unloaded_documents_.clear();
  released.clear();
}

int Context::GetNumDocuments() const { return root_->GetNumChildren(); }

ElementDocument* Context::GetDocument(int index) { return dynamic_cast<ElementDocument*>(root_->GetChild(index)); }

ElementDocument* Context::GetDocument(const String& id) {
  for (int i = 0; i < root_->GetNumChildren(); ++i)
    if (root_->GetChild(i)->GetId() == id) return dynamic_cast<ElementDocument*>(root_->GetChild(i));
  return nullptr;
}

// ------------------------------------------------------------------ focus

void Context::OnFocusChange(Element* new_focus, bool focus_visible) {
  if (!new_focus) new_focus = root_.get();
  if (new_focus == focus_) {
    if (focus_visible && new_focus != root_.get()) new_focus->SetPseudoClass("focus-visible", true);
    return;
  }
  Vector<Element*> old_chain = Chain(focus_, root_.get());
  Vector<Element*> new_chain = Chain(new_focus, root_.get());
  size_t o = old_chain.size(), n = new_chain.size();
  while (o > 0 && n > 0 && old_chain[o - 1] == new_chain[n - 1]) {
    --o;
    --n;
  }
  // Each element on the new chain remembers which child leads to the focus.
  for (size_t i = 0; i + 1 < new_chain.size(); ++i) new_chain[i + 1]->focus_ = new_chain[i];
  if (!new_chain.empty()) root_->focus_ = new_chain.back();
  new_focus->focus_ = nullptr;
  focus_ = new_focus;

  for (size_t i = 0; i < old_chain.size(); ++i) {
    old_chain[i]->SetPseudoClass("focus-visible", false);
    if (i < o) old_chain[i]->SetPseudoClass("focus", false);
  }
  for (size_t i = 0; i < n; ++i) new_chain[i]->SetPseudoClass("focus", true);
  if (focus_visible && new_focus != root_.get()) new_focus->SetPseudoClass("focus-visible", true);

  // Blur goes to the elements leaving the chain, innermost first; focus to those joining it,
  // outermost first. Handlers may change the tree in between, so the new chain is re-read.
  ObserverPtr<Element> joining = new_focus->GetObserverPtr();
  Dictionary none;
  if (o > 0) detail::EventDispatcher::DispatchToChain(old_chain[0], o, false, EventId::Blur, none);
  if (n > 0 && joining) detail::EventDispatcher::DispatchToChain(joining.get(), n, true, EventId::Focus, none);
}

void Context::OnDocumentHidden(ElementDocument* document) {
  if (!InSubtree(focus_, document)) return;
  for (int i = root_->GetNumChildren() - 1; i >= 0; --i) {
    auto* d = dynamic_cast<ElementDocument*>(root_->GetChild(i));
    if (!d || d == document || !d->IsVisible()) continue;
    Element* leaf = d->GetFocusLeafNode();
    if (leaf != d && leaf->Focus()) return;
    if (d->Focus()) return;
  }
  OnFocusChange(root_.get(), false);
}

void Context::OnElementDetach(Element* element) {
  Element* parent = element->GetParentNode();
  if (InSubtree(focus_, element)) {
    for (Element* e = focus_; e; e = e->GetParentNode()) {
      e->SetPseudoClass("focus", false);
      e->SetPseudoClass("focus-visible", false);
      if (e == element) break;
    }
    // Quietly hand focus to the parent: no events go to elements that are leaving the tree.
    focus_ = parent ? parent : root_.get();
    focus_->focus_ = nullptr;
    if (focus_ == root_.get()) {
      for (int i = root_->GetNumChildren() - 1; i >= 0; --i) {
        Element* d = root_->GetChild(i);
        if (d == element || !d->IsVisible()) continue;
        focus_ = d;
        root_->focus_ = d;
        d->focus_ = nullptr;
        d->SetPseudoClass("focus", true);
        break;
      }
    }
  }
  // A chain runs from an element up through its ancestors, so the part inside the removed
  // subtree is exactly the entries up to the removed element itself.
  auto prune = [&](Vector<Element*>& chain, const char* pseudo) {
    auto it = std::find(chain.begin(), chain.end(), element);
    if (it == chain.end()) return;
    for (auto p = chain.begin(); p != it + 1; ++p) (*p)->SetPseudoClass(pseudo, false);
    chain.erase(chain.begin(), it + 1);
  };
  prune(hover_chain_, "hover");
  prune(active_chain_, "active");
  if (InSubtree(hover_.get(), element)) hover_ = parent && parent != root_.get() ? parent->GetObserverPtr() : ObserverPtr<Element>();
  for (ObserverPtr<Element>* p : {&pressed_, &drag_, &drag_hover_, &last_click_})
    if (InSubtree(p->get(), element)) p->reset();
}

Element* Context::FindNextTabElement(Element* current, bool forward) {
  if (!current) return nullptr;
  ElementDocument* document = current->GetOwnerDocument();
  if (!document) return nullptr;
  if (forward) {
    for (int i = 0; i < current->GetNumChildren(); ++i)
      if (Element* r = SearchSubtree(current->GetChild(i), true)) return r;
  }
  Element* child = current;
  Element* parent = current->GetParentNode();
  while (child != document && parent) {
    int index = -1;
    for (int i = parent->GetNumChildren() - 1; i >= 0; --i)
      if (parent->GetChild(i) == child) { index = i; break; }
    if (forward) {
      for (int i = index + 1; i < parent->GetNumChildren(); ++i)
        if (Element* r = SearchSubtree(parent->GetChild(i), true)) return r;
    } else {
      for (int i = index - 1; i >= 0; --i)
        if (Element* r = SearchSubtree(parent->GetChild(i), false)) return r;
    }
    child = parent;
    parent = parent->GetParentNode();
  }
  if (current != document && CanFocus(document) == 0) return document;
  int n = document->GetNumChildren();
  if (forward) {
    for (int i = 0; i < n; ++i)
      if (Element* r = SearchSubtree(document->GetChild(i), true)) return r;
  } else {
    for (int i = n - 1; i >= 0; --i)
      if (Element* r = SearchSubtree(document->GetChild(i), false)) return r;
  }
  return nullptr;
}

bool Context::Navigate(Input::KeyIdentifier key) {
  Element* current = focus_;
  if (!current || current == root_.get()) return false;
  const auto& cv = current->GetComputedValues();
  const Style::Nav* nav = nullptr;
  bool vertical = false;
  switch (key) {
    case Input::KI_UP: nav = &cv.nav_up; vertical = true; break;
    case Input::KI_DOWN: nav = &cv.nav_down; vertical = true; break;
    case Input::KI_LEFT: nav = &cv.nav_left; break;
    case Input::KI_RIGHT: nav = &cv.nav_right; break;
    default: return false;
  }
  using T = Style::Nav::Type;
  ElementDocument* document = current->GetOwnerDocument();
  if (!document) return false;
  if (nav->type == T::None) return false;
  if (nav->type == T::Id) {
    Element* target = document->GetId() == nav->id ? document : document->GetElementById(nav->id);
    return target && target != current && target->Focus(true);
  }
  if ((nav->type == T::Horizontal && vertical) || (nav->type == T::Vertical && !vertical)) return false;

  // Spatial search among the document's tab stops: the nearest one wholly beyond the current
  // element in the key's direction, preferring those that line up with it.
  const Rect cur = BorderRect(current);
  Element* best = nullptr;
  float best_score = 0.f;
  Vector<Element*> stack{document};
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    int cf = CanFocus(e);
    if (cf == 2) continue;
    for (int i = e->GetNumChildren() - 1; i >= 0; --i) stack.push_back(e->GetChild(i));
    if (cf != 0 || e == current) continue;
    const Rect r = BorderRect(e);
    float primary, secondary;
    constexpr float kSlack = 1.f;
    switch (key) {
      case Input::KI_DOWN:
        if (r.top < cur.bottom - kSlack) continue;
        primary = r.top - cur.bottom;
        break;
      case Input::KI_UP:
        if (r.bottom > cur.top + kSlack) continue;
        primary = cur.top - r.bottom;
        break;
      case Input::KI_RIGHT:
        if (r.left < cur.right - kSlack) continue;
        primary = r.left - cur.right;
        break;
      default:
        if (r.right > cur.left + kSlack) continue;
        primary = cur.left - r.right;
        break;
    }
    if (vertical) secondary = std::max(0.f, std::max(r.left, cur.left) - std::min(r.right, cur.right));
    else secondary = std::max(0.f, std::max(r.top, cur.top) - std::min(r.bottom, cur.bottom));
    float score = std::max(0.f, primary) + 2.f * secondary;
    if (!best || score < best_score) {
      best = e;
      best_score = score;
    }
  }
  return best && best->Focus(true);
}

// ------------------------------------------------------------------ keyboard

namespace {
void AddModifiers(Dictionary& d, int mods) {
  d["ctrl_key"] = Variant((mods & Input::KM_CTRL) ? 1 : 0);
  d["shift_key"] = Variant((mods & Input::KM_SHIFT) ? 1 : 0);
  d["alt_key"] = Variant((mods & Input::KM_ALT) ? 1 : 0);
  d["meta_key"] = Variant((mods & Input::KM_META) ? 1 : 0);
  d["caps_lock_key"] = Variant((mods & Input::KM_CAPSLOCK) ? 1 : 0);
  d["num_lock_key"] = Variant((mods & Input::KM_NUMLOCK) ? 1 : 0);
  d["scroll_lock_key"] = Variant((mods & Input::KM_SCROLLLOCK) ? 1 : 0);
}

bool IsTextField(const Element* e) {
  if (e->GetTagName() == "textarea") return true;
  if (e->GetTagName() != "input") return false;
  String type = e->GetAttribute<String>("type", "text");
  return type == "text" || type == "password";
}
}  // namespace

bool Context::ProcessKeyDown(Input::KeyIdentifier key, int mods) {
  Element* target = focus_ ? focus_ : root_.get();
  Dictionary params;
  params["key_identifier"] = Variant(static_cast<int>(key));
  AddModifiers(params, mods);
  if (!target->DispatchEvent(EventId::Keydown, params)) return false;

  // Default behaviour of the context, only when no handler stopped the key.
  Element* focus = focus_;
  if (key == Input::KI_TAB) {
    Element* start = focus && focus != root_.get() ? focus : nullptr;
    if (!start) {
      for (int i = root_->GetNumChildren() - 1; i >= 0 && !start; --i)
        if (root_->GetChild(i)->IsVisible()) start = root_->GetChild(i);
    }
    if (Element* next = FindNextTabElement(start, !(mods & Input::KM_SHIFT))) {
      next->Focus(true);
      return false;
    }
    return true;
  }
  if (key == Input::KI_UP || key == Input::KI_DOWN || key == Input::KI_LEFT || key == Input::KI_RIGHT)
    return !Navigate(key);
  if (key == Input::KI_RETURN || key == Input::KI_NUMPADENTER) {
    // Enter on a focused control acts as a click on it; the '\n' text input that follows the
    // key-down does not click a second time.
    if (focus && focus != root_.get() && !dynamic_cast<ElementDocument*>(focus) && !IsTextField(focus)) {
      focus->Click();
      return false;
    }
  }
  return true;
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int mods) {
  Element* target = focus_ ? focus_ : root_.get();
  Dictionary params;
  params["key_identifier"] = Variant(static_cast<int>(key));
  AddModifiers(params, mods);
  return target->DispatchEvent(EventId::Keyup, params);
}

bool Context::ProcessTextInput(const String& text) {
  Element* target = focus_ ? focus_ : root_.get();
  Dictionary params;
  params["text"] = Variant(text);
  return target->DispatchEvent(EventId::Textinput, params);
}

bool Context::ProcessTextInput(char32_t c) {
  String s;
  if (c < 0x80) s += static_cast<char>(c);
  else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    return true;
  }
  return ProcessTextInput(s);
}

// ------------------------------------------------------------------ mouse

Dictionary Context::MouseParameters(int mods) const {
  Dictionary d;
  d["mouse_x"] = Variant(mouse_position_.x);
  d["mouse_y"] = Variant(mouse_position_.y);
  AddModifiers(d, mods);
  return d;
}

namespace {

struct HitFrame {
  Element* element;
  Vector2f position;  // untransformed context coordinates of the border box
  Matrix2D transform;  // accumulated, this element's own included
  Vector2f local;      // the point in untransformed coordinates
  bool children;       // the point is inside the clip the element sets for its children
  size_t next;         // children still to visit, counting down
};

// The point in an element's untransformed space; false when the transform cannot be inverted.
bool Untransform(const Matrix2D& m, Vector2f point, Vector2f& out) {
  float det = m.a * m.d - m.b * m.c;
  if (det == 0.f || det != det) return false;
  Vector2f p(point.x - m.e, point.y - m.f);
  out = Vector2f((m.d * p.x - m.c * p.y) / det, (-m.b * p.x + m.a * p.y) / det);
  return true;
}

bool IsScrollbar(const Element* e) {
  const String& t = e->GetTagName();
  return t == "scrollbarvertical" || t == "scrollbarhorizontal";
}

}  // namespace

// Walks the documents in reverse painting order without recursion: children before their
// parent, later-painted siblings first.
Element* Context::GetElementAtPoint(Vector2f point, const Element* ignore) const {
  Vector<HitFrame> stack;
  Vector<Vector<Element*>> orders;  // children in painting order, per stack level
  auto push = [&](Element* e, Vector2f pos, const Matrix2D& parent) -> bool {
    const auto& cv = e->GetComputedValues();
    if (cv.display == Style::Display::None) return false;
    Matrix2D m = parent;
    if (cv.transform) {
      Matrix2D local = cv.GetTransformMatrix(e->GetBox().GetSize(BoxArea::Border));
      m = m * Matrix2D::Translate(pos.x, pos.y) * local * Matrix2D::Translate(-pos.x, -pos.y);
    }
    Vector2f q;
    if (!Untransform(m, point, q)) return false;
    bool children = true;
    if (cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible) {
      Vector2f pp = pos + e->GetBox().GetPosition(BoxArea::Padding);
      Vector2f ps = e->GetBox().GetSize(BoxArea::Padding);
      children = q.x >= pp.x && q.y >= pp.y && q.x < pp.x + ps.x && q.y < pp.y + ps.y;
    }
    size_t level = stack.size();
    if (orders.size() <= level) orders.resize(level + 1);
    detail::PaintOrder(e, orders[level]);
    stack.push_back({e, pos, m, q, children, orders[level].size()});
    return true;
  };
  Vector<Element*> starts;
  for (auto it = top_layer_.rbegin(); it != top_layer_.rend(); ++it)
    if (Element* e = it->get(); e && e->IsVisible(true)) starts.push_back(e);
  for (int d = root_->GetNumChildren() - 1; d >= 0; --d)
    if (root_->GetChild(d)->IsVisible()) starts.push_back(root_->GetChild(d));
  for (Element* start : starts) {
    stack.clear();
    Matrix2D above = start->GetParentNode() && start->GetParentNode() != root_.get()
                         ? start->GetParentNode()->GetAccumulatedTransform()
                         : Matrix2D();
    push(start, start->GetAbsoluteOffset(BoxArea::Border), above);
    while (!stack.empty()) {
      HitFrame& f = stack.back();
      if (f.next > 0) {
        Element* c = orders[stack.size() - 1][--f.next];
        if (!f.children && !IsScrollbar(c)) continue;
        if (!top_layer_.empty() && IsTopLayer(c)) continue;
        Element* e = f.element;
        Vector2f cpos = !c->GetOffsetParent() || c->GetOffsetParent() == e
                            ? f.position + Vector2f(c->GetOffsetLeft(), c->GetOffsetTop()) -
                                  Vector2f(e->GetScrollLeft(), e->GetScrollTop())
                            : c->GetAbsoluteOffset(BoxArea::Border);
        Matrix2D m = f.transform;
        push(c, cpos, m);
        continue;
      }
      Element* e = f.element;
      Vector2f pos = f.position, q = f.local;
      stack.pop_back();
      const auto& cv = e->GetComputedValues();
      if (e == ignore || cv.pointer_events == Style::PointerEvents::None || !e->IsVisible()) continue;
      Vector2f size = e->GetBox().GetSize(BoxArea::Border);
      if (q.x >= pos.x && q.y >= pos.y && q.x < pos.x + size.x && q.y < pos.y + size.y) return e;
    }
  }
  return nullptr;
}

bool Context::IsMouseInteracting() const {
  Element* h = hover_.get();
  return h && h != root_.get();
}

void Context::UpdateCursor() {
  // cursor is inherited: the hovered element's computed value is the one to show.
  String name = hover_chain_.empty() ? String() : hover_chain_.front()->GetComputedValues().cursor;
  if (cursor_sent_ && name == cursor_name_) return;
  cursor_name_ = name;
  cursor_sent_ = true;
  detail::System().SetMouseCursor(name);
}

void Context::UpdateHover(int mods) {
  Element* new_hover = mouse_active_ ? GetElementAtPoint(Vector2f(static_cast<float>(mouse_position_.x),
                                                                  static_cast<float>(mouse_position_.y)))
                                     : nullptr;
  Vector<Element*> new_chain = Chain(new_hover, root_.get());
  size_t o = hover_chain_.size(), n = new_chain.size();
  while (o > 0 && n > 0 && hover_chain_[o - 1] == new_chain[n - 1]) {
    --o;
    --n;
  }
  Element* old_hover = hover_.get();
  for (size_t i = 0; i < o; ++i) hover_chain_[i]->SetPseudoClass("hover", false);
  for (size_t i = 0; i < n; ++i) new_chain[i]->SetPseudoClass("hover", true);
  ObserverPtr<Element> leaving = o > 0 ? hover_chain_[0]->GetObserverPtr() : ObserverPtr<Element>();
  hover_chain_ = std::move(new_chain);
  hover_ = new_hover ? new_hover->GetObserverPtr() : ObserverPtr<Element>();

  // Mouseout to the elements the pointer left, innermost first; mouseover to those it entered,
  // outermost first.
  Dictionary params = MouseParameters(mods);
  if (leaving) detail::EventDispatcher::DispatchToChain(leaving.get(), o, false, EventId::Mouseout, params);
  if (n > 0 && hover_) detail::EventDispatcher::DispatchToChain(hover_.get(), n, true, EventId::Mouseover, params);

  if (drag_started_ && drag_verbose_ && old_hover != new_hover) {
    Dictionary dp = params;
    dp["drag_element"] = Variant(static_cast<void*>(drag_.get()));
    if (Element* h = drag_hover_.get()) h->DispatchEvent(EventId::Dragout, dp);
    drag_hover_ = hover_;
    if (Element* h = drag_hover_.get()) h->DispatchEvent(EventId::Dragover, dp);
  }
  UpdateCursor();
}

// Scroll bar parts: the slider follows the pointer, the track pages, the arrows step.
bool Context::ScrollbarPress(Element* part) {
  Element* bar = part ? part->GetParentNode() : nullptr;
  Element* target = bar ? bar->GetParentNode() : nullptr;
  if (!target || !bar->layout_ || !bar->layout_->is_scrollbar_part) return false;
  const int axis = bar->GetTagName() == "scrollbarvertical" ? 0 : 1;
  const String& tag = part->GetTagName();
  auto scroll = [&](float delta) {
    if (axis == 0) target->SetScrollTop(target->GetScrollTop() + delta);
    else target->SetScrollLeft(target->GetScrollLeft() + delta);
  };
  const float client = axis == 0 ? target->GetClientHeight() : target->GetClientWidth();
  if (tag == "sliderbar") {
    slider_drag_ = target->GetObserverPtr();
    slider_axis_ = axis;
    slider_start_mouse_ = static_cast<float>(axis == 0 ? mouse_position_.y : mouse_position_.x);
    slider_start_scroll_ = axis == 0 ? target->GetScrollTop() : target->GetScrollLeft();
  } else if (tag == "slidertrack") {
    Element* slider = bar->GetChild(1);
    float at = static_cast<float>(axis == 0 ? mouse_position_.y : mouse_position_.x);
    float slider_pos = axis == 0 ? slider->GetAbsoluteTop() : slider->GetAbsoluteLeft();
    scroll(at < slider_pos ? -client : client);
  } else if (tag == "sliderarrowdec" || tag == "sliderarrowinc") {
    float step = 20.f * dp_ratio_;
    scroll(tag == "sliderarrowdec" ? -step : step);
  } else {
    return false;
  }
  return true;
}

bool Context::ProcessMouseMove(int x, int y, int mods) {
  mouse_position_ = {x, y};
  if (Element* target = slider_drag_.get(); target && (button_state_ & 1)) {
    // Slider travel maps to the scroll range.
    Element* bar = nullptr;
    for (int i = target->GetNumChildren(); i < target->GetNumChildren(true); ++i)
      if (target->GetChild(i)->GetTagName() == (slider_axis_ == 0 ? "scrollbarvertical" : "scrollbarhorizontal"))
        bar = target->GetChild(i);
    if (bar && bar->GetNumChildren(true) >= 2) {
      const bool v = slider_axis_ == 0;
      float track = v ? bar->GetChild(0)->GetOffsetHeight() : bar->GetChild(0)->GetOffsetWidth();
      float slider = v ? bar->GetChild(1)->GetOffsetHeight() : bar->GetChild(1)->GetOffsetWidth();
      float range = v ? target->GetScrollHeight() - target->GetClientHeight() : target->GetScrollWidth() - target->GetClientWidth();
      float travel = track - slider;
      if (travel > 0.f && range > 0.f) {
        float moved = static_cast<float>(v ? y : x) - slider_start_mouse_;
        float value = slider_start_scroll_ + moved * range / travel;
        if (v) target->SetScrollTop(value);
        else target->SetScrollLeft(value);
      }
    }
  }
  mouse_active_ = true;
  UpdateHover(mods);
  Dictionary params = MouseParameters(mods);
  if (Element* h = hover_.get()) h->DispatchEvent(EventId::Mousemove, params);
  if ((button_state_ & 1) && drag_) {
    params["button"] = Variant(0);
    if (!drag_started_) {
      drag_started_ = true;
      drag_hover_ = hover_;
      if (Element* d = drag_.get()) d->DispatchEvent(EventId::Dragstart, params);
    }
    if (Element* d = drag_.get()) d->DispatchEvent(EventId::Drag, params);
  }
  return !IsMouseInteracting();
}

bool Context::ProcessMouseButtonDown(int button, int mods) {
  if (button < 0 || button > 31) return true;
  button_state_ |= 1 << button;
  Dictionary params = MouseParameters(mods);
  params["button"] = Variant(button);
  if (button == 0) {
    pressed_ = hover_;
    for (Element* e : active_chain_) e->SetPseudoClass("active", false);
    active_chain_ = hover_chain_;
    for (Element* e : active_chain_) e->SetPseudoClass("active", true);
    ScrollbarPress(hover_.get());
    // The pressed element, or its nearest ancestor that can, takes focus.
    for (Element* e = hover_.get(); e && e != root_.get(); e = e->GetParentNode())
      if (e->Focus()) break;
    drag_.reset();
    drag_started_ = false;
    for (Element* e = hover_.get(); e && e != root_.get(); e = e->GetParentNode()) {
      Style::Drag d = e->GetComputedValues().drag;
      if (d == Style::Drag::None) continue;
      drag_ = e->GetObserverPtr();
      drag_verbose_ = d == Style::Drag::DragDrop;
      break;
    }
  }
  bool propagating = true;
  if (Element* h = hover_.get()) propagating = h->DispatchEvent(EventId::Mousedown, params);
  return propagating && !IsMouseInteracting();
}

bool Context::ProcessMouseButtonUp(int button, int mods) {
  if (button < 0 || button > 31) return true;
  button_state_ &= ~(1 << button);
  Dictionary params = MouseParameters(mods);
  params["button"] = Variant(button);
  bool propagating = true;
  if (Element* h = hover_.get()) propagating = h->DispatchEvent(EventId::Mouseup, params);
  if (button == 0) {
    slider_drag_.reset();
    for (Element* e : active_chain_) e->SetPseudoClass("active", false);
    active_chain_.clear();
    if (drag_started_) {
      Dictionary dp = params;
      dp["drag_element"] = Variant(static_cast<void*>(drag_.get()));
      if (Element* d = drag_.get()) d->DispatchEvent(EventId::Dragend, dp);
      if (drag_verbose_)
        if (Element* h = hover_.get()) h->DispatchEvent(EventId::Dragdrop, dp);
    }
    // A click goes to the innermost element that holds both the press and the release.
    Element* pressed = pressed_.get();
    Element* released = hover_.get();
    Element* target = nullptr;
    if (pressed && released) {
      for (Element* e = pressed; e && e != root_.get() && !target; e = e->GetParentNode())
        if (e == released || e->IsAncestorOf(released)) target = e;
    }
    pressed_.reset();
    drag_.reset();
    drag_hover_.reset();
    drag_started_ = false;
    if (target) {
      ObserverPtr<Element> t = target->GetObserverPtr();
      double now = detail::System().GetElapsedTime();
      bool dbl = last_click_.get() == target && now - last_click_time_ < kDoubleClickTime;
      target->DispatchEvent(EventId::Click, params);
      if (dbl) {
        if (Element* e = t.get()) e->DispatchEvent(EventId::Dblclick, params);
        last_click_.reset();
      } else {
        last_click_ = t;
        last_click_time_ = now;
      }
    }
  }
  return propagating && !IsMouseInteracting();
}

bool Context::ProcessMouseWheel(float wheel_delta, int mods) { return ProcessMouseWheel(Vector2f(0.f, wheel_delta), mods); }

bool Context::ProcessMouseWheel(Vector2f delta, int mods) {
  Element* h = hover_.get();
  if (!h) return true;
  Dictionary params = MouseParameters(mods);
  params["wheel_delta_x"] = Variant(delta.x);
  params["wheel_delta_y"] = Variant(delta.y);
  if (h->DispatchEvent(EventId::Mousescroll, params)) ScrollByWheel(hover_.get(), delta);
  return false;
}

void Context::ScrollByWheel(Element* start, Vector2f delta) {
  auto scrolls = [](Style::Overflow o) { return o == Style::Overflow::Auto || o == Style::Overflow::Scroll; };
  const float step = kWheelStepPx * dp_ratio_;
  for (Element* e = start; e && e != root_.get(); e = e->GetParentNode()) {
    const auto& cv = e->GetComputedValues();
    bool can_y = delta.y != 0.f && scrolls(cv.overflow_y) && e->GetScrollHeight() > e->GetClientHeight() + 0.5f;
    bool can_x = delta.x != 0.f && scrolls(cv.overflow_x) && e->GetScrollWidth() > e->GetClientWidth() + 0.5f;
    if (!can_x && !can_y) continue;
    if (can_y) e->SetScrollTop(e->GetScrollTop() + delta.y * step);
    if (can_x) e->SetScrollLeft(e->GetScrollLeft() + delta.x * step);
    return;
  }
}

bool Context::ProcessMouseLeave() {
  mouse_active_ = false;
  UpdateHover(0);
  return true;
}

}  // namespace Rml
