/*
 * Gathers the CPU-side arrays of one workload and describes what has to be copied to the GPU.
 * After reset has seeded the default entries, arrays grow by appending, countDrawData sets the end
 * of each range to the current array size, drawDataUploads describes the elements from first to
 * end, and commitDrawRanges moves first up so the next upload carries just what was added since.
 * Framebuffer pairs live in a vector whose valid part is given by fbPairCount, not by its size.
 * The matrix address map puts off sorting until it is read.
 */
#include "Lumo/workload.h"

#include <algorithm>

#include "Lumo/matrix_helpers.h"
#include "Lumo/render_worker.h"

namespace Lumo {

namespace {

// The request borrows the array's storage and the address of the target, so the array must not
// grow or be cleared until the uploader has finished reading it. Range and stride count vector
// elements: posFloats has a stride of 4 because one element is one float, not one position.
template <typename T, typename Allocator>
BufferUploader::Upload upload(const std::vector<T, Allocator>& array, const DrawRange& range, uint64_t stride,
                              uint32_t flags, std::vector<uint32_t> formats, BufferPair& target) {
    BufferUploader::Upload u;
    u.data = array.data();
    u.first = range.first;
    u.end = range.end;
    u.stride = stride;
    u.bufferFlags = flags;
    u.formats = std::move(formats);
    u.target = &target;
    return u;
}

} // namespace

// Binary search by address after pending entries are sorted in. The comparison looks at first
// alone, so the 0 in the probe has no effect and duplicates of an address all fall inside the
// result. The two pointers bound a half-open range, are equal when the address is absent, and go
// stale once entries grows or is sorted again.
std::pair<const MatrixAddressMap::Entry*, const MatrixAddressMap::Entry*>
MatrixAddressMap::equalRange(uint32_t address) {
    sortNewEntries();
    const auto range = std::equal_range(entries.begin(), entries.end(), Entry{address, 0},
                                        [](const Entry& a, const Entry& b) { return a.first < b.first; });
    return {entries.data() + (range.first - entries.begin()),
            entries.data() + (range.second - entries.begin())};
}

// The reference is to the live vector, so an entry appended later sits unsorted behind the rest
// until the next call that sorts.
const std::vector<MatrixAddressMap::Entry>& MatrixAddressMap::ordered() {
    sortNewEntries();
    return entries;
}

// Entries before sortedCount are in order and new ones are appended behind them. Only that tail is
// sorted and then merged: with sortedCount 3 and five entries, the last two are sorted and merged
// into the first three. sortedCount must not exceed the size, so emptying the map has to set it
// back as well.
void MatrixAddressMap::sortNewEntries() {
    if (sortedCount == entries.size()) return;
    const auto middle = entries.begin() + std::ptrdiff_t(sortedCount);
    std::sort(middle, entries.end());
    std::inplace_merge(entries.begin(), middle, entries.end());
    sortedCount = entries.size();
}

Workload::Workload() = default;
Workload::~Workload() = default;

// Prepares the workload for reuse. Clearing a vector keeps its capacity, so a workload that is
// filled again and again stops allocating once its arrays have reached their usual size.
void Workload::reset(uint64_t timestamp) {
    textureTimestamp = timestamp;
    ++resets;
    // Only the count returns to zero. The pair objects stay in fbPairs, and addFramebufferPair
    // resets each one when it hands it out again.
    fbPairCount = 0;
    fbPairSubmittedCount = 0;
    drawCallCount = 0;
    viRate = 0;
    workloadId = 0;
    testZIndexCount = 0;
    loadOperationsSeen = 0;
    ditherNoiseStrength = 1.0f;
    warnings.clear();
    s2dCommands.clear();
    projectionExtras.clear();
    fbChangePool.reset();
    ramSnapshots.clear();
    matrixLookup.clear();

    // Element 0 stays present and blank even while fbPairCount is 0, so fbPairs is not empty after
    // a reset.
    if (fbPairs.capacity() == 0) fbPairs.reserve(2);
    if (fbPairs.empty()) fbPairs.emplace_back();
    fbPairs[0].reset();

    DrawData& d = drawData;
    d.posFloats.clear();
    d.velFloats.clear();
    d.tcFloats.clear();
    d.tcVelFloats.clear();
    d.normColBytes.clear();
    d.viewProjIndices.clear();
    d.worldIndices.clear();
    d.fogIndices.clear();
    d.lightIndices.clear();
    d.lightCounts.clear();
    d.lookAtIndices.clear();
    d.faceIndices.clear();
    d.modifyPosUints.clear();
    d.posTransformed.clear();
    d.posScreen.clear();
    d.rdpParams.clear();
    d.drawInstances.clear();
    d.renderParams.clear();
    d.viewTransforms.clear();
    d.projTransforms.clear();
    d.viewProjTransforms.clear();
    d.interpViewTransforms.clear();
    d.interpProjTransforms.clear();
    d.interpViewProjTransforms.clear();
    d.scratchViewTransforms.clear();
    d.scratchProjTransforms.clear();
    d.scratchViewProjTransforms.clear();
    d.worldTransforms.clear();
    d.prevWorldTransforms.clear();
    d.invTWorldTransforms.clear();
    d.interpWorldTransforms.clear();
    d.rdpTiles.clear();
    d.interpRdpTiles.clear();
    d.gpuTiles.clear();
    d.textureTiles.clear();
    d.rspViewports.clear();
    d.viewportClipRatios.clear();
    d.viewportOrigins.clear();
    d.rspFogs.clear();
    d.rspLights.clear();
    d.rspLookAts.clear();
    d.interpRspLookAts.clear();
    d.loadOperations.clear();
    d.triPosFloats.clear();
    d.triTcFloats.clear();
    d.triColFloats.clear();
    d.transformGroups.clear();
    d.worldTransformGroups.clear();
    d.viewProjTransformGroups.clear();
    d.worldSegmentedAddresses.clear();
    d.worldPhysicalAddresses.clear();
    d.vertexLoadStarts.clear();

    // Seeds index 0 of the viewport, transform and group arrays, which makes an index of 0 valid
    // before the display list has loaded anything. The world matrix, its group and its two
    // addresses are parallel arrays, so each gets one entry to keep their indices aligned. One
    // viewport goes with four clip ratios.
    d.viewportClipRatios.insert(d.viewportClipRatios.end(), {1, 1, -1, -1});
    d.rspViewports.push_back(RSPViewport());
    d.viewTransforms.push_back(identityMatrix());
    d.projTransforms.push_back(identityMatrix());
    d.viewProjTransforms.push_back(identityMatrix());
    d.worldTransforms.push_back(identityMatrix());
    d.transformGroups.push_back(TransformGroup::defaultGroup());
    d.worldTransformGroups.push_back(0);
    d.viewProjTransformGroups.push_back(0);
    d.worldSegmentedAddresses.push_back(0);
    d.worldPhysicalAddresses.push_back(0);
    d.vertexLoadStarts.push_back(0);
    d.viewportOrigins.push_back(0);

    // The ranges must go back together with the arrays. A first left over from a longer frame
    // would lie beyond the new end and describe a span that does not exist.
    for (DrawRange& r : drawRanges.ranges)
        r = DrawRange();
    for (size_t i = 0; i < 6; ++i)
        outputBuffers.entries[i].written = 0;
}

// Returns true when a new pair was appended and false when the last one was taken over because
// nothing had been put in it. Changing the image addresses several times without drawing therefore
// leaves one pair, not a trail of empty ones.
bool Workload::addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz,
                                  uint16_t colorWidth, uint32_t depthAddress) {
    uint32_t index;
    bool appended;
    if (fbPairCount != 0 && fbPairs[fbPairCount - 1].isEmpty()) {
        index = fbPairCount - 1;
        appended = false;
    } else {
        index = fbPairCount;
        fbPairCount += 1;
        appended = true;
        // Reserving twice the count keeps repeated appends cheap: a third pair with room for two
        // reserves six. Growth moves the pairs, so references into fbPairs taken before this call
        // can no longer be used.
        if (fbPairs.capacity() < fbPairCount) fbPairs.reserve(size_t(fbPairCount) * 2);
        if (fbPairs.size() < fbPairCount) fbPairs.resize(fbPairCount);
    }
    FramebufferPair& pair = fbPairs[index];
    // The slot may still hold a pair from an earlier use of this workload, so everything is
    // cleared before the five fields are set.
    pair.reset();
    pair.colorAddress = colorAddress;
    pair.colorFmt = colorFmt;
    pair.colorSiz = colorSiz;
    pair.colorWidth = colorWidth;
    pair.depthAddress = depthAddress;
    return appended;
}

