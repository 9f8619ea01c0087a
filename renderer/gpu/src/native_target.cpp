/*
 * Moves framebuffer images between RAM and GPU textures with compute passes. Each successful
 * upload fills the next slot in a chain and, where the slot before it can serve, compares the two
 * images and returns the number of changed pixels. The opposite direction takes two steps:
 * copyNativeToRam records a conversion into the latest slot plus a copy to a read-back buffer, and
 * copyReadbackToRam hands out the bytes in the same order once the command list has run.
 * resetUploadSlots starts a new round but keeps the latest slot as the base for the next
 * comparison.
 */
#include "Lumo/native_target.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "Lumo/render_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"

namespace Lumo {

using namespace varnel;

namespace {

constexpr RenderBufferFlags ChangeCountFlags =
    RenderBufferFlag_STORAGE | NativeTarget::InterfaceFlag; // 0x204
// Slots are accessed through formatted views, hence the extra FORMATTED flag; the change count is
// bound with a 4-byte structured view and does without it.
constexpr RenderBufferFlags SlotBufferFlags =
    RenderBufferFlag_STORAGE | RenderBufferFlag_FORMATTED | NativeTarget::InterfaceFlag; // 0x214

std::unique_ptr<RenderBuffer> createBuffer(RenderWorker* worker, uint64_t size, RenderHeapType heap,
                                           RenderBufferFlags flags) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = flags;
    desc.committed = false;
    return worker->device->createBuffer(desc);
}

// Ends the worker's list, runs it to completion and opens the list again.
void executeAndWait(RenderWorker* worker) {
    // Everything recorded on the list so far is submitted, not just the caller's last pass.
    // Reopening the list lets later code go on recording into it.
    worker->commandList->end();
    worker->execute();
    worker->wait();
    worker->commandList->begin();
}

} // namespace

// Descriptor sets go before the views and buffers they refer to, and views go before the buffer
// they were created from.
NativeTarget::UploadSlot::~UploadSlot() {
    ramCopySet.reset();
    changeOutputSet.reset();
    changesSet.reset();
    outputView.reset();
    currentView.reset();
    newView.reset();
    uploadBuffer.reset();
    gpuBuffer.reset();
}

NativeTarget::Readback::~Readback() {
    // The order is free here: outputSet binds the buffer of an upload slot, not this read-back
    // buffer.
    readbackBuffer.reset();
    outputSet.reset();
}

NativeTarget::NativeTarget() = default;

// Read-backs go before the upload slots because their output sets bind slot buffers and views. The
// slots in turn go before the change count, which their changes sets bind.
NativeTarget::~NativeTarget() {
    for (auto& readback : readbacks) {
        readback.reset();
    }
    for (auto& slot : uploadSlots) {
        slot.reset();
    }
    changeCountSet.reset();
    changeCountReadback.reset();
    changeCount.reset();
    depthPlaceholder_.reset();
    colorPlaceholder_.reset();
}

// The product is computed in 32 bits, so the image must stay below 4 GiB.
uint32_t NativeTarget::imageBytes(uint32_t width, uint32_t height, uint8_t siz) {
    return rowBytes(width, siz) * height;
}

// Gives the element format through which shaders see a slot's bytes. Sizes 0 and 1 both use
// single-byte elements. UNKNOWN doubles as the refusal signal: both the upload and the read-back
// test for it before recording anything.
RenderFormat NativeTarget::formattedViewFormat(uint8_t siz) {
    switch (siz) {
    case 0:
    case 1:
        return RenderFormat_R8_UINT;
    case 2:
        return RenderFormat_R16_UINT;
    case 3:
        return RenderFormat_R32_UINT;
    default:
        return RenderFormat_UNKNOWN;
    }
}

