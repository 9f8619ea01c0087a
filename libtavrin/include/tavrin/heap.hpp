#pragma once
// The guest heap: memory that console code can address, from the end of the loaded mod
// code up to the end of the writable guest memory. A constant-time segregated-fit
// allocator whose bookkeeping lives in the heap itself as 32-bit offsets, so the whole
// heap is position independent and stays inside guest memory.
//
// Mods use the exports "tavrin_alloc" (a0 = size, v0 = console address or 0) and
// "tavrin_free" (a0 = console address, 0 does nothing); host code uses alloc and free.
// No lock: every caller runs on the running console thread.
#include <cstddef>
#include <cstdint>

#include "tavrin/translated.h"

namespace tavrin {

struct HeapDiagnostics {
    uint32_t arena_size;
    uint32_t in_use;
    uint32_t max_in_use;
    uint32_t largest_request;
    uint64_t failed_requests;
};

namespace heap {

inline constexpr uint32_t alignment = 16;    // and the fragment header size
inline constexpr uint32_t min_fragment = 32; // smallest fragment
inline constexpr uint32_t bin_count = 32;
inline constexpr uint32_t instance_size = 160;
inline constexpr uint32_t max_arena = 0x8000'0000u;

struct Instance; // lives at the start of the heap's region

// Sets up an allocator on a region; null when the address is null or not 16-byte
// aligned, or the region is smaller than the instance plus one smallest fragment.
Instance* initialise(void* address, size_t size);
// A payload of at least `amount` bytes, 16-byte aligned, or null.
void* allocate(Instance* heap, uint32_t amount);
// Returns a payload from allocate. Null does nothing; a pointer that is not a live
// block of this heap is refused (reported on standard error) instead of corrupting it.
void release(Instance* heap, void* payload);
bool check_invariants(const Instance* heap);
HeapDiagnostics diagnostics(const Instance* heap);
// Bytes handed out for a request (its fragment's size), 0 for 0.
uint32_t fragment_size_for(uint32_t amount);

} // namespace heap

// Sets up the guest heap from the first 16-byte boundary at or after the console
// address up to guest offset 0x20000000. False (with a message on standard error) when
// that start lies outside the writable guest memory or leaves no room for a heap.
bool init_heap(uint8_t* rdram, uint32_t vram);
// Host pointer into guest memory of a new block, or null (no heap, 0 bytes, exhausted).
void* alloc(uint8_t* rdram, uint32_t size);
void free(uint8_t* rdram, void* pointer);
// Guest offset of the heap's start (0 before init_heap).
uint32_t heap_start_offset();
HeapDiagnostics heap_diagnostics(uint8_t* rdram);
// Registers "tavrin_alloc" and "tavrin_free" as base exports.
void register_heap_exports();

} // namespace tavrin

extern "C" {
void tavrin_alloc(uint8_t* rdram, tavrin_context* ctx);
void tavrin_free(uint8_t* rdram, tavrin_context* ctx);
}
