// The ubershader on the recording device: its layout, the eight variants spread over at most eight
// threads with variant 0 first, the noise pipelines, a failed variant 0, and the paths without
// SPIR-V or without modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Lumo/raster_shader.h"
#include "Lumo/shader_library.h"
#include "Lumo/spirv_module.h"
#include "recording_device.h"

namespace {

using namespace varnel;
using Lumo::RasterShaderUber;

// Stand-in module words: the recording device keeps no code.
const uint32_t Words[5] = {0x07230203, 0x00010000, 0, 1, 0};

// All six modules share the same static words, with the size given in bytes: five words of four
// bytes make 20. The templates keep their defaults, so a test that needs real shader code has to
// take the embedded modules instead.
Lumo::RasterModules fakeModules() {
    Lumo::RasterModules modules;
    const Lumo::RasterModule m{Words, sizeof(Words)};
    modules.genericVertex = m;
    modules.genericPixel = m;
    modules.genericPixelMultisample = m;
    modules.noiseAdd = m;
    modules.noiseSubtract = m;
    modules.noiseSubtractFullRange = m;
    return modules;
}

// Noise pipelines are told apart by their blend state alone: blending on with a source factor of
// one. The variants blend with SRC1_ALPHA, so the two groups cannot be confused as long as that
// difference stays.
bool isNoise(const RenderGraphicsPipelineDesc& d) {
    return d.renderTargetBlend[0].srcBlend == RenderBlend_ONE && d.renderTargetBlend[0].blendEnabled;
}

// Turns a recorded description back into the variant number. The depth test gives 1, the depth
// write 2 and a kept destination alpha 4, so LESS without a write and with a destination alpha
// factor of one gives 1 + 4 = 5.
uint32_t variantOf(const RenderGraphicsPipelineDesc& d) {
    // Depth being enabled does not by itself mean the variant tests. A pipeline with depth on,
    // another comparison and writes on must decode to 2, not 3, so the comparison is looked at
    // too.
    const bool test = d.depthEnabled && d.depthFunction == RenderComparisonFunction_LESS;
    return RasterShaderUber::pipelineIndex(test, d.depthWriteEnabled,
                                           d.renderTargetBlend[0].dstBlendAlpha == RenderBlend_ONE);
}

// Keeps the order of the device's records and skips the noise pipelines, which have no variant
// number and would otherwise decode to a false one.
std::vector<uint32_t> variantsInOrder(lumo_test::RecordingDevice& device) {
    std::vector<uint32_t> order;
    for (const auto& record : device.graphicsPipelines) {
        if (!isNoise(record.desc)) {
            order.push_back(variantOf(record.desc));
        }
    }
    return order;
}

TEST(LumoUbershader, PipelineIndex) {
    // The masks act as flags, since any non-zero value converts to true: i = 6 passes false, true,
    // true and must come back as 6.
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(RasterShaderUber::pipelineIndex(i & 1, i & 2, i & 4), i);
    }
}

