// Specialised raster shaders against the ubershader on lavapipe: the raster shader cache compiles
// each description of a table on its thread (templates specialised and pruned), and a rectangle
// drawn with that pipeline must equal the same rectangle drawn with the ubershader variant for the
// description's depth and alpha state.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/descriptor_sets.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/shader_library.h"
#include "raster_draw.h"
#include "readback.h"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;
using Lumo::ShaderDescription;

// The rectangle below spans 8 to 56 by 6 to 42, which leaves a margin of 8 and 6 inside this size.
constexpr uint32_t Width = 64, Height = 48;

// omL blender fields: P1 30-31, A1 26-27, M1 22-23, B1 18-19, then the second cycle's.
constexpr uint32_t BlendFirstReadsFramebuffer = 1u << 30;
constexpr uint32_t ForceBlend = 0x4000;
// The cycle type sits in bits 20 and 21 of omH, so these are alternatives and must not be combined
// with each other.
constexpr uint32_t TwoCycle = 1u << 20, CopyMode = 2u << 20;
constexpr uint32_t Smooth = ShaderDescription::Flags::SmoothShade;

// Fields are ccL, ccH, omL, omH and flags. Rows must differ from each other: equal ones share one
// request, and the wait for as many compiled shaders as rows would never end. Between them they
// cover depth test with write, copy mode, framebuffer blending, depth write without test (0xC33),
// depth test without write (0x11C) and culling.
const ShaderDescription Descriptions[] = {
    {0x00012345, 0x00FA3701, 0x00000030, 0x00000000, Smooth},
    {0x0011FFFF, 0xFFFFFFFF, 0x00000000, CopyMode, 0},
    {0x00000000, 0x00000000, BlendFirstReadsFramebuffer | ForceBlend, 0x0000C000, Smooth | (1u << 17)},
    {0x00A5A5A5, 0x0F0F0F0F, 0x00000C33, TwoCycle | 0x00093000, (3u << 5) | (5u << 19) | 0x100},
    {0x00000F0F, 0x12345678, 0x0000011C, 0x00000000, Smooth | (1u << 28) | (9u << 23) | (1u << 29) * 0},
    {0x00000000, 0x00000000, 0x00000000, 0x00000000, ShaderDescription::Flags::Culling},
};

// The sample count: 1, and 4 with a hand-made description without sample locations (lavapipe).
class RasterShaderDevice : public test::ValidatedVulkanTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(RasterShaderDevice, SpecialisedPipelinesDrawWhatTheUbershaderDraws) {
    const uint32_t samples = GetParam();
    Lumo::MultisamplingDesc multisampling;
    multisampling.sampleCount = samples;
    multisampling.sampleLocationsEnabled = false;
    createDevice();
    Lumo::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    Lumo::RasterShaderCache cache(2, 2);
    cache.setup(device.get(), RenderShaderFormat_SPIRV, library, multisampling);
    Lumo::RasterShaderUber* uber = cache.getUber();
    ASSERT_NE(uber, nullptr);
    uber->waitForPipelineCreation();
    // Eight pipelines match the combinations of the three booleans getPipeline takes: depth test,
    // depth write and kept destination alpha.
    for (uint32_t i = 0; i < 8; ++i) {
        ASSERT_NE(uber->pipelines[i], nullptr) << i;
    }
    for (const ShaderDescription& d : Descriptions) {
        cache.submit(d);
    }
    // Waiting for the full count first keeps the discard below from dropping a description that is
    // still queued; the discard then leaves the threads idle before drawing starts.
    while (cache.specializedCount() < std::size(Descriptions)) {
        std::this_thread::yield();
    }
    cache.discardPendingAndWait();

    // Two triangles with a colour per vertex (the flat colour is the provoking vertex's).
    lumo_test::RasterScene scene;
    // Both triangles share the diagonal from (56, 6) to (8, 42) but have different colours at its
    // ends, so smooth and flat shading give visibly different images.
    scene.positions = {{8, 6, 0, 1},  {56, 6, 0, 1},  {8, 42, 0, 1},
                       {56, 6, 0, 1}, {56, 42, 0, 1}, {8, 42, 0, 1}};
    scene.colors = {{1, 0, 0, 1},       {0, 1, 0, 0.5f},  {0, 0, 1, 0.25f},
                    {0.5f, 0.5f, 0, 1}, {0, 1, 1, 0.75f}, {1, 1, 1, 1}};
    scene.uvs.assign(6, {0.0f, 0.0f});
    scene.frameCount = 3;
    scene.clearColor = {0.2f, 0.3f, 0.4f, 0.5f};
    lumo_test::RasterDrawer drawer(*device, library, uber->pipelineLayout.get(), multisampling, Width,
                                   Height);

    uint32_t index = 0;
    for (const ShaderDescription& d : Descriptions) {
        SCOPED_TRACE("description " + std::to_string(index));
        Lumo::RasterShader* shader = cache.getSpecialized(d);
        ASSERT_NE(shader, nullptr);
        ASSERT_NE(shader->pipeline, nullptr);
        Lumo::RasterPipelineDesc state;
        // The same translation that yields a specialised pipeline's state picks the variant to
        // compare with. For omL 0x11C it gives depth test on, depth write off and destination
        // alpha kept, so getPipeline(true, false, true).
        Lumo::RasterShader::applyDescription(d, state);
        const RenderPipeline* variant =
            uber->getPipeline(state.depthTest, state.depthWrite, state.keepDestinationAlpha);
        ASSERT_NE(variant, nullptr);

        scene.desc = d;
        auto draw = [&](const RenderPipeline* pipeline) { return drawer.draw(pipeline, scene); };
        const std::vector<uint8_t> specialised = draw(shader->pipeline.get());
        const std::vector<uint8_t> generic = draw(variant);
        // Four bytes per pixel: 64 * 48 * 4 = 12288.
        ASSERT_EQ(specialised.size(), size_t(Width) * Height * 4);
        int differing = 0;
        for (size_t i = 0; i < specialised.size(); ++i) {
            // Counts bytes, not pixels, and the expected count is zero, so one channel that is off
            // by one fails the description.
            differing += specialised[i] != generic[i];
        }
        EXPECT_EQ(differing, 0);
        // The comparison above uses EXPECT, so both images are still written after a mismatch and
        // can be compared by eye. A name looks like raster_s4_2_specialised: sample count, then
        // row.
        lumo_test::savePng("raster_s" + std::to_string(samples) + "_" + std::to_string(index) +
                               "_specialised",
                           Width, Height, specialised.data());
        lumo_test::savePng("raster_s" + std::to_string(samples) + "_" + std::to_string(index) + "_ubershader",
                           Width, Height, generic.data());
        ++index;
    }
}

// Each sample count runs as a test of its own, with a name ending in samples1 or samples4.
INSTANTIATE_TEST_SUITE_P(Samples, RasterShaderDevice, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "samples" + std::to_string(info.param);
                         });

} // namespace