// Binds change images that already exist, without running an upload, and makes them the current
// change. Missing colour or depth images are replaced by placeholders, while the mask is bound as
// given.
void NativeTarget::bindChangeForDrawing(RenderWorker* worker, const FramebufferChangeView& change) {
    RenderTexture* colorImage = change.colorImage != nullptr ? change.colorImage : placeholder(worker, false);
    RenderTexture* depthImage = change.depthImage != nullptr ? change.depthImage : placeholder(worker, true);
    // Each call takes the next binding instead of rewriting the last one, which draws already
    // recorded may still use. The pool grows by one when all its bindings are taken.
    if (drawBindings_.size() <= drawBindingsUsed_) {
        drawBindings_.push_back(std::make_unique<RamChangesDrawDescriptorSet>(worker->device));
    }
    RamChangesDrawDescriptorSet* binding = drawBindings_[drawBindingsUsed_++].get();
    if (RenderDescriptorSet* set = binding->get()) {
        set->setTexture(binding->gColor, colorImage, RenderTextureLayout_SHADER_READ);
        set->setTexture(binding->gDepth, depthImage, RenderTextureLayout_SHADER_READ);
        set->setTexture(binding->gBoolean, change.maskImage, RenderTextureLayout_SHADER_READ);
    }
    // This raw pointer survives growth of the pool, since the vector moves its unique_ptrs and not
    // the bindings themselves.
    lastRamCopySet_ = binding;
    lastChange_ = change;
    // The stored view names the placeholders actually bound, not the null pointers passed in.
    lastChange_.colorImage = colorImage;
    lastChange_.depthImage = depthImage;
}

// Starts a new round of uploads and read-backs. Slots from index 1 up become free for overwriting,
// so the commands that use them must have finished by then.
void NativeTarget::resetUploadSlots() {
    if (usedSlots > 1) {
        // The latest image moves to index 0. With usedSlots at 3, slot 2 is swapped into place 0
        // and usedSlots becomes 1, so the next upload fills slot 1 and compares it with slot 0.
        // The swap keeps the other slot's buffers for reuse.
        std::swap(uploadSlots[usedSlots - 1], uploadSlots[0]);
        usedSlots = 1;
    }
    readbackCount = 0;
    readbackCursor = 0;
}

// Replaces the slot's GPU buffer and discards its contents. What refers to the old buffer is
// released first; the two sets that bind only change images stay. The upload buffer is not remade
// here: copyRamToNative does that on demand, so a slot used just for read-back needs none.
void NativeTarget::resizeSlot(RenderWorker* worker, UploadSlot& slot, uint32_t bytes) {
    slot.changesSet.reset();
    slot.outputView.reset();
    slot.currentView.reset();
    slot.newView.reset();
    slot.uploadBuffer.reset();
    slot.gpuBuffer.reset();
    slot.gpuBuffer = createBuffer(worker, bytes, RenderHeapType_DEFAULT, SlotBufferFlags);
    // A size of 0 after a failure makes the next user of the slot try the allocation again.
    slot.size = slot.gpuBuffer != nullptr ? bytes : 0;
}

// Returns a 1x1 texture that fills a binding whose image is absent. It is created on first use and
// then kept; after a failed creation the pointer stays null, so the next call tries again.
RenderTexture* NativeTarget::placeholder(RenderWorker* worker, bool depth) {
    std::unique_ptr<RenderTexture>& texture = depth ? depthPlaceholder_ : colorPlaceholder_;
    if (texture == nullptr) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension_TEXTURE_2D;
        desc.width = 1;
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = depth ? RenderFormat_R32_FLOAT : RenderFormat_R8G8B8A8_UNORM;
        // The upload pass binds the placeholder as an output as well as for drawing, so it needs
        // storage access.
        desc.flags = RenderTextureFlag_STORAGE | RenderTextureFlag_UNORDERED_ACCESS_VIEW;
        texture = worker->device->createTexture(desc);
        if (texture != nullptr) {
            texture->setName(depth ? "Native Target Depth Placeholder" : "Native Target Color Placeholder");
        }
    }
    return texture.get();
}

