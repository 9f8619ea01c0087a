// Render targets: the GPU textures, at window resolution, of every colour and depth image the game
// draws to; the manager that finds them by key; and the cache of hardware framebuffers per pair of
// colour and depth target.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "Lumo/descriptor_sets.h"
#include "Lumo/math_types.h"
#include "Lumo/multisampling.h"
#include "varnel/render_interface.h"

namespace Lumo {

class NativeTarget;
class RenderWorker;
struct ShaderLibrary;

// Finds a render target: the image's address, width, pixel size and usage, hashed as its 16 bytes.
struct RenderTargetKey {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t siz = 0;
    uint32_t usage = 0; // 1 colour, 2 depth, 0 none

    RenderTargetKey() = default;
    RenderTargetKey(uint32_t address, uint32_t width, uint32_t siz, uint32_t usage)
        : address(address), width(width), siz(siz), usage(usage) {}

    uint64_t hash() const;
    bool isEmpty() const { return width == 0 || usage == 0; }
};
static_assert(sizeof(RenderTargetKey) == 16);

class RenderTarget {
public:
    enum Usage : uint32_t { UsageNone = 0, UsageColor = 1, UsageDepth = 2 };

    std::unique_ptr<varnel::RenderTexture> texture;
    std::unique_ptr<varnel::RenderTexture> resolvedTexture;
    std::unique_ptr<varnel::RenderTextureView> textureView;
    std::unique_ptr<varnel::RenderTextureView> resolvedTextureView;
    std::unique_ptr<varnel::RenderTexture> downsampledTexture;
    uint32_t downsampledMultiplier = 0;
    std::unique_ptr<varnel::RenderTexture> dummyTexture;
    std::unique_ptr<varnel::RenderFramebuffer> framebuffer;
    std::unique_ptr<varnel::RenderFramebuffer> resolvedFramebuffer;
    MultisamplingDesc multisampling;
    varnel::RenderFormat format = varnel::RenderFormat_UNKNOWN;
    std::unique_ptr<RenderTargetCopyDescriptorSet> copySourceSet;
    std::unique_ptr<TextureCopyDescriptorSet> resolvedReadSet;
    std::unique_ptr<TextureCopyDescriptorSet> textureReadSet;
    std::unique_ptr<BoxFilterDescriptorSet> downsampleSet;
    std::unique_ptr<TargetReadDescriptorSet> targetReadSet;
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t textureRevision = 0;
    uint32_t usage = UsageNone;
    float2 resolutionScale{1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    int32_t misalignX = 0;
    int32_t downsampleMisalignX = 0;
    bool written = false;
    bool usesHDR = false;

    RenderTarget(uint32_t address, uint32_t usage, const MultisamplingDesc& multisampling, bool usesHDR);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Grows the textures to at least width x height (never shrinks); true when they were set up again.
    bool resize(RenderWorker* worker, uint32_t width, uint32_t height);
    void setupDepth(RenderWorker* worker, uint32_t width, uint32_t height);
    void setupColor(RenderWorker* worker, uint32_t width, uint32_t height);
    void setupDummy(RenderWorker* worker);

    static varnel::RenderFormat colorBufferFormat(bool usesHDR);
    static varnel::RenderFormat depthBufferFormat();

    // Reinterprets a depth source as colour or a colour source as depth over a rectangle. Any other
    // pairing records nothing, prints one line and returns false.
    bool copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, uint32_t y, uint32_t width,
                        uint32_t height, ShaderLibrary* library);
    // Draws the RAM image of the native target's latest upload (width x height console pixels, placed
    // at row `firstRow`). Without such an upload, or for a target that is neither colour nor depth,
    // records nothing, prints one line and returns false.
    bool copyFromRam(RenderWorker* worker, NativeTarget* nativeTarget, uint32_t width, uint32_t height,
                     uint32_t firstRow, ShaderLibrary* library);
    void resolveFromTarget(RenderWorker* worker, RenderTarget* source, ShaderLibrary* library);
    void clearColor(RenderWorker* worker);
    void clearDepth(RenderWorker* worker);
    void resolveTarget(RenderWorker* worker, ShaderLibrary* library);
    void downsampleTarget(RenderWorker* worker, ShaderLibrary* library);

