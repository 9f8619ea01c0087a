#pragma once
// A parsed style sheet: rules in source order. Containers are copied and merged as wholes; a
// document keeps its own container, so later changes to another container do not reach it.

#include "Stream.h"

namespace Rml {

namespace detail {
struct CompiledStyleSheet;
}

class StyleSheetContainer {
public:
    StyleSheetContainer();
    ~StyleSheetContainer();

    // Parses RCSS from a stream and appends its rules. Bad rules and declarations are skipped
    // with a log message naming the stream's source URL and line; returns false only when
    // nothing could be read.
    bool LoadStyleSheetContainer(Stream* stream, int begin_line_number = 1);
    // Appends the other container's rules after this one's (they win ties of specificity).
    void MergeStyleSheetContainer(const StyleSheetContainer& other);
    // A new container with this container's rules followed by the other's.
    SharedPtr<StyleSheetContainer> CombineStyleSheetContainer(const StyleSheetContainer& other) const;

    int GetNumRules() const;
    // The compiled form selectors are matched against (rebuilt whenever the rules change).
    const SharedPtr<const detail::CompiledStyleSheet>& GetCompiledStyleSheet() const { return compiled_; }

private:
    void Compile();
    SharedPtr<const detail::CompiledStyleSheet> compiled_;
};

} // namespace Rml
