#pragma once
// A paged generational slot map: the store behind every UI context key and every
// resource key of a context.
//
// A key is 32 bits: bits 0-11 the slot in its page, 12-19 the page (4096 slots each),
// 20-29 the generation (1 to 1023 in every key handed out), bit 30 a flag the map
// ignores (set on element keys), bit 31 always clear. Values never move: each page is
// one block holding 4096 values followed by their 4096 meta words, allocated once and
// freed only by `clear` or the map's destruction, so a pointer to a value stays good
// until its own key is erased.
//
// Erased slots come back only through a first-in first-out queue of their next keys,
// and only once more than 64 keys wait there, so a key that was just erased is not
// handed out again soon after. A slot whose generation would wrap to 0 is retired for
// good. The map has no lock: its owner guards it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <utility>
#include <vector>

namespace tavrinui {

namespace detail {
// Called when an insert would need an index beyond the last one a map may hand out.
// Ends the process through the UI context error path; never returns.
[[noreturn]] void slot_map_exhausted();
} // namespace detail

template <class T> class SlotMap {
public:
    static constexpr uint32_t page_size = 4096;
    static constexpr uint32_t max_pages = 256;
    // -1 and -2 (indices 0xFFFFF and 0xFFFFE) must stay invalid in every map.
    static constexpr uint32_t max_index = 0xFFFFD;
    // Keys wait in the free queue until more than this many are there.
    static constexpr size_t reuse_threshold = 64;

    struct Meta {
        uint16_t generation;
        uint8_t erased;
        uint8_t reserved;
    };
    static_assert(sizeof(Meta) == 4);

    // One page as the map holds it (exposed for inspection).
    struct Page {
        void* block;
        T* values;
        Meta* meta;
        uint32_t count;
    };

    SlotMap() = default;
    SlotMap(const SlotMap&) = delete;
    SlotMap& operator=(const SlotMap&) = delete;
    ~SlotMap() { release(); }

    // Constructs a value from the arguments in a reused or fresh slot and returns its key.
    template <class... Args> uint32_t insert(Args&&... args) {
        if (free_keys_.size() > reuse_threshold) {
            const uint32_t key = free_keys_.front();
            free_keys_.pop_front();
            const uint32_t index = key & 0xFFFFF;
            Page& page = pages_[index >> 12];
            page.meta[index & 0xFFF].erased = 0;
            ::new (static_cast<void*>(page.values + (index & 0xFFF))) T(std::forward<Args>(args)...);
            return key;
        }
        if (pages_.empty() || pages_.back().count == page_size) {
            if (pages_.size() == max_pages) detail::slot_map_exhausted();
            append_page();
        }
        Page& page = pages_.back();
        const uint32_t slot = page.count;
        const uint32_t index = static_cast<uint32_t>(pages_.size() - 1) * page_size + slot;
        if (index > max_index) detail::slot_map_exhausted();
        ::new (static_cast<void*>(page.values + slot)) T(std::forward<Args>(args)...);
        page.count++;
        page.meta[slot] = Meta{1, 0, 0};
        if (index > highest_index_) highest_index_ = index;
        return index | (1u << 20);
    }

    // Destroys the value of a valid key and queues the slot's next key. False, and no
    // change, for an invalid key.
    bool erase(uint32_t key) {
        Meta* meta = valid_meta(key);
        if (meta == nullptr) return false;
        const uint32_t index = key & 0xFFFFF;
        meta->generation++;
        meta->erased = 1;
        pages_[index >> 12].values[index & 0xFFF].~T();
        const uint32_t next = index | ((static_cast<uint32_t>(meta->generation) << 20) & 0x3FF00000);
        // A generation that wrapped to 0 could never be valid: the slot is retired.
        if ((next & 0x3FF00000) != 0) free_keys_.push_back(next);
        return true;
    }

    T* find(uint32_t key) {
        if (valid_meta(key) == nullptr) return nullptr;
        const uint32_t index = key & 0xFFFFF;
        return pages_[index >> 12].values + (index & 0xFFF);
    }
    const T* find(uint32_t key) const { return const_cast<SlotMap*>(this)->find(key); }

    // The keys of all live slots in index order.
    std::vector<uint32_t> live_keys() const {
        std::vector<uint32_t> keys;
        if (pages_.empty()) return keys;
        for (uint32_t index = 0; index <= highest_index_; ++index) {
            const size_t page = index >> 12;
            if (page >= pages_.size()) break;
            const Meta& meta = pages_[page].meta[index & 0xFFF];
            if (!meta.erased) keys.push_back(index | (static_cast<uint32_t>(meta.generation) << 20));
        }
        return keys;
    }

    // Destroys every live value and starts over: the next key is 0x00100000 again.
    void clear() {
        release();
        pages_.clear();
        free_keys_.clear();
        highest_index_ = 0;
    }

    size_t page_count() const { return pages_.size(); }
    const Page& page(size_t number) const { return pages_[number]; }
    size_t queued_key_count() const { return free_keys_.size(); }
    uint32_t highest_index() const { return highest_index_; }

private:
    static constexpr size_t block_alignment = alignof(T) > 16 ? alignof(T) : 16;
    static constexpr size_t block_size = sizeof(T) * page_size + sizeof(Meta) * page_size;

    Meta* valid_meta(uint32_t key) {
        const uint32_t index = key & 0xFFFFF;
        if (index > highest_index_) return nullptr;
        const size_t page = index >> 12;
        if (page >= pages_.size()) return nullptr;
        Meta& meta = pages_[page].meta[index & 0xFFF];
        if (meta.erased) return nullptr;
        const uint32_t generation = (key >> 20) & 0x3FF;
        if (generation == 0 || generation != meta.generation) return nullptr;
        return &meta;
    }

    void append_page() {
        void* block = ::operator new(block_size, std::align_val_t(block_alignment));
        T* values = static_cast<T*>(block);
        Meta* meta = reinterpret_cast<Meta*>(static_cast<unsigned char*>(block) + sizeof(T) * page_size);
        pages_.push_back(Page{block, values, meta, 0});
    }

    // Destroys live values in index order and frees every block.
    void release() {
        for (Page& page : pages_) {
            for (uint32_t slot = 0; slot < page.count; ++slot) {
                if (!page.meta[slot].erased) {
                    page.meta[slot].erased = 1;
                    page.values[slot].~T();
                }
            }
        }
        for (Page& page : pages_)
            ::operator delete(page.block, std::align_val_t(block_alignment));
        pages_.clear();
    }

    std::vector<Page> pages_;
    std::deque<uint32_t> free_keys_;
    uint32_t highest_index_ = 0;
};

} // namespace tavrinui
