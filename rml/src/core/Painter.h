#pragma once
// Turns laid-out documents into render-interface calls: backgrounds, borders with per-side
// colours and rounded, anti-aliased corners, text, images, scissoring for clipped overflow and
// transforms. Buffers are reused from frame to frame.

#include "LayoutData.h"
#include "RmlUi/Core/RenderInterface.h"

namespace Rml::detail {

struct Rectf {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class Painter {
public:
    explicit Painter(RenderInterface* ri) : ri_(ri) {}
    // Draws a document (visible ones only are passed in).
    void RenderDocument(Element* document);
    // Draws an element of the top layer (skipped where it sits in its document) on top.
    void RenderTopLayer(Element* element);
    // The debugger's overlay over everything: an outline around the hovered element's border
    // box and the overlay text on a dark panel at the context's bottom-left corner.
    void RenderDebugOverlay(Element* hovered, const String& text);
    // Shapes the overlay text before the frame's first draw (see the definition).
    void PrepareDebugOverlay(Element* hovered, const String& text);

    // For elements drawing their own content (OnRender): a textured or plain quad in the
    // element's untransformed context coordinates, with the current opacity applied.
    void Quad(Rectf rect, Colourb colour, TextureHandle texture = 0, Rectf uv = {0, 0, 1, 1});
    // Draws text with the element's font at a baseline position (context coordinates).
    void Text(Element* element, const String& text, Vector2f baseline_origin, Colourb colour);
    // Flushes the geometry collected so far.
    void Flush();
    float Opacity() const { return opacity_; }
    // Absolute (untransformed) border-box position of the element being drawn.
    Vector2f ElementPosition() const { return position_; }
    RenderInterface* GetRenderInterface() const { return ri_; }

    // Background and border geometry of a box into vertex / index lists (exposed for tests of counts).
    static void GenerateBoxGeometry(const Style::ComputedValues& cv, const Box& box, Vector2f origin,
                                    float opacity, Vector<Vertex>& vertices, Vector<int>& indices);

private:
    void RenderElement(Element* e, Vector2f pos, int depth);
    void DrawText(Element* e, Vector2f pos, const Style::ComputedValues& cv);
    void SetTransform(const Matrix2D& m);
    void SetClip(const Rectf* clip);
    void DrawBatch(TextureHandle texture);
    void OverlayText(Element* hovered, const String& text);

    RenderInterface* ri_;
    Vector<Vertex> vertices_;
    Vector<int> indices_;
    TextureHandle batch_texture_ = 0;
    Matrix2D transform_;
    bool transform_set_ = false;
    bool transform_identity_ = true;
    Rectf clip_;
    bool clip_on_ = false;
    bool clip_sent_ = false;
    bool clip_enabled_sent_ = false;
    Rectf sent_clip_;
    float opacity_ = 1.f;
    Vector2f position_;
    Vector<Vector<Element*>> order_pool_;
    bool top_layer_possible_ = true;

public:
    // Elements the documents skip because they are drawn on top afterwards.
    Vector<Element*> top_layer_; // per depth: children in painting order
};

// Children of an element in painting (and reversed: hit-testing) order: in-flow children in
// tree order after positioned ones with negative z-index, then positioned ones by z-index.
void PaintOrder(Element* e, Vector<Element*>& out);

} // namespace Rml::detail
