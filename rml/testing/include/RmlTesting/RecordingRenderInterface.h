#pragma once
// A render interface for tests and reviews: it records every call (geometry, scissor,
// transform, textures) so tests can check geometry without a GPU, and can rasterise what it
// recorded into an RGBA picture or a PNG file.

#include <RmlUi/Core/RenderInterface.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace RmlTesting {

class RecordingRenderInterface : public Rml::RenderInterfaceCompatibility {
public:
    struct Draw {
        std::vector<Rml::Vertex> vertices;
        std::vector<int> indices;
        Rml::TextureHandle texture = 0;
        Rml::Vector2f translation;
        bool scissor_enabled = false;
        int scissor[4] = {0, 0, 0, 0}; // x, y, width, height
        Rml::Matrix4f transform;       // identity when none is set
    };
    struct Texture {
        std::string source; // empty for generated textures
        Rml::Vector2i dimensions;
        std::vector<Rml::byte> pixels; // RGBA, straight alpha
    };

    void RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices, int num_indices,
                        Rml::TextureHandle texture, const Rml::Vector2f& translation) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(int x, int y, int width, int height) override;
    // Sources added with AddImage load with their pixels; others give the invisible handle 1.
    bool LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions,
                     const std::string& source) override;
    bool GenerateTexture(Rml::TextureHandle& handle, const Rml::byte* source,
                         const Rml::Vector2i& dimensions) override;
    void ReleaseTexture(Rml::TextureHandle texture) override;
    void SetTransform(const Rml::Matrix4f* transform) override;

    // An image the host can provide under a source name.
    void AddImage(const std::string& source, Rml::Vector2i dimensions, std::vector<Rml::byte> rgba);
    // Forgets the recorded draws (textures stay).
    void Clear() { draws.clear(); }

    // Rasterises the recorded draws over a background colour (RGBA rows, straight alpha).
    std::vector<Rml::byte> Rasterise(int width, int height, Rml::Colourb background = {0, 0, 0, 255}) const;
    // The same, written as a PNG file; false on failure.
    bool WritePng(const std::string& path, int width, int height,
                  Rml::Colourb background = {0, 0, 0, 255}) const;

    std::vector<Draw> draws;
    std::map<Rml::TextureHandle, Texture> textures;
    std::vector<std::string> loads;                  // every LoadTexture source, in order
    std::function<void(const std::string&)> on_load; // runs first in LoadTexture (a host loader's reading)
    std::vector<Rml::TextureHandle> releases;        // every ReleaseTexture handle, in order
    int generated = 0;                               // GenerateTexture calls

private:
    std::map<std::string, Texture> images_;
    Rml::TextureHandle next_ = 2;
    bool scissor_enabled_ = false;
    int scissor_[4] = {0, 0, 0, 0};
    Rml::Matrix4f transform_;
};

} // namespace RmlTesting
