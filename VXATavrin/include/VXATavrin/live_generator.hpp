// The live generator: translates the functions of one code blob into native x86-64 code
// while the program runs (the mod system's path), and the finished code it produces.
//
// Native model of a translated function (every function has the tavrin_func_t signature):
// the guest memory base plus 0x80000000 and the context pointer live in callee-saved
// registers for the whole function, together with three function-private values (the FPU
// condition, hi and lo; not initialised at entry, kept across calls). Register values live
// in the context record; the generator holds some of them in host registers (also across
// labels and joins where the paths into them agree) and writes them back before every call,
// jump, label and return, so a callee, a runtime function and the caller always see the
// record up to date. Console address A (held sign-extended) is
// host address base + 0x80000000 + A, always formed from the 32-bit sum of the address operands, so every
// access lands inside the 4 GiB guest reservation. A byte is accessed at A XOR 3, a halfword
// at A XOR 2, a word at A, a doubleword as one 64-bit access at A with its halves swapped.
//
// Emission never throws and never prints: an operation that cannot be expressed sets a
// sticky failure flag, and the finished result is then not `good`.
//
// Protocol of use (the mod system's): translator_init once before the first translation;
// one generator built with the Context's function count; functions translated in index
// order (translate_function_live), stopping at the first that fails; then one finish.
// Before any of the code runs, every called import is patched with set_imported_function
// (an unpatched import call jumps to address -1) and every reference symbol with
// set_reference_symbol_pointer (an unpatched one jumps to -2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "VXATavrin/generator.hpp"
#include "VXATavrin/translate.hpp"
#include "tavrin/translated.h"

namespace VXATavrin {

// Inputs of one generator, copied into it at construction.
struct LiveGeneratorParams {
    uint32_t base_event_index = 0; // added to every event index the blob triggers
    void (*cop0_status_write)(tavrin_context* ctx, uint32_t value) = nullptr;
    gpr (*cop0_status_read)(tavrin_context* ctx) = nullptr;
    void (*switch_error)(const char* function, uint32_t jr_vram, uint32_t table_vram) = nullptr;
    void (*do_break)(uint32_t vram) = nullptr;
    tavrin_func_t* (*get_function)(uint32_t vram) = nullptr;
    void (*syscall_handler)(uint8_t* rdram, tavrin_context* ctx, uint32_t vram) = nullptr; // may be null
    void (*pause_self)(uint8_t* rdram) = nullptr;
    void (*trigger_event)(uint8_t* rdram, tavrin_context* ctx, uint32_t event_index) = nullptr;
    // Run-time console address of each original section / each of the blob's sections, by
    // section index. Not copied: the code reads the entries whenever it runs, so the caller
    // keeps both arrays alive and filled for as long as the code may run.
    const uint32_t* reference_section_addresses = nullptr;
    const uint32_t* local_section_addresses = nullptr;
    void (*run_hook)(uint8_t* rdram, tavrin_context* ctx, size_t hook_slot) = nullptr;
    std::unordered_map<size_t, size_t> entry_func_hooks;  // function index -> hook slot
    std::unordered_map<size_t, size_t> return_func_hooks; // function index -> hook slot
    // When not empty, the jump-table code of a relocatable section reads
    // local_section_addresses at this vector's element (low 16 bits) for the section.
    std::vector<uint64_t> original_section_indices;
};

// A patch point of a reference call: the key holds the section index (zero-extended) in
// its low 32 bits and the target offset in the section in its high 32 bits.
struct ReferenceSymbolPatch {
    uint64_t key = 0;
    uint64_t patch_address = 0;
};

// (section index, offset in the section) of a reference symbol key.
constexpr std::pair<uint16_t, uint32_t> split_reference_symbol_key(uint64_t key) noexcept {
    return {static_cast<uint16_t>(key & 0xFFFFu), static_cast<uint32_t>(key >> 32)};
}

// Provisional targets of rewritable calls before they are patched.
inline constexpr uint64_t unpatched_import_target = ~uint64_t{0};         // -1
inline constexpr uint64_t unpatched_reference_target = ~uint64_t{0} - 1u; // -2

// The finished code of one blob. Kept alive while any of its functions, jump tables or
// name copies may be in use. Move-only.
class LiveGeneratedCode {
public:
    LiveGeneratedCode() = default;
    LiveGeneratedCode(LiveGeneratedCode&& other) noexcept;
    LiveGeneratedCode& operator=(LiveGeneratedCode&& other) noexcept;
    LiveGeneratedCode(const LiveGeneratedCode&) = delete;
    LiveGeneratedCode& operator=(const LiveGeneratedCode&) = delete;
    ~LiveGeneratedCode();

    // The code was generated and every call and table was bound; when false, no other
    // field holds anything.
    bool good = false;
    std::vector<std::unique_ptr<char[]>> name_copies;     // names passed to switch_error
    std::vector<std::unique_ptr<uint64_t[]>> jump_tables; // filled table storages
    void* code = nullptr;                                 // executable code, owned
    uint64_t code_size = 0;
    std::vector<tavrin_func_t*> functions; // by function index; null when never translated
    std::vector<ReferenceSymbolPatch> reference_symbol_patches; // one per reference call, in order
    std::unordered_multimap<size_t, uint64_t> import_patches;   // import index -> patch address
    int64_t executable_offset = 0;                              // writable view minus executable view

