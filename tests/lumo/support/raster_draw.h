// Drawing with the raster pipelines on the machine's device: one draw of a few triangles into a
// small target, with every record and texture the raster pixel modules read bound (the texture-slot
// form: slot k of sets 1 and 2 holds the draw's k-th tile), then the target read back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/multisampling.h"
#include "Lumo/shader_description.h"
#include "varnel/render_interface.h"

namespace Lumo {
struct ShaderLibrary;
}

namespace lumo_test {

// An RGBA8 texture of one level.
struct RasterTexture {
    uint32_t width = 1;
    uint32_t height = 1;
    std::vector<uint8_t> rgba;
};

// Everything one draw reads. Positions are in target pixels (converted to clip space here when the
// description draws a rectangle, flags bit 0, whose positions the vertex modules take as clip space).
struct RasterScene {
    Lumo::ShaderDescription desc;
    std::array<uint32_t, 32> rdp{}; // the RDPParams record, by word
    std::vector<uint32_t> rdpTiles; // RDPTile records, 16 words each
    std::vector<uint32_t> gpuTiles; // GPUTile records, 13 words each
    uint32_t rdpTileCount = 0;
    uint32_t highlightColor = 0;
    uint32_t frameCount = 0;
    std::vector<RasterTexture> textures;    // slot k of set 1 (a placeholder where missing)
    std::vector<std::vector<uint8_t>> tmem; // slot k of set 2, 4096 bytes each
    float backgroundDepth = 1.0f;           // every sample of the decal background
    std::vector<std::array<float, 4>> positions;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<float, 4>> colors;
    std::array<float, 4> clearColor{0.0f, 0.0f, 0.0f, 0.0f};
    float clearDepth = 1.0f;
    float resolutionScale = 1.0f;
};

// Two triangles covering the pixels [x0, x1) x [y0, y1) at depth z, one colour, texture coordinates
// from uv0 at the top-left corner to uv1 at the bottom-right one.
void addRectangle(RasterScene& scene, float x0, float y0, float x1, float y1, float z,
                  const std::array<float, 4>& color, std::array<float, 2> uv0 = {0, 0},
                  std::array<float, 2> uv1 = {0, 0});

// Float bits as a record word.
uint32_t floatWord(float value);

class RasterDrawer {
public:
    RasterDrawer(varnel::RenderDevice& device, const Lumo::ShaderLibrary& library,
                 const varnel::RenderPipelineLayout* layout, const Lumo::MultisamplingDesc& multisampling,
                 uint32_t width, uint32_t height);
    ~RasterDrawer();

    // RGBA8 pixels of the (resolved) target after the draw; empty on failure.
    std::vector<uint8_t> draw(const varnel::RenderPipeline* pipeline, const RasterScene& scene);
    // The device's time for the last draw call alone (timestamps around it), in seconds.
    double lastDrawSeconds() const;

private:
    struct Resources;
    std::unique_ptr<Resources> r_;
};

} // namespace lumo_test
