/*
 * Checks the calls a Lumo::ShaderLibrary makes on its device: a RecordingDevice writes creations
 * and releases as text lines, and the tests compare those lines and their order. The tests build a
 * Fixture, hand its interface and device to setup, follow with setupMultisamplingShaders where
 * pairs that depend on the sample count matter, and empty the log with take. Library members are
 * tied back to their log lines through nameOfHandle and creationOf. The library has to go before
 * the Fixture, because its destructor still writes release lines into the device's log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Lumo/shader_library.h"
#include "recording_device.h"

namespace {

using namespace varnel;
using lumo_test::nameOfHandle;
using lumo_test::RecordingDevice;
using lumo_test::RecordingInterface;
using lumo_test::RecordingSampler;

// With a start position of 0, rfind can match at index 0 only, so the rest of the line is not
// searched. An empty prefix matches any text.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Keeps the input order, so the result still reflects the sequence of the device calls.
std::vector<std::string> withPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (startsWith(line, prefix)) {
            out.push_back(line);
        }
    }
    return out;
}

// The log line that created the named object.
std::string creationOf(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        // Compares the end of the line with the arrow plus the name. Including the arrow keeps a
        // name from matching a longer one that merely ends the same way, and the size check keeps
        // the subtraction below from wrapping around on short lines.
        if (line.size() > name.size() + 4 &&
            line.compare(line.size() - name.size() - 4, std::string::npos, " -> " + name) == 0) {
            return line;
        }
    }
    // A creation that never happened comes back as an empty string, so a caller's search for
    // expected text in it fails.
    return "";
}

Lumo::MultisamplingDesc samples(uint32_t count) {
    Lumo::MultisamplingDesc desc;
    desc.sampleCount = count;
    return desc;
}

// Members are destroyed in reverse, the device before the interface. Tests declare the Fixture
// ahead of the library, which is therefore destroyed first, while the log still exists.
struct Fixture {
    RecordingInterface renderInterface;
    RecordingDevice device;
};

TEST(LumoShaderLibraryRecording, SetupCreatesSamplersThenEachPairLayoutShaderPipeline) {
    Fixture f;
    Lumo::ShaderLibrary library(false, false);
    library.setup(&f.renderInterface, &f.device);
    const std::vector<std::string> lines = f.device.log.take();

    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(startsWith(lines[0], "createShader VSMain ")) << lines[0];
    // Entries 1 to 10 are the nearest set with filters 1/1/2, entries 11 to 20 the linear set with
    // 2/2/2. They precede the layouts because some layouts name a sampler as immutable.
    for (int i = 1; i <= 20; i++) {
        EXPECT_TRUE(startsWith(lines[i], "createSampler filter=" + std::string(i <= 10 ? "1/1/2" : "2/2/2")))
            << lines[i];
    }
    // 25 pairs, each layout, then shader, then pipeline; the vertex shader is released at the end.
    size_t at = 21;
    for (int pair = 0; pair < 25; pair++) {
        // A pair takes at least three entries, so checking at + 2 stops the test before an index
        // runs past the log.
        ASSERT_LT(at + 2, lines.size());
        EXPECT_TRUE(startsWith(lines[at], "createPipelineLayout")) << lines[at];
        EXPECT_TRUE(startsWith(lines[at + 1], "createShader")) << lines[at + 1];
        // The space after "Pipeline" matters: in createPipelineLayout the word is followed by
        // "Layout", so a layout entry does not pass as a pipeline.
        EXPECT_TRUE(startsWith(lines[at + 2], "create") &&
                    lines[at + 2].find("Pipeline ") != std::string::npos)
            << lines[at + 2];
        at += 3;
        // The shader of each pipeline is released once the pipeline exists.
        while (at < lines.size() && startsWith(lines[at], "release shader")) {
            at++;
        }
    }
    // After the last pair the inner loop also takes the vertex shader's release, which has the
    // same prefix. So at lands exactly on the log's size, and any other entry after pair 25 would
    // leave it short.
    EXPECT_EQ(at, lines.size());
    EXPECT_EQ(lines.back(), "release " + std::string("shader1"));

    // The order of the pairs: the pipelines' creation order is the order of `setup`.
    const std::string pipelines[] = {nameOfHandle<RenderPipeline>(library.bicubicPipeline.get()),
                                     nameOfHandle<RenderPipeline>(library.boxFilterPipeline.get()),
                                     nameOfHandle<RenderPipeline>(library.composePipeline.get()),
                                     nameOfHandle<RenderPipeline>(library.idlePipeline.get()),
                                     nameOfHandle<RenderPipeline>(library.changeCountResetPipeline.get())};
    std::vector<size_t> positions;
    for (const std::string& name : pipelines) {
        const std::string line = creationOf(lines, name);
        ASSERT_FALSE(line.empty()) << name;
        // Stores the log index of the creation; rising indices mean the pipelines were created in
        // the listed order.
        positions.push_back(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(library.copyDepthToColorPipeline, nullptr); // created by the sample-count set-up
}

TEST(LumoShaderLibraryRecording, SamplerSetsFollowTheirIndexTable) {
    Fixture f;
    Lumo::ShaderLibrary library(false, false);
    library.setup(&f.renderInterface, &f.device);
    const RenderTextureAddressMode modes[3] = {RenderTextureAddressMode_WRAP, RenderTextureAddressMode_MIRROR,
                                               RenderTextureAddressMode_CLAMP};
    for (const Lumo::SamplerSet* set : {&library.nearestSamplers, &library.linearSamplers}) {
        const bool linear = set == &library.linearSamplers;
        // Below 9 the index is a two-digit number in base 3: i / 3 picks the U mode and i % 3 the
        // V mode. Index 5 gives 5 / 3 = 1, mirror, and 5 % 3 = 2, clamp. Index 9 stands outside
        // that table with border on both axes, and the conditional keeps modes[3] from being read.
        for (int i = 0; i < Lumo::SamplerSet::Count; i++) {
            // The cast reaches the descriptor that the recording sampler kept. A missing sampler
            // gives null, and the assertion then ends the test before d is bound.
            auto* sampler = dynamic_cast<RecordingSampler*>(set->samplers[i].get());
            ASSERT_NE(sampler, nullptr);
            const RenderSamplerDesc& d = sampler->desc;
            SCOPED_TRACE(std::string(linear ? "linear " : "nearest ") + std::to_string(i));
            EXPECT_EQ(d.minFilter, linear ? RenderFilter_LINEAR : RenderFilter_NEAREST);
            EXPECT_EQ(d.magFilter, d.minFilter);
            EXPECT_EQ(d.mipmapMode, RenderFilter_LINEAR);
            EXPECT_EQ(d.addressU, i == 9 ? RenderTextureAddressMode_BORDER : modes[i / 3]);
            EXPECT_EQ(d.addressV, i == 9 ? RenderTextureAddressMode_BORDER : modes[i % 3]);
            EXPECT_EQ(d.addressW, RenderTextureAddressMode_CLAMP);
            EXPECT_FLOAT_EQ(d.mipLODBias, -0.25f);
            EXPECT_EQ(d.minLOD, 0.0f);
            EXPECT_EQ(d.maxLOD, 3.4028235e38f);
            EXPECT_FALSE(d.comparisonEnabled);
            EXPECT_EQ(d.comparisonFunc, RenderComparisonFunction_NEVER);
            EXPECT_EQ(d.borderColor, RenderBorderColor_OPAQUE_BLACK);
            // Anisotropy is on for the linear set alone, while the maximum of 16 is filled in for
            // both sets.
            EXPECT_EQ(d.anisotropyEnabled, linear);
            EXPECT_EQ(d.maxAnisotropy, 16u);
        }
    }
}

// Target formats: the colour format follows usesHDR, except compose (R32G32B32A32 float) and the three
// video-interface pipelines (always B8G8R8A8 unorm, also the linear one).
TEST(LumoShaderLibraryRecording, TargetFormatsAndRenderState) {
    for (bool usesHDR : {false, true}) {
        SCOPED_TRACE(usesHDR ? "high colour" : "8-bit colour");
        Fixture f;
        Lumo::ShaderLibrary library(usesHDR, false);
        library.setup(&f.renderInterface, &f.device);
        library.setupMultisamplingShaders(&f.renderInterface, &f.device, samples(4));
        const std::vector<std::string> lines = f.device.log.take();
        // The one part of the expected rows that differs between the two passes.
        const std::string color = std::to_string(usesHDR ? 11 : 20);
        struct Row {
            const RenderPipeline* pipeline;
            std::string expected;
        };
        // Asking for four samples does not give each pipeline four: copyDepthToColor and
        // textureCopyMS still target one, while copyDepthToColorMS targets four. Blending is on in
        // three rows, compose, postProcess and visualization.
        const Row rows[] = {
            {library.composePipeline.get(), "format=2 blend=on depth=off/0 samples=1"},
            {library.videoInterfaceLinearPipeline.get(), "format=24 blend=off depth=off/0 samples=1"},
            {library.videoInterfaceNearestPipeline.get(), "format=24 blend=off depth=off/0 samples=1"},
            {library.videoInterfacePixelScalingPipeline.get(), "format=24 blend=off depth=off/0 samples=1"},
            {library.textureCopyPipeline.get(), "format=" + color + " blend=off depth=off/0 samples=1"},
            {library.textureCopyMSPipeline.get(), "format=" + color + " blend=off depth=off/0 samples=1"},
            {library.ramChangesDrawColorPipeline.get(),
             "format=" + color + " blend=off depth=off/0 samples=4"},
            {library.ramChangesDrawDepthPipeline.get(),
             "format=" + color + " blend=off depth=on/32 samples=4"},
            {library.copyColorToDepthPipeline.get(), "format=" + color + " blend=off depth=on/32 samples=1"},
            {library.copyColorToDepthMSPipeline.get(),
             "format=" + color + " blend=off depth=on/32 samples=4"},
            {library.copyDepthToColorPipeline.get(), "format=" + color + " blend=off depth=off/0 samples=1"},
            {library.copyDepthToColorMSPipeline.get(),
             "format=" + color + " blend=off depth=off/0 samples=4"},
            {library.postProcessPipeline.get(), "format=" + color + " blend=on depth=off/0 samples=4"},
            {library.visualizationPipeline.get(), "format=" + color + " blend=on depth=off/0 samples=4"},
        };
        for (const Row& row : rows) {
            const std::string line = creationOf(lines, nameOfHandle(row.pipeline));
            // Matches everything from the target count to the constants as one run, so a change in
            // format, blend, depth or sample count makes the search fail. The text before that run
            // is not compared.
            EXPECT_NE(line.find(" targets=1 " + row.expected + " inputs=0 constants=0"), std::string::npos)
                << line;
        }
        // Push constants and set declarations of a few layouts.
        EXPECT_EQ(creationOf(lines, nameOfHandle<RenderPipelineLayout>(library.reinterpretLayout.get())),
                  "createPipelineLayout push=0+52@8; set0=[1:4 2:4 3:5] -> " +
                      nameOfHandle<RenderPipelineLayout>(library.reinterpretLayout.get()));
        // The sampler name after the equals sign shows that binding 2 holds an immutable sampler.
        // The linear layout must name the linear set's border sampler and the nearest layout below
        // the nearest set's.
        EXPECT_NE(
            creationOf(lines, nameOfHandle<RenderPipelineLayout>(library.videoInterfaceLinearLayout.get()))
                .find("push=0+20@4; set0=[1:4 2:6=" +
                      nameOfHandle<RenderSampler>(
                          library.linearSamplers.samplers[Lumo::SamplerSet::BorderBorder].get()) +
                      "]"),
            std::string::npos);
        EXPECT_NE(
            creationOf(lines, nameOfHandle<RenderPipelineLayout>(library.videoInterfaceNearestLayout.get()))
                .find("2:6=" + nameOfHandle<RenderSampler>(
                                   library.nearestSamplers.samplers[Lumo::SamplerSet::BorderBorder].get())),
            std::string::npos);
        // Idle has neither push constants nor descriptor sets, so nothing stands between "push="
        // and the arrow.
        EXPECT_EQ(creationOf(lines, nameOfHandle<RenderPipelineLayout>(library.idleLayout.get())),
                  "createPipelineLayout push= -> " +
                      nameOfHandle<RenderPipelineLayout>(library.idleLayout.get()));
    }
}

TEST(LumoShaderLibraryRecording, BindlessTextureArraysWhenTheDeviceHasDescriptorIndexing) {
    for (bool indexing : {false, true}) {
        Fixture f;
        // Has to be set before setup and the sample-count set-up run, because the layouts are
        // declared there.
        f.device.capabilities.descriptorIndexing = indexing;
        Lumo::ShaderLibrary library(false, false);
        library.setup(&f.renderInterface, &f.device);
        // The visualization pair comes from this call and not from setup; without it the layout
        // would be null and have no log entry.
        library.setupMultisamplingShaders(&f.renderInterface, &f.device, samples(1));
        const std::string line = creationOf(
            f.device.log.take(), nameOfHandle<RenderPipelineLayout>(library.visualizationLayout.get()));
        // With indexing, sets 1 and 2 are unbounded arrays of 8192 textures; without it they are
        // fixed arrays of 8. Set 3 is the same in both passes.
        const std::string arrays = indexing ? "set1=[0:4x8192 unbounded=8192] set2=[0:4x8192 unbounded=8192]"
                                            : "set1=[0:4x8] set2=[0:4x8]";
        EXPECT_NE(line.find(arrays), std::string::npos) << line;
        EXPECT_NE(line.find("set3=[0:1 1:4 2:4]"), std::string::npos) << line;
        EXPECT_EQ(line.find("26:11"), std::string::npos) << "acceleration structure without ray tracing";
    }
}

TEST(LumoShaderLibraryRecording, OtherShaderFormatsRequestEveryPipelineWithoutCode) {
    Fixture f;
    f.renderInterface.capabilities.shaderFormat = RenderShaderFormat_UNKNOWN;
    Lumo::ShaderLibrary library(false, false);
    library.setup(&f.renderInterface, &f.device);
    library.setupMultisamplingShaders(&f.renderInterface, &f.device, samples(4));
    const std::vector<std::string> shaders = withPrefix(f.device.log.take(), "createShader ");
    // The 36 are the 25 pairs of setup plus the 11 pairs of the sample-count set-up at four
    // samples, with one shader of their own each.
    EXPECT_EQ(shaders.size(), 2u + 36u); // one vertex shader per call
    for (const std::string& line : shaders) {
        // The library still requests each shader, with size 0 and no code, instead of skipping the
        // pair. The recording device returns objects for such requests, so the pipelines checked
        // next are not null.
        EXPECT_NE(line.find(" size=0 format=0 no-code"), std::string::npos) << line;
    }
// The pair list expands the macro once per stem, so a stem added to the list is checked here
// without an edit.
#define LUMO_CHECK(stem) EXPECT_NE(library.stem##Pipeline, nullptr) << #stem;
    LUMO_SHADER_LIBRARY_PAIRS(LUMO_CHECK)
#undef LUMO_CHECK
}

TEST(LumoShaderLibraryRecording, FailedCreationsLeaveTheirMemberNullAndTheRestIsCreated) {
    Fixture f;
    // The first compute shader (bicubic's) and the box filter's pipeline fail.
    int computeShaders = 0;
    int computePipelines = 0;
    // Returning true makes the device fail that creation. The counters are captured by reference
    // and keep their values between calls, so the first request of each kind fails and later ones
    // go through.
    f.device.failCreation = [&](const std::string& line) {
        if (startsWith(line, "createShader CSMain")) {
            return ++computeShaders == 1;
        }
        if (startsWith(line, "createComputePipeline")) {
            return ++computePipelines == 1;
        }
        return false;
    };
    Lumo::ShaderLibrary library(false, false);
    library.setup(&f.renderInterface, &f.device);
    library.setupMultisamplingShaders(&f.renderInterface, &f.device, samples(4));
    EXPECT_EQ(library.bicubicPipeline, nullptr);
    // The layout is created ahead of the pair's shader, so a failure further on leaves it in
    // place.
    EXPECT_NE(library.bicubicLayout, nullptr);
    EXPECT_EQ(library.boxFilterPipeline, nullptr); // first pipeline requested: bicubic had no shader
    EXPECT_NE(library.boxFilterLayout, nullptr);
    // These members come after the failures, and textureCopyMS comes from the second call, which
    // shows that a failed creation does not end the sequence.
    EXPECT_NE(library.composePipeline, nullptr);
    EXPECT_NE(library.idlePipeline, nullptr);
    EXPECT_NE(library.textureCopyMSPipeline, nullptr);
    EXPECT_NE(library.videoInterfacePixelScalingPipeline, nullptr);
}

TEST(LumoShaderLibraryRecording, SampleCountChangesKeepTheMultisampleOnlyMembers) {
    Fixture f;
    Lumo::ShaderLibrary library(false, false);
    library.setup(&f.renderInterface, &f.device);
    library.setupMultisamplingShaders(&f.renderInterface, &f.device, samples(4));
    // Names are kept as strings because the post-process pipeline itself is gone after the next
    // set-up.
    const std::string textureCopyMS = nameOfHandle<RenderPipeline>(library.textureCopyMSPipeline.get());
    const std::string postProcess = nameOfHandle<RenderPipeline>(library.postProcessPipeline.get());
    // Drops the entries of the first two calls, so that the next take returns just what the change
    // to one sample did.
    f.device.log.take();
    library.setupMultisamplingShaders(&f.renderInterface, &f.device, samples(1));
    const std::vector<std::string> lines = f.device.log.take();
    EXPECT_EQ(nameOfHandle<RenderPipeline>(library.textureCopyMSPipeline.get()), textureCopyMS);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "release " + postProcess), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "release " + textureCopyMS), lines.end());
    // 8 pairs re-created with one sample; none asks for more.
    const std::vector<std::string> graphics = withPrefix(lines, "createGraphicsPipeline");
    // Six graphics and two compute pipelines make up the 8 pairs. With four samples the 3
    // multisample-only pairs come on top, which gives 11.
    EXPECT_EQ(graphics.size(), 6u);
    for (const std::string& line : graphics) {
        EXPECT_NE(line.find("samples=1"), std::string::npos) << line;
    }
    EXPECT_EQ(withPrefix(lines, "createComputePipeline").size(), 2u);
}

TEST(LumoShaderLibraryRecording, DestructorReleasesPairsBackwardsThenNearestThenLinearSamplers) {
    Fixture f;
    // Held by pointer so that the test decides when the destructor runs and can read the log
    // afterwards.
    auto library = std::make_unique<Lumo::ShaderLibrary>(false, false);
    library->setup(&f.renderInterface, &f.device);
    library->setupMultisamplingShaders(&f.renderInterface, &f.device, samples(4));
    // The expected names must be collected before reset, because the handles die with the library.
    // Within a pair the layout is released ahead of the pipeline.
    std::vector<std::string> expected;
    expected.push_back("release " +
                       nameOfHandle<RenderPipelineLayout>(library->videoInterfacePixelScalingLayout.get()));
    expected.push_back("release " +
                       nameOfHandle<RenderPipeline>(library->videoInterfacePixelScalingPipeline.get()));
    std::vector<std::string> samplers;
    for (const Lumo::SamplerSet* set : {&library->nearestSamplers, &library->linearSamplers}) {
        // Within a set the release order is expected to run from index 9 down to 0, so the loop
        // counts down.
        for (int i = Lumo::SamplerSet::Count - 1; i >= 0; i--) {
            samplers.push_back("release " + nameOfHandle<RenderSampler>(set->samplers[i].get()));
        }
    }
    const std::string firstPair = "release " + nameOfHandle<RenderPipeline>(library->bicubicPipeline.get());
    f.device.log.take();
    library.reset();
    const std::vector<std::string> lines = f.device.log.take();
    // 36 pairs give 72 entries and two sets of ten samplers give 20, so 92 in total. The pairs
    // fill indices 0 to 71. Bicubic, as the first pair, is released last among them, with its
    // pipeline at 71, and the samplers begin at 72.
    ASSERT_EQ(lines.size(), 36u * 2u + 20u);
    EXPECT_EQ(lines[0], expected[0]);
    EXPECT_EQ(lines[1], expected[1]);
    EXPECT_EQ(lines[71], firstPair);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 72, lines.end()), samplers);
}

} // namespace
