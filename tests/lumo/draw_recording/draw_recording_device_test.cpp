// The synthetic scenes drawn by the framebuffer renderer on the machine's device (lavapipe, texture
// slot form), checked at chosen pixels; pictures land in $LUMO_TEST_PNG_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "readback.h"
#include "render_scenes.h"
#include "vulkan_test_support.h"

namespace {

using Pixel = std::array<int, 3>;

// One pixel to check, counted from the top left of the target; `what` names the spot in a failure
// message.
struct Probe {
    int x, y;
    Pixel expected;
    const char* what;
};

// Pixels are four bytes each in rows without padding, and the fourth byte is dropped. With a width
// of 320, (160, 24) starts at byte (24 * 320 + 160) * 4 = 31360. The caller keeps x and y inside
// the picture.
Pixel at(const std::vector<uint8_t>& pixels, uint32_t width, int x, int y) {
    const size_t i = (size_t(y) * width + size_t(x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

// The tolerance applies to each channel separately and leaves room for rounding; the message
// prints the whole pixel.
void expectNear(const Pixel& actual, const Pixel& expected, const char* what, int tolerance = 2) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance)
            << what << " channel " << c << ": " << actual[0] << "," << actual[1] << "," << actual[2];
    }
}

constexpr Pixel Background{0, 0, 0};
// 3 * 255 / 31 is 24.7, rounded to 25.
constexpr Pixel Grey5551{25, 25, 25}; // 3 of 31

class DrawRecordingDevice : public varnel::test::ValidatedVulkanTest {
protected:
    // Builds the named scene into the caller's `scene`, draws it and returns the pixels. The
    // workload stays alive in `scene`, so the caller has to reset it before the device goes.
    std::vector<uint8_t> render(const std::string& name, lumo_scenes::SceneData& scene, uint32_t samples = 1,
                                bool ubershaders = false) {
        // Created on first use, so a test that renders twice keeps one device.
        if (!device) createDevice();
        EXPECT_TRUE(lumo_scenes::buildScene(name, 1.0f, scene));
        Lumo::MultisamplingDesc multisampling;
        multisampling.sampleCount = samples;
        multisampling.sampleLocationsEnabled = false;
        std::vector<uint8_t> pixels;
        {
            // The inner block ends the renderer's life before the pixels are checked and saved.
            lumo_scenes::SceneRenderer renderer(renderInterface.get(), device.get(), multisampling);
            EXPECT_TRUE(renderer.renderer().usesTextureSlots() ||
                        device->getCapabilities().descriptorIndexing);
            // Specialised pipelines are built before the drawing starts.
            if (!ubershaders) renderer.compileSpecialized(scene);
            pixels = renderer.render(scene, ubershaders);
            // A skipped draw leaves the background showing, which a probe expecting Background
            // would accept; the counter catches that.
            EXPECT_EQ(renderer.renderer().skipped.nullPipelines, 0u);
        }
        EXPECT_EQ(pixels.size(), size_t(scene.targetWidth) * scene.targetHeight * 4);
        // The suffixes keep variants from overwriting each other: "testz" with four samples
        // becomes draw_recording_testz_s4.
        lumo_test::savePng("draw_recording_" + name + (samples > 1 ? "_s4" : "") +
                               (ubershaders ? "_uber" : ""),
                           scene.targetWidth, scene.targetHeight, pixels.data());
        return pixels;
    }

