/*
 * Stands in for a GPU by turning interface calls into log lines and test-readable records. A
 * device creates buffers, queues and named handles, and a queue creates command lists that collect
 * copies, barriers, clears and bindings. Submitting a list replays its buffer copies in host
 * memory at once, so results can be read as soon as the submit call returns. The objects write to
 * one log owned by the device, several of them from their destructors, so the device has to
 * outlive what it created. Counters and callbacks set by a test decide which creations, maps,
 * acquires and presents fail.
 */
#include "recording_device.h"

#include <cstring>

namespace lumo_test {

namespace {

// Widening to uint64_t lets one helper print sizes, ids and plain enum values, but a negative
// number would wrap to a huge one, so signed values need std::to_string directly.
std::string num(uint64_t v) {
    return std::to_string(v);
}

} // namespace

void CallLog::add(std::string line) {
    // The lock lets objects used on different threads append to the shared log; lines then appear
    // in the order in which the threads obtained it.
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::move(line));
}

std::vector<std::string> CallLog::take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    // Swapping with an empty vector hands over the lines and clears the log in one locked step, so
    // no line can be lost or returned twice between two calls.
    out.swap(lines);
    return out;
}

std::vector<std::string> CallLog::snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    // Copies under the lock and leaves the log as it is, so a later take still returns these
    // lines.
    return lines;
}

std::string RecordingDevice::nameOf(const varnel::RenderBuffer* buffer) {
    if (buffer == nullptr) return "null";
    // The static_cast is unchecked, so a non-null buffer passed here must be a RecordingBuffer.
    return "buffer" + num(static_cast<const RecordingBuffer*>(buffer)->id);
}

// Buffers.

RecordingBuffer::RecordingBuffer(RecordingDevice* device, const varnel::RenderBufferDesc& desc, uint32_t id)
    : device(device), desc(desc), id(id), memory(size_t(desc.size), 0) {}

RecordingBuffer::~RecordingBuffer() {
    // Reaches the log through the raw device pointer, so a buffer must be destroyed before its
    // device.
    device->log.add("destroy buffer" + num(id));
}

void* RecordingBuffer::map(uint32_t subresource, const varnel::RenderRange*) {
    // Logged before the failure test, so a failed map leaves the same line as a successful one.
    device->log.add("map buffer" + num(id) + " " + num(subresource));
    // failMapOf is tested for being set first, because calling an empty std::function throws.
    // failMaps applies to every buffer, failMapOf to the ids it selects.
    if (device->failMaps || (device->failMapOf && device->failMapOf(id))) return nullptr;
    // Hands out the buffer's own storage whatever the subresource or read range. Writes through
    // the pointer are therefore visible to copies at once, and the pointer holds only as long as
    // the buffer lives and its vector is not resized.
    return memory.data();
}

void RecordingBuffer::unmap(uint32_t subresource, const varnel::RenderRange* writtenRange) {
    // Nothing is copied back here, since map exposed the storage itself; the written range matters
    // only to the log. Unmapping bytes 16 to 64 of buffer 3 gives "unmap buffer3 0 [16, 64)", with
    // the end exclusive, while a null range leaves the brackets out.
    std::string line = "unmap buffer" + num(id) + " " + num(subresource);
    if (writtenRange != nullptr)
        line += " [" + num(writtenRange->begin) + ", " + num(writtenRange->end) + ")";
    device->log.add(line);
}

std::unique_ptr<varnel::RenderBufferFormattedView>
RecordingBuffer::createBufferFormattedView(varnel::RenderFormat format) {
    device->log.add("createBufferFormattedView buffer" + num(id) + " " + num(format));
    // The view keeps a plain pointer to this buffer and does not extend its life.
    return std::make_unique<RecordingFormattedView>(this, format);
}

// Command lists.

RecordingCommandList::~RecordingCommandList() {
    device->log.add("destroy commandList");
}
void RecordingCommandList::begin() {
    // Empties every per-list record, so a reused list neither replays copies from its previous
    // recording nor shows its old state to a test. The device log is left alone and keeps the full
    // history.
    copies.clear();
    barrierCalls.clear();
    pushConstants.clear();
    framebuffers.clear();
    colorClears.clear();
    depthClears.clear();
    viewports.clear();
    scissors.clear();
    pipelines.clear();
    graphicsLayouts.clear();
    graphicsSets.clear();
    device->log.add("begin");
}
void RecordingCommandList::end() {
    device->log.add("end");
}