TEST(LumoUbershader, OneThreadCreatesTheVariantsInOrderWithTheirState) {
    lumo_test::RecordingDevice device;
    Lumo::ShaderLibrary library(true, false);
    Lumo::MultisamplingDesc samples;
    samples.sampleCount = 4;
    // One creation thread makes the order of the records predictable, which the exact comparison
    // of the variant order below depends on.
    RasterShaderUber uber(&device, RenderShaderFormat_SPIRV, samples, library, 1, fakeModules());
    EXPECT_EQ(uber.threadCount(), 1u);
    // The lists are looked at before the wait, because the wait empties them. This is an assertion
    // that stops the test, as the next line indexes the first list.
    ASSERT_EQ(uber.workLists.size(), 1u);
    EXPECT_EQ(uber.workLists[0].size(), 8u);
    uber.waitForPipelineCreation();
    EXPECT_TRUE(uber.ready);
    EXPECT_TRUE(uber.workLists.empty());
    EXPECT_EQ(variantsInOrder(device), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Looks each variant up by its flags, which checks that the pipelines were stored where
    // getPipeline searches and not merely created.
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_NE(uber.getPipeline(i & 1, i & 2, i & 4), nullptr) << i;
    }
    // Goes over variants and noise pipelines together: the first checks hold for both kinds, the
    // branch below for one kind each.
    for (const auto& record : device.graphicsPipelines) {
        const RenderGraphicsPipelineDesc& d = record.desc;
        EXPECT_EQ(record.slots.size(), 3u); // the generic vertex module's three buffers, noise included
        EXPECT_EQ(record.elements.size(), 3u);
        EXPECT_EQ(d.multisampling.sampleCount, 4u);
        EXPECT_EQ(d.renderTargetFormat[0], RenderFormat_R16G16B16A16_UNORM);
        EXPECT_EQ(d.cullMode, RenderCullMode_NONE);
        if (isNoise(d)) {
            EXPECT_FALSE(d.depthEnabled);
            EXPECT_FALSE(d.depthWriteEnabled);
            // With both colour factors at one, the noise is added to or subtracted from the
            // framebuffer colour at full weight.
            EXPECT_EQ(d.renderTargetBlend[0].dstBlend, RenderBlend_ONE);
            // Source alpha times zero plus destination alpha times one leaves the framebuffer's
            // alpha as it was.
            EXPECT_EQ(d.renderTargetBlend[0].srcBlendAlpha, RenderBlend_ZERO);
            EXPECT_EQ(d.renderTargetBlend[0].dstBlendAlpha, RenderBlend_ONE);
            EXPECT_EQ(d.renderTargetBlend[0].blendOpAlpha, RenderBlendOperation_ADD);
        } else {
            EXPECT_TRUE(d.renderTargetBlend[0].blendEnabled); // blends with the framebuffer
            // Dual-source blending: the factor is the alpha of the pixel shader's second output,
            // so the shader decides the blend weight itself.
            EXPECT_EQ(d.renderTargetBlend[0].srcBlend, RenderBlend_SRC1_ALPHA);
            EXPECT_FALSE(d.depthClipEnabled); // depth clamp
        }
    }
    // One add and two reverse-subtract noise pipelines.
    std::vector<RenderBlendOperation> noise;
    // Collects the blend operations in the order of creation, so the comparison below also pins
    // the add pipeline as the first. Reverse subtract means destination minus source.
    for (const auto& record : device.graphicsPipelines) {
        if (isNoise(record.desc)) {
            noise.push_back(record.desc.renderTargetBlend[0].blendOp);
        }
    }
    EXPECT_EQ(noise,
              (std::vector<RenderBlendOperation>{RenderBlendOperation_ADD, RenderBlendOperation_REV_SUBTRACT,
                                                 RenderBlendOperation_REV_SUBTRACT}));
    EXPECT_NE(uber.noiseAddPipeline, nullptr);
    EXPECT_NE(uber.noiseSubtractPipeline, nullptr);
    EXPECT_NE(uber.noiseSubtractFullRangePipeline, nullptr);
    // A second wait returns at once.
    uber.waitForPipelineCreation();
}

TEST(LumoUbershader, WorkIsSpreadOverAtMostEightThreadsAndVariantZeroComesFirst) {
    struct Case {
        uint32_t threads, lists;
        std::vector<size_t> sizes;
    };
    // Eight variants over three threads leave lists of 3, 3 and 2. Twelve threads are cut to
    // eight, since a ninth would have nothing to create.
    for (const Case& c : {Case{3, 3, {3, 3, 2}}, Case{8, 8, {1, 1, 1, 1, 1, 1, 1, 1}},
                          Case{12, 8, {1, 1, 1, 1, 1, 1, 1, 1}}}) {
        SCOPED_TRACE(c.threads);
        lumo_test::RecordingDevice device;
        Lumo::ShaderLibrary library(false, false);
        RasterShaderUber uber(&device, RenderShaderFormat_SPIRV, Lumo::MultisamplingDesc{}, library,
                              c.threads, fakeModules());
        EXPECT_EQ(uber.threadCount(), c.lists);
        std::vector<size_t> sizes;
        // Has to run before waitForPipelineCreation, which clears the lists.
        for (const auto& list : uber.workLists) {
            sizes.push_back(list.size());
        }
        EXPECT_EQ(sizes, c.sizes);
        // The first entry of the first list must be variant 0, that is, all three flags off.
        const auto& first = uber.workLists[0][0];
        EXPECT_EQ(
            RasterShaderUber::pipelineIndex(first.depthTest, first.depthWrite, first.keepDestinationAlpha),
            0u);
        uber.waitForPipelineCreation();
        const std::vector<uint32_t> order = variantsInOrder(device);
        ASSERT_EQ(order.size(), 8u);
        EXPECT_EQ(order[0], 0u);
        // After variant 0 the threads may finish in any order, so the rest is compared sorted.
        // Eight entries equal to 0 to 7 also rule out a variant made twice or left out.
        std::vector<uint32_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    }
}

