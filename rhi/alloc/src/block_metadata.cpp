/*
 * Decides where allocations go inside a block of a given size, working purely on offsets and
 * sizes. Two strategies implement BlockMetadata: one chains used and free ranges and reuses freed
 * space in whatever order it returns, the other places each allocation behind the newest and wraps
 * around like a ring. Both pass candidate gaps through placeBetween, which applies alignment and
 * keeps conflicting resource kinds off a shared granularity page. Both update usedBytes_ and
 * allocationCount_ on each successful allocate and free, and validate() recomputes those totals
 * from the ranges. No lock is taken here, so concurrent calls on one object need outside
 * synchronisation.
 */
#include "varnel/alloc/block_metadata.h"

#include <algorithm>
#include <array>
#include <bit>
#include <deque>
#include <utility>
#include <vector>

namespace varnel::alloc {

// Unknown conflicts with everything, another Unknown included, so an undeclared kind costs padding
// instead of risking a shared page. Otherwise ImageOptimal clashes with the rest: two ImageOptimal
// ranges may share a page, and so may two ranges of other known kinds.
bool kindsConflict(ResourceKind a, ResourceKind b) {
    if (a == ResourceKind::Unknown || b == ResourceKind::Unknown) {
        return true;
    }
    return (a == ResourceKind::ImageOptimal) != (b == ResourceKind::ImageOptimal);
}

namespace {

// True when the last byte of one range and the first byte of the next fall on the same
// granularity page.
bool samePage(VkDeviceSize lastByteOfFirst, VkDeviceSize firstByteOfSecond, VkDeviceSize granularity) {
    // A granularity of 0 or 1 turns the check off before any rounding is done. With 1024, bytes
    // 1000 and 1023 share a page while 1023 and 1024 do not.
    return granularity > 1 &&
           alignDown(lastByteOfFirst, granularity) == alignDown(firstByteOfSecond, granularity);
}

// Where an allocation may start in a free range that follows a range of kind `before` (or the
// block start when hasBefore is false), and whether it then fits before `limit` and a range of
// kind `after` (when hasAfter).
bool placeBetween(VkDeviceSize freeStart, VkDeviceSize limit, bool hasBefore, ResourceKind before,
                  bool hasAfter, ResourceKind after, VkDeviceSize size, VkDeviceSize alignment,
                  ResourceKind kind, VkDeviceSize granularity, VkDeviceSize* offset) {
    VkDeviceSize start = alignUp(freeStart, alignment);
    // The freeStart > 0 test keeps freeStart - 1, the last byte of the range before, from
    // wrapping. With freeStart 100, alignment 16 and granularity 1024, start is 112; bytes 99 and
    // 112 are both on page 0, so a conflicting kind moves up to 1024.
    if (hasBefore && freeStart > 0 && kindsConflict(before, kind) &&
        samePage(freeStart - 1, start, granularity)) {
        start = alignUp(alignUp(start, granularity), alignment);
    }
    // start < freeStart catches an alignment that wrapped past the top of the type. Testing start
    // > limit first keeps limit - start from underflowing, and comparing the remainder with size
    // avoids an overflow in start + size.
    if (start < freeStart || start > limit || limit - start < size) {
        return false;
    }
    // The range after begins exactly at limit. Start 1024, size 512 and limit 1600 end at byte
    // 1535, on the same 1024-byte page as 1600, so a conflicting kind is refused. Moving up would
    // only bring the end closer to limit, so no other start is tried.
    if (hasAfter && kindsConflict(after, kind) && samePage(start + size - 1, limit, granularity)) {
        return false;
    }
    *offset = start;
    return true;
}

// Segregated fit: free ranges sit in lists by size class (a power of two split in eight), with
// bitmaps to find the next non-empty class in constant time; every range also links to its
// neighbours in the block, so freeing merges in constant time. Nodes live in a vector and are
// recycled, so the steady state allocates nothing.
class GeneralMetadata final : public BlockMetadata {
public:
    // The block begins as one free range. Its size must not be zero, because classOf has no class
    // for an empty range.
    GeneralMetadata(VkDeviceSize size, VkDeviceSize granularity) : BlockMetadata(size, granularity) {
        head_ = newNode(0, size);
        insertFree(head_);
    }

