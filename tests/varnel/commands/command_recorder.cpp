/*
 * Keeps a log of Vulkan command-buffer calls in file-scope state and lets a test query it.
 * Constructing a CommandRecorder saves volk's global function pointers in `real` and puts the
 * wrapper functions below in their place. A wrapper first appends a RecordedCall and then, for
 * most entry points, calls the saved pointer with the same arguments. The destructor puts the
 * saved pointers back. The wrappers are plain functions with no object to reach, so the log, the
 * forced results and the saved pointers live at file scope, and the class's methods only read or
 * change them.
 */
#include "command_recorder.h"

#include <cassert>

namespace varnel::test {

namespace {

// Shared by the wrappers and the recorder's methods, with no lock, so command buffers must be
// recorded from one thread at a time while a recorder is installed.
std::vector<RecordedCall> recorded;
// VK_SUCCESS means no forced failure here and in `endFailure`; another value is returned by the
// wrapper in place of the driver's answer.
VkResult beginFailure = VK_SUCCESS;
VkResult endFailure = VK_SUCCESS;

// The driver's entry points while a recorder is installed.
struct Real {
    // A new entry point needs a field here, a wrapper, a swapIn in the constructor and an
    // assignment in the destructor. Without the last, volk's pointer would keep leading to the
    // wrapper after the recorder is gone.
    PFN_vkBeginCommandBuffer beginCommandBuffer;
    PFN_vkEndCommandBuffer endCommandBuffer;
    PFN_vkResetCommandBuffer resetCommandBuffer;
    PFN_vkCmdPipelineBarrier pipelineBarrier;
    PFN_vkCmdDispatch dispatch;
    PFN_vkCmdTraceRaysKHR traceRays;
    PFN_vkCmdDraw draw;
    PFN_vkCmdDrawIndexed drawIndexed;
    PFN_vkCmdBindPipeline bindPipeline;
    PFN_vkCmdPushConstants pushConstants;
    PFN_vkCmdBindDescriptorSets bindDescriptorSets;
    PFN_vkCmdBindIndexBuffer bindIndexBuffer;
    PFN_vkCmdBindVertexBuffers bindVertexBuffers;
    PFN_vkCmdSetViewport setViewport;
    PFN_vkCmdSetScissor setScissor;
    PFN_vkCmdSetDepthBias setDepthBias;
    PFN_vkCmdClearAttachments clearAttachments;
    PFN_vkCmdCopyBuffer copyBuffer;
    PFN_vkCmdCopyBufferToImage copyBufferToImage;
    PFN_vkCmdCopyImageToBuffer copyImageToBuffer;
    PFN_vkCmdCopyImage copyImage;
    PFN_vkCmdResolveImage resolveImage;
    PFN_vkCmdBuildAccelerationStructuresKHR buildAccelerationStructures;
    PFN_vkCmdResetQueryPool resetQueryPool;
    PFN_vkCmdWriteTimestamp writeTimestamp;
    PFN_vkCmdBeginRenderPass beginRenderPass;
    PFN_vkCmdEndRenderPass endRenderPass;
} real;

// Appends a call and returns a reference to it, so that a wrapper can fill in the fields its
// arguments need. The reference holds only until the next add, since growth of the vector may move
// the elements. In a braced argument such as {flags}, the value becomes the single element of
// `args`, not its length.
RecordedCall& add(const char* name, VkCommandBuffer commandBuffer, std::vector<uint64_t> args = {}) {
    RecordedCall call;
    call.name = name;
    call.commandBuffer = commandBuffer;
    call.args = std::move(args);
    recorded.push_back(std::move(call));
    return recorded.back();
}

// Turns a handle into an integer so that it fits in `args`. A test must convert the handle it
// expects in the same way before comparing.
template <typename T> uint64_t h(T handle) {
    return reinterpret_cast<uint64_t>(handle);
}

// The begin info is copied shallowly: its pNext and pInheritanceInfo still point at the caller's
// memory and may be read only while that lives.
VKAPI_ATTR VkResult VKAPI_CALL beginCommandBuffer(VkCommandBuffer cb, const VkCommandBufferBeginInfo* info) {
    add("BeginCommandBuffer", cb).commandBufferBegin = *info;
    // The call is already in the log at this point, so a forced failure is recorded too. The
    // driver does not see the begin then, and the command buffer does not enter the recording
    // state.
    return beginFailure != VK_SUCCESS ? beginFailure : real.beginCommandBuffer(cb, info);
}
VKAPI_ATTR VkResult VKAPI_CALL endCommandBuffer(VkCommandBuffer cb) {
    add("EndCommandBuffer", cb);
    // With a forced failure the driver's command buffer is not ended and stays in the recording
    // state.
    return endFailure != VK_SUCCESS ? endFailure : real.endCommandBuffer(cb);
}
VKAPI_ATTR VkResult VKAPI_CALL resetCommandBuffer(VkCommandBuffer cb, VkCommandBufferResetFlags flags) {
    add("ResetCommandBuffer", cb, {flags});
    return real.resetCommandBuffer(cb, flags);
}
VKAPI_ATTR void VKAPI_CALL pipelineBarrier(VkCommandBuffer cb, VkPipelineStageFlags src,
                                           VkPipelineStageFlags dst, VkDependencyFlags dependency,
                                           uint32_t memoryCount, const VkMemoryBarrier* memory,
                                           uint32_t bufferCount, const VkBufferMemoryBarrier* buffers,
                                           uint32_t imageCount, const VkImageMemoryBarrier* images) {
    // Global memory barriers leave only their count, in args[3]; buffer and image barriers are
    // copied whole.
    RecordedCall& call = add("PipelineBarrier", cb, {src, dst, dependency, memoryCount});
    // A count of zero with a null array is fine here, because null plus zero is an empty range.
    // The same holds for the other array copies in these wrappers.
    call.bufferBarriers.assign(buffers, buffers + bufferCount);
    call.imageBarriers.assign(images, images + imageCount);
    real.pipelineBarrier(cb, src, dst, dependency, memoryCount, memory, bufferCount, buffers, imageCount,
                         images);
}
VKAPI_ATTR void VKAPI_CALL dispatch(VkCommandBuffer cb, uint32_t x, uint32_t y, uint32_t z) {
    add("Dispatch", cb, {x, y, z});
    real.dispatch(cb, x, y, z);
}
VKAPI_ATTR void VKAPI_CALL traceRays(VkCommandBuffer cb, const VkStridedDeviceAddressRegionKHR* rayGen,
                                     const VkStridedDeviceAddressRegionKHR* miss,
                                     const VkStridedDeviceAddressRegionKHR* hit,
                                     const VkStridedDeviceAddressRegionKHR* callable, uint32_t width,
                                     uint32_t height, uint32_t depth) {
    // There is no call through `real` here. Volk leaves a pointer null when the driver does not
    // offer the function, so the saved one may not be callable.
    RecordedCall& call = add("TraceRaysKHR", cb, {width, height, depth});
    // The order of `regions` follows the Vulkan parameters: ray generation, miss, hit, callable.
    // All four pointers are read, so a caller must pass an empty region rather than null for an
    // unused table.
    call.regions[0] = *rayGen;
    call.regions[1] = *miss;
    call.regions[2] = *hit;
    call.regions[3] = *callable;
}
VKAPI_ATTR void VKAPI_CALL draw(VkCommandBuffer cb, uint32_t vertices, uint32_t instances,
                                uint32_t firstVertex, uint32_t firstInstance) {
    add("Draw", cb, {vertices, instances, firstVertex, firstInstance});
    real.draw(cb, vertices, instances, firstVertex, firstInstance);
}
VKAPI_ATTR void VKAPI_CALL drawIndexed(VkCommandBuffer cb, uint32_t indices, uint32_t instances,
                                       uint32_t firstIndex, int32_t vertexOffset, uint32_t firstInstance) {
    // The offset is signed, so it is widened with its sign before it becomes unsigned: -1 is
    // stored as 0xFFFFFFFFFFFFFFFF, and casting args[3] back to int32_t gives -1 again. The
    // explicit casts are also needed because braces reject a narrowing conversion.
    add("DrawIndexed", cb, {indices, instances, firstIndex, uint64_t(int64_t(vertexOffset)), firstInstance});
    real.drawIndexed(cb, indices, instances, firstIndex, vertexOffset, firstInstance);
}
VKAPI_ATTR void VKAPI_CALL bindPipeline(VkCommandBuffer cb, VkPipelineBindPoint point, VkPipeline pipeline) {
    add("BindPipeline", cb, {uint64_t(point), h(pipeline)});
    // A null pipeline is logged but kept from the driver, which requires a valid handle. This lets
    // a test look at a bind whose pipeline does not exist.
    if (pipeline != VK_NULL_HANDLE) real.bindPipeline(cb, point, pipeline);
}
VKAPI_ATTR void VKAPI_CALL pushConstants(VkCommandBuffer cb, VkPipelineLayout layout,
                                         VkShaderStageFlags stages, uint32_t offset, uint32_t size,
                                         const void* data) {
    RecordedCall& call = add("PushConstants", cb, {h(layout), stages, offset, size});
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The data pointer is valid only during the call, so the bytes are copied. bytes[0] is the
    // first byte pushed, which lands at `offset` in the push-constant block.
    call.bytes.assign(bytes, bytes + size);
    real.pushConstants(cb, layout, stages, offset, size, data);
}
VKAPI_ATTR void VKAPI_CALL bindDescriptorSets(VkCommandBuffer cb, VkPipelineBindPoint point,
                                              VkPipelineLayout layout, uint32_t firstSet, uint32_t setCount,
                                              const VkDescriptorSet* sets, uint32_t dynamicCount,
                                              const uint32_t* dynamicOffsets) {
    RecordedCall& call =
        add("BindDescriptorSets", cb, {uint64_t(point), h(layout), firstSet, setCount, dynamicCount});
    for (uint32_t i = 0; i < setCount; i++)
        call.args.push_back(h(sets[i]));
    real.bindDescriptorSets(cb, point, layout, firstSet, setCount, sets, dynamicCount, dynamicOffsets);
}
VKAPI_ATTR void VKAPI_CALL bindIndexBuffer(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset,
                                           VkIndexType type) {
    // Logged before the filter below, so a null buffer or another index type still shows up in the
    // log although the driver is not called.
    add("BindIndexBuffer", cb, {h(buffer), offset, uint64_t(type)});
    // Only the core index types: 8-bit indices need an extension the tests do not enable.
    if (buffer != VK_NULL_HANDLE && (type == VK_INDEX_TYPE_UINT16 || type == VK_INDEX_TYPE_UINT32))
        real.bindIndexBuffer(cb, buffer, offset, type);
}
VKAPI_ATTR void VKAPI_CALL bindVertexBuffers(VkCommandBuffer cb, uint32_t first, uint32_t count,
                                             const VkBuffer* buffers, const VkDeviceSize* offsets) {
    // The two arrays run in parallel: buffers[i] and offsets[i] belong to binding first + i. With
    // first 2, buffers[0] is the buffer of binding 2.
    RecordedCall& call = add("BindVertexBuffers", cb, {first, count});
    call.buffers.assign(buffers, buffers + count);
    call.offsets.assign(offsets, offsets + count);
    real.bindVertexBuffers(cb, first, count, buffers, offsets);
}
VKAPI_ATTR void VKAPI_CALL setViewport(VkCommandBuffer cb, uint32_t first, uint32_t count,
                                       const VkViewport* viewports) {
    // The vector starts at zero whatever `first` is, so viewports[0] is the viewport at index
    // `first`. Scissors are stored the same way.
    add("SetViewport", cb, {first, count}).viewports.assign(viewports, viewports + count);
    real.setViewport(cb, first, count, viewports);
}
VKAPI_ATTR void VKAPI_CALL setScissor(VkCommandBuffer cb, uint32_t first, uint32_t count,
                                      const VkRect2D* rects) {
    add("SetScissor", cb, {first, count}).scissors.assign(rects, rects + count);
    real.setScissor(cb, first, count, rects);
}
VKAPI_ATTR void VKAPI_CALL setDepthBias(VkCommandBuffer cb, float constant, float clamp, float slope) {
    // These go into `floats` because `args` holds integers and would lose the fractions. The order
    // is that of the Vulkan call, with the clamp between the constant and the slope factor.
    add("SetDepthBias", cb).floats = {constant, clamp, slope};
    real.setDepthBias(cb, constant, clamp, slope);
}
VKAPI_ATTR void VKAPI_CALL clearAttachments(VkCommandBuffer cb, uint32_t attachmentCount,
                                            const VkClearAttachment* attachments, uint32_t rectCount,
                                            const VkClearRect* rects) {
    // args[0] and args[1] are the lengths of the two vectors filled below.
    RecordedCall& call = add("ClearAttachments", cb, {attachmentCount, rectCount});
    call.clearAttachments.assign(attachments, attachments + attachmentCount);
    call.clearRects.assign(rects, rects + rectCount);
    real.clearAttachments(cb, attachmentCount, attachments, rectCount, rects);
}
VKAPI_ATTR void VKAPI_CALL copyBuffer(VkCommandBuffer cb, VkBuffer src, VkBuffer dst, uint32_t count,
                                      const VkBufferCopy* regions) {
    add("CopyBuffer", cb, {h(src), h(dst), count}).bufferCopies.assign(regions, regions + count);
    real.copyBuffer(cb, src, dst, count, regions);
}
VKAPI_ATTR void VKAPI_CALL copyBufferToImage(VkCommandBuffer cb, VkBuffer src, VkImage dst,
                                             VkImageLayout layout, uint32_t count,
                                             const VkBufferImageCopy* regions) {
    // The layout belongs to the destination image and so comes third, in args[2]. In
    // copyImageToBuffer the image is the source and its layout is args[1].
    add("CopyBufferToImage", cb, {h(src), h(dst), uint64_t(layout), count})
        .bufferImageCopies.assign(regions, regions + count);
    real.copyBufferToImage(cb, src, dst, layout, count, regions);
}
VKAPI_ATTR void VKAPI_CALL copyImageToBuffer(VkCommandBuffer cb, VkImage src, VkImageLayout layout,
                                             VkBuffer dst, uint32_t count, const VkBufferImageCopy* regions) {
    add("CopyImageToBuffer", cb, {h(src), uint64_t(layout), h(dst), count})
        .bufferImageCopies.assign(regions, regions + count);
    real.copyImageToBuffer(cb, src, layout, dst, count, regions);
}
VKAPI_ATTR void VKAPI_CALL copyImage(VkCommandBuffer cb, VkImage src, VkImageLayout srcLayout, VkImage dst,
                                     VkImageLayout dstLayout, uint32_t count, const VkImageCopy* regions) {
    // Each image is followed by its layout: source in args[0] and args[1], destination in args[2]
    // and args[3], region count in args[4]. ResolveImage uses the same positions.
    add("CopyImage", cb, {h(src), uint64_t(srcLayout), h(dst), uint64_t(dstLayout), count})
        .imageCopies.assign(regions, regions + count);
    real.copyImage(cb, src, srcLayout, dst, dstLayout, count, regions);
}
VKAPI_ATTR void VKAPI_CALL resolveImage(VkCommandBuffer cb, VkImage src, VkImageLayout srcLayout, VkImage dst,
                                        VkImageLayout dstLayout, uint32_t count,
                                        const VkImageResolve* regions) {
    add("ResolveImage", cb, {h(src), uint64_t(srcLayout), h(dst), uint64_t(dstLayout), count})
        .imageResolves.assign(regions, regions + count);
    real.resolveImage(cb, src, srcLayout, dst, dstLayout, count, regions);
}
VKAPI_ATTR void VKAPI_CALL buildAccelerationStructures(
    VkCommandBuffer cb, uint32_t count, const VkAccelerationStructureBuildGeometryInfoKHR* infos,
    const VkAccelerationStructureBuildRangeInfoKHR* const* ranges) {
    // args[0] holds the number of builds in the call, but only the first build's details are
    // copied. Like traceRays, this does not go on to the driver.
    RecordedCall& call = add("BuildAccelerationStructuresKHR", cb, {count});
    if (count > 0) {
        call.buildInfo = infos[0];
        // Reads the geometries through pGeometries, so the caller must fill that array and not the
        // ppGeometries alternative.
        call.geometries.assign(infos[0].pGeometries, infos[0].pGeometries + infos[0].geometryCount);
        // `ranges` holds one pointer per build, each to an array with one range per geometry, so
        // buildRanges[i] goes with geometries[i].
        call.buildRanges.assign(ranges[0], ranges[0] + infos[0].geometryCount);
        // The copied info would otherwise keep pointing at the caller's array, which may be gone
        // when a test looks. Tests read `geometries` instead.
        call.buildInfo.pGeometries = nullptr;
    }
}
VKAPI_ATTR void VKAPI_CALL resetQueryPool(VkCommandBuffer cb, VkQueryPool pool, uint32_t first,
                                          uint32_t count) {
    add("ResetQueryPool", cb, {h(pool), first, count});
    real.resetQueryPool(cb, pool, first, count);
}
VKAPI_ATTR void VKAPI_CALL writeTimestamp(VkCommandBuffer cb, VkPipelineStageFlagBits stage, VkQueryPool pool,
                                          uint32_t query) {
    // The pool is args[1] here but args[0] in ResetQueryPool, as in the Vulkan signatures.
    add("WriteTimestamp", cb, {uint64_t(stage), h(pool), query});
    real.writeTimestamp(cb, stage, pool, query);
}
VKAPI_ATTR void VKAPI_CALL beginRenderPass(VkCommandBuffer cb, const VkRenderPassBeginInfo* info,
                                           VkSubpassContents contents) {
    RecordedCall& call = add("BeginRenderPass", cb, {uint64_t(contents)});
    // A shallow copy: pClearValues and pNext still point at the caller's memory, while the
    // handles, render area and clear count are held by value.
    call.renderPassBegin = *info;
    real.beginRenderPass(cb, info, contents);
}
VKAPI_ATTR void VKAPI_CALL endRenderPass(VkCommandBuffer cb) {
    add("EndRenderPass", cb);
    real.endRenderPass(cb);
}

// True between a recorder's construction and destruction.
bool installed = false;

// Saves the current pointer before overwriting it; in the other order the driver's function would
// be lost. All three arguments must agree on one function type, so a wrapper whose signature
// differs from volk's does not compile.
template <typename PFN> void swapIn(PFN& slot, PFN& saved, PFN replacement) {
    saved = slot;
    slot = replacement;
}

} // namespace

CommandRecorder::CommandRecorder() {
    // A second recorder would save the wrappers themselves in `real`, and a forwarded call would
    // then call itself without end.
    assert(!installed);
    installed = true;
    // The destructor leaves the log and forced results as they are, so a new recorder clears what
    // an earlier one left behind.
    recorded.clear();
    beginFailure = VK_SUCCESS;
    endFailure = VK_SUCCESS;
    // Volk's pointers must be loaded before this point. Loading them later would overwrite the
    // wrappers, and calls would go unrecorded.
    swapIn(vkBeginCommandBuffer, real.beginCommandBuffer, beginCommandBuffer);
    swapIn(vkEndCommandBuffer, real.endCommandBuffer, endCommandBuffer);
    swapIn(vkResetCommandBuffer, real.resetCommandBuffer, resetCommandBuffer);
    swapIn(vkCmdPipelineBarrier, real.pipelineBarrier, pipelineBarrier);
    swapIn(vkCmdDispatch, real.dispatch, dispatch);
    swapIn(vkCmdTraceRaysKHR, real.traceRays, traceRays);
    swapIn(vkCmdDraw, real.draw, draw);
    swapIn(vkCmdDrawIndexed, real.drawIndexed, drawIndexed);
    swapIn(vkCmdBindPipeline, real.bindPipeline, bindPipeline);
    swapIn(vkCmdPushConstants, real.pushConstants, pushConstants);
    swapIn(vkCmdBindDescriptorSets, real.bindDescriptorSets, bindDescriptorSets);
    swapIn(vkCmdBindIndexBuffer, real.bindIndexBuffer, bindIndexBuffer);
    swapIn(vkCmdBindVertexBuffers, real.bindVertexBuffers, bindVertexBuffers);
    swapIn(vkCmdSetViewport, real.setViewport, setViewport);
    swapIn(vkCmdSetScissor, real.setScissor, setScissor);
    swapIn(vkCmdSetDepthBias, real.setDepthBias, setDepthBias);
    swapIn(vkCmdClearAttachments, real.clearAttachments, clearAttachments);
    swapIn(vkCmdCopyBuffer, real.copyBuffer, copyBuffer);
    swapIn(vkCmdCopyBufferToImage, real.copyBufferToImage, copyBufferToImage);
    swapIn(vkCmdCopyImageToBuffer, real.copyImageToBuffer, copyImageToBuffer);
    swapIn(vkCmdCopyImage, real.copyImage, copyImage);
    swapIn(vkCmdResolveImage, real.resolveImage, resolveImage);
    swapIn(vkCmdBuildAccelerationStructuresKHR, real.buildAccelerationStructures,
           buildAccelerationStructures);
    swapIn(vkCmdResetQueryPool, real.resetQueryPool, resetQueryPool);
    swapIn(vkCmdWriteTimestamp, real.writeTimestamp, writeTimestamp);
    swapIn(vkCmdBeginRenderPass, real.beginRenderPass, beginRenderPass);
    swapIn(vkCmdEndRenderPass, real.endRenderPass, endRenderPass);
}

CommandRecorder::~CommandRecorder() {
    // Assigns back what swapIn saved, including a null pointer if that is what volk held.
    vkBeginCommandBuffer = real.beginCommandBuffer;
    vkEndCommandBuffer = real.endCommandBuffer;
    vkResetCommandBuffer = real.resetCommandBuffer;
    vkCmdPipelineBarrier = real.pipelineBarrier;
    vkCmdDispatch = real.dispatch;
    vkCmdTraceRaysKHR = real.traceRays;
    vkCmdDraw = real.draw;
    vkCmdDrawIndexed = real.drawIndexed;
    vkCmdBindPipeline = real.bindPipeline;
    vkCmdPushConstants = real.pushConstants;
    vkCmdBindDescriptorSets = real.bindDescriptorSets;
    vkCmdBindIndexBuffer = real.bindIndexBuffer;
    vkCmdBindVertexBuffers = real.bindVertexBuffers;
    vkCmdSetViewport = real.setViewport;
    vkCmdSetScissor = real.setScissor;
    vkCmdSetDepthBias = real.setDepthBias;
    vkCmdClearAttachments = real.clearAttachments;
    vkCmdCopyBuffer = real.copyBuffer;
    vkCmdCopyBufferToImage = real.copyBufferToImage;
    vkCmdCopyImageToBuffer = real.copyImageToBuffer;
    vkCmdCopyImage = real.copyImage;
    vkCmdResolveImage = real.resolveImage;
    vkCmdBuildAccelerationStructuresKHR = real.buildAccelerationStructures;
    vkCmdResetQueryPool = real.resetQueryPool;
    vkCmdWriteTimestamp = real.writeTimestamp;
    vkCmdBeginRenderPass = real.beginRenderPass;
    vkCmdEndRenderPass = real.endRenderPass;
    installed = false;
}

// Returns the live log, not a snapshot. It grows with later calls, and references to its elements
// do not outlast a further recorded call or clear().
const std::vector<RecordedCall>& CommandRecorder::calls() const {
    return recorded;
}

// Drops the calls logged so far, for instance those of a test's preparation. Forced results and
// installed wrappers stay in effect.
void CommandRecorder::clear() {
    recorded.clear();
}

std::vector<std::string> CommandRecorder::names() const {
    std::vector<std::string> result;
    for (const RecordedCall& call : recorded)
        result.push_back(call.name);
    return result;
}

// Returns copies, so the result stays usable after clear() or further recording. An unknown name
// gives an empty vector.
std::vector<RecordedCall> CommandRecorder::named(const std::string& name) const {
    std::vector<RecordedCall> result;
    for (const RecordedCall& call : recorded) {
        if (call.name == name) result.push_back(call);
    }
    return result;
}

size_t CommandRecorder::count(const std::string& name) const {
    size_t result = 0;
    // Names are compared whole, so counting "Draw" leaves out "DrawIndexed".
    for (const RecordedCall& call : recorded)
        result += call.name == name ? 1 : 0;
    return result;
}

// Call this after constructing the recorder, which resets the value. It applies to every later
// begin, not just the next, until it is set back to VK_SUCCESS.
void CommandRecorder::failBeginWith(VkResult result) {
    beginFailure = result;
}

void CommandRecorder::failEndWith(VkResult result) {
    endFailure = result;
}

} // namespace varnel::test
