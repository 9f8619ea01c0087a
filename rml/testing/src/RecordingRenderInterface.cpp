/*
 * Records draw calls together with the state in force at the time, and can replay them in software
 * to a picture. RenderGeometry copies the current scissor and transform into each Draw, so later
 * state changes do not alter earlier draws. Texture pixels are not copied into the draws but
 * looked up by handle in Rasterise, so a texture has to remain unreleased until then for its draws
 * to show. WritePng runs Rasterise and passes the result to cairo.
 */
#include "RmlTesting/RecordingRenderInterface.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace RmlTesting {

void RecordingRenderInterface::RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices,
                                              int num_indices, Rml::TextureHandle texture,
                                              const Rml::Vector2f& translation) {
    Draw d;
    // Vertices and indices are copied so that the record does not depend on the caller's arrays
    // after the call.
    d.vertices.assign(vertices, vertices + num_vertices);
    d.indices.assign(indices, indices + num_indices);
    d.texture = texture;
    d.translation = translation;
    d.scissor_enabled = scissor_enabled_;
    std::copy(scissor_, scissor_ + 4, d.scissor);
    d.transform = transform_;
    draws.push_back(std::move(d));
}

void RecordingRenderInterface::EnableScissorRegion(bool enable) {
    scissor_enabled_ = enable;
}

void RecordingRenderInterface::SetScissorRegion(int x, int y, int width, int height) {
    scissor_[0] = x;
    scissor_[1] = y;
    scissor_[2] = width;
    scissor_[3] = height;
}

bool RecordingRenderInterface::LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions,
                                           const std::string& source) {
    loads.push_back(source);
    // Runs before the lookup, so the hook can still call AddImage for the very source being
    // loaded.
    if (on_load) on_load(source);
    auto it = images_.find(source);
    if (it == images_.end()) {
        // Handle 1 gets no entry in textures, which is why Rasterise draws it as fully
        // transparent. The load still reports success, with a size of 1 by 1.
        handle = 1;
        dimensions = {1, 1};
        return true;
    }
    // Each load gets a fresh handle and its own copy of the pixels, so releasing one leaves the
    // image and other loads of it intact.
    handle = next_++;
    dimensions = it->second.dimensions;
    textures[handle] = it->second;
    return true;
}

bool RecordingRenderInterface::GenerateTexture(Rml::TextureHandle& handle, const Rml::byte* source,
                                               const Rml::Vector2i& dimensions) {
    ++generated;
    // An empty size succeeds with handle 0, which Rasterise treats as no texture. The call is
    // still counted in generated.
    if (dimensions.x <= 0 || dimensions.y <= 0) {
        handle = 0;
        return true;
    }
    handle = next_++;
    Texture t;
    t.dimensions = dimensions;
    // The source must hold width * height * 4 bytes. Widening before the multiplication keeps
    // large sizes from overflowing int.
    t.pixels.assign(source,
                    source + static_cast<size_t>(dimensions.x) * static_cast<size_t>(dimensions.y) * 4);
    textures[handle] = std::move(t);
    return true;
}

void RecordingRenderInterface::ReleaseTexture(Rml::TextureHandle texture) {
    releases.push_back(texture);
    // Handles 0 and 1 own no stored texture, yet their release is still logged above.
    if (texture > 1) textures.erase(texture);
}

void RecordingRenderInterface::SetTransform(const Rml::Matrix4f* transform) {
    // A null pointer resets to the identity, so later draws are only translated.
    transform_ = transform ? *transform : Rml::Matrix4f::Identity();
}

void RecordingRenderInterface::AddImage(const std::string& source, Rml::Vector2i dimensions,
                                        std::vector<Rml::byte> rgba) {
    Texture t;
    t.source = source;
    t.dimensions = dimensions;
    t.pixels = std::move(rgba);
    // Adding the same source again replaces the image for later loads; handles already given out
    // keep their old pixels.
    images_[source] = std::move(t);
}

