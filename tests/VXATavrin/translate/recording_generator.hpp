// A generator that records every operation with its arguments as one line of text, for
// comparing operation sequences with expected ones.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "VXATavrin/generator.hpp"

namespace vxa_test {

using namespace VXATavrin;

// Lines spell an operand as a field name and its value, so they show which instruction field the
// driver chose as well as the number in it. The overrides share two helpers, one for operands and
// one for an optional relocation suffix, and append their text to a public vector. No output code
// is produced here; the vector simply holds the calls in the order they came. The tests compare
// these lines as exact strings, so a change to a word, a space or a number base here also changes
// what the expected lines must say.
inline std::string describe_operand(OperandKind kind, const InstructionFields& f) {
    switch (kind) {
    case OperandKind::Rd:
        return fmt::format("rd={}", f.rd);
    case OperandKind::Rs:
        return fmt::format("rs={}", f.rs);
    case OperandKind::Rt:
        return fmt::format("rt={}", f.rt);
    // Both kinds print the raw 16 bits without sign extension: addiu by -1 is recorded as
    // imm=0xFFFF.
    case OperandKind::ImmUnsigned16:
    case OperandKind::ImmSigned16:
        return fmt::format("imm=0x{:X}", f.imm16);
    // Both kinds print the field as encoded, so nothing is added to sa for ShiftAmount32.
    case OperandKind::ShiftAmount:
    case OperandKind::ShiftAmount32:
        return fmt::format("sa={}", f.sa);
    default:
        if (is_fpu_register(kind)) {
            const std::string_view n = to_string(kind); // "FdSingle", "FsLowWord", ...
            // The second letter of the kind's name selects the prefix: "FdSingle" gives fd= and
            // "FsLowWord" gives fs=. The rest of the name is dropped, so the text does not tell
            // the operand's width.
            return fmt::format("f{}={}", static_cast<char>(n[1]), fpu_register_of(kind, f));
        }
        // Operands that are no numbered register or immediate stand as their bare name, as in
        // "Identity(Zero)" or "Lo".
        return std::string(to_string(kind));
    }
}

// The result is a suffix with its own leading space, so callers append it without a separator and
// lines without a relocation get no trailing blank. Type 5 in section 1 at offset 0x10 gives "
// reloc=5:1+0x10", followed by " ref" when reloc_as_reference is set.
inline std::string describe_reloc(const InstructionFields& f) {
    if (f.reloc_type == 0) {
        return {};
    }
    return fmt::format(" reloc={}:{}+0x{:X}{}", f.reloc_type, f.reloc_section, f.reloc_target_offset,
                       f.reloc_as_reference ? " ref" : "");
}

class RecordingGenerator final : public Generator {
public:
    explicit RecordingGenerator(bool record_comments = false) : record_comments_(record_comments) {}

    // Nothing clears this list between functions, so a generator used twice holds both sequences
    // one after the other. run_translation makes a new generator for each run and moves the list
    // out.
    std::vector<std::string> ops;