// Uploads ramImage, which must hold imageBytes(width, height, siz) bytes, and turns it into change
// images. Returns how many pixels to treat as changed: 0 for a refused upload, width * height for
// a full one, otherwise the count written by the compare pass. A full upload is only recorded,
// whereas a comparing one submits the list and blocks until it is done. The unnamed parameter is
// ignored.
uint32_t NativeTarget::copyRamToNative(RenderWorker* worker, const FramebufferChangeView& change,
                                       uint32_t width, uint32_t height, uint32_t, uint8_t siz, uint8_t fmt,
                                       const uint8_t* ramImage, bool forceFull, ShaderLibrary* library) {
    if (formattedViewFormat(siz) == RenderFormat_UNKNOWN) {
        std::fprintf(stderr,
                     "Native target upload of pixel size %u is not supported; nothing was uploaded.\n",
                     unsigned(siz));
        return 0;
    }
    if (change.maskImage == nullptr) {
        std::fprintf(stderr, "Native target upload without a change mask; nothing was uploaded.\n");
        return 0;
    }
    RenderCommandList* list = worker->commandList.get();
    // If either buffer is missing, both are made again together with the set, because the set
    // binds the count buffer.
    if (changeCount == nullptr || changeCountReadback == nullptr) {
        changeCount = createBuffer(worker, 4, RenderHeapType_DEFAULT, ChangeCountFlags);
        changeCountReadback = createBuffer(worker, 4, RenderHeapType_READBACK, RenderBufferFlag_NONE);
        changeCountSet = std::make_unique<ChangeCountDescriptorSet>(worker->device);
        if (RenderDescriptorSet* set = changeCountSet->get()) {
            const RenderBufferStructuredView view{4, 0};
            set->setBuffer(changeCountSet->gOutputCount, changeCount.get(), 0, &view);
        }
    }

    const uint32_t bytes = imageBytes(width, height, siz);
    // The first upload has nothing to compare with and fills slot 0; the second fills slot 1 and
    // compares it with slot 0. forceFull skips the comparison even when an earlier image exists.
    bool full = usedSlots == 0 || forceFull;
    while (uploadSlots.size() <= usedSlots) {
        uploadSlots.push_back(std::make_unique<UploadSlot>());
    }
    UploadSlot& slot = *uploadSlots[usedSlots];
    // Testing full first keeps the index usedSlots - 1 from wrapping when no slot is in use.
    UploadSlot* previous = full ? nullptr : uploadSlots[usedSlots - 1].get();
    // A previous image smaller than this one cannot be compared over the whole region: the pass
    // would read past its end. Such an upload writes every pixel.
    if (previous != nullptr && previous->size < bytes) {
        previous = nullptr;
        full = true;
    }

    // Slots only grow, so one left over from a larger image is reused with its larger size.
    if (slot.size < bytes) {
        resizeSlot(worker, slot, bytes);
    }
    if (slot.uploadBuffer == nullptr) {
        // The size is the slot's, not this image's. A later image that fits the slot then also
        // fits the upload buffer, whose size is not checked separately.
        slot.uploadBuffer = createBuffer(worker, slot.size, RenderHeapType_UPLOAD, RenderBufferFlag_NONE);
    }
    if (slot.uploadBuffer == nullptr || slot.gpuBuffer == nullptr) {
        std::fprintf(stderr, "Native target upload buffers of %u bytes are missing; nothing was uploaded.\n",
                     unsigned(bytes));
        return 0;
    }
    // The image goes in first: when the upload memory cannot be mapped, nothing is recorded and the
    // slot stays free, so the next upload still compares against the last real image.
    void* mapped = slot.uploadBuffer->map();
    if (mapped == nullptr) {
        std::fprintf(stderr, "Native target upload buffer could not be mapped; nothing was uploaded.\n");
        return 0;
    }
    std::memcpy(mapped, ramImage, bytes);
    const RenderRange written{0, bytes};
    slot.uploadBuffer->unmap(0, &written);
    // From here on this slot holds the latest image: the next upload takes the index after it, and
    // a read-back writes into it.
    usedSlots++;

    // A reused slot may have held another pixel size, and the view's element format must follow
    // the current one.
    if (slot.newView == nullptr || slot.newViewSiz != siz) {
        slot.newView = slot.gpuBuffer->createBufferFormattedView(formattedViewFormat(siz));
        slot.newViewSiz = siz;
    }
    if (slot.changesSet == nullptr) {
        slot.changesSet = std::make_unique<RamChangesDescriptorSet>(worker->device);
    }
    RenderDescriptorSet* changesSet = slot.changesSet->get();
    // The bindings are written on every upload, as the slot that precedes this one can change
    // between rounds.
    if (changesSet != nullptr) {
        changesSet->setBuffer(slot.changesSet->gNewInput, slot.gpuBuffer.get(), slot.size, nullptr,
                              slot.newView.get());
        const RenderBufferStructuredView countView{4, 0};
        changesSet->setBuffer(slot.changesSet->gOutputCount, changeCount.get(), 0, &countView);
    }
    if (previous != nullptr) {
        RenderBufferFormattedView* view;
        // newView is missing if the previous slot was filled by a read-back alone, and has the
        // wrong format if the pixel size changed. In both cases currentView reads the same bytes
        // at the present size, and newView is left alone for commands that may already use it.
        if (previous->newView != nullptr && previous->newViewSiz == siz) {
            view = previous->newView.get();
        } else {
            if (previous->currentView == nullptr || previous->currentViewSiz != siz) {
                previous->currentView =
                    previous->gpuBuffer->createBufferFormattedView(formattedViewFormat(siz));
                previous->currentViewSiz = siz;
            }
            view = previous->currentView.get();
        }
        if (changesSet != nullptr) {
            changesSet->setBuffer(slot.changesSet->gCurInput, previous->gpuBuffer.get(), previous->size,
                                  nullptr, view);
        }
    } else if (changesSet != nullptr) {
        // The writing pass does not read the previous image; the binding still needs a buffer.
        changesSet->setBuffer(slot.changesSet->gCurInput, slot.gpuBuffer.get(), slot.size, nullptr,
                              slot.newView.get());
    }

    // The change images, bound for writing and for drawing; a missing kind takes a placeholder.
    RenderTexture* colorImage = change.colorImage != nullptr ? change.colorImage : placeholder(worker, false);
    RenderTexture* depthImage = change.depthImage != nullptr ? change.depthImage : placeholder(worker, true);
    if (slot.changeOutputSet == nullptr) {
        slot.changeOutputSet = std::make_unique<RamChangesOutputDescriptorSet>(worker->device);
    }
    if (slot.ramCopySet == nullptr) {
        slot.ramCopySet = std::make_unique<RamChangesDrawDescriptorSet>(worker->device);
    }
    if (RenderDescriptorSet* set = slot.changeOutputSet->get()) {
        set->setTexture(slot.changeOutputSet->gOutputChangeColor, colorImage, RenderTextureLayout_GENERAL);
        set->setTexture(slot.changeOutputSet->gOutputChangeDepth, depthImage, RenderTextureLayout_GENERAL);
        set->setTexture(slot.changeOutputSet->gOutputChangeBoolean, change.maskImage,
                        RenderTextureLayout_GENERAL);
    }
    if (RenderDescriptorSet* set = slot.ramCopySet->get()) {
        set->setTexture(slot.ramCopySet->gColor, colorImage, RenderTextureLayout_SHADER_READ);
        set->setTexture(slot.ramCopySet->gDepth, depthImage, RenderTextureLayout_SHADER_READ);
        set->setTexture(slot.ramCopySet->gBoolean, change.maskImage, RenderTextureLayout_SHADER_READ);
    }
    // This makes the upload's images the current change, just as bindChangeForDrawing does for
    // existing ones.
    lastRamCopySet_ = slot.ramCopySet.get();
    lastChange_ = change;
    lastChange_.colorImage = colorImage;
    lastChange_.depthImage = depthImage;

    // Only the comparing path reads the count, so only that path resets it. The barrier before the
    // dispatch orders the reset after earlier uses of the buffer, and the one after it lets the
    // compare pass start from the reset value.
    if (!full) {
        const RenderBufferBarrier countBarrier{changeCount.get(), 2};
        list->barriers(RenderBarrierStage_COMPUTE, &countBarrier, 1, nullptr, 0);
        list->setPipeline(library->changeCountResetPipeline.get());
        list->setComputePipelineLayout(library->changeCountResetLayout.get());
        list->setComputeDescriptorSet(changeCountSet->get(), 0);
        list->dispatch(1, 1, 1);
        list->barriers(RenderBarrierStage_COMPUTE, &countBarrier, 1, nullptr, 0);
    }

    {
        // The shader reads the GPU buffer, not the upload memory, so the copy must be complete
        // before the compute pass begins.
        const RenderBufferBarrier toCopy{slot.gpuBuffer.get(), 2};
        list->barriers(RenderBarrierStage_COPY, &toCopy, 1, nullptr, 0);
        list->copyBufferRegion(RenderBufferReference(slot.gpuBuffer.get(), 0),
                               RenderBufferReference(slot.uploadBuffer.get(), 0), bytes);
        const RenderBufferBarrier toRead{slot.gpuBuffer.get(), 1};
        list->barriers(RenderBarrierStage_COMPUTE, &toRead, 1, nullptr, 0);
    }

    FbCommonCB constants;
    constants.resolution[0] = width;
    constants.resolution[1] = height;
    constants.fmt = fmt;
    constants.siz = siz;
    constants.usesHDR = library->usesHDR ? 1 : 0;

    {
        // The count barrier is needed on the full path too, since the set used by both pipelines
        // binds the count as an output. The images go to GENERAL, the layout under which
        // changeOutputSet binds them.
        const RenderBufferBarrier countBarrier{changeCount.get(), 2};
        const RenderTextureBarrier images[] = {{colorImage, RenderTextureLayout_GENERAL},
                                               {depthImage, RenderTextureLayout_GENERAL},
                                               {change.maskImage, RenderTextureLayout_GENERAL}};
        list->barriers(RenderBarrierStage_COMPUTE, &countBarrier, 1, images, 3);
    }
    list->setPipeline(full ? library->ramChangesPipeline.get() : library->ramChangesComparePipeline.get());
    list->setComputePipelineLayout(full ? library->ramChangesLayout.get()
                                        : library->ramChangesCompareLayout.get());
    list->setComputeDescriptorSet(changesSet, 0);
    list->setComputeDescriptorSet(slot.changeOutputSet->get(), 1);
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    // One group is dispatched per 8 by 8 pixels, rounded up: a width of 320 gives 40 groups and
    // 321 gives 41, so a partial last column or row is still covered.
    list->dispatch((width + 7) / 8, (height + 7) / 8, 1);
    {
        // The images now take the layout that ramCopySet declares, ready for draws recorded
        // afterwards.
        const RenderTextureBarrier images[] = {{colorImage, RenderTextureLayout_SHADER_READ},
                                               {depthImage, RenderTextureLayout_SHADER_READ},
                                               {change.maskImage, RenderTextureLayout_SHADER_READ}};
        list->barriers(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE | RenderBarrierStage_COPY,
                       nullptr, 0, images, 3);
    }

    // Nothing has been submitted at this point. The slot's upload memory must stay untouched until
    // the list has run, which is why the next upload moves on to another slot.
    if (full) {
        return width * height;
    }
    {
        const RenderBufferBarrier barriers[] = {{changeCount.get(), 1}, {changeCountReadback.get(), 2}};
        list->barriers(RenderBarrierStage_COPY, barriers, 2, nullptr, 0);
        list->copyBuffer(changeCountReadback.get(), changeCount.get());
    }
    // The count can be read by the CPU only after the GPU has finished the copy, so this path has
    // to wait.
    executeAndWait(worker);
    const RenderRange range{0, 4};
    const void* count = changeCountReadback->map(0, &range);
    if (count == nullptr) {
        // The change images were written; without the count every pixel counts as changed.
        std::fprintf(stderr,
                     "Native target change count could not be mapped; every pixel counts as changed.\n");
        return width * height;
    }
    uint32_t changed;
    std::memcpy(&changed, count, sizeof(changed));
    changeCountReadback->unmap(0, nullptr);
    return changed;
}

