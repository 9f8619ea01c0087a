/*
 * Moves a framebuffer's pixels between guest memory and its native target, and records the draws
 * of a framebuffer pair. Uploads convert guest words to console byte order in conversionBuffer and
 * pass them to the native target, which writes a change pool entry. The way back takes two calls:
 * readBack starts from the render target, and writeToRAM stores the result in guest memory. In a
 * pair, addProjection opens a projection and addDrawCall adds to the last one while updating the
 * pair's totals.
 */
#include "Lumo/framebuffer.h"

#include <algorithm>

namespace Lumo {

Framebuffer::Framebuffer() = default;
Framebuffer::~Framebuffer() = default;
Framebuffer::Framebuffer(Framebuffer&&) noexcept = default;
Framebuffer& Framebuffer::operator=(Framebuffer&&) noexcept = default;

void Framebuffer::clearLastUsage() {
    lastRenderTargetUsage = UsageNone;
    modifiedRect.reset();
}

// Returns the mode with the highest count; on a tie the lower mode wins. Counts {1, 3, 3, 2} give
// 1, and all zeros give 0.
uint32_t Framebuffer::dominantDitherMode() const {
    const uint32_t* c = ditherCounters;
    if (std::max({c[0], c[1], c[2]}) < c[3]) return 3;
    if (std::max(c[0], c[1]) < c[2]) return 2;
    if (c[0] < c[1]) return 1;
    return 0;
}

void Framebuffer::addDitherCounts(const uint32_t counts[4]) {
    for (int i = 0; i < 4; ++i)
        ditherCounters[i] += counts[i];
}

void Framebuffer::clearChangeFlags() {
    widthChanged = false;
    sizChanged = false;
    modifiedByOverlap = false;
}

// The buffer only grows. The returned pointer is good until the next conversion or writeToRAM,
// which use the same buffer.
const uint8_t* Framebuffer::convertRAMImage(const RAMImageSource& source, uint32_t n) {
    if (conversionBuffer.size() < n) conversionBuffer.resize(n);
    readConsoleBytes(conversionBuffer.data(), source, n);
    return conversionBuffer.data();
}

// The source must already begin at firstRow, since that row is passed on to the native copy but
// not added to the source. Returns the native copy's count of changes, or 0 without a source or
// native target.
uint32_t Framebuffer::uploadRAMImage(const FramebufferGPUContext& gpu,
                                     const FramebufferChangePool::Entry& entry, const RAMImageSource& source,
                                     uint32_t firstRow, uint32_t rows, uint8_t fmt, bool alwaysWrite) {
    if (!source || !nativeTarget) return 0;
    const uint32_t n = imageRowBytes(width) * rows;
    const uint8_t* image = convertRAMImage(source, n);
    return nativeTarget->copyRamToNative(gpu.worker, entry.view(), width, rows, firstRow, siz, fmt, image,
                                         alwaysWrite, gpu.shaderLibrary);
}

FramebufferChangePool::Entry* Framebuffer::uploadRAMToPool(const FramebufferGPUContext& gpu,
                                                           FramebufferChangePool& pool, uint32_t usage,
                                                           uint8_t fmt, const RAMImageSource& source,
                                                           uint32_t firstRow, uint32_t rows) {
    if (!source || !nativeTarget) return nullptr;
    FramebufferChangePool::Entry* entry =
        pool.use(gpu.device, usage == UsageDepth, width, rows, gpu.highColor);
    if (entry == nullptr) return nullptr;
    const uint32_t n = imageRowBytes(width) * rows;
    const uint8_t* image = convertRAMImage(source, n);
    const uint32_t changed = nativeTarget->copyRamToNative(gpu.worker, entry->view(), width, rows, firstRow,
                                                           siz, fmt, image, true, gpu.shaderLibrary);
    // A copy that reports no change gives null, just like a failure, so the caller has nothing to
    // apply.
    return changed != 0 ? entry : nullptr;
}

FramebufferChangePool::Entry* Framebuffer::uploadFromRAMBuffer(const FramebufferGPUContext& gpu,
                                                               const FramebufferRAMBuffer& buffer,
                                                               FramebufferChangePool& pool, uint32_t usage,
                                                               uint8_t fmt, uint32_t operationIndex,
                                                               uint32_t firstRow, uint32_t rows) {
    const uint32_t rb = imageRowBytes(width);
    const auto entry = buffer.find(operationIndex, address + firstRow * rb);
    if (!entry) return nullptr;
    // The entry holds whole words from the one with its first byte: it must cover the image.
    const uint32_t phase = entry->address & 3u;
    // The length counts from the start of the first word, so the phase is added: phase 2 with two
    // rows of 640 bytes needs 1282 bytes. The 64-bit sum cannot wrap.
    if (uint64_t(phase) + uint64_t(rb) * rows > entry->length) return nullptr;
    return uploadRAMToPool(gpu, pool, usage, fmt, RAMImageSource{buffer.bytes(*entry), phase}, firstRow,
                           rows);
}

// No guest memory is touched here; the bytes reach it in writeToRAM. The dither mode is the one
// most counted in ditherCounters.
void Framebuffer::readBack(const FramebufferGPUContext& gpu, RenderTarget* target, uint32_t readWidth,
                           uint32_t firstRow, uint32_t endRow, uint8_t readFmt, uint32_t ditherSeed) {
    if (!nativeTarget) return;
    nativeTarget->copyNativeToRam(gpu.worker, target, readWidth, firstRow, endRow, siz, readFmt,
                                  dominantDitherMode(), ditherSeed, gpu.shaderLibrary);
}

bool Framebuffer::writeToRAM(const GuestMemoryView& rdram, uint32_t destination, uint32_t writeWidth,
                             uint32_t firstRow, uint32_t endRow) {
    if (!nativeTarget || endRow <= firstRow) return false;
    const uint64_t rb = imageRowBytes(writeWidth);
    const uint64_t n = rb * (endRow - firstRow);
    const uint64_t start = uint64_t(destination) + rb * firstRow;
    // writeConsoleBytes takes a 32-bit count, so a larger image is refused rather than cut short.
    if (n == 0 || n > UINT32_MAX) return false;
    // The words the bytes land in must all be readable guest memory.
    const uint64_t firstWord = start & ~uint64_t(3);
    const uint64_t endWord = (start + n + 3) & ~uint64_t(3);
    // Partial words at either end are checked in full: start 0x102 with 4 bytes covers 0x100 up to
    // 0x108. A range that fails leaves guest memory unchanged.
    if (!rdram.contains(firstWord, endWord - firstWord)) return false;
    if (conversionBuffer.size() < n) conversionBuffer.resize(size_t(n));
    nativeTarget->copyReadbackToRam(firstRow, endRow, writeWidth, siz, conversionBuffer.data());
    writeConsoleBytes(rdram.base(), start, conversionBuffer.data(), uint32_t(n));
    return true;
}

// The projections vector is left alone so its storage can be reused; addProjection resets each
// element as it takes it.
void FramebufferPair::reset() {
    flags = 0;
    flushReason = FlushNone;
    displayListAddress = 0;
    displayListCounter = 0;
    projectionCount = 0;
    drawCallCount = 0;
    depthRead = false;
    depthWrite = false;
    syncRequired = false;
    // Starts true because each draw is ANDed into it, so a pair without draws also reports true.
    allDrawsAreFillRectangles = true;
    for (uint32_t& c : ditherCounters)
        c = 0;
    drawRect.reset();
    drawColorRect.reset();
    drawDepthRect.reset();
    discardedFramebuffers.clear();
    startOperations.clear();
    endOperations.clear();
}

// Goes through the status overload so that the pair's flags and counters are updated, then copies
// the fields that overload had set to defaults. A new DrawCall field must be copied here as well.
DrawCall& FramebufferPair::addDrawCall(const DrawCall& call) {
    DrawCall& d = addDrawCall(call.status);
    d.renderParams = call.renderParams;
    d.screenFaceStart = call.screenFaceStart;
    d.transformedFaceStart = call.transformedFaceStart;
    d.reserved = call.reserved;
    d.interpolationEnabled = call.interpolationEnabled;
    return d;
}

DrawCall& FramebufferPair::addDrawCall(const DrawStatus& s) {
    Projection& projection = lastProjection();
    DrawCall& d = projection.addDrawCall(s);
    // These flags are sticky: one draw with the bit set keeps them true until reset.
    depthRead = depthRead || (s.otherModeLow & 0x10u) != 0;
    depthWrite = depthWrite || (s.otherModeLow & 0x20u) != 0;
    // Both bits of the mask must be set; 0x200000 alone fails. One draw that does not qualify
    // turns the flag off until reset.
    allDrawsAreFillRectangles = allDrawsAreFillRectangles && projection.type == Projection::Rectangle &&
                                (s.otherModeHigh & 0x300000u) == 0x300000u;
    drawCallCount += 1;
    ditherCounters[s.ditherMode()] += 1;
    return d;
}

// Only the last projection is compared, so an equal one further back gives false and draw order is
// kept.
bool FramebufferPair::isLastProjection(uint32_t transformsIndex, int32_t type) const {
    if (projectionCount == 0) return false;
    const Projection& last = projections[projectionCount - 1];
    return last.transformsIndex == transformsIndex && last.type == type;
}

uint32_t FramebufferPair::addProjection(uint32_t transformsIndex, int32_t type) {
    projectionCount += 1;
    if (projections.size() < projectionCount) {
        // Reserving double keeps repeated adds cheap: going from 4 to 5 at capacity 4 reserves 10.
        // This moves the projections, so older references become invalid.
        if (projections.capacity() < projectionCount) projections.reserve(size_t(projectionCount) * 2);
        projections.resize(projectionCount);
    }
    Projection& p = projections[projectionCount - 1];
    // The element may be left from before the pair's reset, with its old draw count and scissor
    // still in it.
    p.reset();
    p.transformsIndex = transformsIndex;
    p.type = type;
    return projectionCount - 1;
}

} // namespace Lumo
