/*
 * Turns a laid-out element tree into batches of triangles for the render interface. The Render
 * functions reset transform, clip and opacity, and the walk in RenderElement then adds boxes and
 * glyphs to the shared vertices_ and indices_ in paint order. A batch has one texture, clip and
 * transform, so DrawBatch, SetClip and SetTransform flush what is pending before they change
 * theirs. Code that appends vertices must call DrawBatch first, and a pass must end with Flush or
 * its last batch stays undrawn.
 */
#include "Painter.h"

#include <algorithm>
#include <cmath>

#include "RmlUi/Core/Context.h"
#include "RmlUi/Core/ElementText.h"

namespace Rml::detail {

using namespace Style;

namespace {

// Bounds the recursion of RenderElement; elements nested deeper are not drawn.
constexpr int kMaxPaintDepth = 1000;
constexpr float kPi = 3.14159265358979f;

// Rounds to the nearest step: alpha 255 at opacity 0.5 becomes 128.
Colourb Fade(Colourb c, float opacity) {
    c.alpha = static_cast<byte>(std::lround(static_cast<float>(c.alpha) * std::clamp(opacity, 0.f, 1.f)));
    return c;
}

// Painting layer among siblings: 0 for positioned elements with a negative z-index, 1 for static
// ones, 2 for other positioned ones. A z-index on a static element has no effect.
int SortGroup(const ComputedValues& cv) {
    if (cv.position == Position::Static) return 1;
    if (!cv.z_index.is_auto && cv.z_index.value < 0) return 0;
    return 2;
}

} // namespace

// Fills out with the children from back to front. The vector is cleared rather than replaced, so
// its capacity serves again on the next call.
void PaintOrder(Element* e, Vector<Element*>& out) {
    out.clear();
    const int n = e->GetNumChildren(true);
    bool needs_sort = false;
    for (int i = 0; i < n; ++i) {
        Element* c = e->GetChild(i);
        out.push_back(c);
        const auto& cv = c->GetComputedValues();
        // Without a positioned child or a z-index, document order is already the paint order and
        // the sort is skipped.
        if (cv.position != Position::Static || !cv.z_index.is_auto) needs_sort = true;
    }
    if (!needs_sort) return;
    // The sort must be stable, since equal elements keep their document order. Children with
    // z-index 2, static, -1 and auto, the others being positioned, are painted as -1, static,
    // auto, 2.
    std::stable_sort(out.begin(), out.end(), [](Element* a, Element* b) {
        const auto& ca = a->GetComputedValues();
        const auto& cb = b->GetComputedValues();
        int ga = SortGroup(ca), gb = SortGroup(cb);
        if (ga != gb) return ga < gb;
        // Static siblings have to compare equal whatever their z-index says, or they would leave
        // document order.
        if (ga == 1) return false;
        int za = ca.z_index.is_auto ? 0 : ca.z_index.value, zb = cb.z_index.is_auto ? 0 : cb.z_index.value;
        return za < zb;
    });
}

// ------------------------------------------------------------------ box geometry

void Painter::GenerateBoxGeometry(const ComputedValues& cv, const Box& box, Vector2f origin, float opacity,
                                  Vector<Vertex>& vertices, Vector<int>& indices) {
    // The geometry is appended to the given vectors, and the colours are faded here because the
    // vertices carry the final alpha. An empty border box adds nothing.
    const Vector2f size = box.GetSize(BoxArea::Border);
    if (size.x <= 0.f || size.y <= 0.f) return;
    // Sides are numbered top, right, bottom, left in both widths and colours; the border loop
    // relies on side s starting at corner s.
    const float bw[4] = {
        box.GetEdge(BoxArea::Border, BoxEdge::Top), box.GetEdge(BoxArea::Border, BoxEdge::Right),
        box.GetEdge(BoxArea::Border, BoxEdge::Bottom), box.GetEdge(BoxArea::Border, BoxEdge::Left)};
    const Colourb bc[4] = {Fade(cv.border_top_color, opacity), Fade(cv.border_right_color, opacity),
                           Fade(cv.border_bottom_color, opacity), Fade(cv.border_left_color, opacity)};
    const Colourb bg = Fade(cv.background_color, opacity);
    const bool has_border = (bw[0] > 0 && bc[0].alpha) || (bw[1] > 0 && bc[1].alpha) ||
                            (bw[2] > 0 && bc[2].alpha) || (bw[3] > 0 && bc[3].alpha);
    // An invisible box adds no vertices, so it costs no draw call.
    if (!bg.alpha && !has_border) return;
    // Radii: top-left, top-right, bottom-right, bottom-left, scaled down so adjacent ones fit.
    float ref = std::min(size.x, size.y);
    // Percentages refer to the shorter side of the border box.
    float r[4] = {cv.border_top_left_radius.Resolve(ref), cv.border_top_right_radius.Resolve(ref),
                  cv.border_bottom_right_radius.Resolve(ref), cv.border_bottom_left_radius.Resolve(ref)};
    for (float& v : r)
        v = std::isfinite(v) ? std::max(0.f, v) : 0.f;
    // One factor for all corners keeps their proportions. On a box 100 wide and 200 high, two top
    // radii of 80 need 160, so f is 0.625 and both become 50.
    float f = 1.f;
    auto fit = [&](float a, float b, float side) {
        if (a + b > side && a + b > 0) f = std::min(f, side / (a + b));
    };
    fit(r[0], r[1], size.x);
    fit(r[3], r[2], size.x);
    fit(r[0], r[3], size.y);
    fit(r[1], r[2], size.y);
    for (float& v : r)
        v *= f;

    // Corner arcs: 2m segments (m = 0 for a square corner), so each corner splits into halves.
    int m[4];
    // About one step per four pixels of radius, between 1 and 8: a radius of 10 gives m = 3, so
    // six segments across the quarter circle.
    for (int k = 0; k < 4; ++k)
        m[k] = r[k] > 0.f ? std::clamp(static_cast<int>(std::ceil(r[k] / 4.f)), 1, 8) : 0;
    // Corner centres of the outer contour and the inner (padding) contour.
    const float X0 = origin.x, Y0 = origin.y, X1 = origin.x + size.x, Y1 = origin.y + size.y;
    // One rounded corner as two arcs with the same angles. The inner one is an ellipse where the
    // adjacent borders differ. With a radius of 10, a left border of 4 and a top border of 12, the
    // inner radii are 6 and 0, and the arc flattens onto the padding edge.
    struct Corner {
        Vector2f outer_centre, inner_centre;
        float r_outer, rx_inner, ry_inner;
        float start_angle; // radians, points go clockwise
    };
    // Inner radii shrink by the adjacent border widths.
    Corner c[4] = {
        {{X0 + r[0], Y0 + r[0]},
         {X0 + std::max(r[0], bw[3]), Y0 + std::max(r[0], bw[0])},
         r[0],
         std::max(0.f, r[0] - bw[3]),
         std::max(0.f, r[0] - bw[0]),
         kPi},
        {{X1 - r[1], Y0 + r[1]},
         {X1 - std::max(r[1], bw[1]), Y0 + std::max(r[1], bw[0])},
         r[1],
         std::max(0.f, r[1] - bw[1]),
         std::max(0.f, r[1] - bw[0]),
         1.5f * kPi},
        {{X1 - r[2], Y1 - r[2]},
         {X1 - std::max(r[2], bw[1]), Y1 - std::max(r[2], bw[2])},
         r[2],
         std::max(0.f, r[2] - bw[1]),
         std::max(0.f, r[2] - bw[2]),
         0.f},
        {{X0 + r[3], Y1 - r[3]},
         {X0 + std::max(r[3], bw[3]), Y1 - std::max(r[3], bw[2])},
         r[3],
         std::max(0.f, r[3] - bw[3]),
         std::max(0.f, r[3] - bw[2]),
         0.5f * kPi},
    };
    // Point i of corner k, for i from 0 to 2 * m[k]; i = m[k] is the middle of the arc. A square
    // corner has just one point, and returning early avoids dividing by zero.
    auto outer_pt = [&](int k, int i) {
        if (m[k] == 0) return c[k].outer_centre;
        float a = c[k].start_angle + 0.5f * kPi * static_cast<float>(i) / static_cast<float>(2 * m[k]);
        return Vector2f(c[k].outer_centre.x + std::cos(a) * c[k].r_outer,
                        c[k].outer_centre.y + std::sin(a) * c[k].r_outer);
    };
    // Uses the same steps as outer_pt, so equal indices give the two ends of a cut across the
    // border.
    auto inner_pt = [&](int k, int i) {
        if (m[k] == 0) return c[k].inner_centre;
        float a = c[k].start_angle + 0.5f * kPi * static_cast<float>(i) / static_cast<float>(2 * m[k]);
        return Vector2f(c[k].inner_centre.x + std::cos(a) * c[k].rx_inner,
                        c[k].inner_centre.y + std::sin(a) * c[k].ry_inner);
    };
    // The index counts from the start of the vector, so a box can be appended to a batch that
    // already holds others.
    auto vtx = [&](Vector2f p, Colourb col) {
        vertices.push_back({p, col, {0.f, 0.f}});
        return static_cast<int>(vertices.size()) - 1;
    };
    const bool rounded = m[0] || m[1] || m[2] || m[3];

    // Background over the padding box.
    if (bg.alpha) {
        if (!rounded) {
            Vector2f a = inner_pt(0, 0), b = inner_pt(2, 0);
            int i0 = vtx(a, bg), i1 = vtx({b.x, a.y}, bg), i2 = vtx(b, bg), i3 = vtx({a.x, b.y}, bg);
            indices.insert(indices.end(), {i0, i1, i2, i0, i2, i3});
        } else {
            // A fan around the centre of the border box over the whole inner contour; square
            // corners add one point each.
            Vector2f centre((X0 + X1) * 0.5f, (Y0 + Y1) * 0.5f);
            int ic = vtx(centre, bg);
            int first = static_cast<int>(vertices.size());
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i <= 2 * m[k]; ++i)
                    vtx(inner_pt(k, i), bg);
            int last = static_cast<int>(vertices.size()) - 1;
            // The last triangle returns to the first contour point, which closes the fan.
            for (int i = first; i <= last; ++i)
                indices.insert(indices.end(), {ic, i, i == last ? first : i + 1});
        }
    }

