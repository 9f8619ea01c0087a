/*
 * Provides a forwarding adapter and a set of default implementations for older-style render
 * interfaces. The adapter passes each call on to its target with the arguments unchanged and hands
 * back the target's result, keeping no state of its own between calls here. The compatibility
 * class owns such an adapter aimed at itself, and its defaults do nothing or report failure, so a
 * derived renderer overrides just what it supports.
 */
#include "RmlUi/Core/RenderInterface.h"

namespace Rml {

void RenderInterfaceAdapter::RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                            TextureHandle texture, const Vector2f& translation) {
    target_.RenderGeometry(vertices, num_vertices, indices, num_indices, texture, translation);
}
void RenderInterfaceAdapter::EnableScissorRegion(bool enable) {
    target_.EnableScissorRegion(enable);
}
void RenderInterfaceAdapter::SetScissorRegion(int x, int y, int width, int height) {
    target_.SetScissorRegion(x, y, width, height);
}
bool RenderInterfaceAdapter::LoadTexture(TextureHandle& handle, Vector2i& dimensions, const String& source) {
    return target_.LoadTexture(handle, dimensions, source);
}
bool RenderInterfaceAdapter::GenerateTexture(TextureHandle& handle, const byte* source,
                                             const Vector2i& dimensions) {
    return target_.GenerateTexture(handle, source, dimensions);
}
void RenderInterfaceAdapter::ReleaseTexture(TextureHandle texture) {
    target_.ReleaseTexture(texture);
}
void RenderInterfaceAdapter::SetTransform(const Matrix4f* transform) {
    target_.SetTransform(transform);
}

// The adapter receives this object while its derived part is not constructed yet, so calls through
// the adapter reach overrides only after construction has finished.
RenderInterfaceCompatibility::RenderInterfaceCompatibility() : adapter_(*this) {}
RenderInterfaceCompatibility::~RenderInterfaceCompatibility() = default;
// Returns 0 and keeps nothing of the passed geometry, which fits the empty render and release
// defaults below.
CompiledGeometryHandle RenderInterfaceCompatibility::CompileGeometry(Vertex*, int, int*, int, TextureHandle) {
    return 0;
}
void RenderInterfaceCompatibility::RenderCompiledGeometry(CompiledGeometryHandle, const Vector2f&) {}
void RenderInterfaceCompatibility::ReleaseCompiledGeometry(CompiledGeometryHandle) {}
// Returning false tells the caller that no texture was made; handle and dimensions are left as
// they came in.
bool RenderInterfaceCompatibility::LoadTexture(TextureHandle&, Vector2i&, const String&) {
    return false;
}
bool RenderInterfaceCompatibility::GenerateTexture(TextureHandle&, const byte*, const Vector2i&) {
    return false;
}
void RenderInterfaceCompatibility::ReleaseTexture(TextureHandle) {}
void RenderInterfaceCompatibility::SetTransform(const Matrix4f*) {}

} // namespace Rml
