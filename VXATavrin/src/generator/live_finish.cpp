// Finishing the live generator: switch-error stubs, code generation into executable
// memory, function entry points, jump tables and the patch points of rewritable calls.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "live_internal.hpp"

namespace VXATavrin {

namespace x = asmjit::x86;
using asmjit::imm;

namespace live {

namespace {

std::mutex& allocator_mutex() {
    static std::mutex m;
    return m;
}

// Created on first use and not locked here, so callers hold allocator_mutex around each call on
// it, as alloc_code and release_code do.
asmjit::JitAllocator& allocator() {
    static asmjit::JitAllocator a;
    return a;
}

} // namespace

// While positive, each alloc_code call takes one off and fails without reaching the allocator.
// After a store of 2, two calls fail and the third allocates.
std::atomic<int> failing_allocations{0};

// Yields two addresses for one block: rx is where the code runs, rw is where its bytes are
// written. A forced failure leaves both null.
bool alloc_code(size_t size, void*& rx, void*& rw) noexcept {
    rx = nullptr;
    rw = nullptr;
    if (failing_allocations.load() > 0) {
        failing_allocations.fetch_sub(1);
        return false;
    }
    std::lock_guard lock(allocator_mutex());
    return allocator().alloc(&rx, &rw, size) == asmjit::kErrorOk;
}

// The block is identified by its rx address, not rw. Null is accepted, so an empty or moved-from
// result can be released again.
void release_code(void* rx) noexcept {
    if (rx == nullptr) {
        return;
    }
    std::lock_guard lock(allocator_mutex());
    allocator().release(rx);
}

} // namespace live

void fail_next_code_allocations(int count) noexcept {
    live::failing_allocations.store(count);
}

// -----------------------------------------------------------------------------------------
// LiveGeneratedCode
// -----------------------------------------------------------------------------------------

LiveGeneratedCode::LiveGeneratedCode(LiveGeneratedCode&& other) noexcept {
    *this = std::move(other);
}

LiveGeneratedCode& LiveGeneratedCode::operator=(LiveGeneratedCode&& other) noexcept {
    if (this != &other) {
        release();
        good = std::exchange(other.good, false);
        // The machine code contains the raw addresses of these heap arrays and of the jump tables,
        // so their owners must travel with it. Moving the owners leaves the arrays themselves in
        // place.
        name_copies = std::move(other.name_copies);
        jump_tables = std::move(other.jump_tables);
        code = std::exchange(other.code, nullptr);
        code_size = std::exchange(other.code_size, 0);
        functions = std::move(other.functions);
        reference_symbol_patches = std::move(other.reference_symbol_patches);
        import_patches = std::move(other.import_patches);
        executable_offset = std::exchange(other.executable_offset, 0);
        import_patch_starts_ = std::move(other.import_patch_starts_);
        import_patch_addresses_ = std::move(other.import_patch_addresses_);
        // other.code is already null here, so this frees no code and only empties what the moves
        // may have left behind.
        other.release();
    }
    return *this;
}

LiveGeneratedCode::~LiveGeneratedCode() {
    release();
}

void LiveGeneratedCode::release() noexcept {
    live::release_code(code);
    code = nullptr;
    code_size = 0;
    good = false;
    name_copies.clear();
    jump_tables.clear();
    functions.clear();
    reference_symbol_patches.clear();
    import_patches.clear();
    import_patch_starts_.clear();
    import_patch_addresses_.clear();
    executable_offset = 0;
}

// Groups the patch addresses by import with a counting sort, so that set_imported_function can
// walk one contiguous range. With one patch A for import 0 and two, B and C, for import 2, the
// counts [0,1,0,2] sum up to starts [0,1,1,3] over the addresses [A,B,C]; import 1 gets the empty
// range 1 to 1.
void LiveGeneratedCode::index_import_patches() {
    size_t count = 0;
    for (const auto& [index, address] : import_patches) {
        count = std::max(count, index + 1);
    }
    // The extra entry closes the last import's range. Counting at index + 1 lets the running sum
    // turn counts into starts in place.
    import_patch_starts_.assign(count + 1, 0);
    for (const auto& [index, address] : import_patches) {
        import_patch_starts_[index + 1]++;
    }
    for (size_t i = 0; i < count; i++) {
        import_patch_starts_[i + 1] += import_patch_starts_[i];
    }
    import_patch_addresses_.resize(import_patches.size());
    // Separate write cursors, one per import, because the starts must stay intact for later
    // lookups.
    std::vector<uint32_t> next(import_patch_starts_.begin(), import_patch_starts_.end() - 1);
    for (const auto& [index, address] : import_patches) {
        import_patch_addresses_[next[index]++] = address;
    }
}

void LiveGeneratedCode::set_imported_function(size_t import_index, tavrin_func_t* target) noexcept {
    assert(target != nullptr && "an absent import is bound to a handler stub, never to null");
    // An import beyond the last patched one has no call site in this code, so there is nothing to
    // rewrite. This also covers a result that was never indexed, whose starts are empty.
    if (import_index + 1 >= import_patch_starts_.size()) {
        return;
    }
    const uint64_t value = reinterpret_cast<uint64_t>(target);
    for (uint32_t k = import_patch_starts_[import_index]; k < import_patch_starts_[import_index + 1]; k++) {
        live::write_patch(import_patch_addresses_[k], executable_offset, value);
    }
}

// -----------------------------------------------------------------------------------------
// finish
// -----------------------------------------------------------------------------------------

LiveGeneratedCode LiveGenerator::finish() {
    LiveGeneratedCode result;
    if (!assembler_ || failed_ || assembler_->errors.failed) {
        return result;
    }
    LiveGeneratorState& s = *state_;
    if (s.function_open) {
        return result; // the last function was never closed
    }
    // call_local accepts a function that has not begun yet, so only here is it known whether each
    // callee got a body. Without one its label is unbound and the call has no destination.
    for (size_t callee : s.local_calls) {
        if (!s.function_begun[callee]) {
            return result;
        }
    }
    x::Assembler& a = assembler_->a;

    // Switch-error stubs after the last function: they run in the frame of the function
    // that jumped to them, and switch_error never returns.
    std::vector<std::unique_ptr<char[]>> name_copies;
    if (!s.switch_error_stubs.empty()) {
        if (params_.switch_error == nullptr) {
            return result;
        }
        const asmjit::Label end = a.newLabel();
        for (LiveSwitchErrorStub& stub : s.switch_error_stubs) {
            // The name's address is embedded as an immediate, so the text needs a heap copy that
            // lives as long as the code; the stub's own string is dropped below.
            auto name = std::make_unique<char[]>(stub.function_name.size() + 1);
            std::memcpy(name.get(), stub.function_name.c_str(), stub.function_name.size() + 1);
            a.bind(stub.label);
            a.mov(x::rdi, imm(reinterpret_cast<uint64_t>(name.get())));
            a.mov(x::esi, stub.jr_vram);
            a.mov(x::edx, stub.table_vram);
            a.mov(x::rax, imm(reinterpret_cast<uint64_t>(reinterpret_cast<void*>(params_.switch_error))));
            a.call(x::rax);
            a.jmp(end);
            name_copies.push_back(std::move(name));
        }
        a.bind(end);
        // Mirrors the entry sequence of begin_function in reverse: the 8 bytes of padding, then
        // the six pushes. All stubs share this one exit.
        a.add(x::rsp, 8);
        a.pop(x::r15);
        a.pop(x::r14);
        a.pop(x::r13);
        a.pop(x::r12);
        a.pop(x::rbp);
        a.pop(x::rbx);
        a.ret();
        s.switch_error_stubs.clear();
    }
    // Emission errors are collected by the assembler's error handler, so those raised by the stubs
    // are checked here.
    if (assembler_->errors.failed) {
        return result;
    }

    asmjit::CodeHolder& code = assembler_->code;
    // Sections must be laid out and links between them resolved before the code size and label
    // offsets can be relied on.
    if (code.flatten() != asmjit::kErrorOk || code.resolveUnresolvedLinks() != asmjit::kErrorOk ||
        code.hasUnresolvedLinks()) {
        return result;
    }
    const size_t size = code.codeSize();
    void* rx = nullptr;
    void* rw = nullptr;
    if (size != 0) {
        if (!live::alloc_code(size, rx, rw)) {
            return result;
        }
        // Relocation uses rx, where the code will run, while the bytes are copied through rw. The
        // result does not own the block yet, so a failure has to release it by hand.
        if (code.relocateToBase(reinterpret_cast<uint64_t>(rx)) != asmjit::kErrorOk ||
            code.copyFlattenedData(rw, size, asmjit::CopySectionFlags::kPadSectionBuffer) !=
                asmjit::kErrorOk) {
            live::release_code(rx);
            return result;
        }
    }
    const auto address_of_label = [&](const asmjit::Label& label) {
        return reinterpret_cast<uint64_t>(rx) + code.labelOffsetFromBase(label);
    };
    const uint64_t base = reinterpret_cast<uint64_t>(rx);

    result.code = rx;
    result.code_size = size;
    // Added to an address in rx, this gives the same byte in rw. It is signed because rw may lie
    // below rx.
    result.executable_offset = static_cast<int64_t>(reinterpret_cast<uint64_t>(rw) - base);
    result.name_copies = std::move(name_copies);

    result.functions.reserve(s.function_labels.size());
    for (size_t i = 0; i < s.function_labels.size(); i++) {
        // A function that was never begun keeps its place as null, so positions still match
        // function indices.
        result.functions.push_back(
            s.function_begun[i] ? reinterpret_cast<tavrin_func_t*>(address_of_label(s.function_labels[i]))
                                : nullptr);
    }
    s.function_labels.clear();

    result.reference_symbol_patches.reserve(s.reference_calls.size());
    for (const LiveReferenceCall& call : s.reference_calls) {
        // The key holds the section in its low 32 bits and the target offset in its high 32:
        // section 2 with offset 0x10 gives 0x0000001000000002. The address is that of the 8-byte
        // immediate inside the call's mov rax.
        result.reference_symbol_patches.push_back(
            {uint64_t{call.section_index} | (uint64_t{call.target_offset} << 32), base + call.patch_offset});
    }
    s.reference_calls.clear();

    result.import_patches.reserve(s.import_calls.size());
    for (const auto& [import_index, offset] : s.import_calls) {
        result.import_patches.emplace(import_index, base + offset);
    }
    s.import_calls.clear();
    result.index_import_patches();

    // The code already refers to each table's storage by address, so the entries are filled in
    // place now that the labels have final addresses.
    for (LiveJumpTable& table : s.finished_jump_tables) {
        for (size_t i = 0; i < table.labels.size(); i++) {
            table.storage[i] = address_of_label(table.labels[i]);
        }
        result.jump_tables.push_back(std::move(table.storage));
    }
    s.finished_jump_tables.clear();

    // Labels belong to this assembler, so all their addresses must be read before this point.
    // Afterwards a further finish returns early and emitting operations fail.
    assembler_.reset();
    failed_ = false;
    result.good = true;
    return result;
}

// -----------------------------------------------------------------------------------------
// Conversion helpers and the rounding mode
// -----------------------------------------------------------------------------------------

namespace {

// The value as a 32- or 64-bit integer; out of range and NaN give the smallest integer.
int32_t to_w(double r) {
    // The range is tested before the cast because converting an out-of-range double is undefined
    // in C++. NaN fails both comparisons and so takes the fallback.
    return (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<int32_t>(r)
                                                    : std::numeric_limits<int32_t>::min();
}
int64_t to_l(double r) {
    // The upper bound is exclusive because the largest 64-bit integer, 2^63 - 1, has no exact
    // double.
    return (r >= -9223372036854775808.0 && r < 9223372036854775808.0) ? static_cast<int64_t>(r)
                                                                      : std::numeric_limits<int64_t>::min();
}

} // namespace

// nearbyint follows the current rounding mode, which write_rounding_mode sets: 2.5 gives 2 to
// nearest but 3 upward. Widening a float to double is exact, so it adds no second rounding.
int32_t rint_s_to_w(float x) {
    return to_w(std::nearbyint(static_cast<double>(x)));
}
int32_t rint_d_to_w(double x) {
    return to_w(std::nearbyint(x));
}
int64_t rint_s_to_l(float x) {
    return to_l(std::nearbyint(static_cast<double>(x)));
}
int64_t rint_d_to_l(double x) {
    return to_l(std::nearbyint(x));
}
namespace {

// To nearest with ties to even, whatever the current rounding mode: std::round breaks ties away
// from zero, and x - trunc(x), 0.5 * x and 2 * r are exact.
double round_even(double x) {
    const double r = std::round(x);
    // For the tie 2.5, half is 1.25, which rounds to 1 and doubles to 2; for 3.5, 1.75 rounds to 2
    // and gives 4. Other values keep the plain rounding.
    return std::fabs(x - std::trunc(x)) == 0.5 ? 2.0 * std::round(0.5 * x) : r;
}

} // namespace

// round.w and round.l.
int32_t round_s_to_w(float x) {
    return to_w(round_even(static_cast<double>(x)));
}
int32_t round_d_to_w(double x) {
    return to_w(round_even(x));
}
int64_t round_s_to_l(float x) {
    return to_l(round_even(static_cast<double>(x)));
}
int64_t round_d_to_l(double x) {
    return to_l(round_even(x));
}
int32_t ceil_s_to_w(float x) {
    return to_w(std::ceil(static_cast<double>(x)));
}
// Rounding comes before the range test: 2147483647.5 rounds up to 2147483648 and yields the
// smallest integer, whereas floor_d_to_w keeps 2147483647.
int32_t ceil_d_to_w(double x) {
    return to_w(std::ceil(x));
}
int64_t ceil_s_to_l(float x) {
    return to_l(std::ceil(static_cast<double>(x)));
}
int64_t ceil_d_to_l(double x) {
    return to_l(std::ceil(x));
}
int32_t floor_s_to_w(float x) {
    return to_w(std::floor(static_cast<double>(x)));
}
int32_t floor_d_to_w(double x) {
    return to_w(std::floor(x));
}
int64_t floor_s_to_l(float x) {
    return to_l(std::floor(static_cast<double>(x)));
}
int64_t floor_d_to_l(double x) {
    return to_l(std::floor(x));
}

// Inverse of the table in write_rounding_mode; to nearest, and a mode not listed, reads as 0.
uint32_t read_rounding_mode() {
    switch (std::fegetround()) {
    case FE_TOWARDZERO:
        return 1;
    case FE_UPWARD:
        return 2;
    case FE_DOWNWARD:
        return 3;
    default:
        return 0;
    }
}

// Only the low two bits count, so writing 7 selects mode 3, downward, and reads back as 3. The
// mode belongs to the calling thread and stays in force after the generated code returns.
void write_rounding_mode(uint32_t value) {
    static constexpr int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    std::fesetround(modes[value & 3u]);
}

} // namespace VXATavrin