    // Finds a free range, then carves it into up to three: padding, the allocation, and the rest.
    // From a free range 100..1000, size 200 with alignment 128 gives padding 100..128, the
    // allocation 128..328 and the rest 328..1000. The outputs are written on success only.
    bool allocate(VkDeviceSize size, VkDeviceSize alignment, ResourceKind kind, VkDeviceSize* offset,
                  Handle* handle) override {
        if (size == 0 || size > size_) {
            return false;
        }
        uint32_t index = 0;
        VkDeviceSize start = 0;
        if (!find(size, alignment, kind, &index, &start)) {
            return false;
        }
        // The node leaves its free list before it changes, since it becomes the allocation itself
        // and its index becomes the handle.
        removeFree(index);
        const VkDeviceSize freeStart = nodes_[index].offset;
        const VkDeviceSize freeEnd = freeStart + nodes_[index].size;
        if (start > freeStart) {
            // The alignment padding stays a free range of its own, in front.
            const uint32_t pad = newNode(freeStart, start - freeStart);
            linkBefore(pad, index);
            insertFree(pad);
        }
        // This reference is taken after the padding node is made, because newNode may grow the
        // vector and move its elements. For the same reason it is not used again once the rest
        // node is created.
        Node& node = nodes_[index];
        node.offset = start;
        node.size = size;
        node.used = true;
        node.kind = kind;
        // The neighbours of a free range are in use, so neither the padding nor the rest ends up
        // beside another free range.
        if (start + size < freeEnd) {
            const uint32_t rest = newNode(start + size, freeEnd - (start + size));
            linkAfter(rest, index);
            insertFree(rest);
        }
        usedBytes_ += size;
        ++allocationCount_;
        *offset = start;
        if (handle) {
            *handle = index;
        }
        return true;
    }

    // Walks the chain from the block start, so the cost grows with the number of ranges;
    // freeHandle avoids that walk. Offsets ascend along the chain, which lets the search stop once
    // it has passed the target. The offset of a free range is found too, but freeHandle then
    // refuses it.
    bool free(VkDeviceSize offset) override {
        for (uint32_t i = head_; i != kNil; i = nodes_[i].nextPhys) {
            if (nodes_[i].offset == offset) {
                return freeHandle(i);
            }
            if (nodes_[i].offset > offset) {
                break;
            }
        }
        return false;
    }

    // The handle is an index into nodes_, valid until its allocation is freed; after that newNode
    // may give the same index to another range. Merging with both neighbours here is what keeps
    // two free ranges from ever being adjacent.
    bool freeHandle(Handle handle) override {
        if (handle >= nodes_.size() || !nodes_[handle].used) {
            return false;
        }
        auto index = static_cast<uint32_t>(handle);
        Node& node = nodes_[index];
        usedBytes_ -= node.size;
        --allocationCount_;
        node.used = false;
        node.kind = ResourceKind::Unknown;
        const uint32_t next = node.nextPhys;
        // The following range is absorbed into this node. It leaves its free list before being
        // recycled, or the list would still point at a spare node.
        if (next != kNil && !nodes_[next].used) {
            removeFree(next);
            nodes_[index].size += nodes_[next].size;
            unlink(next);
            recycle(next);
        }
        const uint32_t prev = nodes_[index].prevPhys;
        // Here the preceding node survives and index follows it. With free 0..100, freed 100..300
        // and free 300..1000, the first merge gives 100..1000 and this one gives 0..1000 in the
        // preceding node.
        if (prev != kNil && !nodes_[prev].used) {
            removeFree(prev);
            nodes_[prev].size += nodes_[index].size;
            unlink(index);
            recycle(index);
            index = prev;
        }
        // Inserted last, when the size is final, because the size decides which list the range
        // belongs to.
        insertFree(index);
        return true;
    }

