#pragma once
// The drawing back end the host supplies. Contexts, documents, events and focus work without one
// (headless mode); documents are drawn through it by Context::Render once one is set.
//
// Hosts implement RenderInterfaceCompatibility (triangles with one texture, a scissor rectangle
// and a transform) and hand GetAdaptedInterface() to SetRenderInterface or CreateContext.
// Conventions: colours are straight alpha (not premultiplied); untextured geometry uses texture
// handle 0; an image source the host cannot provide gets a 1 x 1 invisible texture (the host
// answers LoadTexture with handle 1); GenerateTexture of a zero size gives handle 0.

#include "Types.h"

namespace Rml {

using TextureHandle = uintptr_t;
using CompiledGeometryHandle = uintptr_t;

// 20 bytes: position, colour (straight alpha), texture coordinate.
struct Vertex {
    Vector2f position;
    Colourb colour;
    Vector2f tex_coord;
};
static_assert(sizeof(Vertex) == 20, "the vertex layout is part of the render interface");

// A 4 x 4 matrix stored column by column (values[column * 4 + row]).
struct Matrix4f {
    float values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static Matrix4f Identity() { return {}; }
    // The 2D affine matrix (x' = a x + c y + e, y' = b x + d y + f) as a 4 x 4 one.
    static Matrix4f FromAffine(float a, float b, float c, float d, float e, float f) {
        Matrix4f m;
        m.values[0] = a;
        m.values[1] = b;
        m.values[4] = c;
        m.values[5] = d;
        m.values[12] = e;
        m.values[13] = f;
        return m;
    }
    const float* data() const { return values; }
    float* data() { return values; }
    bool operator==(const Matrix4f&) const = default;
};

// What contexts draw through. The adapter of a compatibility interface is one.
class RenderInterface {
public:
    virtual ~RenderInterface();
    virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                TextureHandle texture, const Vector2f& translation) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions,
                             const String& source) = 0;
    virtual bool GenerateTexture(TextureHandle& texture_handle, const byte* source,
                                 const Vector2i& source_dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    // Null is the identity.
    virtual void SetTransform(const Matrix4f* transform) = 0;
};

class RenderInterfaceCompatibility;

// Forwards every call to a compatibility interface.
class RenderInterfaceAdapter final : public RenderInterface {
public:
    explicit RenderInterfaceAdapter(RenderInterfaceCompatibility& target) : target_(target) {}
    void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                        TextureHandle texture, const Vector2f& translation) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(int x, int y, int width, int height) override;
    bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions,
                     const String& source) override;
    bool GenerateTexture(TextureHandle& texture_handle, const byte* source,
                         const Vector2i& source_dimensions) override;
    void ReleaseTexture(TextureHandle texture) override;
    void SetTransform(const Matrix4f* transform) override;

private:
    RenderInterfaceCompatibility& target_;
};

// The interface hosts implement. Virtual operations in this slot order: destructor (two slots),
// RenderGeometry, CompileGeometry, RenderCompiledGeometry, ReleaseCompiledGeometry,
// EnableScissorRegion, SetScissorRegion, LoadTexture, GenerateTexture, ReleaseTexture, SetTransform.
class RenderInterfaceCompatibility {
public:
    RenderInterfaceCompatibility();
    virtual ~RenderInterfaceCompatibility();
    RenderInterfaceCompatibility(const RenderInterfaceCompatibility&) = delete;
    RenderInterfaceCompatibility& operator=(const RenderInterfaceCompatibility&) = delete;

    virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                TextureHandle texture, const Vector2f& translation) = 0;
    // The library draws immediate geometry only; these keep their defaults (0: not compiled).
    virtual CompiledGeometryHandle CompileGeometry(Vertex* vertices, int num_vertices, int* indices,
                                                   int num_indices, TextureHandle texture);
    virtual void RenderCompiledGeometry(CompiledGeometryHandle geometry, const Vector2f& translation);
    virtual void ReleaseCompiledGeometry(CompiledGeometryHandle geometry);
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    // Default: no image can be loaded (false).
    virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions,
                             const String& source);
    // Default: no texture (false).
    virtual bool GenerateTexture(TextureHandle& texture_handle, const byte* source,
                                 const Vector2i& source_dimensions);
    virtual void ReleaseTexture(TextureHandle texture);
    virtual void SetTransform(const Matrix4f* transform);

    // The interface to give to SetRenderInterface / CreateContext.
    RenderInterface* GetAdaptedInterface() { return &adapter_; }

private:
    RenderInterfaceAdapter adapter_;
};

} // namespace Rml