// Records the conversion of rows firstRow up to, but not including, endRow into RAM layout. No
// data reaches RAM here: the caller must let the list run to completion and then call
// copyReadbackToRam once for each call made here, in the same order.
void NativeTarget::copyNativeToRam(RenderWorker* worker, RenderTarget* target, uint32_t width,
                                   uint32_t firstRow, uint32_t endRow, uint8_t siz, uint8_t fmt,
                                   uint32_t ditherPattern, uint32_t ditherSeed, ShaderLibrary* library) {
    // Every call takes a read-back slot, recorded or not, so that the read-backs that follow pair
    // with their own copies.
    const uint32_t r = readbackCount++;
    while (readbacks.size() <= r) {
        readbacks.push_back(std::make_unique<Readback>());
    }
    Readback& readback = *readbacks[r];
    // The entry may be left from an earlier round. The flag stays false through every early
    // return, which tells copyReadbackToRam to skip this entry.
    readback.recorded = false;
    if (formattedViewFormat(siz) == RenderFormat_UNKNOWN || endRow <= firstRow || target == nullptr ||
        target->isEmpty()) {
        std::fprintf(stderr,
                     "Native target read-back of rows %u to %u at pixel size %u is not possible; nothing "
                     "was recorded.\n",
                     unsigned(firstRow), unsigned(endRow), unsigned(siz));
        return;
    }
    RenderCommandList* list = worker->commandList.get();
    // Resolving comes first because the set below binds the resolved texture.
    target->resolveTarget(worker, library);
    // The set is cached in the target and written only when created, so it must be dropped
    // whenever the resolved texture is replaced.
    if (target->targetReadSet == nullptr) {
        target->targetReadSet = std::make_unique<TargetReadDescriptorSet>(worker->device);
        if (RenderDescriptorSet* set = target->targetReadSet->get()) {
            set->setTexture(target->targetReadSet->gInput, target->getResolvedTexture(),
                            RenderTextureLayout_SHADER_READ, target->getResolvedTextureView());
        }
    }

    FbCommonCB constants;
    // The shader receives a start row and a row count: rows 10 to 30 give an offset of 10 and a
    // height of 20.
    constants.offset[1] = firstRow;
    constants.resolution[0] = width;
    constants.resolution[1] = endRow - firstRow;
    constants.fmt = fmt;
    constants.siz = siz;
    constants.ditherPattern = ditherPattern;
    constants.ditherRandomSeed = ditherSeed;
    constants.usesHDR = library->usesHDR ? 1 : 0;

    RenderPipeline* pipeline;
    RenderPipelineLayout* layout;
    // Depth has a separate pipeline for multisampled targets; colour uses the same one whatever
    // the sample count.
    if (fmt == DepthFormat) {
        const bool multisampled = target->multisampling.sampleCount > 1;
        pipeline = multisampled ? library->nativeToRamDepthMSPipeline.get()
                                : library->nativeToRamDepthPipeline.get();
        layout =
            multisampled ? library->nativeToRamDepthMSLayout.get() : library->nativeToRamDepthLayout.get();
    } else {
        pipeline = library->nativeToRamColorPipeline.get();
        layout = library->nativeToRamColorLayout.get();
    }

    // A read-back may come before any upload. Slot 0 is then taken into use so that usedSlots - 1
    // is a valid index, and the next upload can compare against what was read back.
    if (uploadSlots.empty()) {
        uploadSlots.push_back(std::make_unique<UploadSlot>());
        usedSlots = 1;
    }
    // Slots can exist with none in use, for example after a first upload that failed before its
    // slot was counted.
    if (usedSlots == 0) {
        usedSlots = 1;
    }
    const uint32_t rb = rowBytes(width, siz);
    // The size runs from row 0, not firstRow, because the slot holds the image from its top. With
    // 640 bytes per row, rows 10 to 30 need 19200 bytes although only the last 12800 are written.
    const uint32_t bytes = rb * endRow;
    UploadSlot* slot = uploadSlots[usedSlots - 1].get();
    UploadSlot* previous = nullptr;
    // A slot that is too small but has a buffer is not resized, since its contents are still
    // needed. The next slot takes over as the latest, and the old bytes are copied into it below.
    // A slot without a buffer is simply allocated in place.
    if (slot->size < bytes) {
        if (slot->gpuBuffer != nullptr) {
            previous = slot;
            if (uploadSlots.size() <= usedSlots) {
                uploadSlots.push_back(std::make_unique<UploadSlot>());
            }
            slot = uploadSlots[usedSlots].get();
            usedSlots++;
        }
        if (slot->size < bytes) {
            resizeSlot(worker, *slot, bytes);
        }
    }
    if (slot->gpuBuffer == nullptr) {
        std::fprintf(stderr,
                     "Native target read-back of rows %u to %u: its %u-byte buffer could not be made; "
                     "nothing was recorded.\n",
                     unsigned(firstRow), unsigned(endRow), unsigned(bytes));
        return;
    }
    // Read-back has its own view, so a change of pixel size here does not replace the views that
    // uploads bind.
    if (slot->outputView == nullptr || slot->outputViewSiz != siz) {
        slot->outputView = slot->gpuBuffer->createBufferFormattedView(formattedViewFormat(siz));
        slot->outputViewSiz = siz;
    }
    // The read-back buffer also covers the image from row 0, so a row has the same offset in it as
    // in the slot.
    if (readback.size < bytes) {
        readback.readbackBuffer = createBuffer(worker, bytes, RenderHeapType_READBACK, RenderBufferFlag_NONE);
        readback.size = readback.readbackBuffer != nullptr ? bytes : 0;
        if (readback.readbackBuffer == nullptr) {
            std::fprintf(stderr,
                         "Native target read-back of rows %u to %u: its %u-byte read-back buffer could not "
                         "be made; nothing was recorded.\n",
                         unsigned(firstRow), unsigned(endRow), unsigned(bytes));
            return;
        }
    }
    if (readback.outputSet == nullptr) {
        readback.outputSet = std::make_unique<RamOutputDescriptorSet>(worker->device);
    }
    if (RenderDescriptorSet* set = readback.outputSet->get()) {
        set->setBuffer(readback.outputSet->gOutput, slot->gpuBuffer.get(), bytes, nullptr,
                       slot->outputView.get());
    }

    // The old image is carried over before the dispatch, so rows outside this read-back keep their
    // contents and the new rows overwrite the rest. It fits because a new slot is chosen only when
    // previous->size is below bytes.
    if (previous != nullptr) {
        const RenderBufferBarrier barriers[] = {{previous->gpuBuffer.get(), 1}, {slot->gpuBuffer.get(), 2}};
        list->barriers(RenderBarrierStage_COPY, barriers, 2, nullptr, 0);
        list->copyBufferRegion(RenderBufferReference(slot->gpuBuffer.get(), 0),
                               RenderBufferReference(previous->gpuBuffer.get(), 0), previous->size);
    }
    {
        // This barrier makes the dispatch wait for the carry-over copy above and for earlier
        // writes to the slot.
        const RenderBufferBarrier buffer{slot->gpuBuffer.get(), 2};
        const RenderTextureBarrier texture{target->getResolvedTexture(), RenderTextureLayout_SHADER_READ};
        list->barriers(RenderBarrierStage_COMPUTE, &buffer, 1, &texture, 1);
    }
    list->setPipeline(pipeline);
    list->setComputePipelineLayout(layout);
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(readback.outputSet->get(), 0);
    list->setComputeDescriptorSet(target->targetReadSet->get(), 1);
    list->dispatch((width + 7) / 8, (endRow - firstRow + 7) / 8, 1);
    {
        const RenderBufferBarrier barriers[] = {{slot->gpuBuffer.get(), 1},
                                                {readback.readbackBuffer.get(), 2}};
        list->barriers(RenderBarrierStage_COPY, barriers, 2, nullptr, 0);
        // Just the requested rows are copied, at equal offsets on both sides. The casts keep the
        // byte arithmetic in 64 bits.
        list->copyBufferRegion(RenderBufferReference(readback.readbackBuffer.get(), uint64_t(firstRow) * rb),
                               RenderBufferReference(slot->gpuBuffer.get(), uint64_t(firstRow) * rb),
                               uint64_t(rb) * (endRow - firstRow));
    }
    // Set last, so the flag is true only when the copy into the read-back buffer is really in the
    // list.
    readback.recorded = true;
}