void RecordingCommandList::barriers(varnel::RenderBarrierStages stages,
                                    const varnel::RenderBufferBarrier* buffers, uint32_t bufferCount,
                                    const varnel::RenderTextureBarrier* textures, uint32_t textureCount) {
    std::string line = "barriers stages " + num(stages);
    // The barrier structs are copied because the arrays belong to the caller and may be gone when
    // a test looks at barrierCalls.
    Barrier b{stages, {}, textureCount, {}};
    for (uint32_t i = 0; i < textureCount; ++i) {
        b.textures.push_back(textures[i]);
    }
    for (uint32_t i = 0; i < bufferCount; ++i) {
        b.buffers.push_back(buffers[i]);
        // Buffers are spelled out as name and access bits, textures only counted. Stages 2 with
        // one barrier on buffer1 with access bits 4 gives "barriers stages 2 buffer1:4 textures
        // 0"; texture details have to be read from barrierCalls.
        line += " " + RecordingDevice::nameOf(buffers[i].buffer) + ":" + num(buffers[i].accessBits);
    }
    line += " textures " + num(textureCount);
    barrierCalls.push_back(std::move(b));
    device->log.add(line);
}

void RecordingCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    device->log.add("dispatch " + num(x) + " " + num(y) + " " + num(z));
}
void RecordingCommandList::traceRays(uint32_t, uint32_t, uint32_t, varnel::RenderBufferReference,
                                     const varnel::RenderShaderBindingGroupsInfo&) {
    device->log.add("traceRays");
}
void RecordingCommandList::drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                                         uint32_t firstInstance) {
    device->log.add("drawInstanced " + num(vertexCount) + " " + num(instanceCount) + " " + num(firstVertex) +
                    " " + num(firstInstance));
}
void RecordingCommandList::drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount,
                                                uint32_t firstIndex, int32_t baseVertex,
                                                uint32_t firstInstance) {
    // baseVertex is signed and so bypasses num: -1 prints as "-1" instead of 18446744073709551615.
    device->log.add("drawIndexedInstanced " + num(indexCount) + " " + num(instanceCount) + " " +
                    num(firstIndex) + " " + std::to_string(baseVertex) + " " + num(firstInstance));
}
void RecordingCommandList::setPipeline(const varnel::RenderPipeline* pipeline) {
    pipelines.push_back(pipeline);
    device->log.add("setPipeline");
}
void RecordingCommandList::setComputePipelineLayout(const varnel::RenderPipelineLayout*) {
    device->log.add("setComputePipelineLayout");
}
void RecordingCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Copies the bytes now, since the caller may reuse its memory after the call. Null data stores
    // an empty entry, so entries still match calls one to one, while the log shows the size that
    // was asked for. Range index and offset are found only in the log.
    pushConstants.emplace_back(bytes, bytes + (data != nullptr ? size : 0));
    device->log.add("setComputePushConstants " + num(rangeIndex) + " " + num(offset) + " " + num(size));
}
void RecordingCommandList::setComputeDescriptorSet(varnel::RenderDescriptorSet*, uint32_t setIndex) {
    device->log.add("setComputeDescriptorSet " + num(setIndex));
}
void RecordingCommandList::setGraphicsPipelineLayout(const varnel::RenderPipelineLayout* layout) {
    graphicsLayouts.push_back(layout);
    device->log.add("setGraphicsPipelineLayout");
}
void RecordingCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                    uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Goes into the same vector as the compute push constants, so a list that mixes both holds
    // them in call order without a marker; the log tells them apart.
    pushConstants.emplace_back(bytes, bytes + (data != nullptr ? size : 0));
    device->log.add("setGraphicsPushConstants " + num(rangeIndex) + " " + num(offset) + " " + num(size));
}
void RecordingCommandList::setGraphicsDescriptorSet(varnel::RenderDescriptorSet* set, uint32_t setIndex) {
    graphicsSets.push_back(set);
    device->log.add("setGraphicsDescriptorSet " + num(setIndex));
}
void RecordingCommandList::setGraphicsRootDescriptor(varnel::RenderBufferReference, uint32_t) {
    device->log.add("setGraphicsRootDescriptor");
}
void RecordingCommandList::setRaytracingPipelineLayout(const varnel::RenderPipelineLayout*) {
    device->log.add("setRaytracingPipelineLayout");
}
void RecordingCommandList::setRaytracingPushConstants(uint32_t, const void*, uint32_t, uint32_t) {
    device->log.add("setRaytracingPushConstants");
}
void RecordingCommandList::setRaytracingDescriptorSet(varnel::RenderDescriptorSet*, uint32_t) {
    device->log.add("setRaytracingDescriptorSet");
}
void RecordingCommandList::setIndexBuffer(const varnel::RenderIndexBufferView*) {
    device->log.add("setIndexBuffer");
}
void RecordingCommandList::setVertexBuffers(uint32_t startSlot, const varnel::RenderVertexBufferView*,
                                            uint32_t viewCount) {
    device->log.add("setVertexBuffers " + num(startSlot) + " " + num(viewCount));
}
void RecordingCommandList::setViewports(const varnel::RenderViewport* list, uint32_t count) {
    // Appends instead of replacing, so several calls in one recording accumulate; the counts in
    // the log show where one call's entries end.
    viewports.insert(viewports.end(), list, list + count);
    device->log.add("setViewports " + num(count));
}
void RecordingCommandList::setScissors(const varnel::RenderRect* list, uint32_t count) {
    scissors.insert(scissors.end(), list, list + count);
    device->log.add("setScissors " + num(count));
}
void RecordingCommandList::setFramebuffer(const varnel::RenderFramebuffer* framebuffer) {
    framebuffers.push_back(framebuffer);
    device->log.add("setFramebuffer");
}
void RecordingCommandList::setDepthBias(float, float, float) {
    device->log.add("setDepthBias");
}
void RecordingCommandList::clearColor(uint32_t attachmentIndex, varnel::RenderColor color,
                                      const varnel::RenderRect*, uint32_t count) {
    // Keeps the colour only. The attachment index and the rectangle count go to the log, and the
    // rectangles themselves are not kept.
    colorClears.push_back(color);
    device->log.add("clearColor " + num(attachmentIndex) + " " + num(count));
}
void RecordingCommandList::clearDepth(bool depth, bool stencil, float value, uint32_t,
                                      const varnel::RenderRect*, uint32_t count) {
    depthClears.push_back({depth, stencil, value});
    device->log.add("clearDepth " + num(count));
}
void RecordingCommandList::copyBufferRegion(varnel::RenderBufferReference dst,
                                            varnel::RenderBufferReference src, uint64_t size) {
    // No bytes move yet. The source is read when the list is executed, so data written to it
    // between recording and submission is still picked up. A 32-byte copy reads "copyBufferRegion
    // buffer2@64 <- buffer1@0 32" in the log.
    copies.push_back(Copy{dst.ref, dst.offset, src.ref, src.offset, size});
    device->log.add("copyBufferRegion " + RecordingDevice::nameOf(dst.ref) + "@" + num(dst.offset) + " <- " +
                    RecordingDevice::nameOf(src.ref) + "@" + num(src.offset) + " " + num(size));
}
void RecordingCommandList::copyTextureRegion(const varnel::RenderTextureCopyLocation&,
                                             const varnel::RenderTextureCopyLocation&, uint32_t, uint32_t,
                                             uint32_t, const varnel::RenderBox*) {
    device->log.add("copyTextureRegion");
}
void RecordingCommandList::copyBuffer(const varnel::RenderBuffer* dst, const varnel::RenderBuffer* src) {
    // A whole-buffer copy takes its length from the source description. A null source gives size 0
    // here and is then skipped by run.
    const uint64_t size = src != nullptr ? static_cast<const RecordingBuffer*>(src)->desc.size : 0;
    copies.push_back(Copy{dst, 0, src, 0, size});
    device->log.add("copyBuffer " + RecordingDevice::nameOf(dst) + " <- " + RecordingDevice::nameOf(src));
}
void RecordingCommandList::copyTexture(const varnel::RenderTexture*, const varnel::RenderTexture*) {
    device->log.add("copyTexture");
}
void RecordingCommandList::resolveTexture(const varnel::RenderTexture*, const varnel::RenderTexture*) {
    device->log.add("resolveTexture");
}
void RecordingCommandList::resolveTextureRegion(const varnel::RenderTexture*, uint32_t, uint32_t,
                                                const varnel::RenderTexture*, const varnel::RenderRect*) {
    device->log.add("resolveTextureRegion");
}
void RecordingCommandList::buildBottomLevelAS(const varnel::RenderAccelerationStructure*,
                                              varnel::RenderBufferReference,
                                              const varnel::RenderBottomLevelASBuildInfo&) {
    device->log.add("buildBottomLevelAS");
}
void RecordingCommandList::buildTopLevelAS(const varnel::RenderAccelerationStructure*,
                                           varnel::RenderBufferReference, varnel::RenderBufferReference,
                                           const varnel::RenderTopLevelASBuildInfo&) {
    device->log.add("buildTopLevelAS");
}
void RecordingCommandList::discardTexture(const varnel::RenderTexture*) {
    device->log.add("discardTexture");
}
void RecordingCommandList::resetQueryPool(const varnel::RenderQueryPool*, uint32_t, uint32_t) {
    device->log.add("resetQueryPool");
}
void RecordingCommandList::writeTimestamp(const varnel::RenderQueryPool*, uint32_t) {
    device->log.add("writeTimestamp");
}

