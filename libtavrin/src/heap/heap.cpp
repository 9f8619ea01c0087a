#include "tavrin/heap.hpp"

#include <bit>
#include <cstdio>
#include <cstring>

#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"

namespace tavrin::heap {

struct Instance {
    uint32_t free_lists[bin_count]; // first free fragment of each bin, 0 = empty
    uint32_t list_mask;             // bit i: bin i is not empty
    uint32_t arena_size;
    uint32_t in_use;
    uint32_t max_in_use;
    uint32_t largest_request;
    uint64_t failed_requests;
};
static_assert(sizeof(Instance) == instance_size);

namespace {

struct Fragment {
    uint32_t after;  // next fragment in address order, 0 for the last
    uint32_t before; // previous fragment in address order, 0 for the first
    uint32_t length; // header included
    uint8_t taken;
    uint8_t unused[3];
    // Free fragments only (the first bytes of the payload): the bin's list links.
    uint32_t list_next;
    uint32_t list_prev;
};
static_assert(offsetof(Fragment, list_next) == alignment);

Fragment* at(Instance* h, uint32_t offset) {
    return reinterpret_cast<Fragment*>(reinterpret_cast<uint8_t*>(h) + offset);
}
uint32_t offset_of(const Instance* h, const void* p) {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(h));
}

uint32_t bin_of(uint32_t size) {
    if (size < 64) return 0;
    const uint32_t bin = static_cast<uint32_t>(std::bit_width(size / min_fragment)) - 1;
    return bin < bin_count ? bin : bin_count - 1;
}

void rebin(Instance* h, uint32_t offset) {
    Fragment* f = at(h, offset);
    const uint32_t bin = bin_of(f->length);
    const uint32_t head = h->free_lists[bin];
    f->list_next = head;
    f->list_prev = 0;
    if (head != 0) at(h, head)->list_prev = offset;
    h->free_lists[bin] = offset;
    h->list_mask |= 1u << bin;
}

void unbin(Instance* h, uint32_t offset) {
    Fragment* f = at(h, offset);
    const uint32_t bin = bin_of(f->length);
    if (f->list_prev != 0) at(h, f->list_prev)->list_next = f->list_next;
    if (f->list_next != 0) at(h, f->list_next)->list_prev = f->list_prev;
    if (h->free_lists[bin] == offset) {
        h->free_lists[bin] = f->list_next;
        if (f->list_next == 0) h->list_mask &= ~(1u << bin);
    }
}

// Makes `first` reach up to `next` (0 = the end): links first <-> next.
void link(Instance* h, uint32_t first, uint32_t next) {
    at(h, first)->after = next;
    if (next != 0) at(h, next)->before = first;
}

bool is_free(Instance* h, uint32_t offset) {
    return offset != 0 && at(h, offset)->taken == 0;
}

} // namespace

uint32_t fragment_size_for(uint32_t amount) {
    if (amount == 0) return 0;
    const uint64_t needed = static_cast<uint64_t>(amount) + alignment;
    return static_cast<uint32_t>(std::bit_ceil(needed < min_fragment ? uint64_t{min_fragment} : needed));
}

Instance* initialise(void* address, size_t size) {
    if (address == nullptr || (reinterpret_cast<uintptr_t>(address) % alignment) != 0 ||
        size < instance_size + min_fragment)
        return nullptr;
    auto* h = static_cast<Instance*>(address);
    std::memset(h, 0, sizeof(Instance));
    uint64_t capacity = size - instance_size;
    if (capacity > max_arena) capacity = max_arena;
    capacity &= ~uint64_t{min_fragment - 1};
    h->arena_size = static_cast<uint32_t>(capacity);

    Fragment* first = at(h, instance_size);
    std::memset(first, 0, sizeof(Fragment));
    first->length = h->arena_size;
    rebin(h, instance_size);
    return h;
}

void* allocate(Instance* h, uint32_t amount) {
    if (amount > h->largest_request) h->largest_request = amount;
    if (amount == 0) return nullptr;
    if (amount > h->arena_size - alignment) {
        ++h->failed_requests;
        return nullptr;
    }
    const uint32_t size = fragment_size_for(amount);
    const uint32_t optimal_bin = static_cast<uint32_t>(std::countr_zero(size / min_fragment));
    const uint32_t candidates = h->list_mask & (~0u << optimal_bin);
    if (candidates == 0) {
        ++h->failed_requests;
        return nullptr;
    }
    const uint32_t offset = h->free_lists[std::countr_zero(candidates)];
    unbin(h, offset);
    Fragment* f = at(h, offset);
    const uint32_t leftover = f->length - size;
    f->length = size;
    if (leftover >= min_fragment) {
        const uint32_t rest = offset + size;
        Fragment* r = at(h, rest);
        r->length = leftover;
        r->taken = 0;
        link(h, rest, f->after);
        link(h, offset, rest);
        rebin(h, rest);
    }
    h->in_use += size;
    if (h->in_use > h->max_in_use) h->max_in_use = h->in_use;
    f->taken = 1;
    return reinterpret_cast<uint8_t*>(f) + alignment;
}

