#pragma once
// Counts every heap allocation of a benchmark program: the global allocation functions are
// replaced with malloc and free around a counter. Include it in exactly one source file of the
// program.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// The replaced functions are malloc-based on both sides; GCC cannot see that through inlined
// library code.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tavrin::bench {
inline std::atomic<uint64_t> allocation_count{0};
// Allocations made so far by the whole program.
inline uint64_t allocations() {
    return allocation_count.load(std::memory_order_relaxed);
}
} // namespace tavrin::bench

void* operator new(std::size_t size) {
    tavrin::bench::allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