void RecordingCommandList::run() const {
    // Copies run in recording order, so a copy from A to B followed by one from B to C carries A's
    // bytes into C. The records hold raw pointers, so the buffers must still exist at this point.
    // The list is not emptied, and running it twice repeats the copies with the source contents of
    // that moment.
    for (const Copy& c : copies) {
        // The interface passes copy destinations as pointers to const, so constness has to be cast
        // away before writing to their memory.
        auto* dst = const_cast<RecordingBuffer*>(static_cast<const RecordingBuffer*>(c.destination));
        auto* src = static_cast<const RecordingBuffer*>(c.source);
        // Copies with a null end stay in the log and in copies but have no effect on memory.
        if (dst == nullptr || src == nullptr) continue;
        // A copy that would pass the end of either buffer is dropped whole, not shortened. With a
        // 256-byte destination, offset 192 and size 128 reach 320, so nothing is written and a
        // test sees the old bytes.
        if (c.destinationOffset + c.size > dst->memory.size() || c.sourceOffset + c.size > src->memory.size())
            continue;
        std::memcpy(dst->memory.data() + c.destinationOffset, src->memory.data() + c.sourceOffset,
                    size_t(c.size));
    }
}

// Fences and queues.

RecordingFence::~RecordingFence() {
    device->log.add("destroy fence");
}

