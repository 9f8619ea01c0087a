#include "varnel/alloc/block_metadata.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory_resource>
#include <set>
#include <utility>

namespace varnel::alloc {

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
    return granularity > 1 && alignDown(lastByteOfFirst, granularity) == alignDown(firstByteOfSecond, granularity);
}

// Where an allocation may start in a free range that follows a range of kind `before` (or the
// block start when hasBefore is false), and whether it then fits before `limit` and a range of
// kind `after` (when hasAfter).
bool placeBetween(VkDeviceSize freeStart, VkDeviceSize limit, bool hasBefore, ResourceKind before, bool hasAfter,
                  ResourceKind after, VkDeviceSize size, VkDeviceSize alignment, ResourceKind kind,
                  VkDeviceSize granularity, VkDeviceSize* offset) {
    VkDeviceSize start = alignUp(freeStart, alignment);
    if (hasBefore && freeStart > 0 && kindsConflict(before, kind) && samePage(freeStart - 1, start, granularity)) {
        start = alignUp(alignUp(start, granularity), alignment);
    }
    if (start < freeStart || start > limit || limit - start < size) {
        return false;
    }
    if (hasAfter && kindsConflict(after, kind) && samePage(start + size - 1, limit, granularity)) {
        return false;
    }
    *offset = start;
    return true;
}

class GeneralMetadata final : public BlockMetadata {
public:
    GeneralMetadata(VkDeviceSize size, VkDeviceSize granularity)
        : BlockMetadata(size, granularity), ranges_(&nodes_), free_(&nodes_) {
        ranges_.emplace(0, Range{size, false, ResourceKind::Unknown});
        free_.emplace(size, 0);
    }

    bool allocate(VkDeviceSize size, VkDeviceSize alignment, ResourceKind kind, VkDeviceSize* offset) override {
        if (size == 0 || size > size_) {
            return false;
        }
        // Best fit: the smallest free ranges first. Alignment and granularity padding may make
        // a range too small, so keep looking upward.
        for (auto it = free_.lower_bound({size, 0}); it != free_.end(); ++it) {
            const auto rangeIt = ranges_.find(it->second);
            const VkDeviceSize freeStart = rangeIt->first;
            const VkDeviceSize freeEnd = freeStart + rangeIt->second.size;
            bool hasBefore = rangeIt != ranges_.begin();
            ResourceKind before = hasBefore ? std::prev(rangeIt)->second.kind : ResourceKind::Unknown;
            const auto next = std::next(rangeIt);
            bool hasAfter = next != ranges_.end();
            ResourceKind after = hasAfter ? next->second.kind : ResourceKind::Unknown;
            VkDeviceSize start = 0;
            if (!placeBetween(freeStart, freeEnd, hasBefore, before, hasAfter, after, size, alignment, kind,
                              granularity_, &start)) {
                continue;
            }
            free_.erase(it);
            ranges_.erase(rangeIt);
            if (start > freeStart) {
                insertFree(freeStart, start - freeStart);
            }
            ranges_.emplace(start, Range{size, true, kind});
            if (start + size < freeEnd) {
                insertFree(start + size, freeEnd - (start + size));
            }
            usedBytes_ += size;
            ++allocationCount_;
            *offset = start;
            return true;
        }
        return false;
    }

    bool free(VkDeviceSize offset) override {
        auto it = ranges_.find(offset);
        if (it == ranges_.end() || !it->second.used) {
            return false;
        }
        usedBytes_ -= it->second.size;
        --allocationCount_;
        VkDeviceSize start = it->first;
        VkDeviceSize size = it->second.size;
        auto next = std::next(it);
        if (next != ranges_.end() && !next->second.used) {
            size += next->second.size;
            free_.erase({next->second.size, next->first});
            ranges_.erase(next);
        }
        if (it != ranges_.begin()) {
            auto prev = std::prev(it);
            if (!prev->second.used) {
                start = prev->first;
                size += prev->second.size;
                free_.erase({prev->second.size, prev->first});
                ranges_.erase(prev);
            }
        }
        ranges_.erase(offset);
        insertFree(start, size);
        return true;
    }

