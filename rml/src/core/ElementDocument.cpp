/*
 * Builds the style sheet of a document from its header and controls how the document is shown,
 * focused, stacked among its siblings and closed. ProcessHeader records the source URL first,
 * because ResolveURL and the inline style streams depend on it, then hands one merged container to
 * SetStyleSheetContainer. Show and Hide change the visibility property and send their event before
 * they deal with focus or the context. Stacking is simply the order of the parent's child list,
 * which PullToFront and PushToBack rearrange.
 */
#include "RmlUi/Core/ElementDocument.h"

#include "CoreState.h"
#include "RmlUi/Core/Context.h"
#include "RmlUi/Core/Factory.h"

namespace Rml {

ElementDocument::ElementDocument(const String& tag) : Element(tag) {
    owner_document_ = this;
    is_document_ = true;
    computed_.display = Style::Display::Block;
}

void ElementDocument::SetStyleSheetContainer(SharedPtr<const StyleSheetContainer> container) {
    // Containers are compared by pointer, so setting the same one again skips rematching the whole
    // tree, while an equal copy does not.
    if (container == style_sheet_container_) return;
    style_sheet_container_ = std::move(container);
    DirtyStyle(kRematchTree);
}

ElementDocument::~ElementDocument() = default;

void ElementDocument::ProcessHeader(const DocumentHeader* header) {
    if (!header) return;
    source_url_ = header->source;
    if (!header->title.empty()) title_ = header->title;
    // Without style entries a container set earlier stays in place.
    if (header->rcss.empty()) return;
    auto container = std::make_shared<StyleSheetContainer>();
    for (const auto& r : header->rcss) {
        SharedPtr<StyleSheetContainer> part;
        if (r.is_inline) {
            StreamMemory stream(reinterpret_cast<const byte*>(r.content.data()), r.content.size());
            stream.SetSourceURL(source_url_);
            part = Factory::InstanceStyleSheetStream(&stream);
        } else {
            part = Factory::InstanceStyleSheetFile(ResolveURL(r.path));
        }
        // Parts are merged in header order, and one that could not be instanced is skipped without
        // dropping the others.
        if (part) container->MergeStyleSheetContainer(*part);
    }
    SetStyleSheetContainer(std::move(container));
}

String ElementDocument::ResolveURL(const String& url) const {
    String out;
    detail::System().JoinPath(out, source_url_, url);
    return out;
}

void ElementDocument::Show(ModalFlag, FocusFlag focus_flag, ScrollFlag) {
    SetProperty(PropertyId::Visibility,
                Property(static_cast<int>(Style::Visibility::Visible), Unit::KEYWORD));
    DispatchEvent(EventId::Show, Dictionary());
    if (!context_) return;
    switch (focus_flag) {
    case FocusFlag::None:
        break;
    case FocusFlag::Document:
        Focus();
        break;
    case FocusFlag::Keep: {
        // Focus goes back to the leaf that last had it; the document takes it when it is that leaf
        // itself or the leaf refuses.
        Element* leaf = GetFocusLeafNode();
        if (leaf == this || !leaf->Focus()) Focus();
        break;
    }
    case FocusFlag::Auto: {
        // The first element in tree order that carries "autofocus" and can take focus.
        Element* target = nullptr;
        Vector<Element*> stack;
        // Children are pushed last to first, so the stack pops them in tree order.
        for (auto it = children_.rbegin(); it != children_.rend(); ++it)
            stack.push_back(it->get());
        while (!stack.empty() && !target) {
            Element* e = stack.back();
            stack.pop_back();
            // Skipping here also leaves out the whole subtree, since the children are never
            // pushed.
            if (!e->IsVisible()) continue;
            if (e->HasAttribute("autofocus") && e->GetComputedValues().focus == Style::Focus::Auto) {
                target = e;
                break;
            }
            for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it)
                stack.push_back(it->get());
        }
        // Only the first match is tried: if it refuses focus, the document takes it, not a later
        // candidate.
        if (!target || !target->Focus()) Focus();
        break;
    }
    }
}

void ElementDocument::Hide() {
    SetProperty(PropertyId::Visibility, Property(static_cast<int>(Style::Visibility::Hidden), Unit::KEYWORD));
    DispatchEvent(EventId::Hide, Dictionary());
    if (context_) context_->OnDocumentHidden(this);
}

void ElementDocument::Close() {
    if (context_) context_->UnloadDocument(this);
}

void ElementDocument::PullToFront() {
    if (!context_ || !parent_) return;
    auto& siblings = parent_->children_;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() != this) continue;
        // Ownership is moved out before the erase, which then removes an empty slot instead of
        // destroying this document. The loop must end afterwards because the indices have shifted.
        ElementPtr self = std::move(siblings[i]);
        siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(i));
        siblings.push_back(std::move(self));
        return;
    }
}

void ElementDocument::PushToBack() {
    if (!context_ || !parent_) return;
    auto& siblings = parent_->children_;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() != this) continue;
        ElementPtr self = std::move(siblings[i]);
        siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(i));
        // Same move as in PullToFront, but to the first slot of the list.
        siblings.insert(siblings.begin(), std::move(self));
        return;
    }
}

ElementPtr ElementDocument::CreateElement(const String& name) {
    return Factory::InstanceElement(nullptr, name, name, XMLAttributes());
}

ElementPtr ElementDocument::CreateTextNode(const String& text) {
    ElementPtr node = Factory::InstanceElement(nullptr, "#text", "#text", XMLAttributes());
    if (auto* t = dynamic_cast<ElementText*>(node.get())) t->SetText(text);
    return node;
}

} // namespace Rml