RecordingQueue::~RecordingQueue() {
    device->log.add("destroy commandQueue");
}

std::unique_ptr<varnel::RenderCommandList> RecordingQueue::createCommandList() {
    device->log.add("createCommandList");
    return std::make_unique<RecordingCommandList>(device);
}

std::unique_ptr<varnel::RenderSwapChain>
RecordingQueue::createSwapChain(const varnel::RenderSwapChainDesc& desc) {
    device->log.add("createSwapChain format " + num(desc.format) + " textures " + num(desc.textureCount) +
                    " presentWait " + num(desc.presentWait ? 1 : 0) + " latency " +
                    num(desc.maxFrameLatency));
    auto swapChain = std::make_unique<RecordingSwapChain>(device);
    // Replaces the default of 2 images with the requested count, which acquireTexture uses for its
    // rotation. The other requested settings are only logged; width and height keep their defaults
    // until a test changes them.
    swapChain->textureCount = desc.textureCount;
    return swapChain;
}

void RecordingQueue::executeCommandLists(const varnel::RenderCommandList** lists, uint32_t count,
                                         varnel::RenderCommandSemaphore**, uint32_t waitCount,
                                         varnel::RenderCommandSemaphore**, uint32_t signalCount,
                                         varnel::RenderCommandFence* fence) {
    // Semaphores are only counted: nothing waits on them or changes their state.
    device->log.add("executeCommandLists " + num(count) + " wait " + num(waitCount) + " signal " +
                    num(signalCount) + (fence != nullptr ? " fence" : " no fence"));
    // Lists run one after the other inside this call, so a later list sees the copies of an
    // earlier one. Each entry must be a RecordingCommandList, because the cast is unchecked.
    for (uint32_t i = 0; i < count; ++i)
        static_cast<const RecordingCommandList*>(lists[i])->run();
    // Set after the copies have finished, so a signalled fence means their results are already in
    // memory.
    if (fence != nullptr) static_cast<RecordingFence*>(fence)->signalled = true;
}

void RecordingQueue::waitForCommandFence(varnel::RenderCommandFence* fence) {
    device->log.add("waitForCommandFence");
    // Never blocks, as submitted work is complete when executeCommandLists returns. Clearing the
    // flag leaves the fence ready for the next submission, so a test that wants to see it
    // signalled must look before this call.
    if (fence != nullptr) static_cast<RecordingFence*>(fence)->signalled = false;
}

