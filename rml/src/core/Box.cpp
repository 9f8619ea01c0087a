/*
 * Derives the sizes and offsets of nested box areas from the content size and three rings of
 * edges, indexed from the margin inwards.
 */
#include "RmlUi/Core/Box.h"

namespace Rml {

Vector2f Box::GetSize(BoxArea area) const {
    Vector2f size = content_;
    // Adds rings from the padding outwards to the requested area: content width 100 with padding 5
    // and border 1 on each side gives a border width of 112.
    for (int a = static_cast<int>(BoxArea::Padding); a >= static_cast<int>(area) && a >= 0; --a) {
        size.x += edges_[a][static_cast<int>(BoxEdge::Left)] + edges_[a][static_cast<int>(BoxEdge::Right)];
        size.y += edges_[a][static_cast<int>(BoxEdge::Top)] + edges_[a][static_cast<int>(BoxEdge::Bottom)];
    }
    return size;
}

Vector2f Box::GetPosition(BoxArea area) const {
    Vector2f pos;
    int target = static_cast<int>(area);
    // Offsets start at the border area's corner, so the margin lies at negative coordinates.
    if (target == static_cast<int>(BoxArea::Margin)) {
        return {-edges_[0][static_cast<int>(BoxEdge::Left)], -edges_[0][static_cast<int>(BoxEdge::Top)]};
    }
    for (int a = static_cast<int>(BoxArea::Border); a < target && a <= static_cast<int>(BoxArea::Padding);
         ++a) {
        pos.x += edges_[a][static_cast<int>(BoxEdge::Left)];
        pos.y += edges_[a][static_cast<int>(BoxEdge::Top)];
    }
    return pos;
}

float Box::GetEdge(BoxArea area, BoxEdge edge) const {
    int a = static_cast<int>(area);
    if (a < 0 || a > 2) return 0.f;
    return edges_[a][static_cast<int>(edge)];
}

void Box::SetEdge(BoxArea area, BoxEdge edge, float size) {
    int a = static_cast<int>(area);
    if (a < 0 || a > 2) return;
    edges_[a][static_cast<int>(edge)] = size;
}

} // namespace Rml
