/*
 * Runs compute passes that turn the vertices of DrawData into GPU output buffers. In both
 * processors, process works out which vertices are new, advances the byte counts of the outputs
 * and binds the buffers; record then writes the dispatches into the worker's open command list,
 * using the constants and output pointers process left behind. VertexTransformProcessor fills
 * output entries 0 to 2 and then patches positions, while VertexWorldProcessor fills entries 3 to
 * 5. Each process call needs one record after it, because its vertices already count as written.
 */
#include "Lumo/vertex_processors.h"

#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"

namespace Lumo {

using namespace varnel;

namespace {

constexpr uint32_t ReadAccess = 1;
constexpr uint32_t WriteAccess = 2;

uint32_t groupsOf(uint32_t count) {
    // Rounds up to whole groups of 64, so that a partly filled last group still runs: 64 gives 1,
    // 65 gives 2 and 0 gives 0.
    return (count + 63) / 64;
}

// The pair's device buffer through its formatted view `view` (a pair not yet built binds nothing).
void bindTexels(RenderDescriptorSetBase& set, uint32_t index, const BufferPair& pair, size_t view = 0) {
    if (set.get() == nullptr || !pair.gpuBuffer || view >= pair.views.size()) return;
    set.get()->setBuffer(index, pair.gpuBuffer.get(), 0, nullptr, pair.views[view].get());
}

void bindStructured(RenderDescriptorSetBase& set, uint32_t index, RenderBuffer* buffer, uint32_t stride) {
    // Skipping a missing buffer leaves the slot's earlier binding as it was.
    if (set.get() == nullptr || buffer == nullptr) return;
    const RenderBufferStructuredView view{stride, 0};
    set.get()->setBuffer(index, buffer, 0, &view, nullptr);
}

void outputBarriers(RenderWorker* worker, RenderBuffer* const* buffers, size_t count, uint32_t access,
                    RenderBarrierStages stages) {
    // Room for three, so count must not exceed 3. Null buffers are left out, and n counts those
    // that remain.
    RenderBufferBarrier barriers[3];
    uint32_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (buffers[i] != nullptr) barriers[n++] = RenderBufferBarrier{buffers[i], access};
    }
    worker->commandList->barriers(stages, barriers, n, nullptr, 0);
}

// Vertices not yet done: the output count in vectors of `stride` bytes against the vertex count.
uint32_t newVertices(const DrawData& d, uint32_t start) {
    const size_t total = d.worldIndices.size();
    // There is one world index per vertex. With 100 indices and a start of 60 this gives 40; a
    // start at or past the end gives 0 instead of wrapping around.
    return total > start ? uint32_t(total - start) : 0;
}

} // namespace

VertexTransformProcessor::VertexTransformProcessor(RenderDevice* device)
    : processSet(device), modifySet(device) {}
VertexTransformProcessor::~VertexTransformProcessor() = default;

void VertexTransformProcessor::process(const DrawData& d, DrawBuffers& drawBuffers,
                                       OutputBuffers& outputBuffers, float prevFrameWeight,
                                       float curFrameWeight) {
    OutputBuffers::Entry* out = outputBuffers.entries;
    // Must be read before written advances below. Positions take 16 bytes each, so 960 bytes
    // written means that 60 vertices are done and work resumes at vertex 60.
    processConstants.vertexStart = uint32_t(out[0].written / 16);
    processConstants.vertexCount = newVertices(d, processConstants.vertexStart);
    processConstants.prevFrameWeight = prevFrameWeight;
    processConstants.curFrameWeight = curFrameWeight;
    // The three outputs advance by the same number of vertices with strides of 16, 8 and 16 bytes.
    // That keeps them in step, which is why entry 0 alone can supply vertexStart.
    out[0].written += 16 * uint64_t(processConstants.vertexCount);
    out[1].written += 8 * uint64_t(processConstants.vertexCount);
    out[2].written += 16 * uint64_t(processConstants.vertexCount);

    BufferPair* pairs = drawBuffers.pairs;
    VertexTransformDescriptorSet& s = processSet;
    bindTexels(s, s.srcPos, pairs[0]);
    bindTexels(s, s.srcVel, pairs[1]);
    bindTexels(s, s.srcTc, pairs[2]);
    bindTexels(s, s.srcTcVel, pairs[3]);
    // Colours and normals share one buffer: unsigned and signed views of the same bytes.
    bindTexels(s, s.srcCol, pairs[4], 0);
    bindTexels(s, s.srcNorm, pairs[4], 1);
    // The order here must follow the pairs: entry i takes its buffer from pairs[5 + i], so the
    // world indices come from pair 6.
    const uint32_t indexArrays[6] = {s.srcViewProjIndices, s.srcWorldIndices, s.srcFogIndices,
                                     s.srcLightIndices,    s.srcLightCounts,  s.srcLookAtIndices};
    for (size_t i = 0; i < 6; ++i) {
        bindTexels(s, indexArrays[i], pairs[5 + i]);
    }
    bindStructured(s, s.rspViewportVector, pairs[19].gpuBuffer.get(), 24);
    bindStructured(s, s.rspFogVector, pairs[20].gpuBuffer.get(), 8);
    bindStructured(s, s.rspLightVector, pairs[21].gpuBuffer.get(), 48);
    bindStructured(s, s.rspLookAtVector, pairs[22].gpuBuffer.get(), 24);
    bindStructured(s, s.viewProjTransforms, pairs[24].gpuBuffer.get(), 64);
    bindStructured(s, s.worldTransforms, pairs[23].gpuBuffer.get(), 64);
    bindStructured(s, s.dstPos, out[0].buffer.get(), 16);
    bindStructured(s, s.dstTc, out[1].buffer.get(), 8);
    bindStructured(s, s.dstCol, out[2].buffer.get(), 16);
    for (size_t i = 0; i < 3; ++i) {
        // Raw pointers for the barriers in record, so the buffers must not be replaced between the
        // two calls.
        outputs_[i] = out[i].buffer.get();
    }

    // Each modification takes two uints, so 6 uints make 3 entries. Unlike the vertices, the whole
    // list is applied on each call.
    modifyConstants.modifyCount = uint32_t(d.modifyPosUints.size() / 2);
    bindTexels(modifySet, modifySet.srcModifyPos, pairs[12]);
    bindStructured(modifySet, modifySet.screenPos, out[0].buffer.get(), 16);
}