// Swap chains.

bool RecordingSwapChain::present(uint32_t textureIndex, varnel::RenderCommandSemaphore**,
                                 uint32_t waitCount) {
    // Counts attempts, including those that fail below.
    presents++;
    if (failPresents > 0) {
        // Each injected failure is used up by one call: with failPresents at 2, the next two
        // presents return false and the third succeeds.
        failPresents--;
        device->log.add("present " + num(textureIndex) + " wait " + num(waitCount) + " failed");
        return false;
    }
    device->log.add("present " + num(textureIndex) + " wait " + num(waitCount));
    return true;
}

void RecordingSwapChain::wait() {
    device->log.add("swapChain wait");
}

bool RecordingSwapChain::resize() {
    // Clears the request so that needsResize turns false. The width and height do not change here;
    // a test that simulates a new window size sets them itself.
    resizeNeeded = false;
    device->log.add("resize");
    return true;
}

bool RecordingSwapChain::acquireTexture(varnel::RenderCommandSemaphore*, uint32_t* textureIndex) {
    // A failed acquire leaves both *textureIndex and nextIndex untouched, so the next success
    // returns the image that was due anyway.
    if (failAcquires > 0) {
        failAcquires--;
        device->log.add("acquireTexture failed");
        return false;
    }
    *textureIndex = nextIndex;
    // Hands the images out in strict rotation: with textureCount 3 the indices are 0, 1, 2, 0.
    // Presenting has no influence on the order.
    nextIndex = (nextIndex + 1) % textureCount;
    device->log.add("acquireTexture -> " + num(*textureIndex));
    return true;
}

// Handles.

std::unique_ptr<varnel::RenderTextureView>
RecordingTexture::createTextureView(const varnel::RenderTextureViewDesc& desc) {
    // The view's name comes from its texture and format, so format 2 on texture5 gives
    // "texture5.view2". It uses no handle number, and two views of the same format on one texture
    // share a name in the log.
    const std::string name = name_ + ".view" + num(desc.format);
    log_->add("createTextureView " + name);
    return std::make_unique<RecordingTextureView>(log_, name);
}
void RecordingTexture::setName(const std::string& text) {
    // Kept apart from name_, so log lines go on using the generated handle name after a rename.
    debugName = text;
    log_->add("setName " + name_ + " " + text);
}

void RecordingDescriptorSet::setBuffer(uint32_t index, const varnel::RenderBuffer* buffer, uint64_t size,
                                       const varnel::RenderBufferStructuredView* structured,
                                       const varnel::RenderBufferFormattedView* formatted) {
    // The structured and formatted suffixes are independent and appear only when that view is
    // given. Binding 256 bytes of buffer2 with a 16-byte stride at index 0 of set4 gives
    // "set4.setBuffer 0 buffer2 256 stride 16".
    std::string line = name_ + ".setBuffer " + std::to_string(index) + " " + RecordingDevice::nameOf(buffer) +
                       " " + std::to_string(size);
    if (structured != nullptr) line += " stride " + std::to_string(structured->structureByteStride);
    if (formatted != nullptr) {
        // The format is read from the recording view, so the view has to come from
        // RecordingBuffer::createBufferFormattedView or be of the same class.
        line += " format " + std::to_string(static_cast<const RecordingFormattedView*>(formatted)->format);
    }
    log_->add(line);
}
void RecordingDescriptorSet::setTexture(uint32_t index, const varnel::RenderTexture* texture,
                                        varnel::RenderTextureLayout layout,
                                        const varnel::RenderTextureView*) {
    // Shows only whether a texture was given, not which one; the view is not logged either.
    log_->add(name_ + ".setTexture " + std::to_string(index) + (texture != nullptr ? " texture" : " null") +
              " layout=" + std::to_string(layout));
}
void RecordingDescriptorSet::setSampler(uint32_t index, const varnel::RenderSampler* sampler) {
    log_->add(name_ + ".setSampler " + std::to_string(index) + " " + nameOfHandle(sampler));
}
void RecordingDescriptorSet::setAccelerationStructure(uint32_t index,
                                                      const varnel::RenderAccelerationStructure*) {
    log_->add(name_ + ".setAccelerationStructure " + std::to_string(index));
}