TEST(LumoUbershader, LayoutHasTheFourSetsAndOneThirtyTwoBytePushRange) {
    lumo_test::RecordingDevice device;
    Lumo::ShaderLibrary library(false, false);
    RasterShaderUber uber(&device, RenderShaderFormat_SPIRV, Lumo::MultisamplingDesc{}, library, 2,
                          fakeModules());
    uber.waitForPipelineCreation();
    std::string layoutLine;
    for (const std::string& line : device.log.snapshot()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. If several lines matched, the last would be kept.
        if (line.rfind("createPipelineLayout", 0) == 0) {
            layoutLine = line;
        }
    }
    // The push range starts at offset 0 and is 32 bytes long, and set 0 follows it directly in the
    // logged line.
    EXPECT_EQ(layoutLine.rfind("createPipelineLayout push=0+32@5; set0=[", 0), 0u) << layoutLine;
    EXPECT_NE(layoutLine.find(" set3="), std::string::npos) << layoutLine;
    // A set 3 without a set 4 shows that the numbering ends at four sets.
    EXPECT_EQ(layoutLine.find(" set4="), std::string::npos) << layoutLine;
    EXPECT_NE(uber.pipelineLayout, nullptr);
}

// A deferred ubershader makes its layout and noise pipelines at once and no variant until it is
// started: by startCreation, by a wait for one variant, or by the wait for all of them. One that
// goes before it was started makes none.
TEST(LumoUbershader, DeferredVariantsWaitForTheirStart) {
    enum class Start { Explicit, OneVariant, WaitForAll, Never };
    for (const Start start : {Start::Explicit, Start::OneVariant, Start::WaitForAll, Start::Never}) {
        SCOPED_TRACE(int(start));
        lumo_test::RecordingDevice device;
        Lumo::ShaderLibrary library(false, false);
        {
            // The last argument defers the variants. The enclosing block ends the ubershader's
            // life before the device's, so the records can still be read after its destructor has
            // run.
            RasterShaderUber uber(&device, RenderShaderFormat_SPIRV, Lumo::MultisamplingDesc{}, library, 3,
                                  fakeModules(), true);
            EXPECT_NE(uber.pipelineLayout, nullptr);
            EXPECT_NE(uber.noiseAddPipeline, nullptr);
            EXPECT_FALSE(uber.creationStarted());
            // No thread exists before the start, although three were asked for; the number becomes
            // 3 once creation has begun.
            EXPECT_EQ(uber.threadCount(), 0u);
            EXPECT_TRUE(variantsInOrder(device).empty());
            switch (start) {
            case Start::Explicit:
                uber.startCreation();
                uber.startCreation(); // a second start changes nothing
                EXPECT_EQ(uber.threadCount(), 3u);
                uber.waitForPipelineCreation();
                break;
            case Start::OneVariant:
                // Asking for variant 5 starts the creation of the whole set and waits for that
                // one. The full wait afterwards is still needed before eight records can be
                // counted.
                EXPECT_NE(uber.getPipeline(true, false, true), nullptr);
                EXPECT_TRUE(uber.creationStarted());
                uber.waitForPipelineCreation();
                break;
            case Start::WaitForAll:
                uber.waitForPipelineCreation();
                break;
            case Start::Never:
                break;
            }
            if (start != Start::Never) {
                EXPECT_TRUE(uber.ready);
                EXPECT_EQ(variantsInOrder(device).size(), 8u);
            }
        }
        // Checked after destruction, to show that the destructor does not start the deferred
        // creation either.
        if (start == Start::Never) {
            EXPECT_TRUE(variantsInOrder(device).empty());
        }
    }
}

