#pragma once
#include "Element.h"

namespace Rml {

// A run of text inside an element (tag "#text").
class ElementText : public Element {
public:
    explicit ElementText(const String& tag);
    ~ElementText() override;
    void SetText(const String& text);
    const String& GetText() const { return text_; }

private:
    String text_;
};

} // namespace Rml