    // Checks the chain first and the free lists second, then compares the two. The chain must
    // cover the block without gaps or overlaps, and its back links must match the walk.
    bool validate() const override {
        VkDeviceSize expected = 0;
        VkDeviceSize used = 0;
        uint32_t count = 0;
        size_t freeRanges = 0;
        bool previousFree = false;
        uint32_t prev = kNil;
        for (uint32_t i = head_; i != kNil; prev = i, i = nodes_[i].nextPhys) {
            const Node& n = nodes_[i];
            if (n.offset != expected || n.size == 0 || n.prevPhys != prev || n.recycled) {
                return false;
            }
            if (n.used) {
                used += n.size;
                ++count;
                previousFree = false;
            } else {
                // Two free ranges in a row mean a merge was missed, and a stale class means a
                // range was resized while still listed.
                if (previousFree || classOf(n.size) != n.freeClass) {
                    return false;
                }
                ++freeRanges;
                previousFree = true;
            }
            expected = n.offset + n.size;
        }
        size_t listed = 0;
        for (uint32_t c = 0; c < kClassCount; ++c) {
            // A second-level bit must be set exactly when its list has entries, and a first-level
            // bit exactly when its second-level word is non-zero; nextClass relies on both.
            const bool bit = (secondBitmap_[c / kSecondCount] >> (c % kSecondCount)) & 1u;
            if (bit != (heads_[c] != kNil) ||
                bool((firstBitmap_ >> (c / kSecondCount)) & 1u) != (secondBitmap_[c / kSecondCount] != 0)) {
                return false;
            }
            for (uint32_t i = heads_[c]; i != kNil; i = nodes_[i].nextFree) {
                if (nodes_[i].used || nodes_[i].freeClass != c) {
                    return false;
                }
                ++listed;
            }
        }
        // Equal counts tie the two views together: a free range in the chain that is on no list
        // makes listed fall short of freeRanges.
        return expected == size_ && used == usedBytes_ && count == allocationCount_ && listed == freeRanges;
    }

private:
    static constexpr uint32_t kNil = UINT32_MAX;
    static constexpr uint32_t kSecondBits = 3;
    static constexpr uint32_t kSecondCount = 1u << kSecondBits;
    static constexpr uint32_t kClassCount = 64 * kSecondCount;
    // A class whose free ranges are scanned for one that fits may hold many that do not; past
    // this many the next class up is tried, where every range is large enough.
    static constexpr int kScanLimit = 16;

    struct Node {
        VkDeviceSize offset = 0;
        VkDeviceSize size = 0;
        uint32_t prevPhys = kNil, nextPhys = kNil; // neighbours in the block
        uint32_t prevFree = kNil, nextFree = kNil; // neighbours in the size class (free ranges)
        // The list this range is on, or kNil when it is on none. removeFree reads it instead of
        // working it out from the size.
        uint32_t freeClass = kNil;
        ResourceKind kind = ResourceKind::Unknown;
        bool used = false;
        bool recycled = false;
    };

    // Size class: the power of two below the size, split in kSecondCount linear steps.
    static uint32_t classOf(VkDeviceSize size) {
        // Size must be at least 1, since bit_width(0) - 1 wraps. For size 100, first is 6 and
        // second is (100 >> 3) & 7 = 4, giving class 6 * 8 + 4 = 52, which holds sizes 96 to 103.
        // Below 8 there are too few bits to split, so second stays 0.
        const uint32_t first = static_cast<uint32_t>(std::bit_width(size)) - 1;
        const uint32_t second =
            first < kSecondBits ? 0
                                : static_cast<uint32_t>(size >> (first - kSecondBits)) & (kSecondCount - 1);
        return first * kSecondCount + second;
    }

    bool fits(uint32_t index, VkDeviceSize size, VkDeviceSize alignment, ResourceKind kind,
              VkDeviceSize* start) const {
        // Tests a free range against its physical neighbours. Those are in use, because adjacent
        // free ranges are merged, so the kinds read here belong to live allocations. At a block
        // edge the flag is false and the Unknown passed along is ignored.
        const Node& n = nodes_[index];
        const bool hasBefore = n.prevPhys != kNil;
        const bool hasAfter = n.nextPhys != kNil;
        return placeBetween(n.offset, n.offset + n.size, hasBefore,
                            hasBefore ? nodes_[n.prevPhys].kind : ResourceKind::Unknown, hasAfter,
                            hasAfter ? nodes_[n.nextPhys].kind : ResourceKind::Unknown, size, alignment, kind,
                            granularity_, start);
    }

