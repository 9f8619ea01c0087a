#include "RmlUi/Core/Elements/ElementImage.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>

#include "CoreState.h"
#include "FileRead.h"
#include "FontEngine.h"
#include "LayoutData.h"
#include "Painter.h"
#include "RmlUi/Core/Context.h"
#include "RmlUi/Core/ElementDocument.h"
#include "Textures.h"

namespace Rml {

namespace detail {
namespace {
std::map<std::pair<RenderInterface*, String>, SourceTexture>& Cache() {
    static auto* cache = new std::map<std::pair<RenderInterface*, String>, SourceTexture>;
    return *cache;
}
} // namespace

const SourceTexture& GetSourceTexture(RenderInterface* ri, const String& source, const String& document) {
    static const SourceTexture kNone;
    if (!ri || source.empty()) return kNone;
    auto key = std::make_pair(ri, source);
    auto& cache = Cache();
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    SourceTexture t;
    // The host's loader reads files a document names: whatever it throws stays here, and
    // the image draws nothing.
    String reason;
    try {
        t.ok = ri->LoadTexture(t.handle, t.dimensions, source);
    } catch (const std::exception& e) {
        t.ok = false;
        reason = e.what();
    } catch (...) {
        t.ok = false;
        reason = "unknown error";
    }
    if (!t.ok) {
        if (reason.empty()) {
            Log::Message(Log::LT_WARNING, "Could not load the image '%s' of document '%s'.", source.c_str(),
                         document.c_str());
        } else {
            Log::Message(Log::LT_WARNING, "Could not load the image '%s' of document '%s': %s",
                         source.c_str(), document.c_str(), reason.c_str());
        }
        t = SourceTexture();
    }
    return cache.emplace(key, t).first->second;
}

void ForgetSourceTextures() {
    Cache().clear();
}

} // namespace detail

void ReleaseTexture(const String& source) {
    auto& cache = detail::Cache();
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first.second == source) {
            if (it->second.ok) it->first.first->ReleaseTexture(it->second.handle);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
    // Images showing the source may get a different size when it loads again.
    for (int c = 0; c < GetNumContexts(); ++c) {
        Context* context = GetContext(c);
        for (int d = 0; d < context->GetNumDocuments(); ++d) {
            Vector<Element*> stack{context->GetDocument(d)};
            while (!stack.empty()) {
                Element* e = stack.back();
                stack.pop_back();
                if (dynamic_cast<ElementImage*>(e)) e->DirtyLayout();
                for (int i = 0; i < e->GetNumChildren(true); ++i)
                    stack.push_back(e->GetChild(i));
            }
        }
    }
}

// ------------------------------------------------------------------ img

ElementImage::ElementImage(const String& tag) : Element(tag) {}
ElementImage::~ElementImage() = default;

String ElementImage::Source() const {
    String src = GetAttribute<String>("src", "");
    if (src.empty() || src.rfind("?/", 0) == 0) return src;
    ElementDocument* doc = GetOwnerDocument();
    return doc ? doc->ResolveURL(src) : src;
}

namespace {
String DocumentURL(Element* element) {
    ElementDocument* doc = element->GetOwnerDocument();
    return doc ? doc->GetSourceURL() : String();
}
} // namespace

bool ElementImage::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
    Context* context = GetContext();
    const auto& t = detail::GetSourceTexture(context ? context->GetRenderInterface() : nullptr, Source(),
                                             DocumentURL(this));
    dimensions = Vector2f(static_cast<float>(t.dimensions.x), static_cast<float>(t.dimensions.y));
    float w = GetAttribute<float>("width", -1.f), h = GetAttribute<float>("height", -1.f);
    ratio = dimensions.y > 0 ? dimensions.x / dimensions.y : 0.f;
    if (w >= 0) dimensions.x = w;
    if (h >= 0) dimensions.y = h;
    if (w >= 0 && h < 0 && ratio > 0) dimensions.y = w / ratio;
    if (h >= 0 && w < 0 && ratio > 0) dimensions.x = h * ratio;
    return true;
}

void ElementImage::OnAttributeChange(const ElementAttributes& changed) {
    Element::OnAttributeChange(changed);
    if (changed.count("src") || changed.count("width") || changed.count("height")) DirtyLayout();
}

void ElementImage::OnRender(detail::Painter& painter) {
    const auto& t = detail::GetSourceTexture(painter.GetRenderInterface(), Source(), DocumentURL(this));
    if (!t.ok) return;
    Vector2f p = painter.ElementPosition() + box_.GetPosition(BoxArea::Content);
    Vector2f s = box_.GetSize(BoxArea::Content);
    if (s.x <= 0 || s.y <= 0) return;
    painter.Quad({p.x, p.y, p.x + s.x, p.y + s.y}, GetComputedValues().image_color, t.handle);
}

// ------------------------------------------------------------------ svg

struct ElementSVG::Handle {
    RsvgHandle* handle = nullptr;
    ~Handle() {
        if (handle) g_object_unref(handle);
    }
};