    void op_binary(const BinaryOperation& op, const InstructionFields& f) override {
        ops.push_back(fmt::format("op_binary {} {} {} {}{}", to_string(op.kind),
                                  describe_operand(op.output, f), describe_operand(op.inputs[0], f),
                                  describe_operand(op.inputs[1], f), describe_reloc(f)));
    }
    void op_unary(const UnaryOperation& op, const InstructionFields& f) override {
        ops.push_back(fmt::format("op_unary {} {} {}{}", to_string(op.kind), describe_operand(op.output, f),
                                  describe_operand(op.input, f), describe_reloc(f)));
    }
    void op_store(const StoreOperation& op, const InstructionFields& f) override {
        // The operation supplies the kind and the stored value; the base register and the offset
        // are taken straight from the instruction fields.
        ops.push_back(fmt::format("op_store {} {} rs={} imm=0x{:X}{}", to_string(op.kind),
                                  describe_operand(op.value, f), f.rs, f.imm16, describe_reloc(f)));
    }
    void begin_function(const std::string& name, size_t index) override {
        ops.push_back(fmt::format("begin_function {} {}", name, index));
    }
    void end_function() override { ops.push_back("end_function"); }
    void call_lookup_address(uint32_t vram) override {
        ops.push_back(fmt::format("call_lookup_address 0x{:08X}", vram));
    }
    void call_lookup_register(int reg) override {
        ops.push_back(fmt::format("call_lookup_register {}", reg));
    }
    void call_reference(const Context&, uint16_t section, size_t symbol, uint32_t offset) override {
        ops.push_back(fmt::format("call_reference 0x{:04X} {} 0x{:X}", section, symbol, offset));
    }
    void call_local(const Context& context, size_t index) override {
        // The name is looked up with at(), so an index outside the context throws instead of
        // recording a wrong line.
        ops.push_back(fmt::format("call_local {} {}", index, context.functions.at(index).name));
    }
    void call_named(const std::string& name) override { ops.push_back("call_named " + name); }
    void jump_to_label(const std::string& label) override { ops.push_back("jump_to_label " + label); }
    void place_label(const std::string& label) override { ops.push_back("place_label " + label); }
    void declare_jump_table_addend(const JumpTable& table, int reg) override {
        // This line names the table by the address of its jr, while open_switch names it by the
        // address of the table itself: 0x81000010 and 0x81000200 in the three-entry case.
        ops.push_back(fmt::format("declare_jump_table_addend 0x{:08X} {}", table.jr_vram, reg));
    }
    void open_branch(const BranchCondition& c, const InstructionFields& f) override {
        // The transforms wrap their operands, as in "GreaterEqual AsSigned64(rs=4)
        // Identity(Zero)", so a signed and an unsigned comparison of the same registers give
        // different lines.
        ops.push_back(fmt::format("open_branch {} {}({}) {}({}){}", to_string(c.comparison),
                                  to_string(c.input_transforms[0]), describe_operand(c.inputs[0], f),
                                  to_string(c.input_transforms[1]), describe_operand(c.inputs[1], f),
                                  describe_reloc(f)));
    }
    void close_branch() override { ops.push_back("close_branch"); }
    void open_switch(const Context&, const JumpTable& table, int reg) override {
        ops.push_back(fmt::format("open_switch 0x{:08X} {}", table.vram, reg));
    }
    void switch_case(int index, const std::string& label) override {
        ops.push_back(fmt::format("switch_case {} {}", index, label));
    }
    void switch_error(uint32_t jr_vram, uint32_t table_vram) override {
        ops.push_back(fmt::format("switch_error 0x{:08X} 0x{:08X}", jr_vram, table_vram));
    }
    void close_switch() override { ops.push_back("close_switch"); }
    void function_return(const Context&, size_t index) override {
        ops.push_back(fmt::format("function_return {}", index));
    }
    void check_fr_mode(int fpr) override { ops.push_back(fmt::format("check_fr_mode {}", fpr)); }
    void check_nan(int fpr, bool is_double) override {
        ops.push_back(fmt::format("check_nan {} {}", fpr, is_double ? "d" : "s"));
    }
    void read_cop0_status(int reg) override { ops.push_back(fmt::format("read_cop0_status {}", reg)); }
    void write_cop0_status(int reg) override { ops.push_back(fmt::format("write_cop0_status {}", reg)); }
    void read_cop1_cs(int reg) override { ops.push_back(fmt::format("read_cop1_cs {}", reg)); }
    void write_cop1_cs(int reg) override { ops.push_back(fmt::format("write_cop1_cs {}", reg)); }
    void mul_div(InstrId id, int rs, int rt) override {
        ops.push_back(fmt::format("mul_div {} {} {}", instr_name(id), rs, rt));
    }
    void syscall(uint32_t vram) override { ops.push_back(fmt::format("syscall 0x{:08X}", vram)); }
    void break_trap(uint32_t vram) override { ops.push_back(fmt::format("break_trap 0x{:08X}", vram)); }
    void pause_self() override { ops.push_back("pause_self"); }
    void trigger_event(uint32_t index) override { ops.push_back(fmt::format("trigger_event {}", index)); }
    void comment(const std::string& text) override {
        // Comments are dropped unless asked for, which lets expected sequences list the operations
        // alone.
        if (record_comments_) {
            ops.push_back("comment " + text);
        }
    }

private:
    bool record_comments_;
};

} // namespace vxa_test
