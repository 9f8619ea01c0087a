// Internals of the live generator shared by its emission, finishing and stubs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <asmjit/x86.h>

#include "VXATavrin/live_generator.hpp"

namespace VXATavrin {

namespace live {

// The process-wide executable-memory allocator. Its allocation calls are not thread-safe,
// so every use goes through these two functions, which hold one mutex.
// alloc: rx receives the executable view, rw the writable view; false on failure.
bool alloc_code(size_t size, void*& rx, void*& rw) noexcept;
void release_code(void* rx) noexcept;

// Writes an 8-byte call target at a patch address through the writable view.
inline void write_patch(uint64_t patch_address, int64_t executable_offset, uint64_t target) noexcept {
    auto* where = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(patch_address) + executable_offset);
    __builtin_memcpy(where, &target, sizeof target);
}

} // namespace live

// Records every asmjit error as a failure of the generator.
class LiveErrorFlag final : public asmjit::ErrorHandler {
public:
    void handleError(asmjit::Error, const char*, asmjit::BaseEmitter*) override { failed = true; }
    bool failed = false;
};

// The code holder and the assembler emitting into it (one per generator).
struct LiveAssembler {
    LiveAssembler();
    asmjit::CodeHolder code;
    LiveErrorFlag errors;
    asmjit::x86::Assembler a;
};

struct LiveJumpTable {
    std::vector<asmjit::Label> labels; // one per entry
    std::vector<bool> found;           // whether each label was placed
    std::unique_ptr<uint64_t[]> storage;
};

struct LiveSwitchErrorStub {
    std::string function_name;
    uint32_t jr_vram = 0;
    uint32_t table_vram = 0;
    asmjit::Label label; // the out-of-range jump's target
};

struct LiveReferenceCall {
    uint32_t section_index = 0;
    uint32_t target_offset = 0;
    size_t patch_offset = 0; // of the call's 8-byte target in the code
};

// Guest registers held in host registers (at most one each). A held value may be newer than
// the context record's ("dirty"): it is written back before its slot is reused or clobbered,
// before every call, jump, switch and return, and on every path into a label. A branch's
// skipped body does not disturb the entries, and where the two paths join, the entries both
// hold in the same host register stay held.
//
// At a label the entries every path known so far agrees on stay held too. The jumps to a label
// placed before them (loops) come later: an entry carried across a label records the label as
// one of its origins, and when the code reads the entry each origin learns that its jumps
// from behind must deliver that host register (LiveLabel::required). Once such a jump is
// emitted the label's requirements are final, and an entry whose origin does not require it
// is no longer held.
struct LiveRegisterCache {
    static constexpr int slots = 6;
    static constexpr int max_origins = 3;
    int8_t guest[slots] = {-1, -1, -1, -1, -1, -1}; // guest register held by each host slot, or -1
    bool dirty[slots] = {};                         // the context record's copy is out of date
    bool sext[slots] = {};            // a 32-bit value sign-extended (within straight-line code)
    uint8_t origin_count[slots] = {}; // labels the entry was carried across unread
    uint32_t used[slots] = {};        // last use, for choosing the slot to reuse
    uint32_t clock = 0;
    int32_t origins[slots][max_origins] = {};

    int find(int reg) const {
        for (int i = 0; i < slots; i++) {
            if (guest[i] == reg) {
                return i;
            }
        }
        return -1;
    }
    // Drops the entry of a slot without writing it back.
    void drop(int slot) {
        guest[slot] = -1;
        dirty[slot] = false;
        sext[slot] = false;
        origin_count[slot] = 0;
    }
    // Drops the entry of `reg` without writing it back (the caller overwrites the register).
    void forget(int reg) {
        if (const int i = find(reg); i >= 0) {
            drop(i);
        }
    }
    // Drops every entry; none may be dirty.
    void forget_all() {
        for (int i = 0; i < slots; i++) {
            drop(i);
        }
    }
    bool any_dirty() const {
        for (int i = 0; i < slots; i++) {
            if (guest[i] >= 0 && dirty[i]) {
                return true;
            }
        }
        return false;
    }
    void touch(int slot) { used[slot] = ++clock; }
    // The slot to give to a new entry: a free one, else the least recently used one (whose
    // entry the caller writes back when dirty).
    int victim() const {
        int best = 0;
        for (int i = 0; i < slots; i++) {
            if (guest[i] < 0) {
                return i;
            }
            if (used[i] < used[best]) {
                best = i;
            }
        }
        return best;
    }
    void assign(int slot, int reg, bool is_dirty) {
        guest[slot] = static_cast<int8_t>(reg);
        dirty[slot] = is_dirty;
        sext[slot] = false;
        origin_count[slot] = 0;
        touch(slot);
    }
};

// A label of the current function.
struct LiveLabel {
    asmjit::Label label;
    bool placed = false;
    bool frozen = false;      // a jump from behind was emitted: `required` is final
    bool has_pending = false; // `pending` holds the jumps seen before the placement
    uint8_t required = 0;     // slots (bit per slot) its jumps from behind must load
    int8_t entry_guest[LiveRegisterCache::slots] = {-1, -1, -1, -1, -1, -1}; // held at the placement
    LiveRegisterCache pending; // the entries every jump seen before the placement agrees on
};

// The targets of one jump table: label index, and for a label placed before the table whose
// held registers must be loaded first, the stub that loads them (else invalid).
struct LiveSwitchTarget {
    int label = -1;
    asmjit::Label stub;
};

// The per-blob emission state.
struct LiveGeneratorState {
    std::string current_function_name;
    bool function_open = false;
    std::unordered_map<std::string, int> label_ids; // current function: name -> index in label_list
    std::vector<LiveLabel> label_list;
    size_t unplaced_labels = 0;                 // referenced and not yet placed
    std::vector<asmjit::Label> function_labels; // by function index
    std::vector<bool> function_begun;
    std::vector<size_t> local_calls;                              // callee indices, checked by finish
    std::vector<std::vector<LiveSwitchTarget>> switch_targets;    // current function
    std::vector<std::unique_ptr<uint64_t[]>> current_jump_tables; // current function
    std::vector<LiveJumpTable> finished_jump_tables;
    std::vector<LiveReferenceCall> reference_calls;
    std::unordered_multimap<size_t, size_t> import_calls; // import index -> patch offset
    std::vector<LiveSwitchErrorStub> switch_error_stubs;
    asmjit::Label return_label; // the current function's first return without a hook, once emitted
    bool branch_open = false;
    asmjit::Label open_branch_label;
    LiveRegisterCache cache;
    LiveRegisterCache cache_at_branch; // the cache where an open branch's body is skipped
    bool unreachable = false;          // after an unconditional transfer, before a label
};

} // namespace VXATavrin