    // Borders: one strip per side, from the middle of one corner to the middle of the next.
    if (has_border) {
        for (int s = 0; s < 4; ++s) {
            const int k0 = s, k1 = (s + 1) % 4; // side s runs from corner s to corner s + 1 (top: TL to TR)
            Colourb col = bc[s];
            int base = static_cast<int>(vertices.size());
            int pairs = 0;
            // From the middle of the first corner to its end, then from the start of the next
            // corner to its middle. With m = 3 and then a square corner this makes 4 + 1 = 5
            // pairs, hence four quads.
            for (int i = m[k0]; i <= 2 * m[k0]; ++i, ++pairs) {
                vtx(outer_pt(k0, i), col);
                vtx(inner_pt(k0, i), col);
            }
            for (int i = 0; i <= m[k1]; ++i, ++pairs) {
                vtx(outer_pt(k1, i), col);
                vtx(inner_pt(k1, i), col);
            }
            for (int p = 0; p + 1 < pairs; ++p) {
                // Outer and inner points alternate, so pair p starts at base + 2 * p.
                int o0 = base + 2 * p, i0 = o0 + 1, o1 = o0 + 2, i1 = o0 + 3;
                indices.insert(indices.end(), {o0, o1, i1, o0, i1, i0});
            }
        }
    }

