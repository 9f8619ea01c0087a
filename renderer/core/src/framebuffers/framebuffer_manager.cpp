/*
 * Tracks framebuffers by start address, detects when guest memory under them changes, and tracks
 * which texture memory ranges hold copies of framebuffer tiles. For guest memory, computeRAMHashes
 * stores a baseline, checkRAMChanged lists the framebuffers that differ, and uploadRAMChanges
 * turns those into write operations or reports them as replaced. For texture memory,
 * discardTMEMRange drops or trims old ranges, insertTileToTMEM adds new ones and findTileInTMEM
 * searches them. resetOperations starts a new generation, which frees pool entries and tile copies
 * for reuse.
 */
#include "Lumo/framebuffer_manager.h"

#include <algorithm>

#include "Lumo/native_target.h"
#include "Lumo/switches.hpp"
#include "ram_hash.h"
#include "varnel/render_interface.h"

namespace Lumo {

namespace {

// The whole words that hold [address, address + length) of guest memory, or null.
const uint8_t* ramWords(const GuestMemoryView& rdram, uint32_t address, uint32_t length,
                        uint32_t& wordBytes) {
    // Rounding out to words can take in up to three neighbouring bytes at each end. Address 0x1002
    // with length 4 gives 0x1000 up to 0x1008, so wordBytes is 8. It is set even when the result
    // is null.
    const uint64_t first = address & ~3u;
    const uint64_t end = (uint64_t(address) + length + 3) & ~uint64_t(3);
    wordBytes = uint32_t(end - first);
    return rdram.range(first, end - first);
}

} // namespace

FramebufferManager::FramebufferManager() = default;
FramebufferManager::~FramebufferManager() = default;

// Affects framebuffers created from now on; existing ones keep the target they have. With an empty
// factory they get none, and their uploads and readbacks then do nothing.
void FramebufferManager::setNativeTargetFactory(
    std::function<std::unique_ptr<FramebufferNativeTarget>()> factory) {
    nativeTargetFactory_ = std::move(factory);
}

// Finds or creates the framebuffer at this address and gives it the requested shape. One address
// has one framebuffer, so a new siz or width changes the existing one in place.
Framebuffer& FramebufferManager::get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height) {
    auto [it, inserted] = framebuffers_.try_emplace(address);
    Framebuffer& fb = it->second;
    if (inserted && nativeTargetFactory_) fb.nativeTarget = nativeTargetFactory_();
    const bool sizChanged = fb.siz != siz;
    const bool widthChanged = fb.width != width;
    // The flags add up over several calls, so a change is still visible if a later call repeats
    // the new shape. clearChangeFlags ends that.
    fb.sizChanged = fb.sizChanged || sizChanged;
    fb.widthChanged = fb.widthChanged || widthChanged;
    // With another row length the old height and loaded rows no longer apply, so the height
    // restarts. With the same shape it only grows: 240 followed by 180 stays 240, but 180 with a
    // new width gives 180.
    if (sizChanged || widthChanged) {
        fb.trackedHeight = height;
        fb.loadedRows = 0;
    } else {
        fb.trackedHeight = std::max(fb.trackedHeight, height);
    }
    fb.height = fb.trackedHeight;
    fb.siz = siz;
    fb.width = width;
    fb.address = address;
    // A range that would run past 4 GiB ends there instead of wrapping around.
    const uint64_t end = uint64_t(address) + uint64_t(Framebuffer::rowBytes(width, siz)) * fb.height;
    fb.endAddress = uint32_t(std::min<uint64_t>(end, UINT32_MAX));
    return fb;
}

Framebuffer* FramebufferManager::find(uint32_t address) {
    const auto it = framebuffers_.find(address);
    return it == framebuffers_.end() ? nullptr : &it->second;
}

// Any overlap with [start, end) is enough; the range need not lie fully inside. The highest
// modificationStamp wins, and on equal stamps the one visited later. Null when nothing overlaps.
Framebuffer* FramebufferManager::findMostRecentContaining(uint32_t start, uint32_t end) {
    Framebuffer* best = nullptr;
    for (auto& [address, fb] : framebuffers_) {
        if (fb.address < end && fb.endAddress > start) {
            if (best == nullptr || fb.modificationStamp >= best->modificationStamp) best = &fb;
        }
    }
    return best;
}