std::string describeRanges(const varnel::RenderDescriptorSetDesc& desc) {
    // Builds text that tests can compare exactly, shared by set and pipeline-layout creation.
    // Binding 0 of type 3 with count 1, then binding 2 of type 1 with count 8, gives "[0:3
    // 2:1x8]".
    std::string text = "[";
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const varnel::RenderDescriptorRange& range = desc.descriptorRanges[i];
        if (i > 0) {
            text += " ";
        }
        text += std::to_string(range.binding) + ":" + std::to_string(range.type);
        // A count of 1 is left out to keep lines short; any other count is printed, 0 included.
        if (range.count != 1) {
            text += "x" + std::to_string(range.count);
        }
        if (range.immutableSampler != nullptr) {
            // Names only the first immutable sampler, even when the range holds several.
            text += "=" + nameOfHandle(range.immutableSampler[0]);
        }
    }
    if (desc.lastRangeIsBoundless) {
        // Describes the last range but follows all of them, as in "[0:3 unbounded=1024]".
        text += " unbounded=" + std::to_string(desc.boundlessRangeSize);
    }
    return text + "]";
}

// The device.

template <typename T> std::unique_ptr<T> RecordingDevice::handle(std::string line, const char* kind) {
    // The callback receives the complete creation line without the result suffix, so a test can
    // pick its victim by any text in it. A refused creation uses no number, and the next
    // successful handle gets the one it would have had.
    if (failCreation && failCreation(line)) {
        log.add(line + " -> null");
        return nullptr;
    }
    // All kinds of handle share one counter, so a sampler followed by a shader are "sampler1" and
    // "shader2". An extra creation in the renderer therefore shifts the numbers of all later
    // handles.
    std::string name = kind + std::to_string(nextHandleId++);
    log.add(line + " -> " + name);
    // The handle stores a pointer to this device's log and writes its release line there when
    // destroyed, so it must not outlive the device.
    return std::make_unique<T>(&log, std::move(name));
}

RecordingDevice::RecordingDevice() {
    description.name = "Recording device";
}
RecordingDevice::~RecordingDevice() = default;