    size_t num_reference_symbols() const noexcept { return reference_symbol_patches.size(); }
    // The key of reference call i (see ReferenceSymbolPatch); 0 for i past the end.
    uint64_t get_reference_symbol(size_t i) const noexcept;
    // Redirects reference call i to `target`. Nothing for i >= num_reference_symbols()
    // (asserts in debug builds).
    void set_reference_symbol_pointer(size_t i, tavrin_func_t* target) noexcept;
    // Redirects every call of the import to `target`; an index without calls changes nothing.
    void set_imported_function(size_t import_index, tavrin_func_t* target) noexcept;

private:
    void release() noexcept;
    void index_import_patches();
    friend class LiveGenerator;

    // import_patches grouped by import index: the patch addresses of import i are
    // import_patch_addresses_[import_patch_starts_[i] .. import_patch_starts_[i + 1]).
    std::vector<uint32_t> import_patch_starts_;
    std::vector<uint64_t> import_patch_addresses_;
};

// A tiny native function that behaves as handler(base, context, value): it tail-calls the
// handler, which returns straight to the stub's caller. `function` is null when the code
// could not be generated. Kept alive while its function may be called.
class HandlerStub {
public:
    using Handler = void (*)(uint8_t* rdram, tavrin_context* ctx, uint64_t value);
    HandlerStub(Handler handler, uint64_t value);
    HandlerStub(const HandlerStub&) = delete;
    HandlerStub& operator=(const HandlerStub&) = delete;
    ~HandlerStub();

    void* code = nullptr;
    tavrin_func_t* function = nullptr;
};

struct LiveGeneratorState;
struct LiveAssembler;

class LiveGenerator final : public Generator {
public:
    LiveGenerator(size_t function_count, LiveGeneratorParams params);
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;
    ~LiveGenerator();

    void op_binary(const BinaryOperation& op, const InstructionFields& fields) override;
    void op_unary(const UnaryOperation& op, const InstructionFields& fields) override;
    void op_store(const StoreOperation& op, const InstructionFields& fields) override;
    void begin_function(const std::string& name, size_t function_index) override;
    // Closes the function with a return (a call as the last word returns behind the end).
    void end_function() override;
    void call_lookup_address(uint32_t vram) override;
    void call_lookup_register(int reg) override;
    void call_reference(const Context& context, uint16_t section_index, size_t symbol_index,
                        uint32_t target_offset) override;
    void call_local(const Context& context, size_t function_index) override;
    void call_named(const std::string& name) override;
    void jump_to_label(const std::string& label) override;
    void place_label(const std::string& label) override;
    void declare_jump_table_addend(const JumpTable& table, int reg) override;
    void open_branch(const BranchCondition& condition, const InstructionFields& fields) override;
    void close_branch() override;
    void open_switch(const Context& context, const JumpTable& table, int reg) override;
    void switch_case(int case_index, const std::string& label) override;
    void switch_error(uint32_t jr_vram, uint32_t table_vram) override;
    void close_switch() override;
    void function_return(const Context& context, size_t function_index) override;
    void check_fr_mode(int fpr) override;
    void check_nan(int fpr, bool is_double) override;
    void read_cop0_status(int reg) override;
    void write_cop0_status(int reg) override;
    void read_cop1_cs(int reg) override;
    void write_cop1_cs(int reg) override;
    void mul_div(InstrId instruction, int rs, int rt) override;
    void syscall(uint32_t vram) override;
    void break_trap(uint32_t vram) override;
    void pause_self() override;
    void trigger_event(uint32_t event_index) override;
    void comment(const std::string& text) override;

    // Generates the code of every function translated so far. Called once, after the last
    // function; a second call gives a result that is not good.
    LiveGeneratedCode finish();

    // The sticky failure flag (set by a refused operation).
    bool failed() const noexcept { return failed_; }

private:
    std::unique_ptr<LiveAssembler> assembler_; // null after finishing
    LiveGeneratorParams params_;
    std::unique_ptr<LiveGeneratorState> state_;
    bool failed_ = false;

    void fail() noexcept { failed_ = true; }
    friend struct LiveEmit;
};

// One-time set-up of the translator, before any translation. The decoder has no global
// configuration (its tables already decode beqz, bnez, move, not and bal as their base
// instructions), so this only records that it ran; safe to call again.
void translator_init();
bool translator_initialized() noexcept;

// The live path of the driver: forwards to translate_function_with. The mod system passes
// a fresh string stream (or null), empty static-function lists and tag_reference_relocs true.
// True when the function was translated.
bool translate_function_live(LiveGenerator& generator, const Context& context, size_t function_index,
                             std::ostream* output, StaticFunctionLists static_functions,
                             bool tag_reference_relocs);

// Test hook: the next `count` executable-memory allocations of the live generator and of
// handler stubs fail, as when the process runs out of executable memory.
void fail_next_code_allocations(int count) noexcept;

// Conversion helpers called by live code (out-of-range and NaN sources give the most
// negative integer, never undefined behaviour).
int32_t rint_s_to_w(float x);
int32_t rint_d_to_w(double x);
int64_t rint_s_to_l(float x);
int64_t rint_d_to_l(double x);
int32_t round_s_to_w(float x);
int32_t round_d_to_w(double x);
int64_t round_s_to_l(float x);
int64_t round_d_to_l(double x);
int32_t ceil_s_to_w(float x);
int32_t ceil_d_to_w(double x);
int64_t ceil_s_to_l(float x);
int64_t ceil_d_to_l(double x);
int32_t floor_s_to_w(float x);
int32_t floor_d_to_w(double x);
int64_t floor_s_to_l(float x);
int64_t floor_d_to_l(double x);

// The FPU control/status register of live code holds only the rounding mode:
// 0 to nearest, 1 toward zero, 2 upward, 3 downward.
uint32_t read_rounding_mode();
void write_rounding_mode(uint32_t value);

} // namespace VXATavrin
