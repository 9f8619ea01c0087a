// Events and hooks while the game runs, against a reference measured in the same run:
// - BM_TriggerEvent/N and BM_RunHook/N: `tavrin_trigger_event` and `run_hook` with N (0, 1,
//   4) callbacks with empty bodies; reference BM_ReferenceCallsAndCopies/N: N indirect calls
//   plus one context copy per callback and one more (the work the callbacks' register
//   contract needs).
// - BM_ReadGuestString/N and BM_ReturnGuestString: `read_guest_string` of N bytes and
//   returning a 1 KiB string; reference BM_ReferenceStrlenMemcpy/N: strlen plus memcpy of
//   the same bytes in host order.
// - BM_PatchAndRestore: one patch and one restore of a function entry; reference
//   BM_ReferenceFourMprotects: the four protection changes alone on the same page.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/mods/function_patch.hpp"
#include "tavrin/mods/mod_api.hpp"
#include "tavrin/mods/mod_events.hpp"

namespace {

using namespace tavrin::mods;

// The empty asm statement counts as a side effect, so even with nothing in the body the compiler
// keeps each call instead of deleting it. noinline makes it a real call through a pointer. The
// same function is also the target that BM_PatchAndRestore patches in.
__attribute__((noinline)) void empty_callback(uint8_t*, tavrin_context*) {
    asm volatile("");
}

void BM_TriggerEvent(benchmark::State& state) {
    const int callbacks = static_cast<int>(state.range(0));
    // The library may call a benchmark function several times while it settles on an iteration
    // count, and registrations outlive one call. Starting from a reset keeps /4 at four callbacks
    // rather than eight on the second call; the reset after the loop leaves none behind.
    reset_events();
    set_event_count(1);
    for (int i = 0; i < callbacks; ++i)
        register_event_callback(0, 0, &empty_callback);
    tavrin_context ctx{};
    uint8_t memory[16];
    for (auto _ : state) {
        tavrin_trigger_event(memory, &ctx, 0);
        benchmark::ClobberMemory();
    }
    reset_events();
}

void BM_RunHook(benchmark::State& state) {
    const int callbacks = static_cast<int>(state.range(0));
    reset_hooks();
    set_hook_slot_count(1);
    for (int i = 0; i < callbacks; ++i)
        register_hook_callback(0, 0, &empty_callback);
    tavrin_context ctx{};
    uint8_t memory[16];
    for (auto _ : state) {
        run_hook(memory, &ctx, 0);
        benchmark::ClobberMemory();
    }
    reset_hooks();
}

void BM_ReferenceCallsAndCopies(benchmark::State& state) {
    const int callbacks = static_cast<int>(state.range(0));
    // A volatile pointer has to be reloaded for every call, so the compiler cannot see the target
    // and turn the indirect call into a direct one.
    tavrin_func_t* volatile function = &empty_callback;
    tavrin_context ctx{};
    uint8_t memory[16];
    for (auto _ : state) {
        // Copied once per iteration even with no callbacks; passing its address to DoNotOptimize
        // makes the copy really happen. With N = 4 an iteration makes five copies: this one and
        // four back into ctx.
        tavrin_context saved = ctx;
        benchmark::DoNotOptimize(&saved);
        for (int i = 0; i < callbacks; ++i) {
            function(memory, &ctx);
            std::memcpy(&ctx, &saved, sizeof ctx);
            benchmark::ClobberMemory();
        }
    }
}

struct Guest {
    Guest() {
        rdram = memory.get();
        // The text that BM_ReadGuestString writes from 0x80100000 takes at most 1025 bytes with
        // its terminator, so it ends far below the address given to the heap here.
        tavrin::init_heap(rdram, 0x80400000u);
    }
    tavrin::GuestMemory memory;
    uint8_t* rdram = nullptr;
};

Guest& guest() {
    // Built on first use and then shared, so the heap is set up once, before the timed loop of
    // whichever benchmark asks first.
    static Guest instance;
    return instance;
}

void BM_ReadGuestString(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    uint8_t* rdram = guest().rdram;
    // Letters repeat every 26 bytes: a size of 16 gives "a" to "p". They go through write_u8
    // instead of one memcpy so that each lands where guest byte addressing expects it.
    for (size_t i = 0; i < size; ++i)
        tavrin::write_u8(rdram, 0x80100000u + static_cast<uint32_t>(i), 'a' + i % 26);
    // The terminator decides the length that is read back; without it the read would run on into
    // whatever follows.
    tavrin::write_u8(rdram, 0x80100000u + static_cast<uint32_t>(size), 0);
    tavrin_context ctx{};
    // The guest address sign-extended to 64 bits: bit 31 of 0x80100000 is set, so the upper half
    // is all ones.
    ctx.r4 = 0xFFFFFFFF80100000ull;
    for (auto _ : state)
        benchmark::DoNotOptimize(read_guest_string(rdram, &ctx));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ReturnGuestString(benchmark::State& state) {
    uint8_t* rdram = guest().rdram;
    const std::string text(1024, 'x');
    tavrin_context ctx{};
    for (auto _ : state) {
        return_guest_string(rdram, &ctx, text);
        // Each returned string is freed at once, or the guest heap would fill up over the
        // iterations. Its address is the low 32 bits of r2, and the free is part of the measured
        // time.
        tavrin::free(rdram, tavrin::guest_pointer(rdram, static_cast<uint32_t>(ctx.r2)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReferenceStrlenMemcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::string source(size, 'a');
    std::string out;
    for (auto _ : state) {
        const size_t length = std::strlen(source.c_str());
        // out lives outside the loop, so after the first pass the resize finds enough capacity and
        // does not allocate.
        out.resize(length);
        std::memcpy(out.data(), source.data(), length);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Never called here; only its entry bytes matter. The 16-byte alignment keeps the first 16 of them
// within one page.
extern "C" __attribute__((noinline, aligned(16))) int events_bench_patched(int x) {
    asm volatile("");
    return x + 1;
}

void BM_PatchAndRestore(benchmark::State& state) {
    void* entry = reinterpret_cast<void*>(&events_bench_patched);
    uint8_t saved[saved_entry_size];
    // Saved before the first patch, because a copy taken later would hold the patch itself. Every
    // restore uses these bytes, so each iteration patches the original entry again.
    std::memcpy(saved, entry, sizeof saved);
    for (auto _ : state) {
        if (!patch_function_entry(entry, reinterpret_cast<void*>(&empty_callback)))
            state.SkipWithError("patch");
        restore_function_entry(entry, saved);
    }
}

void BM_ReferenceFourMprotects(benchmark::State& state) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // mprotect needs a page-aligned start, so the low bits are cleared: with 4096-byte pages,
    // 0x401230 becomes 0x401000.
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&events_bench_patched) & ~(page - 1));
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            mprotect(start, page, PROT_READ | PROT_WRITE | PROT_EXEC);
            mprotect(start, page, PROT_READ | PROT_EXEC);
        }
    }
}

} // namespace

BENCHMARK(BM_PatchAndRestore);
BENCHMARK(BM_ReferenceFourMprotects);
BENCHMARK(BM_TriggerEvent)->Arg(0)->Arg(1)->Arg(4);
BENCHMARK(BM_RunHook)->Arg(0)->Arg(1)->Arg(4);
BENCHMARK(BM_ReferenceCallsAndCopies)->Arg(0)->Arg(1)->Arg(4);
BENCHMARK(BM_ReadGuestString)->Arg(16)->Arg(1024);
BENCHMARK(BM_ReturnGuestString);
BENCHMARK(BM_ReferenceStrlenMemcpy)->Arg(16)->Arg(1024);