// Maps the numbers used by DrawRanges::ArrayNumbers to array sizes, in elements rather than bytes
// or vertices. A number outside 1 to 52 counts as empty. The numbering has to stay in step with
// ArrayNumbers, or a range would take its end from the wrong array.
size_t Workload::arrayCount(uint32_t number) const {
    const DrawData& d = drawData;
    switch (number) {
    case 1:
        return d.posFloats.size();
    case 2:
        return d.velFloats.size();
    case 3:
        return d.tcFloats.size();
    case 4:
        return d.tcVelFloats.size();
    case 5:
        return d.normColBytes.size();
    case 6:
        return d.viewProjIndices.size();
    case 7:
        return d.worldIndices.size();
    case 8:
        return d.fogIndices.size();
    case 9:
        return d.lightIndices.size();
    case 10:
        return d.lightCounts.size();
    case 11:
        return d.lookAtIndices.size();
    case 12:
        return d.faceIndices.size();
    case 13:
        return d.modifyPosUints.size();
    case 14:
        return d.posTransformed.size();
    case 15:
        return d.posScreen.size();
    case 16:
        return d.rdpParams.size();
    case 17:
        return d.drawInstances.size();
    case 18:
        return d.renderParams.size();
    case 19:
        return d.viewTransforms.size();
    case 20:
        return d.projTransforms.size();
    case 21:
        return d.viewProjTransforms.size();
    case 22:
        return d.interpViewTransforms.size();
    case 23:
        return d.interpProjTransforms.size();
    case 24:
        return d.interpViewProjTransforms.size();
    case 25:
        return d.scratchViewTransforms.size();
    case 26:
        return d.scratchProjTransforms.size();
    case 27:
        return d.scratchViewProjTransforms.size();
    case 28:
        return d.worldTransforms.size();
    case 29:
        return d.prevWorldTransforms.size();
    case 30:
        return d.invTWorldTransforms.size();
    case 31:
        return d.interpWorldTransforms.size();
    case 32:
        return d.rdpTiles.size();
    case 33:
        return d.interpRdpTiles.size();
    case 34:
        return d.gpuTiles.size();
    case 35:
        return d.textureTiles.size();
    case 36:
        return d.rspViewports.size();
    case 37:
        return d.viewportClipRatios.size();
    case 38:
        return d.viewportOrigins.size();
    case 39:
        return d.rspFogs.size();
    case 40:
        return d.rspLights.size();
    case 41:
        return d.rspLookAts.size();
    case 42:
        return d.interpRspLookAts.size();
    case 43:
        return d.loadOperations.size();
    case 44:
        return d.triPosFloats.size();
    case 45:
        return d.triTcFloats.size();
    case 46:
        return d.triColFloats.size();
    case 47:
        return d.transformGroups.size();
    case 48:
        return d.worldTransformGroups.size();
    case 49:
        return d.viewProjTransformGroups.size();
    case 50:
        return d.worldSegmentedAddresses.size();
    case 51:
        return d.worldPhysicalAddresses.size();
    case 52:
        return d.vertexLoadStarts.size();
    default:
        return 0;
    }
}

