// Synthetic workloads for the framebuffer renderer: small scenes built from a description (pairs,
// projections, draw calls, vertices, tiles and textures), and a renderer that draws one on a device
// the way the workload thread does and reads the colour target back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/framebuffer_renderer.h"
#include "Lumo/multisampling.h"
#include "Lumo/workload.h"

namespace Lumo {
class RenderTarget;
class WorkloadQueue;
struct SharedResources;
} // namespace Lumo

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
    std::unique_ptr<Lumo::Workload> workload; // null when the scene was built into a given workload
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
// Builds the named scene at a resolution scale (1, 2, 4...), into `into` when given (a workload of
// the workload queue's ring). False for an unknown name.
bool buildScene(const std::string& name, float scale, SceneData& out, Lumo::Workload* into = nullptr);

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
    // Draws the named scene through a workload queue: a stand-in for the frame state's hand-over fills
    // the ring slot, uploads its draw data and writes its transformed vertices, then advances the
    // cursor; the workload thread renders it. RGBA8 pixels of the colour target, empty on failure.
    std::vector<uint8_t> renderThroughQueue(const std::string& name, float scale, uint32_t& width,
                                            uint32_t& height);
    // What a run through the queue changes, and what it reports.
    struct QueueRun {
        // The scene's textures live in a texture cache that the queue is given in place of a table.
        bool textureCache = false;
        // The pairs discard their images (cleared targets); false: they keep what the targets hold.
        bool discardImages = true;
        int32_t pairLimit = -1;
        int32_t drawCallLimit = -1;
        // The framebuffer manager makes native targets (RAM rows reach the targets).
        bool nativeTargets = false;
        // On the filled workload, before the hand-over.
        std::function<void(Lumo::Workload&, Lumo::SharedResources&)> beforeHandOver;
        // Once the workload thread has processed the workload, the queue still running: more frames
        // or checks. Returns the target to read back (null: the target of the scene's colour image).
        std::function<Lumo::RenderTarget*(Lumo::WorkloadQueue&, Lumo::SharedResources&, Lumo::Workload&)>
            afterHandOver;
        // Reported.
        uint32_t width = 0;
        uint32_t height = 0;
    };
    std::vector<uint8_t> renderThroughQueue(const std::string& name, float scale, QueueRun& run);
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
    void loadTextures(const SceneData& scene);
    struct State;
    std::unique_ptr<State> s_;
    double lastGPUSeconds_ = 0.0;
    Timings timings_;
};

} // namespace lumo_scenes