    bool find(VkDeviceSize size, VkDeviceSize alignment, ResourceKind kind, uint32_t* index,
              VkDeviceSize* start) const {
        // The request's own class may hold ranges that are too small: look through a few.
        uint32_t c = classOf(size);
        int scanned = 0;
        // The size test is needed because a class spans several sizes: a request for 100 looks in
        // class 52, where a range of 97 would be too small.
        for (uint32_t i = heads_[c]; i != kNil && scanned < kScanLimit; i = nodes_[i].nextFree, ++scanned) {
            if (nodes_[i].size >= size && fits(i, size, alignment, kind, start)) {
                *index = i;
                return true;
            }
        }
        // Every range of a higher class is large enough; only padding can make one miss.
        for (c = nextClass(c + 1); c != kNil; c = nextClass(c + 1)) {
            // No scan limit applies here, so a class is searched to its end before the next one is
            // tried.
            for (uint32_t i = heads_[c]; i != kNil; i = nodes_[i].nextFree) {
                if (fits(i, size, alignment, kind, start)) {
                    *index = i;
                    return true;
                }
            }
        }
        return false;
    }

    // The first non-empty class at or above c, or kNil.
    uint32_t nextClass(uint32_t c) const {
        // Callers pass c + 1, which can step past the last class.
        if (c >= kClassCount) {
            return kNil;
        }
        uint32_t first = c / kSecondCount;
        // Masks off the classes below c, leaving those in the same power of two that are at or
        // above it.
        const uint32_t secondMask = secondBitmap_[first] & (~0u << (c % kSecondCount));
        if (secondMask) {
            return first * kSecondCount + static_cast<uint32_t>(std::countr_zero(secondMask));
        }
        // Looks at higher powers of two only. The guard matters when first is 63, because shifting
        // a 64-bit value by 64 is undefined.
        const uint64_t firstMask = first + 1 < 64 ? firstBitmap_ & (~uint64_t{0} << (first + 1)) : 0;
        if (!firstMask) {
            return kNil;
        }
        first = static_cast<uint32_t>(std::countr_zero(firstMask));
        // A set first-level bit guarantees a non-zero second-level word, so the count gives a real
        // class.
        return first * kSecondCount + static_cast<uint32_t>(std::countr_zero(secondBitmap_[first]));
    }

    // Takes a spare index before growing nodes_. Growth can move the nodes, so references into
    // nodes_ must not be kept across this call. The new node is on neither the chain nor a free
    // list yet.
    uint32_t newNode(VkDeviceSize offset, VkDeviceSize size) {
        uint32_t index;
        if (!spare_.empty()) {
            index = spare_.back();
            spare_.pop_back();
            nodes_[index] = Node{};
        } else {
            index = static_cast<uint32_t>(nodes_.size());
            nodes_.emplace_back();
        }
        nodes_[index].offset = offset;
        nodes_[index].size = size;
        return index;
    }

    // The node must already be off the chain and off its free list, and used must be false so that
    // a stale handle to it is refused.
    void recycle(uint32_t index) {
        nodes_[index].recycled = true;
        spare_.push_back(index);
    }

    // Splices node into the chain ahead of before, and moves head_ when that makes it the first
    // range.
    void linkBefore(uint32_t node, uint32_t before) {
        Node& n = nodes_[node];
        n.nextPhys = before;
        n.prevPhys = nodes_[before].prevPhys;
        if (n.prevPhys != kNil) {
            nodes_[n.prevPhys].nextPhys = node;
        } else {
            head_ = node;
        }
        nodes_[before].prevPhys = node;
    }

    void linkAfter(uint32_t node, uint32_t after) {
        Node& n = nodes_[node];
        n.prevPhys = after;
        n.nextPhys = nodes_[after].nextPhys;
        if (n.nextPhys != kNil) {
            nodes_[n.nextPhys].prevPhys = node;
        }
        nodes_[after].nextPhys = node;
    }

    void unlink(uint32_t node) {
        const Node& n = nodes_[node];
        if (n.prevPhys != kNil) {
            nodes_[n.prevPhys].nextPhys = n.nextPhys;
        } else {
            head_ = n.nextPhys;
        }
        if (n.nextPhys != kNil) {
            nodes_[n.nextPhys].prevPhys = n.prevPhys;
        }
    }