// Turns an address range into a pixel rectangle of the framebuffer. With 640-byte rows, siz 2 and
// a range from byte 1280 to 3840 of a large enough framebuffer, the result is left 0, top 2, right
// 320, bottom 6. A fixed width or height of 0 means it is derived from the range. On false, tile
// is left untouched.
bool FramebufferManager::makeFramebufferTile(const Framebuffer& fb, uint32_t start, uint32_t end,
                                             uint32_t fixedWidth, uint32_t fixedHeight, FramebufferTile& tile,
                                             bool) const {
    const uint64_t rb = Framebuffer::rowBytes(fb.width, fb.siz);
    // Gives 1, 2 and 4 bytes for siz 1, 2 and 3. Siz 0 gives 0, since half-byte pixels cannot be
    // addressed here, and is refused below.
    const uint64_t bpp = (1u << fb.siz) >> 1;
    if (rb == 0 || bpp == 0) return false;
    // Move a start before the framebuffer forward in whole rows.
    uint64_t g = start;
    // Whole rows keep the column. A start 100 bytes early with 640-byte rows moves ahead by 640,
    // to offset 540 in the first row.
    if (g < fb.address) g += (uint64_t(fb.address) - g + rb - 1) / rb * rb;
    if (end <= g || g >= fb.endAddress) return false;
    const uint64_t off = g - fb.address;
    // Rounded up, so a row that is only partly covered still counts.
    const uint64_t rowsEnd = (std::min<uint64_t>(end, fb.endAddress) - fb.address + rb - 1) / rb;
    // A start in the middle of a pixel has no column.
    if (off % bpp != 0) return false;
    const uint64_t top = off / rb;
    const uint64_t x = (off % rb) / bpp;
    const uint64_t left = x;
    const uint64_t right = fixedWidth != 0 ? left + fixedWidth : x + (rb - off % rb) / bpp;
    uint64_t bottom;
    if (fixedHeight != 0) {
        bottom = top + fixedHeight;
    } else {
        // Less than one row counts as one line; beyond that, an incomplete last row is dropped.
        const uint64_t lines = (end - g < rb) ? 1 : (end - g) / rb;
        // Several rows that start partway through a row do not form a rectangle, so they are
        // refused unless the caller fixed the height.
        if (off % rb != 0 && lines > 1) return false;
        bottom = top + lines;
    }
    const uint64_t clampedRight = std::min<uint64_t>(right, fb.width);
    const uint64_t clampedBottom = std::min({bottom, uint64_t(fb.height), rowsEnd});
    if (clampedBottom <= top || clampedRight <= left) return false;
    tile = FramebufferTile();
    tile.address = fb.address;
    tile.siz = fb.siz;
    tile.fmt = fb.fmt;
    tile.left = uint32_t(left);
    tile.top = uint32_t(top);
    tile.right = uint32_t(clampedRight);
    tile.bottom = uint32_t(clampedBottom);
    // Keeps the fixed width unclamped: 400 on a framebuffer 320 wide gives right = 320 at most but
    // lineWidth = 400.
    tile.lineWidth = fixedWidth != 0 ? fixedWidth : uint32_t(clampedRight - left);
    tile.mode = fb.dominantDitherMode();
    return true;
}

// The framebuffer itself is skipped by comparing object addresses, so fb must be the stored object
// and not a copy.
void FramebufferManager::markOverlapping(const Framebuffer& fb, uint32_t start, uint32_t end) {
    for (auto& [address, other] : framebuffers_) {
        if (&other != &fb && other.overlaps(start, end)) other.modifiedByOverlap = true;
    }
}

// Unknown addresses are ignored. Pointers obtained earlier to a removed framebuffer become
// invalid.
void FramebufferManager::removeFramebuffers(const std::vector<uint32_t>& addresses) {
    for (uint32_t address : addresses)
        framebuffers_.erase(address);
}

// Drops the framebuffers only; the change pool, tile copies and texture memory ranges remain.
void FramebufferManager::clear() {
    framebuffers_.clear();
}

void FramebufferManager::resetTracking() {
    for (auto& [address, fb] : framebuffers_) {
        // With 0 here, the next get takes its height as given even if the shape is unchanged.
        // Until then computeRAMHashes skips this framebuffer, while fb.height keeps its old value.
        fb.trackedHeight = 0;
        for (uint32_t& c : fb.ditherCounters)
            c = 0;
    }
}

