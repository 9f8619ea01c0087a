// Synthetic workloads for the framebuffer renderer: small scenes built from a description (pairs,
// projections, draw calls, vertices, tiles and textures), and a renderer that draws one on a device
// the way the workload thread does and reads the colour target back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/framebuffer_renderer.h"
#include "Lumo/multisampling.h"
#include "Lumo/workload.h"

namespace lumo_scenes {

// Console screen of the scenes.
constexpr uint32_t ScreenWidth = 320;
constexpr uint32_t ScreenHeight = 240;
constexpr uint32_t ColorAddress = 0x00100000;
constexpr uint32_t DepthAddress = 0x00200000;

struct SceneTexture {
    uint64_t hash = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

struct SceneData {
    std::string name;
    std::unique_ptr<Lumo::Workload> workload;
    std::vector<SceneTexture> textures;
    // The transformed vertices of the perspective and orthographic draws (what the vertex passes would
    // write): screen positions in console pixels (x, y, z, w), texture coordinates, colours.
    std::vector<float> screenPositions;
    std::vector<float> screenUVs;
    std::vector<float> screenColors;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    Lumo::float2 resolutionScale{1.0f, 1.0f};
    float targetAspect = 4.0f / 3.0f;
    std::vector<Lumo::ShaderDescription> descriptions; // every non-fill description drawn
};

// "mesh", "rectangles", "fill", "decal", "testz" and "widescreen_mix" (all of them in a 16:9 target).
const std::vector<std::string>& sceneNames();
// Builds the named scene at a resolution scale (1, 2, 4...). False for an unknown name.
bool buildScene(const std::string& name, float scale, SceneData& out);

// Everything a scene needs on a device: worker, shader library, raster shader cache, targets,
// uploaders and the framebuffer renderer.
class SceneRenderer {
public:
    SceneRenderer(varnel::RenderInterface* renderInterface, varnel::RenderDevice* device,
                  const Lumo::MultisamplingDesc& multisampling);
    ~SceneRenderer();

    // Compiles the specialised shaders of the scene's descriptions (blocks until they exist).
    void compileSpecialized(const SceneData& scene);
    // Draws the scene; RGBA8 pixels of the colour target (resolved), empty on failure.
    std::vector<uint8_t> render(SceneData& scene, bool ubershadersOnly);
    // The device time of the last render, in seconds (0 when unknown).
    double lastGPUSeconds() const { return lastGPUSeconds_; }

    Lumo::FramebufferRenderer& renderer();
    Lumo::RenderWorker* worker();

    // CPU time of the renderer's steps in the last render, in seconds.
    struct Timings {
        double prepare = 0; // preparePass
        double upload = 0;  // upload (with the texture sets)
        double record = 0;  // recordPass
    };
    const Timings& lastTimings() const { return timings_; }

private:
    struct State;
    std::unique_ptr<State> s_;
    double lastGPUSeconds_ = 0.0;
    Timings timings_;
};

} // namespace lumo_scenes