    varnel::RenderTexture* getResolvedTexture() const {
        return resolvedTexture ? resolvedTexture.get() : texture.get();
    }
    varnel::RenderTextureView* getResolvedTextureView() const {
        return resolvedTextureView ? resolvedTextureView.get() : textureView.get();
    }
    bool hasResolvedTexture() const { return resolvedTexture != nullptr; }
    bool isEmpty() const { return texture == nullptr; }
    void markWritten() { written = true; }

    // The size of a width x height image at `scale`, and the horizontal misalignment of the scaled
    // width against the rounded vertical scale.
    static void computeScaledSize(uint32_t width, uint32_t height, float2 scale, uint32_t& scaledWidth,
                                  uint32_t& scaledHeight, uint32_t& misalignment);
    // Raises the scaled width to an even number and the horizontal scale to match.
    static void makeEvenScaledWidth(uint32_t width, float2& scale);

    // The placement of a RAM image drawn by copyFromRam: viewport and scissor.
    static void ramImagePlacement(float2 scale, uint32_t width, uint32_t height, uint32_t firstRow,
                                  varnel::RenderViewport& viewport, varnel::RenderRect& scissor);

private:
    void releaseTextures();
    void createFramebuffer(RenderWorker* worker);
    void copyDraw(RenderWorker* worker, varnel::RenderDescriptorSet* set, uint32_t sourceWidth,
                  uint32_t sourceHeight, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                  ShaderLibrary* library);
};

class RenderTargetManager {
public:
    RenderTargetManager();
    ~RenderTargetManager();
    RenderTargetManager(const RenderTargetManager&) = delete;
    RenderTargetManager& operator=(const RenderTargetManager&) = delete;

    RenderTarget* get(const RenderTargetKey& key, bool ignoreOverride = false);
    void setOverride(const RenderTargetKey& key, RenderTarget* target);
    void removeOverride(const RenderTargetKey& key);
    void destroyAll();
    void setMultisampling(const MultisamplingDesc& multisampling) { this->multisampling = multisampling; }
    void setUsesHDR(bool usesHDR) { this->usesHDR = usesHDR; }

    std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>> targets;
    std::unordered_map<uint64_t, RenderTarget*> overrides;
    MultisamplingDesc multisampling;
    bool usesHDR = false;
};

// The attachments of one hardware framebuffer: colour key, depth key (zero when absent) and a
// value of the caller's; hashed as its 36 bytes.
struct FramebufferKey {
    RenderTargetKey colorKey;
    RenderTargetKey depthKey;
    uint32_t extra = 0;

    uint64_t hash() const;
};
static_assert(sizeof(FramebufferKey) == 36);

class FramebufferCache {
public:
    struct Entry {
        FramebufferKey key;
        RenderTarget* colorTarget = nullptr;
        RenderTarget* depthTarget = nullptr;
        std::unique_ptr<varnel::RenderFramebuffer> framebuffer;
        std::unique_ptr<varnel::RenderFramebuffer> readOnlyDepthFramebuffer;
        uint64_t colorTargetRevision = 0;
        uint64_t depthTargetRevision = 0;

        ~Entry();
    };

    explicit FramebufferCache(varnel::RenderDevice* device);
    ~FramebufferCache();
    FramebufferCache(const FramebufferCache&) = delete;
    FramebufferCache& operator=(const FramebufferCache&) = delete;

    Entry& get(const FramebufferKey& key, RenderTarget* colorTarget, RenderTarget* depthTarget);
    void removeTarget(const RenderTarget* target);
    void destroyAll();
    size_t size() const { return entries.size(); }

    varnel::RenderDevice* device = nullptr;
    std::unordered_map<uint64_t, Entry> entries;
};

} // namespace Lumo