ElementSVG::ElementSVG(const String& tag) : Element(tag) {}
ElementSVG::~ElementSVG() {
    ReleaseRaster();
}

void ElementSVG::ReleaseRaster() {
    // Released at the next frame: this frame may still draw it, and the element may be going away
    // together with its document and context.
    detail::RetireTexture(texture_owner_, texture_);
    texture_ = 0;
    texture_owner_ = nullptr;
    raster_size_ = Vector2i();
}

void ElementSVG::Load() {
    if (loaded_) return;
    loaded_ = true;
    svg_.reset();
    intrinsic_ = Vector2f();
    String src = GetAttribute<String>("src", "");
    if (src.empty()) return;
    ElementDocument* doc = GetOwnerDocument();
    String path = doc ? doc->ResolveURL(src) : src;
    const String document = doc ? doc->GetSourceURL() : String();
    std::string data;
    String reason;
    if (!detail::ReadWholeFile(path, data, reason)) {
        Log::Message(Log::LT_WARNING, "Could not open the vector image '%s' of document '%s': %s",
                     path.c_str(), document.c_str(), reason.c_str());
        return;
    }
    GError* error = nullptr;
    RsvgHandle* h =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), data.size(), &error);
    if (!h) {
        Log::Message(Log::LT_WARNING, "Could not read the vector image '%s' of document '%s': %s",
                     path.c_str(), document.c_str(), error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return;
    }
    svg_ = std::make_unique<Handle>();
    svg_->handle = h;
    gdouble w = 0, hgt = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt) || w <= 0 || hgt <= 0) {
        RsvgRectangle viewport{0, 0, 100, 100}, ink, logical;
        if (rsvg_handle_get_geometry_for_layer(h, nullptr, &viewport, &ink, &logical, nullptr)) {
            w = logical.width;
            hgt = logical.height;
        }
    }
    intrinsic_ = Vector2f(static_cast<float>(w), static_cast<float>(hgt));
}

bool ElementSVG::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
    Load();
    dimensions = intrinsic_;
    ratio = intrinsic_.y > 0 ? intrinsic_.x / intrinsic_.y : 0.f;
    return true;
}

void ElementSVG::OnAttributeChange(const ElementAttributes& changed) {
    Element::OnAttributeChange(changed);
    if (changed.count("src")) {
        loaded_ = false;
        ReleaseRaster();
        DirtyLayout();
    }
}

void ElementSVG::OnRender(detail::Painter& painter) {
    Load();
    if (!svg_) return;
    Vector2f s = box_.GetSize(BoxArea::Content);
    Vector2i size(static_cast<int>(std::lround(s.x)), static_cast<int>(std::lround(s.y)));
    if (size.x <= 0 || size.y <= 0 || size.x > 8192 || size.y > 8192) return;
    const auto& cv = GetComputedValues();
    RenderInterface* ri = painter.GetRenderInterface();
    if (!texture_ || texture_owner_ != ri || size != raster_size_ || !(cv.color == raster_colour_)) {
        ReleaseRaster();
        char css[96];
        std::snprintf(css, sizeof css, "svg { color: rgba(%d, %d, %d, %.4f); }", cv.color.red, cv.color.green,
                      cv.color.blue, cv.color.alpha / 255.0);
        rsvg_handle_set_stylesheet(svg_->handle, reinterpret_cast<const guint8*>(css), std::strlen(css),
                                   nullptr);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.x, size.y);
        cairo_t* cr = cairo_create(surface);
        RsvgRectangle viewport{0, 0, static_cast<double>(size.x), static_cast<double>(size.y)};
        rsvg_handle_render_document(svg_->handle, cr, &viewport, nullptr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        // Cairo's pixels are premultiplied BGRA words; the interface takes straight RGBA.
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        Vector<byte> rgba(static_cast<size_t>(size.x) * static_cast<size_t>(size.y) * 4);
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x) {
                uint32_t px;
                std::memcpy(&px, data + y * stride + x * 4, 4);
                uint32_t a = px >> 24;
                byte* out =
                    &rgba[(static_cast<size_t>(y) * static_cast<size_t>(size.x) + static_cast<size_t>(x)) *
                          4];
                auto un = [a](uint32_t c) {
                    return static_cast<byte>(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0);
                };
                out[0] = un((px >> 16) & 0xFF);
                out[1] = un((px >> 8) & 0xFF);
                out[2] = un(px & 0xFF);
                out[3] = static_cast<byte>(a);
            }
        cairo_surface_destroy(surface);
        if (!ri->GenerateTexture(texture_, rgba.data(), size)) texture_ = 0;
        texture_owner_ = ri;
        raster_size_ = size;
        raster_colour_ = cv.color;
    }
    if (!texture_) return;
    Vector2f p = painter.ElementPosition() + box_.GetPosition(BoxArea::Content);
    painter.Quad({p.x, p.y, p.x + s.x, p.y + s.y}, cv.image_color, texture_);
}

} // namespace Rml
