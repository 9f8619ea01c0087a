// The GPU copy of one framebuffer's RAM image. RAM to GPU: the image is uploaded into a GPU buffer
// and compared with the previous upload; the changed pixels go into the change images. GPU to RAM: a
// render target is converted back into console pixels, row range by row range, and read back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/descriptor_sets.h"
#include "Lumo/framebuffer.h"
#include "varnel/render_interface.h"

namespace Lumo {

class RenderTarget;
class RenderWorker;

// The push constants of the RAM passes.
struct FbCommonCB {
    uint32_t offset[2] = {0, 0};
    uint32_t resolution[2] = {0, 0};
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t ditherPattern = 0;
    uint32_t ditherRandomSeed = 0;
    uint32_t usesHDR = 0;
};
static_assert(sizeof(FbCommonCB) == 36);

class NativeTarget : public FramebufferNativeTarget {
public:
    // The console format that stands for a depth image.
    static constexpr uint8_t DepthFormat = 5;
    // The usage bit the hardware interface maps to no Vulkan usage.
    static constexpr varnel::RenderBufferFlags InterfaceFlag = 0x200;

    struct UploadSlot {
        std::unique_ptr<varnel::RenderBuffer> gpuBuffer;
        std::unique_ptr<varnel::RenderBuffer> uploadBuffer;
        std::unique_ptr<varnel::RenderBufferFormattedView> newView;
        std::unique_ptr<varnel::RenderBufferFormattedView> currentView;
        std::unique_ptr<varnel::RenderBufferFormattedView> outputView;
        std::unique_ptr<RamChangesDescriptorSet> changesSet;
        uint32_t size = 0;
        uint8_t newViewSiz = 0;
        uint8_t currentViewSiz = 0;
        uint8_t outputViewSiz = 0;
        // The change images of the upload made into this slot, bound for writing (set 1 of the RAM
        // passes) and for drawing (the RAM-copy set of copyFromRam).
        std::unique_ptr<RamChangesOutputDescriptorSet> changeOutputSet;
        std::unique_ptr<RamChangesDrawDescriptorSet> ramCopySet;

        ~UploadSlot();
    };

    struct Readback {
        std::unique_ptr<RamOutputDescriptorSet> outputSet;
        std::unique_ptr<varnel::RenderBuffer> readbackBuffer;
        uint32_t size = 0;
        bool recorded = false; // its copy was recorded (false: refused, nothing to read)

        ~Readback();
    };

    std::unique_ptr<varnel::RenderBuffer> changeCount;
    std::unique_ptr<varnel::RenderBuffer> changeCountReadback;
    std::unique_ptr<ChangeCountDescriptorSet> changeCountSet;
    std::vector<std::unique_ptr<UploadSlot>> uploadSlots;
    std::vector<std::unique_ptr<Readback>> readbacks;
    uint32_t usedSlots = 0;
    uint32_t readbackCount = 0;
    uint32_t readbackCursor = 0;

    NativeTarget();
    ~NativeTarget() override;
    NativeTarget(const NativeTarget&) = delete;
    NativeTarget& operator=(const NativeTarget&) = delete;

    static uint32_t imageBytes(uint32_t width, uint32_t height, uint8_t siz);
    static uint32_t rowBytes(uint32_t width, uint8_t siz) { return (width << siz) >> 1; }
    // The formatted-view format of a pixel size: R8, R16 or R32 unsigned integer; none past 3.
    static varnel::RenderFormat formattedViewFormat(uint8_t siz);

    void resetUploadSlots() override;
    // `firstRow` only locates the image for the caller: the change images receive it from their
    // origin. The change view supplies the colour and depth change images (either may be absent:
    // a placeholder takes its place) and the change mask.
    uint32_t copyRamToNative(RenderWorker* worker, const FramebufferChangeView& change, uint32_t width,
                             uint32_t height, uint32_t firstRow, uint8_t siz, uint8_t fmt,
                             const uint8_t* ramImage, bool forceFull, ShaderLibrary* library) override;
    void copyNativeToRam(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t firstRow,
                         uint32_t endRow, uint8_t siz, uint8_t fmt, uint32_t ditherPattern,
                         uint32_t ditherSeed, ShaderLibrary* library) override;
    void copyReadbackToRam(uint32_t firstRow, uint32_t endRow, uint32_t width, uint8_t siz,
                           uint8_t* destination) override;

    // What copyFromRam draws: the set binding the latest upload's change images, and those images
    // (for its barrier). Null before the first upload.
    varnel::RenderDescriptorSet* ramCopySet() const {
        return lastRamCopySet_ != nullptr ? lastRamCopySet_->get() : nullptr;
    }
    const FramebufferChangeView& lastChange() const { return lastChange_; }
    // Makes a change filled elsewhere (a change-pool entry another framebuffer's upload wrote)
    // what copyFromRam draws next. Every binding since the last resetDrawBindings keeps a set of
    // its own, so several can be recorded in one list.
    void bindChangeForDrawing(RenderWorker* worker, const FramebufferChangeView& change);
    void resetDrawBindings() { drawBindingsUsed_ = 0; }

private:
    void resizeSlot(RenderWorker* worker, UploadSlot& slot, uint32_t bytes);
    varnel::RenderTexture* placeholder(RenderWorker* worker, bool depth);

    std::unique_ptr<varnel::RenderTexture> colorPlaceholder_;
    std::unique_ptr<varnel::RenderTexture> depthPlaceholder_;
    RamChangesDrawDescriptorSet* lastRamCopySet_ = nullptr;
    std::vector<std::unique_ptr<RamChangesDrawDescriptorSet>> drawBindings_;
    uint32_t drawBindingsUsed_ = 0;
    FramebufferChangeView lastChange_;
};

} // namespace Lumo