void FramebufferManager::computeRAMHashes(const GuestMemoryView& rdram) {
    for (auto& [address, fb] : framebuffers_) {
        if (fb.trackedHeight == 0 || fb.ramCheckBytes == 0) continue;
        uint32_t length = 0;
        const uint8_t* words = ramWords(rdram, fb.address, fb.ramCheckBytes, length);
        // When the range is not readable, the previous hash stays in place.
        if (words != nullptr) fb.ramHash = ramHash(words, length);
    }
}

// Compares against the stored hashes and fills changed from scratch. Without update the old hash
// stays, so the same change is reported again by the next call; with update it is reported once.
void FramebufferManager::checkRAMChanged(const GuestMemoryView& rdram, std::vector<Framebuffer*>& changed,
                                         bool update) {
    changed.clear();
    for (auto& [address, fb] : framebuffers_) {
        if (fb.ramCheckBytes == 0) continue;
        uint32_t length = 0;
        const uint8_t* words = ramWords(rdram, fb.address, fb.ramCheckBytes, length);
        if (words == nullptr) continue;
        const uint64_t hash = ramHash(words, length);
        if (hash != fb.ramHash) {
            changed.push_back(&fb);
            if (update) fb.ramHash = hash;
        }
    }
}

void FramebufferManager::copyRAMImages(FramebufferRAMBuffer& buffer, const GuestMemoryView& rdram,
                                       uint32_t operationIndex) {
    for (auto& [address, fb] : framebuffers_) {
        if (fb.ramCheckBytes == 0) continue;
        uint32_t length = 0;
        const uint8_t* words = ramWords(rdram, fb.address, fb.ramCheckBytes, length);
        // The exact address goes with the whole words, because uploadFromRAMBuffer takes the phase
        // from its low two bits.
        if (words != nullptr) buffer.append(operationIndex, fb.address, words, length);
    }
}

// Uploads each listed framebuffer into a pool entry, then sorts it into operations or replaced.
// One whose memory is unreadable, or that gets no entry, is skipped and appears in neither list.
void FramebufferManager::uploadRAMChanges(const FramebufferGPUContext& gpu, Framebuffer* const* framebuffers,
                                          size_t count, FramebufferChangePool& pool,
                                          const GuestMemoryView& rdram, bool checkQuarter,
                                          std::vector<FramebufferOperation>& operations,
                                          std::vector<uint32_t>& replaced) {
    const bool alwaysWrite = isAlwaysWriteFramebufferRAMChangesEnabled();
    for (size_t i = 0; i < count; ++i) {
        Framebuffer& fb = *framebuffers[i];
        const uint32_t bytes = Framebuffer::rowBytes(fb.width, fb.siz) * fb.height;
        const RAMImageSource source = RAMImageSource::fromGuest(rdram, fb.address, bytes);
        if (!source) continue;
        FramebufferChangePool::Entry* entry =
            pool.use(gpu.device, fb.fmt == 5, fb.width, fb.height, gpu.highColor);
        if (entry == nullptr) continue;
        const uint32_t changedPixels =
            fb.uploadRAMImage(gpu, *entry, source, 0, fb.height, fb.fmt, alwaysWrite);
        // Converts pixels to bytes and adds to the total from earlier calls. Shifting before
        // halving also works for half-byte pixels: 100 pixels are 200 bytes at siz 2 and 50 at siz
        // 0.
        fb.changedBytes += uint32_t((uint64_t(changedPixels) << fb.siz) / 2);
        // From a quarter of the checked bytes upwards the framebuffer counts as replaced. With
        // ramCheckBytes = 153600, 38399 changed bytes still give a write operation and 38400 do
        // not.
        if (alwaysWrite || !checkQuarter || uint64_t(fb.changedBytes) * 4 < fb.ramCheckBytes) {
            operations.push_back(FramebufferOperation::makeWriteChanges(fb.address, entry->id));
        } else {
            replaced.push_back(fb.address);
        }
    }
}