// Moves only the ends. The starts stay where commitDrawRanges left them, so it must run after the
// last append and before drawDataUploads reads the ranges.
void Workload::countDrawData() {
    for (size_t i = 0; i < DrawRanges::Count; ++i) {
        drawRanges.ranges[i].end = arrayCount(DrawRanges::ArrayNumbers[i]);
    }
}

// The index into the ranges and the index into the buffer pairs part ways after 13: renderParams
// uses range 15 but pair 16. Both have to be checked when an entry is added. Pair 18 is absent
// here because the queue's renderFrame fills it with the GPU tiles, whose contents are known only
// at render time.
std::vector<BufferUploader::Upload> Workload::drawDataUploads(bool raytracing) {
    const DrawData& d = drawData;
    const DrawRange* r = drawRanges.ranges;
    BufferPair* p = drawBuffers.pairs;
    // Range indices follow DrawRanges::ArrayNumbers.
    return {
        upload(d.posFloats, r[0], 4, 16, {34}, p[0]),
        upload(d.velFloats, r[1], 4, 16, {34}, p[1]),
        upload(d.tcFloats, r[2], 4, 16, {34}, p[2]),
        upload(d.tcVelFloats, r[3], 4, 16, {34}, p[3]),
        upload(d.normColBytes, r[4], 1, 20, {51, 53}, p[4]),
        upload(d.viewProjIndices, r[5], 2, 20, {46}, p[5]),
        upload(d.worldIndices, r[6], 2, 20, {46}, p[6]),
        upload(d.fogIndices, r[7], 2, 20, {46}, p[7]),
        upload(d.lightIndices, r[8], 2, 20, {46}, p[8]),
        upload(d.lightCounts, r[9], 1, 20, {51}, p[9]),
        upload(d.lookAtIndices, r[10], 2, 20, {46}, p[10]),
        upload(d.faceIndices, r[11], 4, raytracing ? 6u | 64u : 6u, {}, p[11]),
        upload(d.modifyPosUints, r[12], 4, 16, {35}, p[12]),
        upload(d.rdpParams, r[13], sizeof(RDPParams), 4, {}, p[13]),
        upload(d.renderParams, r[15], sizeof(ShaderDescription), 4, {}, p[16]),
        upload(d.rdpTiles, r[18], sizeof(RDPTile), 4, {}, p[17]),
        upload(d.rspViewports, r[21], sizeof(RSPViewport), 4, {}, p[19]),
        upload(d.rspFogs, r[22], sizeof(RSPFog), 4, {}, p[20]),
        upload(d.rspLights, r[23], sizeof(RSPLight), 4, {}, p[21]),
        upload(d.rspLookAts, r[24], sizeof(RSPLookAt), 4, {}, p[22]),
        upload(d.triPosFloats, r[26], 4, 1, {}, p[27]),
        upload(d.triTcFloats, r[27], 4, 1, {}, p[28]),
        upload(d.triColFloats, r[28], 4, 1, {}, p[29]),
    };
}