    // Pushes the range on the front of its class list, so the latest freed is tried first, and
    // sets both bitmap bits.
    void insertFree(uint32_t index) {
        const uint32_t c = classOf(nodes_[index].size);
        Node& n = nodes_[index];
        n.freeClass = c;
        n.prevFree = kNil;
        n.nextFree = heads_[c];
        if (heads_[c] != kNil) {
            nodes_[heads_[c]].prevFree = index;
        }
        heads_[c] = index;
        secondBitmap_[c / kSecondCount] |= 1u << (c % kSecondCount);
        firstBitmap_ |= uint64_t{1} << (c / kSecondCount);
    }

    void removeFree(uint32_t index) {
        Node& n = nodes_[index];
        const uint32_t c = n.freeClass;
        if (n.prevFree != kNil) {
            nodes_[n.prevFree].nextFree = n.nextFree;
        } else {
            heads_[c] = n.nextFree;
        }
        if (n.nextFree != kNil) {
            nodes_[n.nextFree].prevFree = n.prevFree;
        }
        n.prevFree = n.nextFree = kNil;
        n.freeClass = kNil;
        // The bits are cleared only when the list runs empty, and the first-level bit only when no
        // class of that power of two is left.
        if (heads_[c] == kNil) {
            secondBitmap_[c / kSecondCount] &= ~(1u << (c % kSecondCount));
            if (secondBitmap_[c / kSecondCount] == 0) {
                firstBitmap_ &= ~(uint64_t{1} << (c / kSecondCount));
            }
        }
    }

    // Links and handles are indices into this vector, so they stay good when it grows.
    std::vector<Node> nodes_;
    std::vector<uint32_t> spare_;
    uint32_t head_ = kNil; // the range at offset 0
    uint64_t firstBitmap_ = 0;
    std::array<uint32_t, 64> secondBitmap_{};
    // Filled with kNil because 0 is a valid node index.
    std::array<uint32_t, kClassCount> heads_ = [] {
        std::array<uint32_t, kClassCount> h{};
        h.fill(kNil);
        return h;
    }();
};

// Places allocations in order, behind the newest one. Space freed in the middle is not reused
// until the entries between it and one end are freed as well, so this suits allocations released
// in first-in-first-out or last-in-first-out order. The offset serves as the handle.
class LinearMetadata final : public BlockMetadata {
public:
    LinearMetadata(VkDeviceSize size, VkDeviceSize granularity) : BlockMetadata(size, granularity) {}

    bool allocate(VkDeviceSize size, VkDeviceSize alignment, ResourceKind kind, VkDeviceSize* offset,
                  Handle* handle) override {
        if (size == 0 || size > size_) {
            return false;
        }
        VkDeviceSize start = 0;
        if (entries_.empty()) {
            if (!placeBetween(0, size_, false, ResourceKind::Unknown, false, ResourceKind::Unknown, size,
                              alignment, kind, granularity_, &start)) {
                return false;
            }
        } else {
            // Both ends are live allocations, because free() pops freed entries from either end,
            // so their kinds are valid for the page check.
            const Entry& last = entries_.back();
            const Entry& first = entries_.front();
            const VkDeviceSize lastEnd = last.offset + last.size;
            if (!wrapped()) {
                // After the newest allocation, up to the end of the block; else wrap around to
                // the start, up to the oldest allocation.
                if (!placeBetween(lastEnd, size_, true, last.kind, false, ResourceKind::Unknown, size,
                                  alignment, kind, granularity_, &start)) {
                    if (!placeBetween(0, first.offset, false, ResourceKind::Unknown, true, first.kind, size,
                                      alignment, kind, granularity_, &start)) {
                        return false;
                    }
                    // Set before the push, so it is the index the new entry will get. In a block
                    // of 1000 with one entry at 400..900, a request for 300 does not fit behind
                    // 900, goes to offset 0 and sets wrapIndex_ to 1. The next one must then fit
                    // between 300 and 400.
                    wrapIndex_ = entries_.size();
                }
            } else if (!placeBetween(lastEnd, first.offset, true, last.kind, true, first.kind, size,
                                     alignment, kind, granularity_, &start)) {
                return false;
            }
        }
        entries_.push_back(Entry{start, size, kind, false});
        usedBytes_ += size;
        ++allocationCount_;
        *offset = start;
        if (handle) {
            *handle = start;
        }
        return true;
    }

    bool freeHandle(Handle handle) override { return free(handle); }