void release(Instance* h, void* payload) {
    if (payload == nullptr) return;
    const auto* p = static_cast<const uint8_t*>(payload);
    const auto* base = reinterpret_cast<const uint8_t*>(h);
    const uint64_t end = uint64_t{instance_size} + h->arena_size;
    const bool inside = p >= base + instance_size + alignment && static_cast<uint64_t>(p - base) < end;
    const uint32_t offset = inside ? offset_of(h, p) - alignment : 0;
    Fragment* f = inside ? at(h, offset) : nullptr;
    if (!inside || (offset % alignment) != 0 || f->taken != 1 || f->length < min_fragment ||
        !std::has_single_bit(f->length)) {
        std::fprintf(stderr, "Guest heap: refused to free %p, which is not a live block\n", payload);
        return;
    }
    f->taken = 0;
    h->in_use -= f->length;
    const uint32_t prev = f->before;
    const uint32_t next = f->after;
    const bool prev_free = is_free(h, prev);
    const bool next_free = is_free(h, next);
    if (prev_free && next_free) {
        unbin(h, prev);
        unbin(h, next);
        at(h, prev)->length += f->length + at(h, next)->length;
        f->length = 0;
        const uint32_t beyond = at(h, next)->after;
        at(h, next)->length = 0;
        link(h, prev, beyond);
        rebin(h, prev);
    } else if (prev_free) {
        unbin(h, prev);
        at(h, prev)->length += f->length;
        f->length = 0;
        link(h, prev, next);
        rebin(h, prev);
    } else if (next_free) {
        unbin(h, next);
        f->length += at(h, next)->length;
        const uint32_t beyond = at(h, next)->after;
        at(h, next)->length = 0;
        link(h, offset, beyond);
        rebin(h, offset);
    } else {
        rebin(h, offset);
    }
}

bool check_invariants(const Instance* h) {
    for (uint32_t bin = 0; bin < bin_count; ++bin) {
        const bool marked = (h->list_mask >> bin) & 1u;
        if (marked != (h->free_lists[bin] != 0)) return false;
    }
    const uint64_t arena = h->arena_size;
    if (arena % min_fragment != 0 || arena < min_fragment || arena > max_arena) return false;
    if (h->in_use % min_fragment != 0 || h->max_in_use % min_fragment != 0) return false;
    if (h->in_use > h->max_in_use || h->max_in_use > h->arena_size) return false;
    if (!(h->largest_request < h->arena_size || h->failed_requests > 0)) return false;
    if (h->largest_request == 0) {
        return h->in_use == 0 && h->max_in_use == 0 && h->failed_requests == 0;
    }
    return uint64_t{h->largest_request} + alignment <= h->max_in_use || h->failed_requests > 0;
}

HeapDiagnostics diagnostics(const Instance* h) {
    return HeapDiagnostics{h->arena_size, h->in_use, h->max_in_use, h->largest_request, h->failed_requests};
}

} // namespace tavrin::heap

namespace tavrin {
namespace {
uint32_t heap_start = 0; // guest offset, 0 = no heap
constexpr uint32_t guest_heap_end = guest_writable_size;

heap::Instance* instance(uint8_t* rdram) {
    return heap_start ? reinterpret_cast<heap::Instance*>(rdram + heap_start) : nullptr;
}
} // namespace

bool init_heap(uint8_t* rdram, uint32_t vram) {
    const uint64_t aligned = (uint64_t{vram} + 15u) & ~uint64_t{15};
    // The heap must start inside the writable block and leave room for at least the
    // instance and one smallest fragment.
    if (aligned < guest_kseg0_base ||
        aligned - guest_kseg0_base + heap::instance_size + heap::min_fragment > guest_heap_end) {
        std::fprintf(stderr,
                     "Cannot place the tavrin heap at 0x%08X: it must start below guest offset 0x%08X "
                     "(the loaded mods take too much memory)\n",
                     vram, guest_heap_end - heap::instance_size - heap::min_fragment);
        heap_start = 0;
        return false;
    }
    const uint32_t start = static_cast<uint32_t>(aligned - guest_kseg0_base);
    std::printf("Initializing tavrin heap at offset 0x%08X with size 0x%08X\n", start,
                guest_heap_end - start);
    heap_start = heap::initialise(rdram + start, guest_heap_end - start) ? start : 0;
    return heap_start != 0;
}

void* alloc(uint8_t* rdram, uint32_t size) {
    heap::Instance* h = instance(rdram);
    return h ? heap::allocate(h, size) : nullptr;
}

void free(uint8_t* rdram, void* pointer) {
    heap::Instance* h = instance(rdram);
    if (h) heap::release(h, pointer);
}

uint32_t heap_start_offset() {
    return heap_start;
}

HeapDiagnostics heap_diagnostics(uint8_t* rdram) {
    heap::Instance* h = instance(rdram);
    return h ? heap::diagnostics(h) : HeapDiagnostics{};
}

void register_heap_exports() {
    register_base_export("tavrin_alloc", tavrin_alloc);
    register_base_export("tavrin_free", tavrin_free);
}

} // namespace tavrin

extern "C" void tavrin_alloc(uint8_t* rdram, tavrin_context* ctx) {
    void* block = tavrin::alloc(rdram, static_cast<uint32_t>(ctx->r4));
    ctx->r2 =
        block ? tavrin::guest_vram_register(static_cast<uint32_t>(static_cast<uint8_t*>(block) - rdram)) : 0;
}

extern "C" void tavrin_free(uint8_t* rdram, tavrin_context* ctx) {
    const uint32_t vram = static_cast<uint32_t>(ctx->r4);
    if (vram == 0) return;
    tavrin::free(rdram, tavrin::guest_pointer(rdram, vram));
}
