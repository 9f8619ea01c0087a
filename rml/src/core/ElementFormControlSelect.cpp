// <select>: the options, the chosen value and the drop-down box.
#include <algorithm>
#include <cmath>

#include "CoreState.h"
#include "FontEngine.h"
#include "LayoutData.h"
#include "LayoutEngine.h"
#include "LayoutInternal.h"
#include "Painter.h"
#include "RmlUi/Core/Context.h"
#include "RmlUi/Core/ElementDocument.h"
#include "RmlUi/Core/Elements/ElementFormControlInput.h"
#include "RmlUi/Core/Elements/ElementFormControlSelect.h"
#include "RmlUi/Core/Factory.h"
#include "RmlUi/Core/Input.h"

namespace Rml {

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

bool PartShown(Element* part) {
    return part->GetComputedValues().display != Style::Display::None;
}

bool PartOutOfFlow(Element* part) {
    const auto position = part->GetComputedValues().position;
    return position == Style::Position::Absolute || position == Style::Position::Fixed;
}

EventListener* OptionHoverListener() {
    static auto* listener = new OptionHover;
    return listener;
}

} // namespace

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
    float vmn, vmx = 0.f;
    if (PartShown(value_)) detail::LayoutEngine::IntrinsicWidths(value_, vmn, vmx);
    float amn, amx = 0.f;
    if (PartShown(arrow_) && !PartOutOfFlow(arrow_)) detail::LayoutEngine::IntrinsicWidths(arrow_, amn, amx);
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
    for (int i = 0; i < GetNumChildren(); ++i)
        move.push_back(GetChild(i));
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
    ElementPtr option =
        doc ? doc->CreateElement("option") : Factory::InstanceElement(nullptr, "option", "option", {});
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
        if (GetNumOptions() > 0)
            Choose(0, false);
        else {
            value_rml_.clear();
            value_->SetInnerRML("");
        }
    } else if (selection_ > index) {
        --selection_;
    }
}

void ElementFormControlSelect::RemoveAll() {
    while (GetNumOptions() > 0)
        Remove(0);
}

void ElementFormControlSelect::Choose(int index, bool send_change) {
    Element* o = GetOption(index);
    if (!o) return;
    const bool changed = index != selection_;
    if (Element* old = GetOption(selection_)) old->SetPseudoClass("checked", false);
    selection_ = index;
    o->SetPseudoClass("checked", true);
    value_rml_ = o->GetInnerRML();
    value_->SetInnerRML(value_rml_);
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

void ElementFormControlSelect::SetSelection(int index) {
    Choose(index, true);
}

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
    // The shown value follows later changes of the chosen option's content (text set after
    // the option was chosen, as the UI queues its texts for the next frame).
    if (Element* chosen = GetOption(selection_)) {
        String rml = chosen->GetInnerRML();
        if (rml != value_rml_) {
            value_rml_ = std::move(rml);
            value_->SetInnerRML(value_rml_);
        }
    }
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
            if (open_)
                HideSelectBox();
            else
                ShowSelectBox();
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
    default:
        break;
    }
}

void ElementFormControlSelect::PlacePart(Element* part, Vector2f origin, float cb_w, float cb_h,
                                         float forced_w, float forced_h) {
    using namespace detail::layout;
    const auto& cv = part->GetComputedValues();
    if (PartOutOfFlow(part)) {
        // Against the select's padding box, like any absolutely placed box; its static
        // position is where it would sit in flow.
        PlaceAbsolute(this, part, origin);
    } else {
        const Edges ed = ComputeEdges(cv, cb_w);
        auto inner = [](float size, float margins) {
            return size < 0 ? size : std::max(0.f, size - margins);
        };
        detail::LayoutEngine::FormatBox(part, cb_w, cb_h, inner(forced_w, ed.MW()), inner(forced_h, ed.MH()));
        part->offset_ = origin + Vector2f(ed.m[3], ed.m[0]);
        part->offset_parent_ = nullptr;
        PlaceRelative(part, cv, cb_w, cb_h);
    }
    // A part is the containing block of what is absolutely placed inside it.
    if (!IsContainingBlock(part, cv)) LayoutAbsolutes(part);
}

void ElementFormControlSelect::OnLayout() {
    using namespace detail::layout;
    const Vector2f content_pos = box_.GetPosition(BoxArea::Content);
    const Vector2f content = box_.GetSize(BoxArea::Content);
    const Vector2f border = box_.GetSize(BoxArea::Border);
    // The arrow at the content box's right end (unless placed otherwise or not shown); the
    // value in the rest of the content box; the open list right under the border box, as wide
    // as the select unless it has a width of its own.
    float arrow_room = 0.f;
    if (PartShown(arrow_)) {
        if (PartOutOfFlow(arrow_)) {
            PlacePart(arrow_, content_pos, content.x, content.y, -1.f, -1.f);
        } else {
            const Edges ed = ComputeEdges(arrow_->GetComputedValues(), content.x);
            detail::LayoutEngine::FormatBox(arrow_, content.x, content.y, -1.f,
                                            std::max(0.f, content.y - ed.MH()));
            arrow_room = arrow_->box_.GetSize(BoxArea::Border).x + ed.MW();
            PlacePart(arrow_, content_pos + Vector2f(content.x - arrow_room, 0.f), content.x, content.y, -1.f,
                      content.y);
        }
    }
    if (PartShown(value_))
        PlacePart(value_, content_pos, content.x, content.y, std::max(0.f, content.x - arrow_room),
                  content.y);
    if (open_ && PartShown(box_element_)) {
        const bool auto_width = box_element_->GetComputedValues().width.IsAuto();
        PlacePart(box_element_, Vector2f(0.f, border.y), border.x, -1.f, auto_width ? border.x : -1.f, -1.f);
    }
}

} // namespace Rml
