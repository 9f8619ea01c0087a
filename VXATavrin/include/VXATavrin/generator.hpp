// The generator interface: the 32 operations through which the translation driver expresses
// everything a function does. A generator turns them into one concrete output (native code,
// C text, a recording in tests).
//
// Order of the operations for one function: begin_function once; then, per instruction in
// address order, any of the others (a label may be jumped to before it is placed;
// open_branch/close_branch bracket a stretch and do not nest; declare_jump_table_addend comes
// before the operations of the table's addu; at a table's jr: open_switch, switch_case 0, 1,
// ... with the label "L_{:08X}" of each entry, switch_error, close_switch); end_function once.
// After a failed translation the generator has seen begin_function without end_function.
//
// Arguments are only valid during the call. Register numbers are general registers 0..31
// (0 is the constant 0); console addresses are uint32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "VXATavrin/analysis.hpp"
#include "VXATavrin/context.hpp"
#include "VXATavrin/decoder.hpp"
#include "VXATavrin/operations.hpp"

namespace VXATavrin {

class Generator {
public:
    // output <- kind(transform1(input1), transform2(input2))
    virtual void op_binary(const BinaryOperation& op, const InstructionFields& fields) = 0;
    // output <- kind(input)
    virtual void op_unary(const UnaryOperation& op, const InstructionFields& fields) = 0;
    // guest memory at rs + immediate (or the relocated offset) <- value
    virtual void op_store(const StoreOperation& op, const InstructionFields& fields) = 0;
    virtual void begin_function(const std::string& name, size_t function_index) = 0;
    virtual void end_function() = 0;
    // Calls of the function at a console address found at run time.
    virtual void call_lookup_address(uint32_t vram) = 0;
    virtual void call_lookup_register(int reg) = 0;
    // A function outside the blob: an import (section 0xFFFD, symbol = import index), an
    // event (0xFFFC) or a symbol of an original section.
    virtual void call_reference(const Context& context, uint16_t section_index, size_t symbol_index,
                                uint32_t target_offset) = 0;
    virtual void call_local(const Context& context, size_t function_index) = 0;
    virtual void call_named(const std::string& name) = 0;
    virtual void jump_to_label(const std::string& label) = 0;
    virtual void place_label(const std::string& label) = 0;
    // Keep the addend register's value from before the table's addu runs.
    virtual void declare_jump_table_addend(const JumpTable& table, int reg) = 0;
    // What follows up to close_branch runs only when the comparison holds.
    virtual void open_branch(const BranchCondition& condition, const InstructionFields& fields) = 0;
    virtual void close_branch() = 0;
    virtual void open_switch(const Context& context, const JumpTable& table, int reg) = 0;
    virtual void switch_case(int case_index, const std::string& label) = 0;
    virtual void switch_error(uint32_t jr_vram, uint32_t table_vram) = 0;
    virtual void close_switch() = 0;
    virtual void function_return(const Context& context, size_t function_index) = 0;
    virtual void check_fr_mode(int fpr) = 0;
    virtual void check_nan(int fpr, bool is_double) = 0;
    virtual void read_cop0_status(int reg) = 0;
    virtual void write_cop0_status(int reg) = 0;
    virtual void read_cop1_cs(int reg) = 0;
    virtual void write_cop1_cs(int reg) = 0;
    // mult, multu, dmult, dmultu, div, divu, ddiv or ddivu: hi and lo <- the result.
    virtual void mul_div(InstrId instruction, int rs, int rt) = 0;
    virtual void syscall(uint32_t vram) = 0;
    // Trap: report the instruction's address and end the program.
    virtual void break_trap(uint32_t vram) = 0;
    // The thread idles forever (a jump to itself).
    virtual void pause_self() = 0;
    // Run the callbacks of the blob's event of that index.
    virtual void trigger_event(uint32_t event_index) = 0;
    virtual void comment(const std::string& text) = 0;

protected:
    // Generators are never destroyed through this interface.
    Generator() = default;
    Generator(const Generator&) = default;
    Generator& operator=(const Generator&) = default;
    ~Generator() = default;
};

// Label names shared by the driver and the generators.
std::string instruction_label(uint32_t vram); // "L_{:08X}"
std::string skip_label(size_t index);         // "skip_{}"
std::string after_label(size_t index);        // "after_{}"
// Name of a function the call step had to invent: "static_{}_{:08X}".
std::string static_function_name(size_t section_index, uint32_t vram);

} // namespace VXATavrin