void VertexTransformProcessor::record(RenderWorker* worker, const ShaderLibrary& library) {
    RenderCommandList* list = worker->commandList.get();
    if (processConstants.vertexCount != 0) {
        // Makes the outputs writable for compute before the dispatch; the matching barrier after
        // it hands them to the graphics stage for reading.
        outputBarriers(worker, outputs_, 3, WriteAccess, RenderBarrierStage_COMPUTE);
        list->setPipeline(library.rspProcessPipeline.get());
        list->setComputePipelineLayout(library.rspProcessLayout.get());
        list->setComputePushConstants(0, &processConstants, 0, sizeof(processConstants));
        list->setComputeDescriptorSet(processSet.get(), 0);
        list->dispatch(groupsOf(processConstants.vertexCount), 1, 1);
        outputBarriers(worker, outputs_, 3, ReadAccess, RenderBarrierStage_GRAPHICS);
    }
    // Has to follow the transform pass, which would otherwise overwrite the patched positions. It
    // has its own count, so it can run even when there are no new vertices.
    if (modifyConstants.modifyCount != 0) {
        // Only the first output, the positions, is changed here. This barrier also makes the patch
        // wait for the transform's writes to the same buffer.
        outputBarriers(worker, outputs_, 1, WriteAccess, RenderBarrierStage_COMPUTE);
        list->setPipeline(library.rspModifyPipeline.get());
        list->setComputePipelineLayout(library.rspModifyLayout.get());
        list->setComputePushConstants(0, &modifyConstants, 0, sizeof(modifyConstants));
        list->setComputeDescriptorSet(modifySet.get(), 0);
        list->dispatch(groupsOf(modifyConstants.modifyCount), 1, 1);
        outputBarriers(worker, outputs_, 1, ReadAccess, RenderBarrierStage_GRAPHICS);
    }
}

VertexWorldProcessor::VertexWorldProcessor(RenderDevice* device) : worldSet(device) {}
VertexWorldProcessor::~VertexWorldProcessor() = default;

void VertexWorldProcessor::process(const DrawData& d, DrawBuffers& drawBuffers, OutputBuffers& outputBuffers,
                                   float prevFrameWeight, float curFrameWeight) {
    OutputBuffers::Entry* out = outputBuffers.entries;
    // Progress is taken from entry 3 rather than entry 0, so this pass keeps its own position and
    // catches up if it was skipped for a while.
    worldConstants.vertexStart = uint32_t(out[3].written / 16);
    worldConstants.vertexCount = newVertices(d, worldConstants.vertexStart);
    worldConstants.prevFrameWeight = prevFrameWeight;
    worldConstants.curFrameWeight = curFrameWeight;
    for (size_t i = 3; i < 6; ++i) {
        out[i].written += 16 * uint64_t(worldConstants.vertexCount);
        outputs_[i - 3] = out[i].buffer.get();
    }

    BufferPair* pairs = drawBuffers.pairs;
    WorldTransformDescriptorSet& s = worldSet;
    const uint32_t t = s.firstUniformTexelBuffer;
    bindTexels(s, t, pairs[0]);
    bindTexels(s, t + 1, pairs[1]);
    // View 1 is the signed view of the buffer that colours and normals share.
    bindTexels(s, t + 2, pairs[4], 1);
    bindTexels(s, t + 3, pairs[6]);
    const uint32_t r = s.firstReadOnlyBuffer;
    bindStructured(s, r, pairs[23].gpuBuffer.get(), 64);
    // The pairs do not follow slot order: r + 1 takes pair 26 and r + 2 takes pair 25.
    bindStructured(s, r + 1, pairs[26].gpuBuffer.get(), 64);
    bindStructured(s, r + 2, pairs[25].gpuBuffer.get(), 64);
    for (uint32_t i = 0; i < 3; ++i) {
        bindStructured(s, s.firstReadWriteBuffer + i, out[3 + i].buffer.get(), 16);
    }
}

void VertexWorldProcessor::record(RenderWorker* worker, const ShaderLibrary& library) {
    if (worldConstants.vertexCount == 0) return;
    RenderCommandList* list = worker->commandList.get();
    outputBarriers(worker, outputs_, 3, WriteAccess, RenderBarrierStage_COMPUTE);
    list->setPipeline(library.rspWorldPipeline.get());
    list->setComputePipelineLayout(library.rspWorldLayout.get());
    list->setComputePushConstants(0, &worldConstants, 0, sizeof(worldConstants));
    list->setComputeDescriptorSet(worldSet.get(), 0);
    list->dispatch(groupsOf(worldConstants.vertexCount), 1, 1);
    // These outputs are handed to the compute stage, not to graphics as in
    // VertexTransformProcessor; a graphics reader would need a further barrier.
    outputBarriers(worker, outputs_, 3, ReadAccess, RenderBarrierStage_COMPUTE);
}

} // namespace Lumo
