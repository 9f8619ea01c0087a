// The C generator: writes translated functions as C text against the runtime's header for
// translated code ("tavrin/translated.h"). Its text is the shape of the translated game
// module: the head
//
//     TAVRIN_FUNC void name(uint8_t* rdram, tavrin_context* ctx) {
//         uint64_t hi = 0, lo = 0, result = 0;
//         int c1cs = 0;
//
// then one or more statements per MIPS instruction, and ";}" at the end (so a label just
// before the end is followed by an empty statement).
//
// Every operation is one formatted write to the stream. Operand and expression texts are
// built in per-thread scratch strings and each statement in a stack buffer, so a statement
// allocates nothing in the common case.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "VXATavrin/generator.hpp"
#include "VXATavrin/translate.hpp"

namespace VXATavrin {

class CGenerator final : public Generator {
public:
    explicit CGenerator(std::ostream& output) : output_(output) {}

    void op_binary(const BinaryOperation& op, const InstructionFields& fields) override;
    void op_unary(const UnaryOperation& op, const InstructionFields& fields) override;
    // Throws std::runtime_error "Unhandled store op" for a kind outside the ten stores.
    void op_store(const StoreOperation& op, const InstructionFields& fields) override;
    void begin_function(const std::string& name, size_t function_index) override;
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
    // div and divu go through the header's guarded DIV32/DIVU32 (a zero divisor must not
    // fault the host: the compiler's own check after the division reaches the trap).
    void mul_div(InstrId instruction, int rs, int rt) override;
    void syscall(uint32_t vram) override;
    void break_trap(uint32_t vram) override;
    void pause_self() override;
    void trigger_event(uint32_t event_index) override;
    void comment(const std::string& text) override;

    // The FPU slots (bit n: register n) written in the plain form: each value through its
    // union view of the slot (ctx->fN.fl, .d, .u32l) and odd words as 32-bit halves. The
    // others go through the header's 64-bit slot accessors, which let the compiler keep a
    // slot in a host register, at the price of a merge into the slot for every write of a
    // half. translate_function gives the plain form to the slots the function reads as
    // single-precision operands, whose chains of operations would pay that merge at every step.
    void set_plain_fpu_slots(uint32_t slots) { plain_fpu_slots_ = slots; }

private:
    std::ostream& output_;
    uint32_t plain_fpu_slots_ = 0;
};

// The C path of the driver: translates one function of `context` into C text on `output`
// through a CGenerator. Results and messages as translate_function_with. An immediate with
// a relocation type other than HI16/LO16 throws std::runtime_error
// "Unexpected reloc type {}\n" out of this call (the text already written stays).
bool translate_function(const Context& context, size_t function_index, std::ostream& output,
                        StaticFunctionLists static_functions, bool tag_reference_relocs);

} // namespace VXATavrin
