// Raster pipelines: the record every raster pipeline is created from, the specialised raster
// shader of one description (templates specialised and pruned, then one pipeline), the
// ubershader (eight fixed-function variants of one generic module pair, created on up to eight
// threads, and three noise pipelines) and the source-text form of a specialised shader.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/multisampling.h"
#include "Lumo/shader_description.h"
#include "varnel/render_interface.h"

namespace Lumo {

struct ShaderLibrary;
struct SpirvModule;

struct RasterPipelineDesc {
    varnel::RenderDevice* device = nullptr;
    const varnel::RenderPipelineLayout* pipelineLayout = nullptr;
    const varnel::RenderShader* vertexShader = nullptr;
    const varnel::RenderShader* pixelShader = nullptr;
    bool blendWithFramebuffer = false;
    bool cullFront = false;
    bool depthClamp = false;
    bool depthTest = false;
    bool depthWrite = false;
    bool keepDestinationAlpha = false;
    bool highColor = false;
    std::vector<varnel::RenderSpecConstant> pipelineSpecConstants;
    MultisamplingDesc multisampling;
};

// Translates the record into the hardware interface's graphics pipeline description and creates it.
std::unique_ptr<varnel::RenderPipeline> createRasterPipeline(const RasterPipelineDesc& desc);

// The SPIR-V words (size in bytes) of one raster module; empty when the module is not embedded.
struct RasterModule {
    const uint32_t* words = nullptr;
    size_t size = 0;
    bool empty() const { return words == nullptr || size == 0; }
};

// The raster modules: the six templates in the slots the cache parses them into (4 to 7 stay
// empty), the generic pair and the noise pixel modules.
struct RasterModules {
    static constexpr uint32_t TemplateSlots = 10;
    RasterModule templates[TemplateSlots];
    RasterModule genericVertex;
    RasterModule genericPixel;
    RasterModule genericPixelMultisample;
    RasterModule noiseAdd;
    RasterModule noiseSubtract;
    RasterModule noiseSubtractFullRange;

    // The modules built into the program, in the form a device runs: with descriptor indexing the
    // pixel modules index runtime texture arrays by the tile's texture index; without it they read
    // the draw's tiles from eight texture slots (slot k: the k-th tile of the draw).
    static const RasterModules& embedded(bool descriptorIndexing = false);
};

struct RasterShaderSource {
    std::string vertexShader;
    std::string pixelShader;
};

class RasterShader {
public:
    ShaderDescription desc;
    varnel::RenderDevice* device = nullptr;
    std::unique_ptr<varnel::RenderPipeline> pipeline;

    // Specialises the templates (`templates` holds the cache's ten slots) for the description and
    // creates its pipeline. A specialisation error leaves the pipeline null, so that the ubershader
    // goes on drawing the description.
    RasterShader(varnel::RenderDevice* device, const ShaderDescription& desc,
                 const varnel::RenderPipelineLayout* pipelineLayout, uint32_t shaderFormat,
                 const MultisamplingDesc& multisampling, const SpirvModule* templates);
    ~RasterShader();
    RasterShader(const RasterShader&) = delete;
    RasterShader& operator=(const RasterShader&) = delete;

    static uint32_t vertexTemplateSlot(uint32_t flags);
    static uint32_t pixelTemplateSlot(uint32_t flags, uint32_t sampleCount);
    // Whether the blender reads the framebuffer colour (dual-source blending).
    static bool blendsWithFramebuffer(uint32_t omL, uint32_t omH);
    // The fixed-function state a description asks for: blending, culling, depth and the target format.
    static void applyDescription(const ShaderDescription& desc, RasterPipelineDesc& pipelineDesc);
    static RasterShaderSource makeSource(const ShaderDescription& desc);
};

class RasterShaderUber {
public:
    static constexpr uint32_t VariantCount = 8;
    static constexpr uint32_t MaxThreads = 8;
    static constexpr uint32_t PushConstantSize = 32;

