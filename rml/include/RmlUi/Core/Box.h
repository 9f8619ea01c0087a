#pragma once
// An element's box: content size plus padding, border and margin edges.

#include "Types.h"

namespace Rml {

enum class BoxArea { Margin = 0, Border = 1, Padding = 2, Content = 3, Auto = 4 };
enum class BoxEdge { Top = 0, Right = 1, Bottom = 2, Left = 3 };

class Box {
public:
    Box() = default;
    explicit Box(Vector2f content) : content_(content) {}

    Vector2f GetSize(BoxArea area = BoxArea::Content) const;
    // Position of an area's top-left corner relative to the border box's top-left corner.
    Vector2f GetPosition(BoxArea area = BoxArea::Content) const;
    float GetEdge(BoxArea area, BoxEdge edge) const;
    void SetContent(Vector2f content) { content_ = content; }
    void SetEdge(BoxArea area, BoxEdge edge, float size);
    bool operator==(const Box&) const = default;

private:
    Vector2f content_;
    float edges_[3][4] = {}; // margin, border, padding x top, right, bottom, left
};

} // namespace Rml