std::unique_ptr<varnel::RenderDescriptorSet>
RecordingDevice::createDescriptorSet(const varnel::RenderDescriptorSetDesc& desc) {
    std::string line = "createDescriptorSet " + describeRanges(desc);
    return handle<RecordingDescriptorSet>(std::move(line), "set");
}
std::unique_ptr<varnel::RenderShader> RecordingDevice::createShader(const void* data, uint64_t size,
                                                                    const char* entryPointName,
                                                                    varnel::RenderShaderFormat format) {
    // A null entry point is replaced by text because a std::string cannot be built from a null
    // pointer. The code itself is not kept, only its size and whether it was given.
    std::string line = "createShader " + std::string(entryPointName != nullptr ? entryPointName : "(null)") +
                       " size=" + std::to_string(size) + " format=" + std::to_string(format) +
                       (data != nullptr ? " code" : " no-code");
    return handle<RecordingShader>(std::move(line), "shader");
}
std::unique_ptr<varnel::RenderSampler> RecordingDevice::createSampler(const varnel::RenderSamplerDesc& desc) {
    std::string line = "createSampler filter=" + std::to_string(desc.minFilter) + "/" +
                       std::to_string(desc.magFilter) + "/" + std::to_string(desc.mipmapMode) +
                       " address=" + std::to_string(desc.addressU) + "/" + std::to_string(desc.addressV) +
                       "/" + std::to_string(desc.addressW) +
                       " anisotropy=" + (desc.anisotropyEnabled ? "on" : "off") + "/" +
                       std::to_string(desc.maxAnisotropy) + " border=" + std::to_string(desc.borderColor);
    auto sampler = handle<RecordingSampler>(std::move(line), "sampler");
    // handle returns null when the creation is refused, so the description may be stored only
    // after this test.
    if (sampler != nullptr) {
        sampler->desc = desc;
    }
    return sampler;
}
std::unique_ptr<varnel::RenderPipeline>
RecordingDevice::createComputePipeline(const varnel::RenderComputePipelineDesc& desc) {
    std::string line = "createComputePipeline " + nameOfHandle(desc.pipelineLayout) + " " +
                       nameOfHandle(desc.computeShader) +
                       " constants=" + std::to_string(desc.specConstantsCount);
    return handle<RecordingPipeline>(std::move(line), "pipeline");
}
std::unique_ptr<varnel::RenderPipeline>
RecordingDevice::createGraphicsPipeline(const varnel::RenderGraphicsPipelineDesc& desc) {
    {
        GraphicsPipelineRecord record{desc, {}, {}};
        // Copies the caller's input arrays, which need not live longer than this call.
        record.slots.assign(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount);
        record.elements.assign(desc.inputElements, desc.inputElements + desc.inputElementsCount);
        // The copied description still points at the caller's arrays. Clearing these pointers
        // keeps a test from following them later; it should read slots and elements instead. The
        // specialization constants are not copied, so only their count remains.
        record.desc.inputSlots = nullptr;
        record.desc.inputElements = nullptr;
        record.desc.specConstants = nullptr;
        std::lock_guard<std::mutex> lock(pipelinesMutex);
        graphicsPipelines.push_back(std::move(record));
    }
    // The log line covers the blend state and format of the first render target only; the other
    // targets can be checked through the stored record.
    const varnel::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    std::string line = "createGraphicsPipeline " + nameOfHandle(desc.pipelineLayout) + " " +
                       nameOfHandle(desc.vertexShader) + " " + nameOfHandle(desc.pixelShader) +
                       " targets=" + std::to_string(desc.renderTargetCount) +
                       " format=" + std::to_string(desc.renderTargetFormat[0]) +
                       " blend=" + (blend.blendEnabled ? "on" : "off") +
                       " depth=" + (desc.depthEnabled ? "on" : "off") + "/" +
                       std::to_string(desc.depthTargetFormat) +
                       " samples=" + std::to_string(desc.multisampling.sampleCount) +
                       " inputs=" + std::to_string(desc.inputSlotsCount) +
                       " constants=" + std::to_string(desc.specConstantsCount);
    return handle<RecordingPipeline>(std::move(line), "pipeline");
}
std::unique_ptr<varnel::RenderPipeline>
RecordingDevice::createRaytracingPipeline(const varnel::RenderRaytracingPipelineDesc&) {
    log.add("createRaytracingPipeline (not recorded)");
    return nullptr;
}
std::unique_ptr<varnel::RenderCommandQueue>
RecordingDevice::createCommandQueue(varnel::RenderCommandListType type) {
    log.add("createCommandQueue " + num(type));
    return std::make_unique<RecordingQueue>(this, type);
}
std::unique_ptr<varnel::RenderBuffer> RecordingDevice::createBuffer(const varnel::RenderBufferDesc& desc) {
    // Tested before an id is taken, so failures leave no gap: if the first creation fails, the
    // next one still yields buffer1. The failed line carries the same description with "failed" in
    // place of a name.
    if (failBufferCreations > 0) {
        --failBufferCreations;
        log.add("createBuffer " + num(desc.size) + " heap " + num(desc.heapType) + " flags " +
                num(desc.flags) + " failed");
        return nullptr;
    }
    // Numbers start at 1 and are not reused after a buffer is destroyed, so a name in the log
    // stands for one buffer throughout the device's life.
    const uint32_t id = nextBufferId++;
    log.add("createBuffer " + num(desc.size) + " heap " + num(desc.heapType) + " flags " + num(desc.flags) +
            " -> buffer" + num(id));
    return std::make_unique<RecordingBuffer>(this, desc, id);
}
std::unique_ptr<varnel::RenderTexture> RecordingDevice::createTexture(const varnel::RenderTextureDesc& desc) {
    // With recording off, the call returns null before failCreation is consulted and takes no
    // handle number.
    if (!recordTextures) {
        log.add("createTexture (not recorded)");
        return nullptr;
    }
    std::string line = "createTexture " + num(desc.width) + "x" + num(desc.height) +
                       " samples=" + num(desc.multisampling.sampleCount) + " format=" + num(desc.format) +
                       " flags=" + num(desc.flags) + " dedicated=" + (desc.committed ? "1" : "0") +
                       " clear=" + (desc.optimizedClearValue != nullptr ? "1" : "0");
    auto texture = handle<RecordingTexture>(std::move(line), "texture");
    if (texture != nullptr) {
        texture->desc = desc;
        // Points to the caller's memory, which may be gone later, so it is dropped from the stored
        // copy; "clear=1" in the log is what shows it was given.
        texture->desc.optimizedClearValue = nullptr;
    }
    return texture;
}
std::unique_ptr<varnel::RenderAccelerationStructure>
RecordingDevice::createAccelerationStructure(const varnel::RenderAccelerationStructureDesc&) {
    log.add("createAccelerationStructure (not recorded)");
    return nullptr;
}
std::unique_ptr<varnel::RenderPool> RecordingDevice::createPool(const varnel::RenderPoolDesc& desc) {
    if (!recordPools) {
        log.add("createPool (not recorded)");
        return nullptr;
    }
    log.add("createPool heap " + num(desc.heapType) + " blocks " + num(desc.minBlockCount) + "/" +
            num(desc.maxBlockCount) + " linear " + num(desc.useLinearAlgorithm ? 1 : 0) + " buffers-only " +
            num(desc.allowOnlyBuffers ? 1 : 0));
    return std::make_unique<RecordingPool>(this, desc);
}