// An ending program abandons the variants not yet begun: they are published without a pipeline,
// so that neither the creation threads nor a frame waiting for a variant keep it from ending.
TEST(LumoUbershader, AbandonedVariantsArePublishedWithoutAPipeline) {
    lumo_test::RecordingDevice device;
    Lumo::ShaderLibrary library(false, false);
    RasterShaderUber uber(&device, RenderShaderFormat_SPIRV, Lumo::MultisamplingDesc{}, library, 3,
                          fakeModules(), true);
    // Called before any start, so no variant has begun and every one of them falls under the
    // abandonment.
    uber.abandonCreation();
    for (uint32_t variant = 0; variant < RasterShaderUber::VariantCount; ++variant) {
        // The call has to return null here. If an abandoned variant were not published, this
        // lookup would block and the test would hang instead of failing.
        EXPECT_EQ(uber.getPipeline(variant & 1, variant & 2, variant & 4), nullptr) << variant;
    }
    uber.waitForPipelineCreation();
    EXPECT_TRUE(uber.ready);
    EXPECT_TRUE(variantsInOrder(device).empty());
    EXPECT_NE(uber.noiseAddPipeline, nullptr); // made before the variants, as always
}

// Variant 0 failing must not leave the other creation threads waiting for it.
TEST(LumoUbershader, AFailedVariantZeroReleasesTheOtherThreads) {
    lumo_test::RecordingDevice device;
    // Every pipeline without depth fails: variant 0, variant 4 and the noise pipelines.
    device.failCreation = [](const std::string& line) {
        // Matches on the text of the creation call, so the layout and the shaders are still
        // created and only pipelines logged with depth off fail.
        return line.rfind("createGraphicsPipeline", 0) == 0 && line.find("depth=off") != std::string::npos;
    };
    Lumo::ShaderLibrary library(false, false);
    RasterShaderUber uber(&device, RenderShaderFormat_SPIRV, Lumo::MultisamplingDesc{}, library, 4,
                          fakeModules());
    // Returning from this wait is the main check: a thread still held back by the failed variant 0
    // would keep it from ending.
    uber.waitForPipelineCreation();
    // Variants 0 and 4 have neither depth test nor depth write and come back null, while 1 and 7
    // below use depth and must exist despite the failure of variant 0.
    EXPECT_EQ(uber.getPipeline(false, false, false), nullptr);
    EXPECT_EQ(uber.getPipeline(false, false, true), nullptr);
    EXPECT_NE(uber.getPipeline(true, false, false), nullptr);
    EXPECT_NE(uber.getPipeline(true, true, true), nullptr);
}

TEST(LumoUbershader, WithoutSpirvOrModulesNothingIsCreated) {
    lumo_test::RecordingDevice device;
    Lumo::ShaderLibrary library(false, false);
    {
        RasterShaderUber uber(&device, RenderShaderFormat_UNKNOWN, Lumo::MultisamplingDesc{}, library, 4,
                              fakeModules());
        uber.waitForPipelineCreation();
        // Waiting twice must also be harmless when there was nothing to create.
        uber.waitForPipelineCreation();
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(uber.pipelines[i], nullptr);
        }
        EXPECT_EQ(uber.noiseAddPipeline, nullptr);
    }
    // The capture has to begin before the constructor runs, because the missing modules are
    // reported from there.
    testing::internal::CaptureStderr();
    RasterShaderUber empty(&device, RenderShaderFormat_SPIRV, Lumo::MultisamplingDesc{}, library, 4,
                           Lumo::RasterModules{});
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    empty.waitForPipelineCreation();
    EXPECT_EQ(empty.getPipeline(true, true, true), nullptr);
    // Both ubershaders used this device, so the empty list covers the unknown format as well as
    // the missing modules.
    EXPECT_TRUE(device.graphicsPipelines.empty());
}

} // namespace