    void check(const std::string& name, const std::vector<Probe>& probes, uint32_t samples = 1) {
        lumo_scenes::SceneData scene;
        const std::vector<uint8_t> pixels = render(name, scene, samples);
        // Without pixels the probes would index an empty vector.
        if (pixels.empty()) return;
        for (const Probe& p : probes)
            expectNear(at(pixels, scene.targetWidth, p.x, p.y), p.expected, p.what);
        scene.workload.reset(); // its buffers go before the device
    }
};

// The rectangle spans x from 120 up to but not including 200, so the probes at 119 and 200 must
// still show the first fill.
TEST_F(DrawRecordingDevice, Fills) {
    check("fill", {{5, 5, Grey5551, "whole-target fill"},
                   {160, 24, {255, 0, 0}, "rectangle fill"},
                   {119, 24, Grey5551, "left of the rectangle"},
                   {200, 24, Grey5551, "right edge is exclusive"}});
}

TEST_F(DrawRecordingDevice, TexturedRectanglesWithOrigins) {
    check("rectangles", {{9, 9, {8, 8, 255}, "gradient texel (0, 0)"},
                         {70, 70, {248, 248, 15}, "gradient texel (15, 15)"},
                         {7, 9, Background, "left of the anchored rectangle"},
                         {250, 9, {8, 8, 255}, "right rectangle, texel (0, 0)"},
                         {137, 169, {240, 200, 60}, "checker, first square"},
                         {137 + 13, 169, {40, 60, 160}, "checker, second square"}});
}

TEST_F(DrawRecordingDevice, DecalsDrawOnlyOverEqualDepth) {
    check("decal", {{105, 85, {51, 128, 230}, "the depth-writing quad"},
                    {130, 110, {255, 230, 26}, "decal over it"},
                    {170, 110, Background, "decal beyond it"},
                    {110, 130, {230, 51, 204}, "depth writes again after the decal"}});
}

TEST_F(DrawRecordingDevice, TestZBlocksHideBehindTheOccluder) {
    check("testz", {{85, 65, {128, 128, 128}, "occluder"},
                    {135, 115, Background, "block whose vertex is hidden"},
                    {175, 115, {0, 255, 0}, "block whose vertex is visible"}});
}

// Repeats the single-sample probes. They lie inside the shapes, away from edges, so multisampling
// must not change their colours.
TEST_F(DrawRecordingDevice, TestZWithFourSamples) {
    check("testz",
          {{85, 65, {128, 128, 128}, "occluder"},
           {135, 115, Background, "block whose vertex is hidden"},
           {175, 115, {0, 255, 0}, "block whose vertex is visible"}},
          4);
}

TEST_F(DrawRecordingDevice, TheMeshIsLitAndTextured) {
    lumo_scenes::SceneData scene;
    const std::vector<uint8_t> pixels = render("mesh", scene);
    ASSERT_FALSE(pixels.empty());
    // Several distinct colours inside the cube (checker squares under different light), black outside.
    std::vector<Pixel> seen;
    // Samples a grid of 15 by 15 points around the middle of the cube.
    for (int y = 90; y < 150; y += 4) {
        for (int x = 130; x < 190; x += 4) {
            const Pixel p = at(pixels, scene.targetWidth, x, y);
            if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
        }
    }
    // One flat colour would give 1, so four distinct ones need the texture and the light to vary
    // over the cube.
    EXPECT_GE(seen.size(), 4u);
    expectNear(at(pixels, scene.targetWidth, 5, 5), Background, "outside the cube");
    // This test calls render() directly, so the reset done in check() has to be repeated.
    scene.workload.reset();
}

TEST_F(DrawRecordingDevice, SpecialisedAndUbershaderDrawTheSamePixels) {
    // Each render needs its own scene, because both workloads stay alive until the end of the
    // test.
    lumo_scenes::SceneData a, b;
    const std::vector<uint8_t> specialised = render("decal", a);
    const std::vector<uint8_t> uber = render("decal", b, 1, true);
    // Fatal, because the loop uses the first picture's size to index both.
    ASSERT_EQ(specialised.size(), uber.size());
    size_t differing = 0;
    // Compares every byte, the fourth channel included. A difference of 1 passes as rounding; 2 or
    // more counts.
    for (size_t i = 0; i < specialised.size(); ++i)
        differing += std::abs(int(specialised[i]) - int(uber[i])) > 1;
    EXPECT_EQ(differing, 0u);
    a.workload.reset();
    b.workload.reset();
}

} // namespace
