#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lumo/descriptor_sets.h"
#include "Lumo/shader_library.h"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;
using varnel::test::ValidatedVulkanTest;

struct PairView {
    const char* stem;
    const RenderPipeline* pipeline;
    const RenderPipelineLayout* layout;
};

std::vector<PairView> pairsOf(const Lumo::ShaderLibrary& library) {
    return {
#define LUMO_VIEW(stem) {#stem, library.stem##Pipeline.get(), library.stem##Layout.get()},
        LUMO_SHADER_LIBRARY_PAIRS(LUMO_VIEW)
#undef LUMO_VIEW
    };
}

bool multisampleOnly(const std::string& stem) {
    return stem == "copyColorToDepthMS" || stem == "copyDepthToColorMS" || stem == "textureCopyMS";
}

Lumo::MultisamplingDesc samples(uint32_t count) {
    Lumo::MultisamplingDesc desc;
    desc.sampleCount = count;
    desc.sampleLocationsEnabled = false;
    return desc;
}

class ShaderLibraryTest : public ValidatedVulkanTest {};

TEST_F(ShaderLibraryTest, SetupAndFourSamplesCreateEveryPair) {
    createDevice();
    for (bool usesHDR : {false, true}) {
        SCOPED_TRACE(usesHDR ? "high colour" : "8-bit colour");
        Lumo::ShaderLibrary library(usesHDR, false);
        library.setup(renderInterface.get(), device.get());
        library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
        const std::vector<PairView> pairs = pairsOf(library);
        ASSERT_EQ(pairs.size(), 36u);
        for (const PairView& pair : pairs) {
            EXPECT_NE(pair.pipeline, nullptr) << pair.stem;
            EXPECT_NE(pair.layout, nullptr) << pair.stem;
        }
        for (const Lumo::SamplerSet* set : {&library.linearSamplers, &library.nearestSamplers}) {
            for (const auto& sampler : set->samplers) {
                EXPECT_NE(sampler, nullptr);
            }
        }
    }
}

TEST_F(ShaderLibraryTest, OneSampleLeavesTheMultisampleOnlyPairsAsTheyWere) {
    createDevice();
    Lumo::ShaderLibrary library(false, true);
    EXPECT_TRUE(library.hardwareResolve);
    library.setup(renderInterface.get(), device.get());
    library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
    for (const PairView& pair : pairsOf(library)) {
        if (multisampleOnly(pair.stem)) {
            EXPECT_EQ(pair.pipeline, nullptr) << pair.stem;
            EXPECT_EQ(pair.layout, nullptr) << pair.stem;
        } else {
            EXPECT_NE(pair.pipeline, nullptr) << pair.stem;
        }
    }

    // 1 -> 4 creates them; 4 -> 1 keeps the 4-sample objects and re-creates the other ms pairs.
    library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
    const std::vector<PairView> atFour = pairsOf(library);
    library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
    const std::vector<PairView> backAtOne = pairsOf(library);
    for (size_t i = 0; i < atFour.size(); i++) {
        const std::string stem = atFour[i].stem;
        ASSERT_NE(backAtOne[i].pipeline, nullptr) << stem;
        if (multisampleOnly(stem)) {
            EXPECT_EQ(backAtOne[i].pipeline, atFour[i].pipeline) << stem;
            EXPECT_EQ(backAtOne[i].layout, atFour[i].layout) << stem;
        }
    }
    for (const char* stem :
         {"ramChangesDrawColor", "copyDepthToColor", "postProcess", "visualization", "rspVertexTestZ"}) {
        for (size_t i = 0; i < atFour.size(); i++) {
            if (std::string(atFour[i].stem) == stem) {
                EXPECT_NE(backAtOne[i].pipeline, atFour[i].pipeline) << stem << " was not re-created";
            }
        }
    }
}

TEST_F(ShaderLibraryTest, DescriptorSetClassesDeclareAndCreate) {
    createDevice();
    Lumo::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    RenderDevice* d = device.get();

    // Without a device only the declaration exists; with one the set is created.
    Lumo::BicubicDescriptorSet declared(library);
    EXPECT_EQ(declared.get(), nullptr);
    ASSERT_EQ(declared.getRanges().size(), 3u);
    EXPECT_EQ(declared.getRanges()[2].type, RenderDescriptorRangeType_SAMPLER);
    ASSERT_NE(declared.getRanges()[2].immutableSampler, nullptr);
    EXPECT_EQ(declared.getRanges()[2].immutableSampler[0],
              library.nearestSamplers.samplers[Lumo::SamplerSet::ClampClamp].get());

    std::vector<std::unique_ptr<RenderDescriptorSetBase>> sets;
    sets.push_back(std::make_unique<Lumo::BicubicDescriptorSet>(library, d));
    sets.push_back(std::make_unique<Lumo::TextureFilterDescriptorSet>(library, d));
    sets.push_back(std::make_unique<Lumo::ComposeDescriptorSet>(library, d));
    sets.push_back(std::make_unique<Lumo::PostProcessDescriptorSet>(library, d));
    sets.push_back(std::make_unique<Lumo::VideoInterfaceDescriptorSet>(
        library.linearSamplers.samplers[Lumo::SamplerSet::BorderBorder].get(), d));
    sets.push_back(std::make_unique<Lumo::RamChangesDrawDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::RamChangesOutputDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::WorldTransformDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::RasterCommonDescriptorSet>(library.linearSamplers,
                                                                     library.nearestSamplers, false, d));
    sets.push_back(std::make_unique<Lumo::TextureArrayDescriptorSet>(false, 8192u, d));
    sets.push_back(std::make_unique<Lumo::FramebufferDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::TestZDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::SmoothNormalDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::ChangeCountDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::RamChangesDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::RamOutputDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::TargetReadDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::BoxFilterDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::RenderTargetCopyDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::TextureCopyDescriptorSet>(d));
    for (size_t i = 0; i < sets.size(); i++) {
        EXPECT_NE(sets[i]->get(), nullptr) << "set " << i;
    }

    // Descriptor indices run through the ranges in order.
    Lumo::RasterCommonDescriptorSet common(library.linearSamplers, library.nearestSamplers, false);
    EXPECT_EQ(common.FrParams, 0u);
    EXPECT_EQ(common.DynamicRenderParams, 5u);
    EXPECT_EQ(common.getRanges().size(), 6u + 18u + 1u + 9u + 5u + 4u + 22u + 1u);
    Lumo::RasterCommonDescriptorSet withRaytracing(library.linearSamplers, library.nearestSamplers, true);
    EXPECT_EQ(withRaytracing.getRanges().size(), common.getRanges().size() + 1);

    // The texture array: a fixed slot range without descriptor indexing, unbounded with it.
    Lumo::TextureArrayDescriptorSet slots(false);
    EXPECT_FALSE(slots.getDesc().lastRangeIsBoundless);
    EXPECT_EQ(slots.getRanges()[0].count, Lumo::TextureArrayDescriptorSet::SlotCount);
    Lumo::TextureArrayDescriptorSet bindless(true);
    EXPECT_TRUE(bindless.getDesc().lastRangeIsBoundless);
    EXPECT_EQ(bindless.getDesc().boundlessRangeSize, 8192u);
}

TEST_F(ShaderLibraryTest, SamplerSetsAndReleaseOrderLeaveNoValidationError) {
    createDevice();
    {
        Lumo::ShaderLibrary library(true, false);
        library.setup(renderInterface.get(), device.get());
        library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
        library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
    }
    // The destructor released everything before the device; the harness fails on any validation error.
    SUCCEED();
}

} // namespace
