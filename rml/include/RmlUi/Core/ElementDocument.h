#pragma once
#include "Element.h"
#include "StyleSheetContainer.h"

namespace Rml {

struct DocumentHeader {
    struct Resource {
        String path;    // source of an external resource
        String content; // text of an inline resource
        bool is_inline = false;
        int line = 0;
    };
    String source; // the document's URL; base for relative URLs
    String title;
    Vector<Resource> rcss;
    Vector<Resource> scripts;
    Vector<String> template_resources;
};

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };
enum class ScrollFlag { None, Auto };

// The root element of one document in a context.
class ElementDocument : public Element {
public:
    explicit ElementDocument(const String& tag);
    ~ElementDocument() override;

    // Takes the source URL, the title and the style sheets (inline text and files, relative to the
    // source) from a parsed header; the sheets become the document's container.
    void ProcessHeader(const DocumentHeader* header);
    const String& GetSourceURL() const { return source_url_; }
    void SetSourceURL(const String& url) { source_url_ = url; }
    const String& GetTitle() const { return title_; }
    void SetTitle(const String& title) { title_ = title; }
    // Resolves a URL against the document's source with the system interface's JoinPath.
    String ResolveURL(const String& url) const;

    // The document's own style sheet (null: none). Setting one restyles the whole document; keep
    // a container unchanged while a document uses it (combine into a new one instead).
    const SharedPtr<const StyleSheetContainer>& GetStyleSheetContainer() const {
        return style_sheet_container_;
    }
    void SetStyleSheetContainer(SharedPtr<const StyleSheetContainer> container);

    Context* GetContext() const { return context_; }

    // Shows the document. FocusFlag::Auto focuses the first element carrying the "autofocus"
    // attribute that can take focus, else the document. The modal flag is accepted and ignored.
    void Show(ModalFlag modal_flag = ModalFlag::None, FocusFlag focus_flag = FocusFlag::Auto,
              ScrollFlag scroll_flag = ScrollFlag::Auto);
    void Hide();
    // Unloads the document from its context at the next update.
    void Close();
    // Draws and hit-tests this document above / below the others of its context.
    void PullToFront();
    void PushToBack();
    bool IsModal() const { return false; }

    // Creates an element owned by the caller; it joins this document when appended.
    ElementPtr CreateElement(const String& name);
    ElementPtr CreateTextNode(const String& text);

private:
    friend class Context;
    Context* context_ = nullptr;
    String source_url_;
    String title_;
    SharedPtr<const StyleSheetContainer> style_sheet_container_;
};

} // namespace Rml
