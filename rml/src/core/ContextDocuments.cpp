// The context's documents: creating, loading and unloading them.
#include "RmlUi/Core/Context.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ContextInternal.h"
#include "CoreState.h"
#include "EventDispatcher.h"
#include "FileRead.h"
#include "LayoutData.h"
#include "LayoutEngine.h"
#include "Painter.h"

namespace Rml {

using detail::AddModifiers;
using detail::Chain;

// Takes ownership by moving the element under the root; the returned pointer does not own it. The
// cast is unchecked, so callers must have verified that this is an ElementDocument. The document
// starts hidden, at the size of the context.
ElementDocument* Context::AdoptDocument(ElementPtr element) {
    auto* document = static_cast<ElementDocument*>(element.get());
    document->context_ = this;
    document->box_ = Box(Vector2f(static_cast<float>(dimensions_.x), static_cast<float>(dimensions_.y)));
    document->SetProperty(PropertyId::Visibility,
                          Property(static_cast<int>(Style::Visibility::Hidden), Unit::KEYWORD));
    root_->AppendChild(std::move(element));
    return document;
}

ElementDocument* Context::CreateDocument(const String& instancer_name) {
    ElementPtr element = Factory::InstanceElement(nullptr, instancer_name, instancer_name, XMLAttributes());
    // The cast also yields null for a null element, so a failed instancing ends here as well.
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
    // A read failure returns before the open notice, so that notice is sent only for documents
    // whose text was obtained. The path doubles as the source URL.
    if (!detail::ReadWholeFile(document_path, text, reason)) {
        Log::Message(Log::LT_ERROR, "Could not open document '%s': %s", document_path.c_str(),
                     reason.c_str());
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
    // Takes the first body that really is a document element; others are ignored.
    for (Element* b : bodies)
        if ((body = dynamic_cast<ElementDocument*>(b))) break;
    if (!body) {
        Log::Message(Log::LT_ERROR, "Document '%s' has no <body>.", source_url.c_str());
        return nullptr;
    }
    String title;
    Vector<Element*> titles;
    scratch.GetElementsByTagName(titles, "title");
    // Only the first title counts, and only if its first child is text; otherwise the title stays
    // empty.
    if (!titles.empty() && titles[0]->GetNumChildren() > 0)
        if (auto* t = dynamic_cast<ElementText*>(titles[0]->GetChild(0))) title = t->GetText();
    // Style sheets of the head: <style> text and <link type="text/rcss" href="...">, in order.
    DocumentHeader header;
    // Walks the scratch tree in document order, since the order of the sheets decides which rule
    // wins a tie. Children are pushed in reverse so that the first one is popped first.
    Vector<Element*> stack{&scratch};
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        // The body's subtree is skipped, so style and link elements inside it are not collected.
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
        for (int i = e->GetNumChildren() - 1; i >= 0; --i)
            stack.push_back(e->GetChild(i));
    }
    // The body has to leave the scratch tree here, or it would be destroyed together with it on
    // return.
    ElementPtr element = body->GetParentNode()->RemoveChild(body);
    ElementDocument* document = AdoptDocument(std::move(element));
    header.source = source_url;
    header.title = title;
    // Runs after adoption, so the document already has its context. The header is a local, valid
    // only during this call.
    document->ProcessHeader(&header);
    detail::NotifyDocumentLoad(document);
    document->DispatchEvent(EventId::Load, Dictionary());
    return document;
}

void Context::UnloadDocument(ElementDocument* document) {
    // Null, a document of another context and one already detached are ignored silently.
    if (!document || document->context_ != this || document->GetParentNode() != root_.get()) return;
    // Handlers run while the document is still attached, so they can use its tree and context.
    document->DispatchEvent(EventId::Unload, Dictionary());
    detail::NotifyDocumentUnload(document);
    if (document->GetParentNode() != root_.get()) return; // a handler unloaded it already
    ElementPtr removed = root_->RemoveChild(document);
    document->context_ = nullptr;
    // The document is parked rather than destroyed, because the caller may be running inside one
    // of its handlers. The next Update frees it.
    if (removed) unloaded_documents_.push_back(std::move(removed));
}

void Context::UnloadAllDocuments() {
    while (root_->GetNumChildren() > 0) {
        auto* d = dynamic_cast<ElementDocument*>(root_->GetChild(root_->GetNumChildren() - 1));
        // A child that is not a document cannot be unloaded here, so stopping prevents an endless
        // loop.
        if (!d) break;
        UnloadDocument(d);
    }
}

void Context::ReleaseUnloadedDocuments() {
    // The list is moved to a local first, so a document unloaded by a destructor lands in the
    // emptied member list and not in the one being destroyed.
    Vector<ElementPtr> released = std::move(unloaded_documents_);
    unloaded_documents_.clear();
    released.clear();
}

int Context::GetNumDocuments() const {
    return root_->GetNumChildren();
}

ElementDocument* Context::GetDocument(int index) {
    return dynamic_cast<ElementDocument*>(root_->GetChild(index));
}

ElementDocument* Context::GetDocument(const String& id) {
    // With duplicate ids the earliest child wins.
    for (int i = 0; i < root_->GetNumChildren(); ++i)
        if (root_->GetChild(i)->GetId() == id) return dynamic_cast<ElementDocument*>(root_->GetChild(i));
    return nullptr;
}

} // namespace Rml