// Appends without removing what was there. findTileInTMEM lets the first covering tile decide, so
// older ranges in the way must be discarded first or they hide the new one. Returns the masked
// start.
uint32_t FramebufferManager::insertTileToTMEM(uint64_t tileCopyId, uint32_t start, uint32_t count,
                                              uint32_t mask, bool alsoUpperHalf, const FramebufferTile& tile,
                                              uint32_t lineWidth, std::vector<TMEMRange*>* nodes) {
    if (nodes != nullptr) nodes->clear();
    const uint32_t s = start & mask;
    tmemRanges_.push_back(TMEMRange{s, s + count, tile, tileCopyId, false, lineWidth});
    if (nodes != nullptr) nodes->push_back(&tmemRanges_.back());
    // The second range lies 256 words higher and has the same tileCopyId, which is how hasPair
    // recognises the two as belonging together.
    if (alsoUpperHalf) {
        tmemRanges_.push_back(TMEMRange{s + 256, s + count + 256, tile, tileCopyId, false, lineWidth});
        if (nodes != nullptr) nodes->push_back(&tmemRanges_.back());
    }
    return s;
}

// Splits a range that runs past the end of the masked space. With mask 511, start 500 and count
// 20, it discards [500, 512) and then [0, 8).
void FramebufferManager::discardTMEMRange(uint32_t start, uint32_t count, uint32_t mask) {
    const uint64_t s = start & mask;
    const uint64_t e = s + count;
    const uint64_t wrap = uint64_t(mask) + 1;
    if (e > wrap) {
        discardOne(uint32_t(s), uint32_t(wrap));
        // The rest continues at word 0.
        discardTMEMRange(0, uint32_t(e - wrap), mask);
    } else if (count > 0) {
        discardOne(uint32_t(s), uint32_t(e));
    }
}

void FramebufferManager::discardOne(uint32_t s, uint32_t e) {
    // The last node is noted before the loop, so second halves appended during it are not visited.
    // They begin at e and need no trimming.
    const auto last = tmemRanges_.empty() ? tmemRanges_.end() : std::prev(tmemRanges_.end());
    bool reachedLast = tmemRanges_.empty();
    for (auto it = tmemRanges_.begin(); !reachedLast;) {
        // Must be read before the body, since erasing the node makes the iterator unusable for
        // this comparison.
        reachedLast = (it == last);
        TMEMRange& node = *it;
        if (node.end <= s || node.start >= e) {
            ++it;
        } else if (node.start >= s && node.end <= e) {
            it = tmemRanges_.erase(it);
        } else if (node.start < s && node.end > e) {
            // The range is cut out of the middle: [0, 100) without [40, 60) leaves [0, 40) and
            // [60, 100). Trimmed nodes keep their copy id and used mark, so they can still cause a
            // conflict, but lose their tile because it described the full range.
            TMEMRange second{e, node.end, FramebufferTile(), node.tileCopyId, node.used, node.lineWidth};
            node.end = s;
            node.tile = FramebufferTile();
            tmemRanges_.push_back(second);
            ++it;
        } else if (node.start < s) {
            node.end = s;
            node.tile = FramebufferTile();
            ++it;
        } else {
            node.start = e;
            node.tile = FramebufferTile();
            ++it;
        }
    }
}

// The ranges themselves stay. Used marks are what makes findTileInTMEM report a conflict, so
// clearing them ends the conflicts.
void FramebufferManager::clearTMEMUse() {
    for (TMEMRange& node : tmemRanges_)
        node.used = false;
}