// Delivers the next recorded read-back. The destination must point at the place for firstRow, not
// at the top of the image, and have room for endRow - firstRow rows.
void NativeTarget::copyReadbackToRam(uint32_t firstRow, uint32_t endRow, uint32_t width, uint8_t siz,
                                     uint8_t* destination) {
    if (readbackCursor >= readbackCount || readbackCursor >= readbacks.size()) {
        std::fprintf(stderr,
                     "Native target read-back %u was not prepared; the destination is left as it was.\n",
                     unsigned(readbackCursor));
        return;
    }
    // The cursor advances for a refused entry too. If the second of three read-backs was refused,
    // the second call here writes nothing and the third still receives its own rows.
    Readback& readback = *readbacks[readbackCursor++];
    if (!readback.recorded) {
        std::fprintf(stderr,
                     "Native target read-back %u was refused when it was recorded; the destination is "
                     "left as it was.\n",
                     unsigned(readbackCursor - 1));
        return;
    }
    const uint64_t rb = rowBytes(width, siz);
    const uint64_t begin = rb * firstRow;
    const uint64_t end = rb * endRow;
    // Only the buffer's capacity is checked, so width, siz and the rows must match those given to
    // copyNativeToRam.
    if (endRow <= firstRow || end > readback.size || readback.readbackBuffer == nullptr) {
        std::fprintf(stderr,
                     "Native target read-back of rows %u to %u lies outside its %u bytes; the destination "
                     "is left as it was.\n",
                     unsigned(firstRow), unsigned(endRow), unsigned(readback.size));
        return;
    }
    const RenderRange range{begin, end};
    const uint8_t* mapped = static_cast<const uint8_t*>(readback.readbackBuffer->map(0, &range));
    if (mapped == nullptr) {
        std::fprintf(stderr,
                     "Native target read-back buffer could not be mapped; the destination is left as it "
                     "was.\n");
        return;
    }
    // The mapped pointer refers to the start of the buffer despite the range passed to map, so
    // begin is added on the source side only.
    std::memcpy(destination, mapped + begin, size_t(end - begin));
    readback.readbackBuffer->unmap(0, nullptr);
}

} // namespace Lumo