    // Anti-aliasing: a one-pixel fringe fading out around each rounded corner.
    for (int k = 0; k < 4; ++k) {
        if (!m[k]) continue;
        // The corner's edge is the border where an adjacent side has one, else the background.
        const int sides[2] = {k, (k + 3) % 4};
        Colourb col = bg;
        // Corner k joins side k and the one before it: the top-left corner tries the top border,
        // then the left. The first visible one gives the colour.
        for (int sd : sides)
            if (bw[sd] > 0.f && bc[sd].alpha) {
                col = bc[sd];
                break;
            }
        // Only alpha differs from the edge colour, so the fringe fades without shifting towards
        // another colour.
        Colourb clear = col;
        clear.alpha = 0;
        int base = static_cast<int>(vertices.size());
        for (int i = 0; i <= 2 * m[k]; ++i) {
            Vector2f p = outer_pt(k, i);
            Vector2f d(p.x - c[k].outer_centre.x, p.y - c[k].outer_centre.y);
            float len = std::sqrt(d.x * d.x + d.y * d.y);
            // One unit outwards along the radius. The length check avoids a division by zero for a
            // point on the centre.
            Vector2f out = len > 0 ? Vector2f(p.x + d.x / len, p.y + d.y / len) : p;
            vtx(p, col);
            vtx(out, clear);
        }
        for (int i = 0; i < 2 * m[k]; ++i) {
            int p0 = base + 2 * i, q0 = p0 + 1, p1 = p0 + 2, q1 = p0 + 3;
            indices.insert(indices.end(), {p0, q0, q1, p0, q1, p1});
        }
    }
}