namespace {

struct Colour4 {
    float r, g, b, a;
};

Colour4 Sample(const RecordingRenderInterface::Texture* tex, float u, float v) {
    // White leaves the vertex colours unchanged when multiplied, while a texture without pixels
    // yields zero alpha and hides the draw.
    if (!tex) return {1, 1, 1, 1};
    if (tex->dimensions.x <= 0 || tex->dimensions.y <= 0 || tex->pixels.empty()) return {0, 0, 0, 0};
    // Bilinear, clamped to the edge.
    float x = u * static_cast<float>(tex->dimensions.x) - 0.5f,
          y = v * static_cast<float>(tex->dimensions.y) - 0.5f;
    // Texel centres lie at half positions: with a width of 4, u = 0.5 gives x = 1.5, an even mix
    // of texels 1 and 2. At u = 0, x is -0.5, and floor gives -1 with a fraction of 0.5, where a
    // plain cast would give 0 and a negative fraction.
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    auto px = [&](int xi, int yi) {
        xi = std::clamp(xi, 0, tex->dimensions.x - 1);
        yi = std::clamp(yi, 0, tex->dimensions.y - 1);
        const Rml::byte* p = &tex->pixels[(static_cast<size_t>(yi) * static_cast<size_t>(tex->dimensions.x) +
                                           static_cast<size_t>(xi)) *
                                          4];
        return Colour4{p[0] / 255.f, p[1] / 255.f, p[2] / 255.f, p[3] / 255.f};
    };
    Colour4 a = px(x0, y0), b = px(x0 + 1, y0), c = px(x0, y0 + 1), d = px(x0 + 1, y0 + 1);
    auto lerp = [](Colour4 p, Colour4 q, float t) {
        return Colour4{p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
                       p.a + (q.a - p.a) * t};
    };
    return lerp(lerp(a, b, fx), lerp(c, d, fx), fy);
}

} // namespace

