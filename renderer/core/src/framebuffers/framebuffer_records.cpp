/*
 * Builds framebuffer operations and keeps a log of RAM images for them. The make functions set the
 * kind together with the one member that belongs to it, and whoever handles an operation must read
 * only that member. The RAM buffer packs the images one after another into shared storage, and its
 * entries hold offsets rather than pointers, so they survive when that storage is reallocated.
 */
#include "Lumo/framebuffer_records.h"

#include <algorithm>

namespace Lumo {

FramebufferOperation FramebufferOperation::makeWriteChanges(uint32_t address, uint64_t changePoolId) {
    FramebufferOperation op;
    op.kind = WriteChanges;
    op.writeChanges.address = address;
    op.writeChanges.changePoolId = changePoolId;
    return op;
}

FramebufferOperation FramebufferOperation::makeCreateTileCopy(uint32_t address, uint64_t tileCopyId,
                                                              const FramebufferTile& tile) {
    FramebufferOperation op;
    op.kind = CreateTileCopy;
    op.createTileCopy.address = address;
    op.createTileCopy.tileCopyId = tileCopyId;
    op.createTileCopy.tile = tile;
    return op;
}

FramebufferOperation FramebufferOperation::makeReinterpretTile(
    uint64_t sourceId, uint8_t sourceSiz, uint8_t sourceFmt, uint64_t destinationId, uint8_t destinationSiz,
    uint8_t destinationFmt, uint8_t ulScaleS, uint8_t ulScaleT, uint32_t texelShiftS, uint32_t texelShiftT,
    uint32_t texelMaskS, uint32_t texelMaskT, uint64_t paletteHash, int32_t paletteIndex) {
    FramebufferOperation op;
    op.kind = ReinterpretTile;
    ReinterpretTileData& r = op.reinterpretTile;
    r.sourceId = sourceId;
    r.sourceSiz = sourceSiz;
    r.sourceFmt = sourceFmt;
    r.destinationId = destinationId;
    r.destinationSiz = destinationSiz;
    r.destinationFmt = destinationFmt;
    r.ulScaleS = ulScaleS;
    r.ulScaleT = ulScaleT;
    r.texelShift[0] = texelShiftS;
    r.texelShift[1] = texelShiftT;
    r.texelMask[0] = texelMaskS;
    r.texelMask[1] = texelMaskT;
    r.paletteHash = paletteHash;
    r.paletteIndex = paletteIndex;
    return op;
}

void FramebufferRAMBuffer::append(uint32_t operationIndex, uint32_t address, const uint8_t* bytes,
                                  uint32_t length) {
    const uint64_t end = uint64_t(position_) + length;
    // Growing to one and a half times the needed size keeps repeated appends from reallocating
    // each time: an end of 1000 bytes allocates 1500.
    if (end > data_.size()) data_.resize(size_t(end * 3 / 2));
    if (length > 0) std::copy(bytes, bytes + length, data_.data() + position_);
    entries_.push_back(Entry{operationIndex, address, position_, length});
    position_ = uint32_t(end);
}

std::optional<FramebufferRAMBuffer::Entry> FramebufferRAMBuffer::find(uint32_t operationIndex,
                                                                      uint32_t address) const {
    // Searching from the newest entry back returns the latest image of the address logged at or
    // before the operation. With images at operations 2 and 5, a search for 4 finds the one from
    // 2.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->address == address && it->operationIndex <= operationIndex) return *it;
    }
    return std::nullopt;
}

void FramebufferRAMBuffer::clear() {
    // The bytes stay allocated for reuse; only the entries and the write position are reset.
    position_ = 0;
    entries_.clear();
}

} // namespace Lumo