// Looks for a stored tile copy covering words [start, end) and separately reports whether the
// range touches one marked as used. It changes nothing, so marking a range as used is left to the
// caller.
FramebufferManager::TMEMLookup FramebufferManager::findTileInTMEM(uint32_t start, uint32_t end,
                                                                  uint32_t lineWidth, uint8_t siz,
                                                                  uint8_t fmt, uint32_t paletteBank,
                                                                  bool requiresPair, bool usesPalette) const {
    TMEMLookup r;
    auto conflicts = [&](uint32_t s, uint32_t e) {
        for (const TMEMRange& node : tmemRanges_) {
            if (node.used && node.start < e && node.end > s) return true;
        }
        return false;
    };
    auto hasPair = [&](const TMEMRange& node) {
        for (const TMEMRange& other : tmemRanges_) {
            // Both ends must be exactly 256 higher, so a pair no longer counts once either range
            // has been trimmed alone.
            if (&other != &node && other.tileCopyId == node.tileCopyId && other.start == node.start + 256 &&
                other.end == node.end + 256) {
                return true;
            }
        }
        return false;
    };
    // The first node with a tile that covers the range decides; when it does not fit, there is no
    // answer (later nodes are only checked for conflicts).
    const TMEMRange* answer = nullptr;
    bool decided = false;
    for (const TMEMRange& node : tmemRanges_) {
        if (node.used && node.start < end && node.end > start) r.conflict = true;
        if (decided || !node.tile.isValid() || node.start > start || node.end < end) continue;
        decided = true;
        const uint8_t nodeSiz = node.tile.siz;
        bool ok = true;
        if (siz < nodeSiz) {
            ok = (uint64_t(lineWidth) << (nodeSiz - siz)) == node.lineWidth;
        } else if (siz > nodeSiz) {
            ok = (uint64_t(node.lineWidth) << (siz - nodeSiz)) == lineWidth;
        }
        if (ok && !requiresPair) ok = hasPair(node);
        if (ok) answer = &node;
    }
    if (answer != nullptr) {
        const FramebufferTile& t = answer->tile;
        r.found = true;
        r.tileCopyId = answer->tileCopyId;
        // A word holds 16 half-byte units, and the shift turns them into pixels of the tile's
        // size: 8 words in at siz 2 gives 128 >> 2 = 32 pixels.
        r.leftOffset = uint32_t((uint64_t(start - answer->start) * 16) >> t.siz);
        r.lineWidth = t.lineWidth;
        r.height = t.bottom - t.top;
        r.siz = t.siz;
        r.fmt = t.fmt;
        uint8_t a = fmt, b = t.fmt;
        // At siz 2 on both sides, formats 5 and 0 count as equal, so reading one as the other
        // needs no reinterpretation.
        if (siz == 2 && t.siz == 2) {
            if (a == 5) a = 0;
            if (b == 5) b = 0;
        }
        r.needsReinterpretation = siz != t.siz || a != b;
        return r;
    }
    // Reached only without an answer. Siz 0 checks the 16 words of its bank, so bank 3 is [304,
    // 320); siz 1 checks the whole upper half; larger sizes check the same range 256 words up.
    if (usesPalette) {
        uint32_t s, e;
        if (siz == 0) {
            s = 256 + 16 * paletteBank;
            e = 272 + 16 * paletteBank;
        } else if (siz == 1) {
            s = 256;
            e = 512;
        } else {
            s = start + 256;
            e = end + 256;
        }
        if (conflicts(s, e)) r.conflict = true;
    }
    return r;
}

// Raising the generation makes all existing tile copies available again without freeing them. Pool
// entries also become reusable, so results of earlier operations must not be relied on afterwards.
void FramebufferManager::resetOperations() {
    changePool_.reset();
    perWorkload_.clear();
    operationGeneration_ += 1;
}

// A copy is handed out at most once per generation, so two calls with the same size in one
// generation get different ids. A size of 0 is allocated as 1, while the requested size keeps the
// 0.
uint64_t FramebufferManager::findTileCopyId(uint32_t width, uint32_t height) {
    const uint32_t w32 = FramebufferChangePool::allocationSize(std::max(width, 1u));
    const uint32_t h32 = FramebufferChangePool::allocationSize(std::max(height, 1u));
    for (auto& [id, copy] : tileCopies_) {
        if (copy->allocatedWidth == w32 && copy->allocatedHeight == h32 &&
            copy->generation != operationGeneration_) {
            copy->requestedWidth = width;
            copy->requestedHeight = height;
            copy->generation = operationGeneration_;
            return id;
        }
    }
    // The map is ordered, so its last key is the highest id and the new one cannot collide. Ids
    // start at 1.
    const uint64_t id = tileCopies_.empty() ? 1 : tileCopies_.rbegin()->first + 1;
    auto copy = std::make_unique<TileCopy>();
    copy->id = id;
    copy->allocatedWidth = w32;
    copy->allocatedHeight = h32;
    copy->requestedWidth = width;
    copy->requestedHeight = height;
    copy->generation = operationGeneration_;
    tileCopies_.emplace(id, std::move(copy));
    return id;
}

// Null for an unknown id. The copy is held through a unique_ptr, so the pointer survives later
// insertions.
FramebufferManager::TileCopy* FramebufferManager::findTileCopy(uint64_t id) {
    const auto it = tileCopies_.find(id);
    return it == tileCopies_.end() ? nullptr : it->second.get();
}

const FramebufferManager::TileCopy* FramebufferManager::findTileCopy(uint64_t id) const {
    const auto it = tileCopies_.find(id);
    return it == tileCopies_.end() ? nullptr : it->second.get();
}

} // namespace Lumo
