#pragma once
// <img src="..."> and <svg src="...">: replaced elements drawing one texture.

#include "../Element.h"
#include "../RenderInterface.h"

namespace Rml {

// Passes its source to the render interface's LoadTexture and decodes nothing itself. Sources
// beginning with "?/" (in-memory images) are passed unchanged, others are joined with the
// document's URL. One texture per source, loaded on first use; Rml::ReleaseTexture(source)
// makes the next use load it again. An empty src shows nothing. The width and height
// attributes, when given, are the intrinsic size. Drawn tinted by image-color.
class ElementImage : public Element {
public:
    explicit ElementImage(const String& tag);
    ~ElementImage() override;
    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;

protected:
    void OnAttributeChange(const ElementAttributes& changed) override;
    void OnRender(detail::Painter& painter) override;

private:
    String Source() const;
};

// Rasterised with librsvg and cairo at the element's content size (the file's own aspect ratio
// when only the width or the height is set) and handed over through GenerateTexture. `color`
// is the SVG's currentColor (parts painted with currentColor take the element's colour; fixed
// colours stay); image-color then tints the whole picture. A missing or corrupt file logs one
// message and shows nothing.
class ElementSVG : public Element {
public:
    explicit ElementSVG(const String& tag);
    ~ElementSVG() override;
    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;

protected:
    void OnAttributeChange(const ElementAttributes& changed) override;
    void OnRender(detail::Painter& painter) override;

private:
    void Load();
    void ReleaseRaster();
    struct Handle;
    std::unique_ptr<Handle> svg_;
    bool loaded_ = false;
    Vector2f intrinsic_;
    TextureHandle texture_ = 0;
    RenderInterface* texture_owner_ = nullptr;
    Vector2i raster_size_;
    Colourb raster_colour_;
};

} // namespace Rml