RecordingPool::~RecordingPool() {
    device->log.add("destroy pool");
}
std::unique_ptr<varnel::RenderBuffer> RecordingPool::createBuffer(const varnel::RenderBufferDesc& desc) {
    // Writes two lines, this one and the device's own, so a test can tell pool allocations from
    // direct ones. Ids and injected failures are the device's, and the buffer holds no link to the
    // pool.
    device->log.add("pool createBuffer");
    return device->createBuffer(desc);
}
std::unique_ptr<varnel::RenderTexture> RecordingPool::createTexture(const varnel::RenderTextureDesc& desc) {
    device->log.add("pool createTexture");
    // Still gives null unless recordTextures is set, even when the pool itself was created through
    // recordPools.
    return device->createTexture(desc);
}
std::unique_ptr<varnel::RenderPipelineLayout>
RecordingDevice::createPipelineLayout(const varnel::RenderPipelineLayoutDesc& desc) {
    // Push ranges are written as offset+size@stages. A range at offset 0 of 16 bytes with stage
    // flags 1, plus one set, gives "createPipelineLayout push=0+16@1; set0=[0:3]".
    std::string line = "createPipelineLayout push=";
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const varnel::RenderPushConstantRange& range = desc.pushConstantRanges[i];
        line += std::to_string(range.offset) + "+" + std::to_string(range.size) + "@" +
                std::to_string(range.stageFlags) + ";";
    }
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        line += " set" + std::to_string(i) + "=" + describeRanges(desc.descriptorSetDescs[i]);
    }
    return handle<RecordingPipelineLayout>(std::move(line), "layout");
}
std::unique_ptr<varnel::RenderCommandFence> RecordingDevice::createCommandFence() {
    log.add("createCommandFence");
    return std::make_unique<RecordingFence>(this);
}
std::unique_ptr<varnel::RenderCommandSemaphore> RecordingDevice::createCommandSemaphore() {
    // Semaphores have a counter of their own, so creating them does not shift buffer or handle
    // numbers.
    const uint32_t id = nextSemaphoreId++;
    log.add("createCommandSemaphore -> semaphore" + num(id));
    return std::make_unique<RecordingSemaphore>(id);
}
std::unique_ptr<varnel::RenderFramebuffer>
RecordingDevice::createFramebuffer(const varnel::RenderFramebufferDesc& desc) {
    // Framebuffers depend on the same switch as textures, since their attachments would be null
    // without it.
    if (!recordTextures) {
        log.add("createFramebuffer (not recorded)");
        return nullptr;
    }
    std::string line = "createFramebuffer colors=[";
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        // The separator goes before every attachment but the first, so the list has no trailing
        // space. An attachment that is null or not a recording handle prints as "null".
        line += (i > 0 ? " " : "") + nameOfHandle(desc.colorAttachments[i]);
    }
    line +=
        "] depth=" + nameOfHandle(desc.depthAttachment) + (desc.depthAttachmentReadOnly ? " read-only" : "");
    return handle<RecordingFramebuffer>(std::move(line), "framebuffer");
}
std::unique_ptr<varnel::RenderQueryPool> RecordingDevice::createQueryPool(uint32_t) {
    log.add("createQueryPool (not recorded)");
    return nullptr;
}
// This and the two functions after it do nothing: the info argument stays as the caller passed it,
// and no line is logged.
void RecordingDevice::setBottomLevelASBuildInfo(varnel::RenderBottomLevelASBuildInfo&,
                                                const varnel::RenderBottomLevelASMesh*, uint32_t, bool,
                                                bool) {}
void RecordingDevice::setTopLevelASBuildInfo(varnel::RenderTopLevelASBuildInfo&,
                                             const varnel::RenderTopLevelASInstance*, uint32_t, bool, bool) {}
void RecordingDevice::setShaderBindingTableInfo(varnel::RenderShaderBindingTableInfo&,
                                                const varnel::RenderShaderBindingGroups&,
                                                const varnel::RenderPipeline*) {}

} // namespace lumo_test