    // Written by the creation threads: read a variant through getPipeline, or after
    // waitForPipelineCreation.
    std::unique_ptr<varnel::RenderPipeline> pipelines[VariantCount];
    std::unique_ptr<varnel::RenderPipeline> noiseAddPipeline;
    std::unique_ptr<varnel::RenderPipeline> noiseSubtractPipeline;
    std::unique_ptr<varnel::RenderPipeline> noiseSubtractFullRangePipeline;
    bool ready = false;
    std::unique_ptr<varnel::RenderPipelineLayout> pipelineLayout;
    std::vector<std::vector<RasterPipelineDesc>> workLists;

    // With the embedded modules of the form the device's descriptor-indexing capability selects.
    RasterShaderUber(varnel::RenderDevice* device, uint32_t shaderFormat,
                     const MultisamplingDesc& multisampling, const ShaderLibrary& library,
                     uint32_t threadCount);
    // The variants' creation threads start at once, or with `deferred` only at startCreation or at
    // the first wait for a variant (the layout and the noise pipelines are made here either way).
    RasterShaderUber(varnel::RenderDevice* device, uint32_t shaderFormat,
                     const MultisamplingDesc& multisampling, const ShaderLibrary& library,
                     uint32_t threadCount, const RasterModules& modules, bool deferred = false);
    ~RasterShaderUber();
    RasterShaderUber(const RasterShaderUber&) = delete;
    RasterShaderUber& operator=(const RasterShaderUber&) = delete;

    // Starts the creation threads of a deferred ubershader (any thread); later calls do nothing.
    void startCreation();
    // For a program that is ending: the creation threads finish the pipeline each is making and
    // skip the rest, which are published without a pipeline (as failed creations are), so that
    // nothing waits for them. The destructor does the same. Any thread.
    void abandonCreation();
    // Whether the creation threads were started.
    bool creationStarted() const;
    // Starts the creation if it was deferred, joins the creation threads and releases the generic
    // shaders; later calls return at once.
    void waitForPipelineCreation();
    // The variant's pipeline once its creation has been tried (any thread): blocks while a creation
    // thread is still making it. Null only when the creation failed or there are no pipelines.
    const varnel::RenderPipeline* getPipeline(bool depthTest, bool depthWrite,
                                              bool keepDestinationAlpha) const {
        const uint32_t index = pipelineIndex(depthTest, depthWrite, keepDestinationAlpha);
        if (!attempted_[index].load(std::memory_order_acquire)) waitForVariant(index);
        return pipelines[index].get();
    }
    static uint32_t pipelineIndex(bool depthTest, bool depthWrite, bool keepDestinationAlpha) {
        return uint32_t(depthTest) + 2 * uint32_t(depthWrite) + 4 * uint32_t(keepDestinationAlpha);
    }
    size_t threadCount() const { return threads_.size(); }

private:
    void pipelineCreationThread(uint32_t index);
    void waitForVariant(uint32_t index) const;
    void publishVariant(uint32_t index);

    // Per variant: its creation has been tried and `pipelines` holds the result (release-stored
    // under `mutex_` after the pipeline is written; true from the start when nothing is created).
    std::atomic<bool> attempted_[VariantCount];
    mutable std::condition_variable attemptedCondition_;
    mutable std::mutex mutex_;
    std::condition_variable variantZeroAttempted_;
    // Set by the thread that creates variant 0 once it has tried, whether or not it succeeded:
    // the other threads wait for this, not for the pipeline.
    bool variantZeroDone_ = false;
    std::vector<std::thread> threads_;
    // Set under `mutex_` once the creation threads were started (or when there is nothing to create).
    bool started_ = true;
    // Set by abandonCreation: each variant is a long compile on a software device, and a program
    // ending soon after its start must not wait for variants it will never draw with.
    std::atomic<bool> abandoned_{false};
    std::unique_ptr<varnel::RenderShader> vertexShader_;
    std::unique_ptr<varnel::RenderShader> pixelShader_;
};

} // namespace Lumo