// ------------------------------------------------------------------ drawing

void Painter::DrawBatch(TextureHandle texture) {
    // Has to come before the vertices are added, since the pending batch is drawn with the texture
    // it was built for. With nothing pending, the texture just changes.
    if (!indices_.empty() && (texture != batch_texture_)) Flush();
    batch_texture_ = texture;
}

void Painter::Flush() {
    // Leftover vertices without indices are dropped too, or later indices would be offset by them
    // for no use.
    if (indices_.empty() || !ri_) {
        vertices_.clear();
        indices_.clear();
        return;
    }
    // The scissor switch is sent only when it differs from what was last sent, or when a new pass
    // has cleared clip_sent_.
    if (clip_on_ != clip_enabled_sent_ || !clip_sent_) {
        ri_->EnableScissorRegion(clip_on_);
        clip_enabled_sent_ = clip_on_;
    }
    if (clip_on_ && (!clip_sent_ || clip_.x0 != sent_clip_.x0 || clip_.y0 != sent_clip_.y0 ||
                     clip_.x1 != sent_clip_.x1 || clip_.y1 != sent_clip_.y1)) {
        // Rounded outwards so that partly covered pixels stay visible: 10.4 to 20.2 becomes 10 to
        // 21, a width of 11.
        int x0 = static_cast<int>(std::floor(clip_.x0)), y0 = static_cast<int>(std::floor(clip_.y0));
        int x1 = static_cast<int>(std::ceil(clip_.x1)), y1 = static_cast<int>(std::ceil(clip_.y1));
        ri_->SetScissorRegion(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
        sent_clip_ = clip_;
    }
    clip_sent_ = true;
    // The translation is zero because positions are already baked into the vertices.
    ri_->RenderGeometry(vertices_.data(), static_cast<int>(vertices_.size()), indices_.data(),
                        static_cast<int>(indices_.size()), batch_texture_, Vector2f(0.f, 0.f));
    vertices_.clear();
    indices_.clear();
}

// Needs a render interface, which the entry points check. Pending vertices belong to the old
// matrix and are flushed before it is replaced.
void Painter::SetTransform(const Matrix2D& m) {
    // Clearing transform_set_ defeats this shortcut; the entry points do so to have the matrix
    // sent even if it looks unchanged.
    if (transform_set_ && m == transform_) return;
    Flush();
    transform_ = m;
    const bool identity = m == Matrix2D();
    if (!transform_set_ || !(identity && transform_identity_)) {
        if (identity) {
            // A null pointer stands for the identity.
            ri_->SetTransform(nullptr);
        } else {
            Matrix4f m4 = Matrix4f::FromAffine(m.a, m.b, m.c, m.d, m.e, m.f);
            ri_->SetTransform(&m4);
        }
    }
    transform_identity_ = identity;
    transform_set_ = true;
}

// Null turns clipping off. The rectangle is copied, so the caller's need not outlive the call, and
// it reaches the render interface only with the next batch that is flushed.
void Painter::SetClip(const Rectf* clip) {
    bool on = clip != nullptr;
    if (on == clip_on_ && (!on || (clip->x0 == clip_.x0 && clip->y0 == clip_.y0 && clip->x1 == clip_.x1 &&
                                   clip->y1 == clip_.y1)))
        return;
    Flush();
    clip_on_ = on;
    if (on) clip_ = *clip;
}

void Painter::Quad(Rectf r, Colourb colour, TextureHandle texture, Rectf uv) {
    DrawBatch(texture);
    colour = Fade(colour, opacity_);
    // Taken after DrawBatch, which may have emptied the vectors; an earlier value would point past
    // the end of the new batch.
    int b = static_cast<int>(vertices_.size());
    vertices_.push_back({{r.x0, r.y0}, colour, {uv.x0, uv.y0}});
    vertices_.push_back({{r.x1, r.y0}, colour, {uv.x1, uv.y0}});
    vertices_.push_back({{r.x1, r.y1}, colour, {uv.x1, uv.y1}});
    vertices_.push_back({{r.x0, r.y1}, colour, {uv.x0, uv.y1}});
    // Two triangles sharing the diagonal from the top-left to the bottom-right corner.
    indices_.insert(indices_.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
}

// Shapes and draws a single line with its baseline at origin.y. Unlike DrawText it needs no layout
// of the element, only its font and letter spacing.
void Painter::Text(Element* element, const String& text, Vector2f origin, Colourb colour) {
    const auto& cv = element->GetComputedValues();
    FontFaceHandle* face = GetFontFaceHandle(cv);
    if (!face || text.empty()) return;
    const ShapedText& st = face->Shape(text, cv.letter_spacing);
    colour = Fade(colour, opacity_);
    for (const auto& g : st.glyphs) {
        const auto& gl = g.face->GetGlyph(g.glyph);
        // A glyph without an atlas page has no quad; the glyphs after it keep their shaped
        // positions.
        if (gl.page < 0) continue;
        TextureHandle tex = GetAtlasTexture(gl.page, ri_);
        // Glyphs of one string may lie on different pages, and each change of page starts a new
        // batch.
        DrawBatch(tex);
        // The pen position is rounded before the glyph's own offset is added, so a fractional
        // origin does not blur the bitmap: 10.3 + 4.4 starts at 15.
        float x = std::round(origin.x + g.x) + static_cast<float>(gl.left);
        float y = std::round(origin.y + g.y_offset) - static_cast<float>(gl.top);
        constexpr float inv = 1.f / static_cast<float>(AtlasPage::kSize);
        int b = static_cast<int>(vertices_.size());
        // Texture coordinates are fractions of the square atlas page.
        float u0 = static_cast<float>(gl.x) * inv, v0 = static_cast<float>(gl.y) * inv;
        float u1 = static_cast<float>(gl.x + gl.w) * inv, v1 = static_cast<float>(gl.y + gl.h) * inv;
        float w = static_cast<float>(gl.w), h = static_cast<float>(gl.h);
        vertices_.push_back({{x, y}, colour, {u0, v0}});
        vertices_.push_back({{x + w, y}, colour, {u1, v0}});
        vertices_.push_back({{x + w, y + h}, colour, {u1, v1}});
        vertices_.push_back({{x, y + h}, colour, {u0, v1}});
        indices_.insert(indices_.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
}

// Draws the glyphs that layout stored in the fragments, without shaping again. Their positions are
// relative to pos, and without layout data there is nothing to draw.
void Painter::DrawText(Element* e, Vector2f pos, const ComputedValues& cv) {
    if (!e->layout_) return;
    // Faded once for all glyphs, which go straight into the batch; the decoration below reuses
    // this colour.
    Colourb colour = Fade(cv.color, opacity_);
    if (!colour.alpha) return;
    for (const auto& frag : e->layout_->fragments) {
        for (const auto& g : frag.glyphs) {
            const auto& gl = g.face->GetGlyph(g.glyph);
            if (gl.page < 0) continue;
            TextureHandle tex = GetAtlasTexture(gl.page, ri_);
            DrawBatch(tex);
            float x = std::round(pos.x + g.position.x) + static_cast<float>(gl.left);
            float y = std::round(pos.y + g.position.y) - static_cast<float>(gl.top);
            constexpr float inv = 1.f / static_cast<float>(AtlasPage::kSize);
            int b = static_cast<int>(vertices_.size());
            float u0 = static_cast<float>(gl.x) * inv, v0 = static_cast<float>(gl.y) * inv;
            float u1 = static_cast<float>(gl.x + gl.w) * inv, v1 = static_cast<float>(gl.y + gl.h) * inv;
            float w = static_cast<float>(gl.w), h = static_cast<float>(gl.h);
            vertices_.push_back({{x, y}, colour, {u0, v0}});
            vertices_.push_back({{x + w, y}, colour, {u1, v0}});
            vertices_.push_back({{x + w, y + h}, colour, {u1, v1}});
            vertices_.push_back({{x, y + h}, colour, {u0, v1}});
            indices_.insert(indices_.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
        }
        if (cv.text_decoration != TextDecoration::None) {
            FontFaceHandle* face = GetFontFaceHandle(cv);
            // One pixel at least; a font size of 28 gives 2.
            float thick = std::max(1.f, std::round(cv.font_size / 14.f));
            float base = pos.y + frag.position.y + frag.baseline;
            // Measured from the baseline with y pointing down: an underline lies one thickness
            // below it, an overline at the ascent above it, and the remaining case at half the
            // x-height. Without a font face, parts of the font size stand in.
            float y = cv.text_decoration == TextDecoration::Underline ? base + thick
                      : cv.text_decoration == TextDecoration::Overline
                          ? base - (face ? face->GetAscent() : cv.font_size)
                          : base - (face ? face->GetXHeight() * 0.5f : cv.font_size * 0.25f);
            // The colour is already faded and Quad fades again, so at opacity 0.5 the line would
            // come out at a quarter. Full opacity for this one call prevents that.
            float saved = opacity_;
            opacity_ = 1.f;
            Quad({pos.x + frag.position.x, std::round(y), pos.x + frag.position.x + frag.width,
                  std::round(y) + thick},
                 colour);
            opacity_ = saved;
        }
    }
}

// Paints e and its subtree with the border box at pos, given before transforms. Opacity, clip and
// transform are put back before returning, so that the next sibling starts from its parent's
// state.
void Painter::RenderElement(Element* e, Vector2f pos, int depth) {
    if (depth > kMaxPaintDepth) return;
    const auto& cv = e->GetComputedValues();
    if (cv.display == Display::None) return;
    const float saved_opacity = opacity_;
    // Opacity multiplies down the tree and fades each shape by itself, so overlapping shapes in a
    // faded element show through one another.
    opacity_ *= cv.opacity;
    // Nothing below can become visible again, as the factors only multiply; the subtree is
    // skipped, but the parent's value must still be restored.
    if (opacity_ <= 0.f) {
        opacity_ = saved_opacity;
        return;
    }
    const Matrix2D saved_transform = transform_;
    if (cv.transform) {
        // The matrix works around pos: the point is moved to the origin, transformed and moved
        // back. If local doubles lengths and pos is (100, 50), the point (110, 50) lands on (120,
        // 50).
        Matrix2D local = cv.GetTransformMatrix(e->box_.GetSize(BoxArea::Border));
        SetTransform(transform_ * Matrix2D::Translate(pos.x, pos.y) * local *
                     Matrix2D::Translate(-pos.x, -pos.y));
    }
    // Set before the element draws itself. The children overwrite it and it is not restored
    // afterwards.
    position_ = pos;
    // Visibility holds back only the element's own drawing; the children are still visited and
    // decide for themselves.
    if (cv.visibility == Visibility::Visible) {
        if (e->GetTagName() == "#text") {
            DrawText(e, pos, cv);
        } else {
            // GenerateBoxGeometry appends to the batch without looking at the texture, so a batch
            // of glyphs has to be closed first.
            DrawBatch(0);
            const LayoutData* ld = e->layout_.get();
            if (ld && !ld->inline_pieces.empty()) {
                // An inline element over several lines: one box per line, with the left edges on the
                // first and the right edges on the last.
                for (const InlinePiece& piece : ld->inline_pieces) {
                    Box pb;
                    // The piece size is a border-box size, from which the kept edges are
                    // subtracted. A first piece 100 wide that is not the last, with a left border
                    // of 1 and left padding of 5, has 94 of content.
                    float content_w = piece.size.x, content_h = piece.size.y;
                    for (BoxEdge edge : {BoxEdge::Top, BoxEdge::Right, BoxEdge::Bottom, BoxEdge::Left}) {
                        const bool kept =
                            (edge != BoxEdge::Left || piece.first) && (edge != BoxEdge::Right || piece.last);
                        const float border = kept ? e->box_.GetEdge(BoxArea::Border, edge) : 0.f;
                        const float padding = kept ? e->box_.GetEdge(BoxArea::Padding, edge) : 0.f;
                        pb.SetEdge(BoxArea::Border, edge, border);
                        pb.SetEdge(BoxArea::Padding, edge, padding);
                        if (edge == BoxEdge::Left || edge == BoxEdge::Right)
                            content_w -= border + padding;
                        else
                            content_h -= border + padding;
                    }
                    pb.SetContent(Vector2f(std::max(0.f, content_w), std::max(0.f, content_h)));
                    GenerateBoxGeometry(cv, pb, pos + piece.position, opacity_, vertices_, indices_);
                }
            } else {
                GenerateBoxGeometry(cv, e->box_, pos, opacity_, vertices_, indices_);
            }
            // Comes after the box, so what the element draws itself lies over its background and
            // under its children.
            e->OnRender(*this);
        }
    }
    // Clipping of overflow: the padding box, in context coordinates (transforms move it too).
    const bool clips = cv.overflow_x != Overflow::Visible || cv.overflow_y != Overflow::Visible;
    // Kept by value, because SetClip overwrites the members while the children are painted.
    const bool saved_clip_on = clip_on_;
    const Rectf saved_clip = clip_;
    auto child_position = [&](Element* c) {
        // The offset is relative to e here, so the scroll of e has to be taken off. A child placed
        // against some other ancestor needs its full position worked out.
        if (!c->offset_parent_ || c->offset_parent_ == e) return pos + c->offset_ - e->scroll_;
        return c->GetAbsoluteOffset(BoxArea::Border);
    };
    // Each depth has its own list: the loop below is still reading this one while the children
    // fill theirs. The lists stay in the pool for later elements at the same depth.
    if (depth >= static_cast<int>(order_pool_.size())) order_pool_.resize(static_cast<size_t>(depth) + 1);
    PaintOrder(e, order_pool_[static_cast<size_t>(depth)]);
    LayoutData* d = e->layout_.get();
    Element* bars[2] = {d ? d->scrollbar[0] : nullptr, d ? d->scrollbar[1] : nullptr};
    if (clips) {
        Vector2f pp = pos + e->box_.GetPosition(BoxArea::Padding);
        Vector2f ps = e->box_.GetSize(BoxArea::Padding);
        Rectf r{pp.x, pp.y, pp.x + ps.x, pp.y + ps.y};
        // The scissor region is an upright rectangle, so under a rotation the clip is wider than
        // the box itself.
        if (!(transform_ == Matrix2D())) {
            // The bounding rectangle of the transformed box.
            Vector2f q[4] = {transform_.Apply({r.x0, r.y0}), transform_.Apply({r.x1, r.y0}),
                             transform_.Apply({r.x1, r.y1}), transform_.Apply({r.x0, r.y1})};
            r = {q[0].x, q[0].y, q[0].x, q[0].y};
            for (auto& p : q) {
                r.x0 = std::min(r.x0, p.x);
                r.y0 = std::min(r.y0, p.y);
                r.x1 = std::max(r.x1, p.x);
                r.y1 = std::max(r.y1, p.y);
            }
        }
        // Intersects with the clip already in force. The outer max keeps an empty result at zero
        // width: a box from 150 to 200 in a clip from 0 to 100 gives 150 to 150.
        if (clip_on_) {
            r.x0 = std::max(r.x0, clip_.x0);
            r.y0 = std::max(r.y0, clip_.y0);
            r.x1 = std::max(r.x0, std::min(r.x1, clip_.x1));
            r.y1 = std::max(r.y0, std::min(r.y1, clip_.y1));
        }
        SetClip(&r);
    }
    // Indexed access: deeper levels may grow the pool and move the lists.
    for (size_t i = 0; i < order_pool_[static_cast<size_t>(depth)].size(); ++i) {
        Element* c = order_pool_[static_cast<size_t>(depth)][i];
        // The bars are painted after the loop, so that they lie above the content.
        if (c == bars[0] || c == bars[1]) continue;
        // These children are painted by RenderTopLayer, outside the clips of their ancestors.
        if (top_layer_possible_ && !top_layer_.empty() &&
            std::find(top_layer_.begin(), top_layer_.end(), c) != top_layer_.end())
            continue;
        RenderElement(c, child_position(c), depth + 1);
        // The pool entry may have moved if deeper levels grew the pool.
    }
    if (clips) SetClip(saved_clip_on ? &saved_clip : nullptr);
    // Painted under the clip of the parent, which has just been put back; bars that are not shown
    // are left out.
    for (Element* bar : bars)
        if (bar && d->scrollbar_shown[bar == bars[0] ? 0 : 1])
            RenderElement(bar, child_position(bar), depth + 1);
    if (cv.transform) SetTransform(saved_transform);
    opacity_ = saved_opacity;
}

// Paints one element in a pass of its own, starting without any clip.
void Painter::RenderTopLayer(Element* e) {
    if (!ri_) return;
    transform_set_ = false;
    transform_ = Matrix2D();
    Element* parent = e->GetParentNode();
    // The ancestors are not walked in this pass, so their transforms and, below, their opacities
    // have to be gathered here.
    SetTransform(parent ? parent->GetAccumulatedTransform() : Matrix2D());
    clip_on_ = false;
    clip_sent_ = false;
    opacity_ = 1.f;
    for (Element* a = parent; a; a = a->GetParentNode())
        opacity_ *= a->GetComputedValues().opacity;
    // Off for this pass, so that no child in the subtree is skipped for being in the top layer
    // itself.
    top_layer_possible_ = false;
    RenderElement(e, e->GetAbsoluteOffset(BoxArea::Border), 0);
    top_layer_possible_ = true;
    Flush();
}

void Painter::RenderDocument(Element* document) {
    if (!ri_) return;
    // Forces the next call to send its matrix, whatever the previous pass or other code left set.
    transform_set_ = false;
    transform_ = Matrix2D();
    SetTransform(Matrix2D());
    clip_on_ = false;
    clip_sent_ = false;
    opacity_ = 1.f;
    RenderElement(document, document->GetAbsoluteOffset(BoxArea::Border), 0);
    Flush();
}

// Draws the lines of text in a panel along the bottom edge of the context, in the font of the
// owning document, or of the element itself if it has none.
void Painter::OverlayText(Element* hovered, const String& text) {
    Element* font_source =
        hovered->GetOwnerDocument() ? static_cast<Element*>(hovered->GetOwnerDocument()) : hovered;
    Context* context = hovered->GetContext();
    if (text.empty() || !context) return;
    Vector<String> lines;
    size_t start = 0;
    // Blank lines are kept but a final newline adds none: "a\n\nb" gives three lines, "a\n" one.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == String::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const float font_size = font_source->GetComputedValues().font_size;
    const float line_height = std::max(1.f, std::round(font_size * 1.2f));
    const Vector2i dimensions = context->GetDimensions();
    // The 16 is the margin of 8 above and below the lines. Two lines at font size 16 are 19 high
    // each, so the panel is 54 high.
    const float panel_height = line_height * static_cast<float>(lines.size()) + 16.f;
    const float panel_width = std::min(static_cast<float>(dimensions.x), 640.f);
    const float top = static_cast<float>(dimensions.y) - panel_height;
    Quad({0.f, top, panel_width, static_cast<float>(dimensions.y)}, Colourb(0, 0, 0, 210));
    for (size_t i = 0; i < lines.size(); ++i) {
        // Text expects a baseline, so the font size is added to the top of the line.
        Text(font_source, lines[i],
             Vector2f(8.f, top + 8.f + line_height * static_cast<float>(i) + font_size),
             Colourb(255, 255, 255, 255));
    }
}

// Takes the same element and text as RenderDebugOverlay, so that the glyphs it will need are
// shaped beforehand.
void Painter::PrepareDebugOverlay(Element* hovered, const String& text) {
    if (!ri_ || !hovered) return;
    // Shaping the text may add glyphs to an atlas page, which is then handed over again as a new
    // texture; done before anything of the frame is drawn, no draw of the frame uses the old one.
    opacity_ = 1.f;
    OverlayText(hovered, text);
    vertices_.clear();
    indices_.clear();
    batch_texture_ = 0;
}

// Runs as a pass of its own after the state is reset, so the outline and panel ignore the clips
// and opacity of the hovered element.
void Painter::RenderDebugOverlay(Element* hovered, const String& text) {
    if (!ri_ || !hovered) return;
    transform_set_ = false;
    transform_ = Matrix2D();
    SetTransform(Matrix2D());
    clip_on_ = false;
    clip_sent_ = false;
    opacity_ = 1.f;
    const Vector2f p = hovered->GetAbsoluteOffset(BoxArea::Border);
    const Vector2f size = hovered->GetBox().GetSize(BoxArea::Border);
    const Colourb outline(255, 0, 255, 255);
    constexpr float t = 2.f;
    // The strips lie outside the border box. The top and bottom ones reach over the corners and
    // the side ones stop at the box, so no corner is painted twice: a box at (10, 10) and 100 wide
    // has its top strip from x 8 to 112.
    Quad({p.x - t, p.y - t, p.x + size.x + t, p.y}, outline);
    Quad({p.x - t, p.y + size.y, p.x + size.x + t, p.y + size.y + t}, outline);
    Quad({p.x - t, p.y, p.x, p.y + size.y}, outline);
    Quad({p.x + size.x, p.y, p.x + size.x + t, p.y + size.y}, outline);
    OverlayText(hovered, text);
    Flush();
}

} // namespace Rml::detail
