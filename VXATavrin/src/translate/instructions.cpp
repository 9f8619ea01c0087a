/*
 * Turns one decoded MIPS instruction at a time into calls on the function's Generator, framed by
 * indentation written straight to the output. Control flow, traps, coprocessor moves and
 * multiply/divide go through a switch, and what the switch leaves open is looked up in the binary,
 * unary, branch and store tables in that order. Delay slots and direct calls are handed to the
 * detail steps, which emit the delay slot ahead of the jump or call. FunctionTranslation holds
 * what outlives one instruction, such as the open conditional block, while InstructionStep carries
 * flags in and out of each call. A false result means the text emitted so far is incomplete.
 */
#include <algorithm>
#include <cstdio>

#include <fmt/core.h>
#include <fmt/format.h>

#include "internal.hpp"

namespace VXATavrin {

namespace {

using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;

// MIPS register 31 receives the return address, so jr through it is a return and jalr is accepted
// only when it links there.
constexpr uint32_t reg_ra = 31;
constexpr uint32_t cop0_status = 12;
// FCSR, in the numbering of the FPU control registers. It equals reg_ra by value only.
constexpr uint32_t fpu_control_status = 31;

// Conditions of the conditional traps: the trap is taken when the comparison holds. The
// comparisons are over the whole 64-bit registers, as the CPU makes them.
constexpr std::array<UnaryKind, 2> plain{U::Identity, U::Identity};
// The signed view decides the order of values with the top bit set: a register of all ones is -1,
// so tlt against 1 holds, while tltu with the plain view sees the largest value and does not.
constexpr std::array<UnaryKind, 2> both_signed{U::AsSigned64, U::AsSigned64};
constexpr std::array<UnaryKind, 2> first_signed{U::AsSigned64, U::Identity};
constexpr std::array<OperandKind, 2> regs{O::Rs, O::Rt};
constexpr std::array<OperandKind, 2> reg_imm{O::Rs, O::ImmSigned16};

// The returned pointer refers to a static constant, so it stays valid for the whole run. Ids other
// than the twelve conditional traps give nullptr. The trap case in translate_instruction
// dereferences the result without a test, so its case labels and this switch must list the same
// ids.
const BranchCondition* trap_condition(InstrId id) {
    static constexpr BranchCondition teq{B::Equal, plain, regs};
    static constexpr BranchCondition tne{B::NotEqual, plain, regs};
    static constexpr BranchCondition tge{B::GreaterEqual, both_signed, regs};
    static constexpr BranchCondition tgeu{B::GreaterEqual, plain, regs};
    static constexpr BranchCondition tlt{B::Less, both_signed, regs};
    static constexpr BranchCondition tltu{B::Less, plain, regs};
    static constexpr BranchCondition teqi{B::Equal, plain, reg_imm};
    static constexpr BranchCondition tnei{B::NotEqual, plain, reg_imm};
    static constexpr BranchCondition tgei{B::GreaterEqual, first_signed, reg_imm};
    // The unsigned immediate traps also take ImmSigned16, since MIPS sign-extends their immediate
    // before it compares without sign.
    static constexpr BranchCondition tgeiu{B::GreaterEqual, plain, reg_imm};
    static constexpr BranchCondition tlti{B::Less, first_signed, reg_imm};
    static constexpr BranchCondition tltiu{B::Less, plain, reg_imm};
    switch (id) {
    case InstrId::teq:
        return &teq;
    case InstrId::tne:
        return &tne;
    case InstrId::tge:
        return &tge;
    case InstrId::tgeu:
        return &tgeu;
    case InstrId::tlt:
        return &tlt;
    case InstrId::tltu:
        return &tltu;
    case InstrId::teqi:
        return &teqi;
    case InstrId::tnei:
        return &tnei;
    case InstrId::tgei:
        return &tgei;
    case InstrId::tgeiu:
        return &tgeiu;
    case InstrId::tlti:
        return &tlti;
    case InstrId::tltiu:
        return &tltiu;
    default:
        return nullptr;
    }
}

void indent(const FunctionTranslation& ft) {
    ft.write("    ");
}

// Eight upper-case hexadecimal digits.
void append_hex8(std::string& out, uint32_t value) {
    // The digits are filled from the right, lowest four bits first, so leading zeros appear
    // without padding: for 0x400, text[7] and text[6] become '0', text[5] becomes '4', and the
    // rest '0'.
    static constexpr char digits[] = "0123456789ABCDEF";
    char text[8];
    for (int i = 7; i >= 0; i--) {
        text[i] = digits[value & 15];
        value >>= 4;
    }
    out.append(text, 8);
}

// "0x{:08X}: {}" of the address and the disassembly; branch and j targets as their labels,
// jal targets as addresses.
void comment(FunctionTranslation& ft, const Instruction& instr) {
    // The buffer is reused from instruction to instruction so that its capacity carries over. Its
    // earlier content is lost here.
    std::string& text = ft.scratch;
    text.assign("0x");
    append_hex8(text, instr.vram);
    text.append(": ");
    if (instr.is_branch() || instr.id == InstrId::j || instr.id == InstrId::jal) {
        // The target's name is built at the end of the shared buffer, copied out and cut off
        // again, because disassemble needs it as a separate string. A branch to 0x80000400 passes
        // "L_80000400", a jal there "0x80000400".
        const size_t mark = text.size();
        text.append(instr.id == InstrId::jal ? "0x" : "L_");
        append_hex8(text, instr.target());
        const std::string target = text.substr(mark);
        text.resize(mark);
        text.append(instr.disassemble(target));
    } else {
        text.append(instr.disassemble());
    }
    ft.generator.comment(text);
}

// The member pointer picks which recorded address is compared, so one search serves both the jr of
// a table and its add. The first match wins, and the result points into ft.jump_tables, so it
// holds only while that container is unchanged.
const JumpTable* table_at(const FunctionTranslation& ft, uint32_t vram, uint32_t JumpTable::*field) {
    for (const JumpTable& table : ft.jump_tables) {
        if (table.*field == vram) {
            return &table;
        }
    }
    return nullptr;
}

// A conditional branch without link to `target`.
bool branch_step(FunctionTranslation& ft, InstructionStep& step, const RelocationInputs& reloc,
                 uint32_t target) {
    // Runs with the conditional block already open, and the caller closes it. The function's own
    // addresses are tried first, so only a target outside it can become a tail call, which needs a
    // return behind the call to leave this function.
    if (!ft.contains(target)) {
        if (ft.context.vram_function_indices.contains(target)) {
            fmt::print(stdout, "Tail call in {} to 0x{:08X}\n", ft.function.name, target);
            if (!detail::call_step(ft, step, reloc, target, true, true)) {
                return false;
            }
            indent(ft);
            ft.generator.function_return(ft.context, ft.function_index);
            return true;
        }
        // Only the function's own instructions have labels.
        fmt::print(stderr, "[Warn] Function {} is branching outside of the function (to 0x{:08X})\n",
                   ft.function.name, target);
        return false;
    }
    // The delay slot is emitted inside the block, after the condition has been tested. A delay
    // slot that changes a compared register therefore cannot affect whether the branch is taken.
    if (!detail::delay_slot_step(ft, step, true)) {
        return false;
    }
    indent(ft);
    indent(ft);
    ft.generator.jump_to_label(instruction_label(target));
    return true;
}

// The FR-mode and NaN checks of a table entry.
template <typename Operation>
void fpu_checks(FunctionTranslation& ft, const Operation& op, std::initializer_list<OperandKind> operands,
                std::initializer_list<OperandKind> inputs, const InstructionFields& fields) {
    // The FR-mode check covers the output too, because writing a register depends on the mode as
    // much as reading it. The NaN check looks at inputs only.
    if (op.check_fr) {
        for (OperandKind kind : operands) {
            if (is_fpu_register(kind)) {
                ft.generator.check_fr_mode(fpu_register_of(kind, fields));
            }
        }
    }
    if (op.check_nan) {
        for (OperandKind kind : inputs) {
            if (is_float_value(kind)) {
                ft.generator.check_nan(fpu_register_of(kind, fields), is_double_value(kind));
            }
        }
        // The NaN checks share a line; the operation starts the next one.
        ft.write("\n    ");
    }
}

} // namespace

// Translates the instruction at step.index. It can run inside another translation when that
// instruction is a delay slot, which is why step.in_delay_slot and ft.branch_open are consulted
// before anything that jumps or opens a block. needs_link and is_likely are cleared first, so a
// value left from the previous instruction cannot leak into this one.
bool translate_instruction(FunctionTranslation& ft, InstructionStep& step) {
    step.needs_link = false;
    step.is_likely = false;
    const Instruction& instr = ft.instructions[step.index];
    const uint32_t a = instr.vram;
    Generator& gen = ft.generator;

    // Without an output stream neither the inserted text nor the comment is needed, so the cost of
    // disassembling is skipped.
    if (ft.output != nullptr) {
        if (auto it = ft.function.inserted_text.find(static_cast<int32_t>(step.index));
            it != ft.function.inserted_text.end()) {
            ft.write("    ");
            ft.write(it->second);
            ft.write("\n");
            if (step.indent) {
                indent(ft);
            }
        }
        indent(ft);
        comment(ft, instr);
    }

    // A branch or jump in a delay slot has no defined meaning on this CPU.
    if (step.in_delay_slot && instr.has_delay_slot()) {
        fmt::print(stderr, "Branch or jump in the delay slot of 0x{:08X} in {}: {}\n", a - 4,
                   ft.function.name, instr.opcode_name());
        return false;
    }

    // Only this copy of the id is changed below. The comment, the registers and the error messages
    // still come from the original instruction.
    InstrId id = instr.id;
    if (std::find(ft.replaced_loads.begin(), ft.replaced_loads.end(), a) != ft.replaced_loads.end()) {
        // The load of a jump table entry: the register receives the entry's address instead,
        // which is all the switch needs.
        id = InstrId::addiu;
    }

    // A replaced load can use these fields unchanged, as lw and addiu share the same layout of
    // base, destination and immediate. A load of 8(t0) thus becomes t0 + 8.
    InstructionFields fields = instruction_fields(instr);
    const RelocationInputs reloc =
        process_relocation(ft.context, ft.function, step.reloc_cursor, a, ft.tag_reference_relocs, fields);

    if (step.indent) {
        indent(ft);
    }

    bool handled = true;
    switch (id) {
    case InstrId::j:
    case InstrId::b: {
        const uint32_t target = instr.target();
        // A jump to itself is an idle loop. It must be tested before ft.contains, which would
        // otherwise turn it into a jump to its own label.
        if (target == a) {
            indent(ft);
            gen.pause_self();
        } else if (ft.contains(target)) {
            if (!detail::delay_slot_step(ft, step, false)) {
                return false;
            }
            indent(ft);
            // An address inside the function becomes a label jump even if vram_function_indices
            // also lists it, because that test comes second.
            gen.jump_to_label(instruction_label(target));
        } else if (ft.context.vram_function_indices.contains(target)) {
            fmt::print(stdout, "[Info] Tail call in {} to 0x{:08X}\n", ft.function.name, target);
            if (!detail::call_step(ft, step, reloc, target, true, false)) {
                return false;
            }
            indent(ft);
            gen.function_return(ft.context, ft.function_index);
        } else {
            fmt::print(stderr, "Unhandled branch in {} at 0x{:08X} to 0x{:08X}\n", ft.function.name, a,
                       target);
            return false;
        }
        break;
    }
    case InstrId::jal:
        if (!detail::call_step(ft, step, reloc, instr.target(), false, false)) {
            return false;
        }
        break;
    case InstrId::jr:
        // The order of the tests matters: a return first, then a jr known to belong to a jump
        // table, and whatever remains is taken as a tail call through the register.
        if (instr.rs() == reg_ra) {
            if (!detail::delay_slot_step(ft, step, false)) {
                return false;
            }
            indent(ft);
            gen.function_return(ft.context, ft.function_index);
        } else if (const JumpTable* table = table_at(ft, a, &JumpTable::jr_vram)) {
            if (!detail::delay_slot_step(ft, step, false)) {
                return false;
            }
            indent(ft);
            gen.open_switch(ft.context, *table, static_cast<int>(instr.rs()));
            // The case number is the entry's position in the table, so entries[3] becomes case 3.
            // Entries with the same target each keep a case of their own, and the error line
            // catches an index outside the table.
            for (size_t k = 0; k < table->entries.size(); k++) {
                indent(ft);
                indent(ft);
                gen.switch_case(static_cast<int>(k), instruction_label(table->entries[k]));
            }
            indent(ft);
            indent(ft);
            gen.switch_error(a, table->vram);
            indent(ft);
            gen.close_switch();
        } else {
            fmt::print(stdout, "[Info] Indirect tail call in {}\n", ft.function.name);
            if (!detail::delay_slot_step(ft, step, false)) {
                return false;
            }
            indent(ft);
            gen.call_lookup_register(static_cast<int>(instr.rs()));
            indent(ft);
            gen.function_return(ft.context, ft.function_index);
        }
        break;
    case InstrId::jalr:
        if (instr.rd() != reg_ra) {
            fmt::print(stderr, "Invalid return address reg for jalr: f{}\n", instr.rd());
            return false;
        }
        // Set before link_return_jump, which emits its jump only when the flag is set. The delay
        // slot is emitted ahead of the call, so the jump is needed to pass over its regular copy
        // after the return.
        step.needs_link = true;
        if (!detail::delay_slot_step(ft, step, false)) {
            return false;
        }
        indent(ft);
        gen.call_lookup_register(static_cast<int>(instr.rs()));
        detail::link_return_jump(ft, step);
        break;
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::dmult:
    case InstrId::dmultu:
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        indent(ft);
        // The id goes along because it alone tells signed from unsigned, 32 from 64 bits and
        // multiplication from division. There is no destination register, as MIPS leaves the
        // result in HI and LO.
        gen.mul_div(id, static_cast<int>(instr.rs()), static_cast<int>(instr.rt()));
        break;
    case InstrId::add:
    case InstrId::addu:
        // The addend must be captured before the addition is emitted, since the addition may write
        // its result to the same register.
        if (const JumpTable* table = table_at(ft, a, &JumpTable::add_vram)) {
            indent(ft);
            gen.declare_jump_table_addend(*table, static_cast<int>(table->addend_reg));
        }
        handled = false; // the operation itself comes from the table
        break;
    case InstrId::syscall:
        indent(ft);
        gen.syscall(a);
        indent(ft);
        // Control leaves the function after a syscall, so the code behind it is not reached from
        // here.
        gen.function_return(ft.context, ft.function_index);
        break;
    case InstrId::break_:
        indent(ft);
        gen.break_trap(a);
        break;
    case InstrId::nop:
        ft.write("\n");
        break;
    case InstrId::mfc0:
        if (instr.cop0_reg() != cop0_status) {
            fmt::print(stderr, "Unhandled cop0 register in mfc0: {}\n", instr.cop0_reg());
            return false;
        }
        indent(ft);
        gen.read_cop0_status(static_cast<int>(instr.rt()));
        break;
    case InstrId::mtc0:
        if (instr.cop0_reg() != cop0_status) {
            fmt::print(stderr, "Unhandled cop0 register in mtc0: {}\n", instr.cop0_reg());
            return false;
        }
        indent(ft);
        gen.write_cop0_status(static_cast<int>(instr.rt()));
        break;
    case InstrId::cfc1:
        if (instr.fpu_control() != fpu_control_status) {
            fmt::print(stderr, "Invalid FP control register for cfc1: {}\n", instr.fpu_control());
            return false;
        }
        indent(ft);
        gen.read_cop1_cs(static_cast<int>(instr.rt()));
        break;
    case InstrId::ctc1:
        if (instr.fpu_control() != fpu_control_status) {
            fmt::print(stderr, "Invalid FP control register for ctc1: {}\n", instr.fpu_control());
            return false;
        }
        indent(ft);
        gen.write_cop1_cs(static_cast<int>(instr.rt()));
        break;
    case InstrId::teq:
    case InstrId::tne:
    case InstrId::tge:
    case InstrId::tgeu:
    case InstrId::tlt:
    case InstrId::tltu:
    case InstrId::teqi:
    case InstrId::tnei:
    case InstrId::tgei:
    case InstrId::tgeiu:
    case InstrId::tlti:
    case InstrId::tltiu: {
        // A conditional trap ends in the same trap as break when its condition holds.
        const BranchCondition& condition = *trap_condition(id);
        const bool two_registers = condition.inputs[1] == O::Rt;
        // This test precedes the one for an open block, so a trap decided here is accepted even in
        // the delay slot of a conditional branch: it opens no block of its own.
        if (two_registers && instr.rs() == instr.rt()) {
            // Decided here: teq/tge/tgeu of a register with itself always trap (teq zero,zero
            // is how the compiler writes a trap), tne/tlt/tltu never do.
            if (id == InstrId::teq || id == InstrId::tge || id == InstrId::tgeu) {
                indent(ft);
                gen.break_trap(a);
            }
            break;
        }
        if (ft.branch_open) {
            // Conditional blocks do not nest.
            fmt::print(stderr, "Unhandled instruction: {}\n", instr.opcode_name());
            return false;
        }
        indent(ft);
        gen.open_branch(condition, fields);
        indent(ft);
        indent(ft);
        gen.break_trap(a);
        indent(ft);
        gen.close_branch();
        break;
    }
    default:
        handled = false;
        break;
    }

    if (!handled) {
        // The tables are searched with the possibly replaced id, which is how a jump table load
        // ends up as an addition.
        if (const BinaryOperation* op = find_binary_operation(id)) {
            indent(ft);
            fpu_checks(ft, *op, {op->output, op->inputs[0], op->inputs[1]}, {op->inputs[0], op->inputs[1]},
                       fields);
            gen.op_binary(*op, fields);
        } else if (const UnaryOperation* op = find_unary_operation(id)) {
            indent(ft);
            fpu_checks(ft, *op, {op->output, op->input}, {op->input}, fields);
            gen.op_unary(*op, fields);
        } else if (const BranchCondition* cond = find_branch_condition(id)) {
            if (ft.branch_open) {
                fmt::print(stderr, "Branch or jump in the delay slot of 0x{:08X} in {}: {}\n", a - 4,
                           ft.function.name, instr.opcode_name());
                return false;
            }
            indent(ft);
            gen.open_branch(*cond, fields);
            // Set while the block is open so that the delay slot, translated within it, cannot
            // open a second one.
            ft.branch_open = true;
            indent(ft);
            const uint32_t target = instr.target();
            // Linking branches return to this function and so go through the call step even when
            // the target lies inside it. The others become a label jump or a tail call.
            const bool ok = cond->link ? detail::call_step(ft, step, reloc, target, false, false)
                                       : branch_step(ft, step, reloc, target);
            if (!ok) {
                return false;
            }
            indent(ft);
            gen.close_branch();
            ft.branch_open = false;
            // The block holds the delay slot for the taken path only. On MIPS a likely branch
            // skips its delay slot when not taken, so the caller has to know this for the path
            // that falls through.
            step.is_likely = cond->likely;
        } else if (const StoreOperation* op = find_store_operation(id)) {
            indent(ft);
            // Of the stores, only a double taken from an FPU register depends on the FR mode.
            if (op->kind == StoreKind::StoreDoubleFpu && is_fpu_register(op->value)) {
                gen.check_fr_mode(fpu_register_of(op->value, fields));
            }
            gen.op_store(*op, fields);
        } else {
            fmt::print(stderr, "Unhandled instruction: {}\n", instr.opcode_name());
            return false;
        }
    }

    // The label goes behind this instruction's text, so a call returning to it continues after the
    // delay slot instead of running it a second time.
    if (step.emit_link_label) {
        indent(ft);
        gen.place_label(after_label(step.link_index));
    }
    return true;
}

} // namespace VXATavrin