    bool validate() const override {
        VkDeviceSize expected = 0;
        VkDeviceSize used = 0;
        uint32_t count = 0;
        size_t freeCount = 0;
        bool previousFree = false;
        for (const auto& [offset, range] : ranges_) {
            if (offset != expected || range.size == 0) {
                return false;
            }
            if (range.used) {
                used += range.size;
                ++count;
                previousFree = false;
            } else {
                if (previousFree || !free_.count({range.size, offset})) {
                    return false;
                }
                ++freeCount;
                previousFree = true;
            }
            expected = offset + range.size;
        }
        return expected == size_ && used == usedBytes_ && count == allocationCount_ && freeCount == free_.size();
    }

private:
    struct Range {
        VkDeviceSize size;
        bool used;
        ResourceKind kind;
    };

    void insertFree(VkDeviceSize offset, VkDeviceSize size) {
        ranges_.emplace(offset, Range{size, false, ResourceKind::Unknown});
        free_.emplace(size, offset);
    }

    // Tree nodes come from the block's own pool: allocating and freeing under the block list's
    // lock then never reaches the global heap (nor another thread's arena of it).
    std::pmr::unsynchronized_pool_resource nodes_;
    std::pmr::map<VkDeviceSize, Range> ranges_;                 // every range of the block, by offset
    std::pmr::set<std::pair<VkDeviceSize, VkDeviceSize>> free_; // free ranges as (size, offset)
};

class LinearMetadata final : public BlockMetadata {
public:
    LinearMetadata(VkDeviceSize size, VkDeviceSize granularity) : BlockMetadata(size, granularity) {}

    bool allocate(VkDeviceSize size, VkDeviceSize alignment, ResourceKind kind, VkDeviceSize* offset) override {
        if (size == 0 || size > size_) {
            return false;
        }
        VkDeviceSize start = 0;
        if (entries_.empty()) {
            if (!placeBetween(0, size_, false, ResourceKind::Unknown, false, ResourceKind::Unknown, size, alignment,
                              kind, granularity_, &start)) {
                return false;
            }
        } else {
            const Entry& last = entries_.back();
            const Entry& first = entries_.front();
            const VkDeviceSize lastEnd = last.offset + last.size;
            if (!wrapped()) {
                // After the newest allocation, up to the end of the block; else wrap around to
                // the start, up to the oldest allocation.
                if (!placeBetween(lastEnd, size_, true, last.kind, false, ResourceKind::Unknown, size, alignment, kind,
                                  granularity_, &start)) {
                    if (!placeBetween(0, first.offset, false, ResourceKind::Unknown, true, first.kind, size, alignment,
                                      kind, granularity_, &start)) {
                        return false;
                    }
                    wrapIndex_ = entries_.size();
                }
            } else if (!placeBetween(lastEnd, first.offset, true, last.kind, true, first.kind, size, alignment, kind,
                                     granularity_, &start)) {
                return false;
            }
        }
        entries_.push_back(Entry{start, size, kind, false});
        usedBytes_ += size;
        ++allocationCount_;
        *offset = start;
        return true;
    }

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
            if (wrapped() && --wrapIndex_ == 0) {
                wrapIndex_ = kNoWrap; // the wrapped part is now the only part
            }
        }
        while (!entries_.empty() && entries_.back().freed) {
            entries_.pop_back();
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
            if (i > 0 && i != wrapIndex_ && entries_[i - 1].offset + entries_[i - 1].size > e.offset) {
                return false;
            }
            if (!e.freed) {
                used += e.size;
                ++count;
            }
        }
        if (wrapped() && entries_[entries_.size() - 1].offset + entries_.back().size > entries_.front().offset) {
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

    Entry* find(VkDeviceSize offset) {
        // Offsets ascend within each of the two parts (before and after the wrap).
        auto search = [&](size_t begin, size_t end) -> Entry* {
            auto first = entries_.begin() + static_cast<std::ptrdiff_t>(begin);
            auto last = entries_.begin() + static_cast<std::ptrdiff_t>(end);
            auto it = std::lower_bound(first, last, offset, [](const Entry& e, VkDeviceSize o) { return e.offset < o; });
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

    std::deque<Entry> entries_; // in allocation order; freed entries stay until they reach an end
    size_t wrapIndex_ = kNoWrap; // index of the first entry placed after wrapping to the block start
};

} // namespace

std::unique_ptr<BlockMetadata> makeGeneralMetadata(VkDeviceSize size, VkDeviceSize granularity) {
    return std::make_unique<GeneralMetadata>(size, granularity);
}

std::unique_ptr<BlockMetadata> makeLinearMetadata(VkDeviceSize size, VkDeviceSize granularity) {
    return std::make_unique<LinearMetadata>(size, granularity);
}

} // namespace varnel::alloc