// The raytracing capability is passed on because it changes the flags of the face index buffer.
void Workload::uploadDrawData(RenderWorker* worker, BufferUploader* uploader) {
    uploader->submit(worker, drawDataUploads(worker->device->getCapabilities().raytracing));
}

// Sizes the buffers the compute passes write, from one world index per vertex and from
// testZIndexCount for the last buffer. With no vertices and no such indices each need is 0, every
// capacity already meets it, and no buffer is created.
void Workload::prepareOutputBuffers(RenderWorker* worker) {
    const uint64_t n = uint32_t(drawData.worldIndices.size());
    const uint64_t m = testZIndexCount;
    const bool raytracing = worker->device->getCapabilities().raytracing;
    const uint64_t needs[OutputBuffers::Count] = {16 * n, 8 * n, 16 * n, 16 * n, 16 * n, 16 * n, 4 * m};
    const uint32_t flags[OutputBuffers::Count] = {0x205, 0x205, 0x205, raytracing ? 0x244u : 0x204u,
                                                  0x204, 0x204, 0x206};
    for (size_t i = 0; i < OutputBuffers::Count; ++i) {
        OutputBuffers::Entry& e = outputBuffers.entries[i];
        if (e.capacity >= needs[i]) continue;
        // Grows by half and rounds up to 256 bytes, so small increases do not recreate the buffer.
        // For 100 vertices at 16 bytes the need is 1600, half more is 2400, and the capacity
        // becomes 2560.
        e.capacity = (needs[i] * 3 / 2 + 255) & ~uint64_t(255);
        e.buffer = worker->device->createBuffer(
            varnel::RenderBufferDesc{e.capacity, varnel::RenderHeapType_DEFAULT, flags[i], false});
        // A new buffer has none of the old contents, so nothing in it counts as written.
        e.written = 0;
    }
}

// Run this after the upload of the current ranges. Each range becomes empty, and the next
// countDrawData opens it again for new elements only.
void Workload::commitDrawRanges() {
    for (DrawRange& r : drawRanges.ranges)
        r.first = r.end;
}

// The first three outputs depend on the frame weights, so they are marked unwritten before each
// run of the vertex transform pass.
void Workload::resetVertexOutputs() {
    for (size_t i = 0; i < 3; ++i)
        outputBuffers.entries[i].written = 0;
}

// Does the same for outputs 3 to 5, which the world pass fills. They are separate because that
// pass is skipped when there is no match with a previous frame.
void Workload::resetWorldOutputs() {
    for (size_t i = 3; i < 6; ++i)
        outputBuffers.entries[i].written = 0;
}

} // namespace Lumo