// The two texture forms: the device's descriptor-indexing capability chooses the generic pixel module
// and the texture sets of the layout (runtime arrays, or eight slots).
TEST(LumoUbershader, TheDeviceCapabilityChoosesTheTextureForm) {
    for (const bool indexing : {false, true}) {
        SCOPED_TRACE(indexing ? "descriptor indexing" : "texture slots");
        lumo_test::RecordingDevice device;
        // Must be set before the ubershader is constructed, which picks its module and layout from
        // it. No modules are passed here, so the embedded ones are used.
        device.capabilities.descriptorIndexing = indexing;
        Lumo::ShaderLibrary library(false, false);
        RasterShaderUber uber(&device, RenderShaderFormat_SPIRV, Lumo::MultisamplingDesc{}, library, 1);
        uber.waitForPipelineCreation();
        const Lumo::RasterModules& modules = Lumo::RasterModules::embedded(indexing);
        // The trailing space ends the number, so a size of 123 does not match a logged 1234.
        const std::string pixel =
            "createShader PSMain size=" + std::to_string(modules.genericPixel.size) + " ";
        std::string layoutLine;
        bool pixelShaderCreated = false;
        for (const std::string& line : device.log.snapshot()) {
            pixelShaderCreated = pixelShaderCreated || line.rfind(pixel, 0) == 0;
            if (line.rfind("createPipelineLayout", 0) == 0) {
                layoutLine = line;
            }
        }
        EXPECT_TRUE(pixelShaderCreated);
        const size_t set1 = layoutLine.find(" set1=[0:");
        // Stops the test when the set is missing, since comparing from npos would throw.
        ASSERT_NE(set1, std::string::npos) << layoutLine;
        // The closing bracket matters: without it the eight-slot text would also be a prefix of
        // the 4x8192 form.
        const std::string expected = indexing ? " set1=[0:4x8192 unbounded=8192]" : " set1=[0:4x8]";
        EXPECT_EQ(layoutLine.compare(set1, expected.size(), expected), 0) << layoutLine;
        EXPECT_NE(uber.getPipeline(true, true, false), nullptr);
    }
    EXPECT_NE(Lumo::RasterModules::embedded(true).genericPixel.words,
              Lumo::RasterModules::embedded(false).genericPixel.words);
}

// Every pixel template of both forms is read and specialised by the renderer's own reader, and the
// vertex and noise modules are shared between the forms.
TEST(LumoUbershader, BothTextureFormsOfThePixelTemplatesSpecialise) {
    std::vector<Lumo::SpecConstant> constants;
    const uint32_t values[5] = {0x0C080F40, 0x00082000, 0x00112233, 0x00FF00FF, 0x00071A09};
    for (uint32_t id = 0; id < 5; ++id) {
        // One constant for each id from 0 to 4, each holding a single word.
        constants.push_back({id, {values[id]}});
    }
    for (const bool indexing : {false, true}) {
        const Lumo::RasterModules& modules = Lumo::RasterModules::embedded(indexing);
        for (uint32_t slot : {2u, 3u, 8u, 9u}) {
            SCOPED_TRACE(std::to_string(indexing) + " slot " + std::to_string(slot));
            Lumo::SpirvModule module;
            ASSERT_TRUE(module.parse(modules.templates[slot].words, modules.templates[slot].size));
            std::vector<uint8_t> output;
            EXPECT_TRUE(module.specialize(constants.data(), constants.size(), output, true));
            EXPECT_GT(output.size(), 0u);
            // Strictly smaller than the template, so a reader that merely copied the module
            // through would not pass.
            EXPECT_LT(output.size(), modules.templates[slot].size);
        }
    }
    const Lumo::RasterModules& a = Lumo::RasterModules::embedded(false);
    const Lumo::RasterModules& b = Lumo::RasterModules::embedded(true);
    // These compare addresses, not contents: a shared module is the same array in both forms,
    // while the pixel templates must be separate arrays.
    EXPECT_EQ(a.templates[0].words, b.templates[0].words);
    EXPECT_EQ(a.genericVertex.words, b.genericVertex.words);
    EXPECT_EQ(a.noiseAdd.words, b.noiseAdd.words);
    EXPECT_NE(a.templates[2].words, b.templates[2].words);
}