    // Totals drop at once, but the space returns only when the entry is popped from an end. An
    // unknown offset or a second free of a waiting entry returns false.
    bool free(VkDeviceSize offset) override {
        Entry* entry = find(offset);
        if (!entry || entry->freed) {
            return false;
        }
        entry->freed = true;
        usedBytes_ -= entry->size;
        --allocationCount_;
        while (!entries_.empty() && entries_.front().freed) {
            entries_.pop_front();
            // Each pop at the front shifts the indices down by one, so wrapIndex_ follows. With
            // entries at 400, 600 and 0 and wrapIndex_ 2, freeing the first leaves 1; freeing the
            // second reaches 0, and the entry at 0 is then an ordinary unwrapped run.
            if (wrapped() && --wrapIndex_ == 0) {
                wrapIndex_ = kNoWrap; // the wrapped part is now the only part
            }
        }
        while (!entries_.empty() && entries_.back().freed) {
            entries_.pop_back();
            // No entry placed after the wrap is left, so allocation continues behind the last
            // entry of the older part.
            if (wrapped() && wrapIndex_ == entries_.size()) {
                wrapIndex_ = kNoWrap;
            }
        }
        if (entries_.empty()) {
            wrapIndex_ = kNoWrap;
        }
        return true;
    }

    bool validate() const override {
        VkDeviceSize used = 0;
        uint32_t count = 0;
        // Both parts must hold at least one entry while wrapped.
        if (wrapped() && (wrapIndex_ == 0 || wrapIndex_ >= entries_.size())) {
            return false;
        }
        if (!entries_.empty() && (entries_.front().freed || entries_.back().freed)) {
            return false;
        }
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            if (e.offset + e.size > size_) {
                return false;
            }
            // Neighbouring entries must not overlap, except across the wrap, where the offset
            // drops back towards the block start.
            if (i > 0 && i != wrapIndex_ && entries_[i - 1].offset + entries_[i - 1].size > e.offset) {
                return false;
            }
            if (!e.freed) {
                used += e.size;
                ++count;
            }
        }
        // The newest entry must end at or before the oldest one begins, or the ring has run into
        // itself.
        if (wrapped() &&
            entries_[entries_.size() - 1].offset + entries_.back().size > entries_.front().offset) {
            return false;
        }
        return used == usedBytes_ && count == allocationCount_;
    }

private:
    static constexpr size_t kNoWrap = SIZE_MAX;

    struct Entry {
        VkDeviceSize offset;
        VkDeviceSize size;
        ResourceKind kind;
        bool freed;
    };

    bool wrapped() const { return wrapIndex_ != kNoWrap; }

    // Binary search by offset, which needs the ascending order described below. Entries already
    // freed but not yet popped are found too, so the caller has to check the flag.
    Entry* find(VkDeviceSize offset) {
        // Offsets ascend within each of the two parts (before and after the wrap).
        auto search = [&](size_t begin, size_t end) -> Entry* {
            auto first = entries_.begin() + static_cast<std::ptrdiff_t>(begin);
            auto last = entries_.begin() + static_cast<std::ptrdiff_t>(end);
            auto it = std::lower_bound(first, last, offset,
                                       [](const Entry& e, VkDeviceSize o) { return e.offset < o; });
            return (it != last && it->offset == offset) ? &*it : nullptr;
        };
        if (!wrapped()) {
            return search(0, entries_.size());
        }
        if (Entry* e = search(0, wrapIndex_)) {
            return e;
        }
        return search(wrapIndex_, entries_.size());
    }

    std::deque<Entry> entries_;  // in allocation order; freed entries stay until they reach an end
    size_t wrapIndex_ = kNoWrap; // index of the first entry placed after wrapping to the block start
};

} // namespace

// Suits allocations freed in any order, at the cost of a node per range and the free lists.
std::unique_ptr<BlockMetadata> makeGeneralMetadata(VkDeviceSize size, VkDeviceSize granularity) {
    return std::make_unique<GeneralMetadata>(size, granularity);
}

// Suits allocations freed roughly in order or in reverse; it keeps one entry per allocation and no
// free lists.
std::unique_ptr<BlockMetadata> makeLinearMetadata(VkDeviceSize size, VkDeviceSize granularity) {
    return std::make_unique<LinearMetadata>(size, granularity);
}

} // namespace varnel::alloc