std::vector<Rml::byte> RecordingRenderInterface::Rasterise(int width, int height, Rml::Colourb bg) const {
    // Colours accumulate as floats so that rounding to bytes happens once, not after each draw.
    // Width and height must not be negative.
    std::vector<float> acc(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0; i < acc.size(); i += 4) {
        acc[i] = bg.red / 255.f;
        acc[i + 1] = bg.green / 255.f;
        acc[i + 2] = bg.blue / 255.f;
        acc[i + 3] = bg.alpha / 255.f;
    }
    for (const Draw& d : draws) {
        const Texture* tex = nullptr;
        if (d.texture != 0) {
            auto it = textures.find(d.texture);
            // An unknown or released handle uses this empty texture rather than null, because null
            // would draw the plain vertex colours.
            static const Texture kEmpty{};
            tex = it != textures.end() ? &it->second : &kEmpty;
        }
        const float* m = d.transform.values;
        auto xf = [&](Rml::Vector2f p) {
            p = p + d.translation;
            // The matrix is read by columns, with the offset in elements 12 and 13, and the draw's
            // translation is added before it applies. Depth and perspective terms are ignored.
            return Rml::Vector2f(m[0] * p.x + m[4] * p.y + m[12], m[1] * p.x + m[5] * p.y + m[13]);
        };
        // The clip range excludes its upper ends and never leaves the picture: a scissor at x = -5
        // with width 20 covers columns 0 to 14. The scissor is in picture pixels and is not
        // transformed.
        int cx0 = 0, cy0 = 0, cx1 = width, cy1 = height;
        if (d.scissor_enabled) {
            cx0 = std::max(0, d.scissor[0]);
            cy0 = std::max(0, d.scissor[1]);
            cx1 = std::min(width, d.scissor[0] + d.scissor[2]);
            cy1 = std::min(height, d.scissor[1] + d.scissor[3]);
        }
        // Leftover indices that do not make a full triangle are ignored.
        for (size_t t = 0; t + 2 < d.indices.size(); t += 3) {
            const Rml::Vertex* v[3];
            bool ok = true;
            for (int k = 0; k < 3; ++k) {
                int idx = d.indices[t + static_cast<size_t>(k)];
                if (idx < 0 || idx >= static_cast<int>(d.vertices.size()))
                    ok = false;
                else
                    v[k] = &d.vertices[static_cast<size_t>(idx)];
            }
            // Has to come before v is read, since a bad index leaves its entry unset. Only this
            // triangle is dropped.
            if (!ok) continue;
            Rml::Vector2f p[3] = {xf(v[0]->position), xf(v[1]->position), xf(v[2]->position)};
            // Twice the signed area; (0,0), (4,0), (0,4) gives 16. Opposite winding flips the sign
            // here and in the weights' numerators alike, so both windings are drawn.
            float area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
            // A triangle squashed to a line covers nothing and would make the weights divide by
            // about zero.
            if (std::fabs(area) < 1e-9f) continue;
            // Only pixels in the triangle's bounding box are tested, rounded outward and cut to
            // the clip range; a triangle outside it gives an empty loop.
            int x0 = std::max(cx0, static_cast<int>(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
            int x1 = std::min(cx1, static_cast<int>(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))));
            int y0 = std::max(cy0, static_cast<int>(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
            int y1 = std::min(cy1, static_cast<int>(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    // Sampled a hair off the pixel centre so that a point on an edge shared by two
                    // triangles belongs to exactly one of them.
                    float px = static_cast<float>(x) + 0.5f + 1.3e-4f,
                          py = static_cast<float>(y) + 0.5f + 0.7e-4f;
                    // Each weight is the share of the area opposite its corner. In the triangle
                    // above, the point (1,1) gets w0 = 8/16, w1 = 4/16 and the remaining 0.25 for
                    // w2.
                    float w0 = ((p[1].x - px) * (p[2].y - py) - (p[2].x - px) * (p[1].y - py)) / area;
                    float w1 = ((p[2].x - px) * (p[0].y - py) - (p[0].x - px) * (p[2].y - py)) / area;
                    float w2 = 1.f - w0 - w1;
                    // A negative weight means the point lies beyond one of the edges.
                    if (w0 < 0.f || w1 < 0.f || w2 < 0.f) continue;
                    auto mix = [&](auto get) { return w0 * get(v[0]) + w1 * get(v[1]) + w2 * get(v[2]); };
                    float r = mix([](const Rml::Vertex* q) { return q->colour.red / 255.f; });
                    float g = mix([](const Rml::Vertex* q) { return q->colour.green / 255.f; });
                    float b = mix([](const Rml::Vertex* q) { return q->colour.blue / 255.f; });
                    float a = mix([](const Rml::Vertex* q) { return q->colour.alpha / 255.f; });
                    if (tex) {
                        float u = mix([](const Rml::Vertex* q) { return q->tex_coord.x; });
                        float vv = mix([](const Rml::Vertex* q) { return q->tex_coord.y; });
                        Colour4 s = Sample(tex, u, vv);
                        // The texture tints the vertex colour channel by channel, alpha included.
                        r *= s.r;
                        g *= s.g;
                        b *= s.b;
                        a *= s.a;
                    }
                    float* dst =
                        &acc[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                             4];
                    // Draws blend over what earlier ones left, so their recorded order matters.
                    // The incoming colour has straight alpha and is scaled by it here: white at
                    // 0.5 over opaque black gives 0.5 per colour channel, and alpha stays 1.
                    dst[0] = r * a + dst[0] * (1 - a);
                    dst[1] = g * a + dst[1] * (1 - a);
                    dst[2] = b * a + dst[2] * (1 - a);
                    dst[3] = a + dst[3] * (1 - a);
                }
        }
    }
    std::vector<Rml::byte> out(acc.size());
    // Clamping comes first so that the cast to a byte cannot wrap; 0.5 becomes 127.5 and rounds to
    // 128.
    for (size_t i = 0; i < acc.size(); ++i)
        out[i] = static_cast<Rml::byte>(std::lround(std::clamp(acc[i], 0.f, 1.f) * 255.f));
    return out;
}

bool RecordingRenderInterface::WritePng(const std::string& path, int width, int height,
                                        Rml::Colourb bg) const {
    std::vector<Rml::byte> rgba = Rasterise(width, height, bg);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return false;
    // Cairo requires a flush before its pixels are written directly, and the mark_dirty call after
    // the loop tells it that they changed.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    // Rows may be padded, so the row offset uses cairo's stride instead of width * 4.
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rml::byte* p =
                &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            uint32_t a = p[3];
            // ARGB32 stores premultiplied colour in a native 32-bit value with alpha in the top
            // byte. Red 255 at alpha 128 is stored as 255 * 128 / 255 = 128.
            uint32_t px = (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
            std::memcpy(data + y * stride + x * 4, &px, 4);
        }
    cairo_surface_mark_dirty(s);
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

} // namespace RmlTesting
