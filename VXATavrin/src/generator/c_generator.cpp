/*
 * Writes a decoded MIPS function as C source text, one statement at a time. translate_function
 * scans the function for FPU slots that take the plain form, gives that mask to a CGenerator and
 * lets translate_function_with drive it. The operation methods build operand texts in per-thread
 * scratch strings, wrap them by transform, join them through a compile-time name table and send
 * the finished statement to the stream. The scratch also holds the slot mask, so those methods
 * copy their generator's mask there before building text. Branches and switches need paired open
 * and close calls.
 */
#include "VXATavrin/c_generator.hpp"

#include <array>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace VXATavrin {

namespace {

using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;

// ---------------------------------------------------------------------------------------
// Operation names: a function text and an infix text per binary kind.
// ---------------------------------------------------------------------------------------

struct OperationNames {
    // Used alone, this takes both inputs as arguments, as in ADD32(a, b). With an infix text it
    // wraps the infix expression instead: "S32" and "<<" give S32(a << b).
    std::string_view function;
    std::string_view infix;
    // True and False have two empty texts, so this flag, not an empty name, tells a filled entry
    // from a missing one.
    bool set = false;
};

// False must stay the last enumerator: a kind placed after it would index past the end of the
// table.
constexpr size_t binary_kind_count = static_cast<size_t>(B::False) + 1;
using NameTable = std::array<OperationNames, binary_kind_count>;

// Entries are placed by enumerator value, so the order of the calls below is free. A kind that is
// not listed keeps its default entry with the flag unset.
constexpr NameTable make_name_table() {
    NameTable t{};
    auto set = [&t](B kind, std::string_view f, std::string_view i) {
        t[static_cast<size_t>(kind)] = OperationNames{f, i, true};
    };
    set(B::Add32, "ADD32", "");
    set(B::Sub32, "SUB32", "");
    set(B::Add64, "", "+");
    set(B::AddSingle, "", "+");
    set(B::AddDouble, "", "+");
    set(B::Sub64, "", "-");
    set(B::SubSingle, "", "-");
    set(B::SubDouble, "", "-");
    set(B::MulSingle, "MUL_S", "");
    set(B::MulDouble, "MUL_D", "");
    set(B::DivSingle, "DIV_S", "");
    set(B::DivDouble, "DIV_D", "");
    set(B::And, "", "&");
    set(B::Or, "", "|");
    set(B::Nor, "~", "|");
    set(B::Xor, "", "^");
    set(B::ShiftLeft32, "S32", "<<");
    set(B::ShiftLeft64, "", "<<");
    set(B::ShiftRightLogical32, "S32", ">>");
    set(B::ShiftRightArith32, "S32", ">>");
    set(B::ShiftRightLogical64, "", ">>");
    set(B::ShiftRightArith64, "", ">>");
    set(B::Equal, "", "==");
    set(B::EqualSingle, "", "==");
    set(B::EqualDouble, "", "==");
    set(B::NotEqual, "", "!=");
    set(B::Less, "", "<");
    set(B::LessSingle, "", "<");
    set(B::LessDouble, "", "<");
    set(B::LessEqual, "", "<=");
    set(B::LessEqualSingle, "", "<=");
    set(B::LessEqualDouble, "", "<=");
    set(B::Greater, "", ">");
    set(B::GreaterEqual, "", ">=");
    set(B::LoadDoubleword, "LD", "");
    set(B::LoadWord, "MEM_W", "");
    set(B::LoadWordUnsigned, "MEM_WU", "");
    set(B::LoadHalf, "MEM_H", "");
    set(B::LoadHalfUnsigned, "MEM_HU", "");
    set(B::LoadByte, "MEM_B", "");
    set(B::LoadByteUnsigned, "MEM_BU", "");
    set(B::LoadDoublewordLeft, "do_ldl", "");
    set(B::LoadDoublewordRight, "do_ldr", "");
    set(B::LoadWordLeft, "do_lwl", "");
    set(B::LoadWordRight, "do_lwr", "");
    set(B::True, "", "");
    set(B::False, "", "");
    return t;
}

// Evaluated at compile time by the assertion below, so a kind without an entry stops the build
// instead of yielding an empty expression at run time.
constexpr bool every_kind_named(const NameTable& t) {
    for (const OperationNames& n : t) {
        if (!n.set) {
            return false;
        }
    }
    return true;
}

constexpr NameTable operation_names = make_name_table();
// A kind inserted before False changes this count, so both the number and the table have to be
// updated together.
static_assert(binary_kind_count == 47, "one entry per binary kind");
static_assert(every_kind_named(operation_names), "every binary kind has its names");

// ---------------------------------------------------------------------------------------
// Texts of operands, transforms and expressions, appended to reused strings.
// ---------------------------------------------------------------------------------------

// Per-thread scratch texts, reused from call to call, and the FPU slots of the function
// being written that keep the plain form (see CGenerator::set_plain_fpu_slots).
struct Scratch {
    // Wrapped text of the first input; op_store keeps the base register here.
    std::string a;
    // Wrapped text of the second input; op_store keeps the offset here.
    std::string b;
    // Destination text, or the value to store in op_store. emit_assignment clears it, so the
    // expression passed there must live in another string.
    std::string output;
    // The complete right-hand side or branch condition. It is separate from the other three
    // because they are still being read or refilled while it is in use.
    std::string expression;
    // Bit N stands for slot fN. The mask belongs to whichever generator last copied its own value
    // here.
    uint32_t plain_fpu_slots = 0;
};

// Nested calls on one thread get the same object, so a helper that clears one of these strings
// also destroys what its caller left in it.
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// One statement: formatted on the stack, then written to the stream in one piece.
using Statement = fmt::basic_memory_buffer<char, 500>;

// format_int writes into its own small buffer, so no temporary string is built.
void append_decimal(std::string& out, int64_t value) {
    const fmt::format_int text(value);
    out.append(text.data(), text.size());
}

// The literal 0 is fine as a value but cannot be assigned to. Code that writes a register has to
// test for register 0 first, as writes_register_zero does for the operation methods.
void append_register(std::string& out, int reg) {
    if (reg == 0) {
        out.push_back('0');
        return;
    }
    out.append("ctx->r");
    append_decimal(out, reg);
}

// The view text carries its own leading dot: register 4 with ".u64" gives ctx->f4.u64.
void append_fpu(std::string& out, int fpr, std::string_view view) {
    out.append("ctx->f");
    append_decimal(out, fpr);
    out.append(view);
}

// Relies on the mask already being in the scratch, and on a register number from 0 to 31, since a
// larger shift of a 32-bit value is undefined. With mask 0x30, slots 4 and 5 are plain: 0x30 >> 4
// is 3, whose low bit is set.
bool plain_slot(int fpr) {
    return ((scratch().plain_fpu_slots >> fpr) & 1u) != 0;
}

// How a value is read from or written to an FPU slot.
enum class FpuView { Single, Double, Word };

// An FPU register's value: the union view of the slot in the plain form ("ctx->fN.fl"),
// else the header's slot accessor ("FPR_S(ctx->fN)").
void append_fpu_value(std::string& out, FpuView view, int fpr) {
    if (plain_slot(fpr)) {
        append_fpu(out, fpr, view == FpuView::Single ? ".fl" : view == FpuView::Double ? ".d" : ".u32l");
        return;
    }
    out.append(view == FpuView::Single ? "FPR_S" : view == FpuView::Double ? "FPR_D" : "FPR_W");
    out.append("(ctx->f");
    append_decimal(out, fpr);
    out.push_back(')');
}

// An odd register's word is half of the slot below it or of its own slot: it takes the
// plain form when either does.
bool plain_odd_word(int fpr) {
    // Expects an odd register number; 0 would ask for slot -1 and shift by a negative count.
    return plain_slot(fpr - 1) || plain_slot(fpr);
}

// The 32-bit word of an FPU register as a value: the low half of an even slot; for an odd
// register, chosen by the register mode.
void append_low_word(std::string& out, int fpr) {
    if (fpr % 2 == 0) {
        append_fpu_value(out, FpuView::Word, fpr);
        return;
    }
    // The macro gets both candidate slots, the even one first, so that the choice can be made when
    // the generated code runs. Register 5 gives FPR_ODD_WORD(ctx, 4, 5).
    out.append(plain_odd_word(fpr) ? "FPR_ODD_WORD32(ctx, " : "FPR_ODD_WORD(ctx, ");
    append_decimal(out, fpr - 1);
    out.append(", ");
    append_decimal(out, fpr);
    out.push_back(')');
}

// Writes a macro call in place of the immediate, so the value is settled when the generated code
// is built or run. Section 3 with offset 0x1F0 and the high type gives RELOC_HI16(3, 0X1F0).
void append_relocation(std::string& out, const InstructionFields& f) {
    std::string_view macro;
    switch (f.reloc_type) {
    case reloc_mips_hi16:
        macro = "RELOC_HI16(";
        break;
    case reloc_mips_lo16:
        macro = "RELOC_LO16(";
        break;
    default:
        // The other relocation types have no 16-bit immediate macro here, so translation stops
        // rather than writing a wrong constant.
        throw std::runtime_error(fmt::format("Unexpected reloc type {}\n", f.reloc_type));
    }
    // The prefix joins the macro name that follows, giving REF_RELOC_HI16 or REF_RELOC_LO16.
    if (f.reloc_as_reference) {
        out.append("REF_");
    }
    out.append(macro);
    append_decimal(out, f.reloc_section);
    fmt::format_to(std::back_inserter(out), ", {:#X})", f.reloc_target_offset);
}

// The text serves both as a value to read and, in emit_assignment, as the left side of an
// assignment. Whether that is valid for a given operand is for the caller to know.
void append_operand(std::string& out, OperandKind kind, const InstructionFields& f) {
    switch (kind) {
    case O::Rd:
        append_register(out, f.rd);
        break;
    case O::Rs:
        append_register(out, f.rs);
        break;
    case O::Rt:
        append_register(out, f.rt);
        break;
    case O::FdSingle:
        append_fpu_value(out, FpuView::Single, f.fd);
        break;
    case O::FsSingle:
        append_fpu_value(out, FpuView::Single, f.fs);
        break;
    case O::FtSingle:
        append_fpu_value(out, FpuView::Single, f.ft);
        break;
    case O::FdDouble:
        append_fpu_value(out, FpuView::Double, f.fd);
        break;
    case O::FsDouble:
        append_fpu_value(out, FpuView::Double, f.fs);
        break;
    case O::FtDouble:
        append_fpu_value(out, FpuView::Double, f.ft);
        break;
    case O::FdLowWord:
        append_low_word(out, f.fd);
        break;
    case O::FsLowWord:
        append_low_word(out, f.fs);
        break;
    case O::FtLowWord:
        append_low_word(out, f.ft);
        break;
    case O::FdHighWord:
    case O::FsHighWord:
    case O::FtHighWord:
        break;
    // Doublewords name the union member directly and ignore the slot mask. fpu_output reports no
    // view for them, so writes take the same direct form.
    case O::FdDoubleword:
        append_fpu(out, f.fd, ".u64");
        break;
    case O::FsDoubleword:
        append_fpu(out, f.fs, ".u64");
        break;
    case O::FtDoubleword:
        append_fpu(out, f.ft, ".u64");
        break;
    case O::ImmUnsigned16:
        // A nonzero relocation type takes precedence over the number encoded in the instruction.
        if (f.reloc_type != 0) {
            append_relocation(out, f);
        } else {
            fmt::format_to(std::back_inserter(out), "{:#X}", f.imm16);
        }
        break;
    case O::ImmSigned16:
        if (f.reloc_type != 0) {
            // The cast makes a relocated low half negative when its top bit is set, matching the
            // sign extension of the plain immediate below.
            out.append("(int16_t)");
            append_relocation(out, f);
        } else {
            // Converted before formatting so that the sign shows in the text: 0xFFFC is written as
            // -0X4, not 0XFFFC.
            fmt::format_to(std::back_inserter(out), "{:#X}", static_cast<int16_t>(f.imm16));
        }
        break;
    case O::ShiftAmount:
        append_decimal(out, f.sa);
        break;
    case O::ShiftAmount32:
        // For the shifts by 32 or more, whose encoded amount is 32 too small: an amount of 3 is
        // written as (3 + 32).
        out.push_back('(');
        append_decimal(out, f.sa);
        out.append(" + 32)");
        break;
    // This name and the hi and lo below are locals that begin_function declares at the top of the
    // generated function.
    case O::FpuCondition:
        out.append("c1cs");
        break;
    case O::Hi:
        out.append("hi");
        break;
    case O::Lo:
        out.append("lo");
        break;
    case O::Zero:
        out.push_back('0');
        break;
    }
}

// The texts around an operand for each transform: prefix, then the operand, then suffix.
struct Wrapping {
    std::string_view prefix;
    std::string_view suffix;
};

// There is no default label, so a compiler that checks enum switches can report a new kind. At run
// time an unlisted value reaches the last return and is left unwrapped.
Wrapping wrapping(UnaryKind kind) {
    switch (kind) {
    // Register texts already stand for unsigned 64-bit values, so neither kind needs a cast.
    // build_expression relies on this when it treats the two alike.
    case U::Identity:
    case U::AsUnsigned64:
        return {"", ""};
    case U::SignExtend32:
        return {"S32(", ")"};
    case U::ZeroExtend32:
        return {"U32(", ")"};
    case U::AsSigned64:
        return {"SIGNED(", ")"};
    case U::LuiShift:
        // The shift sits inside the sign extension, so an immediate of 0x8000 becomes S32(0X8000
        // << 16), a negative 32-bit value widened to 64 bits.
        return {"S32(", " << 16)"};
    case U::Mask5:
        // MIPS uses just the low five bits of a register shift amount, while C leaves a shift by
        // the full width or more undefined. An amount of 33 therefore shifts by 1.
        return {"(", " & 31)"};
    case U::Mask6:
        return {"(", " & 63)"};
    case U::TruncateToInt32:
        return {"(int32_t)", ""};
    // One text fits both, because the operand's own view already sets the floating-point type.
    case U::NegateSingle:
    case U::NegateDouble:
        return {"-", ""};
    case U::AbsSingle:
        return {"fabsf(", ")"};
    case U::AbsDouble:
        return {"fabs(", ")"};
    case U::SqrtSingle:
        return {"SQRT_S(", ")"};
    case U::SqrtDouble:
        return {"SQRT_D(", ")"};
    case U::CvtSFromW:
        return {"CVT_S_W(", ")"};
    case U::CvtWFromS:
        return {"CVT_W_S(", ")"};
    case U::CvtDFromW:
        return {"CVT_D_W(", ")"};
    case U::CvtWFromD:
        return {"CVT_W_D(", ")"};
    case U::CvtDFromS:
        return {"CVT_D_S(", ")"};
    case U::CvtSFromD:
        return {"CVT_S_D(", ")"};
    case U::CvtDFromL:
        return {"CVT_D_L(", ")"};
    case U::CvtLFromD:
        return {"CVT_L_D(", ")"};
    case U::CvtSFromL:
        return {"CVT_S_L(", ")"};
    case U::CvtLFromS:
        return {"CVT_L_S(", ")"};
    case U::TruncWFromS:
        return {"TRUNC_W_S(", ")"};
    case U::TruncWFromD:
        return {"TRUNC_W_D(", ")"};
    case U::TruncLFromS:
        return {"TRUNC_L_S(", ")"};
    case U::TruncLFromD:
        return {"TRUNC_L_D(", ")"};
    case U::RoundWFromS:
        return {"ROUND_W_S(", ")"};
    case U::RoundWFromD:
        return {"ROUND_W_D(", ")"};
    case U::RoundLFromS:
        return {"ROUND_L_S(", ")"};
    case U::RoundLFromD:
        return {"ROUND_L_D(", ")"};
    case U::CeilWFromS:
        return {"CEIL_W_S(", ")"};
    case U::CeilWFromD:
        return {"CEIL_W_D(", ")"};
    case U::CeilLFromS:
        return {"CEIL_L_S(", ")"};
    case U::CeilLFromD:
        return {"CEIL_L_D(", ")"};
    case U::FloorWFromS:
        return {"FLOOR_W_S(", ")"};
    case U::FloorWFromD:
        return {"FLOOR_W_D(", ")"};
    case U::FloorLFromS:
        return {"FLOOR_L_S(", ")"};
    case U::FloorLFromD:
        return {"FLOOR_L_D(", ")"};
    }
    return {"", ""};
}

void append_transformed(std::string& out, UnaryKind transform, OperandKind kind, const InstructionFields& f) {
    const Wrapping w = wrapping(transform);
    out.append(w.prefix);
    append_operand(out, kind, f);
    out.append(w.suffix);
}

// Matches the fixed Zero operand and not a register operand that happens to be register 0,
// although both are written as 0.
bool is_plain_zero(OperandKind kind, UnaryKind transform) {
    return kind == O::Zero && transform == U::Identity;
}

// The expression of a kind over two transformed inputs. `output` is the operation's output
// operand (the load-left/right forms merge into its old value), null for a branch condition.
void build_expression(std::string& out, BinaryKind kind, const std::array<UnaryKind, 2>& transforms,
                      const std::array<OperandKind, 2>& inputs, const OperandKind* output,
                      const InstructionFields& f) {
    // The result goes to a string owned by the caller, which must not be one of the three scratch
    // texts this function clears.
    Scratch& s = scratch();
    s.a.clear();
    s.b.clear();
    append_transformed(s.a, transforms[0], inputs[0], f);
    append_transformed(s.b, transforms[1], inputs[1], f);
    const OperationNames& names = operation_names[static_cast<size_t>(kind)];
    // With an immediate of 0xFFFB the second text goes from -0X5 to (gpr)-0X5. Comparisons whose
    // first input is taken as signed do not match and keep the signed immediate.
    if (inputs[1] == O::ImmSigned16 && transforms[1] == U::Identity &&
        (transforms[0] == U::Identity || transforms[0] == U::AsUnsigned64) &&
        (kind == B::Equal || kind == B::NotEqual || kind == B::Less || kind == B::GreaterEqual)) {
        // An unsigned comparison of a register with the sign-extended immediate: the immediate
        // becomes a 64-bit register value first. Register 0 is written as the literal 0, and
        // without the cast `0 < -5` would compare as ints.
        s.b.insert(0, "(gpr)");
    }
    const bool second_is_zero = is_plain_zero(inputs[1], transforms[1]);
    auto back = std::back_inserter(out);

    // The zero tests come before the general infix case, which would otherwise write "== 0" or "!=
    // 0" in full. A test of register 4 against zero becomes !ctx->r4.
    if (kind == B::Equal && second_is_zero) {
        out.push_back('!');
        out.append(s.a);
    } else if (kind == B::NotEqual && second_is_zero) {
        // The bare operand is true when nonzero but need not equal 1, so this text suits a
        // condition rather than a 0-or-1 result.
        out.append(s.a);
    } else if (kind == B::Less && !second_is_zero && inputs[0] != O::FsSingle && inputs[0] != O::FsDouble) {
        // Integer less-than is written as an explicit 0 or 1. Comparisons against the Zero
        // operand, and those whose first input is an Fs single or double, fall through to the
        // plain infix form.
        fmt::format_to(back, "{} {} {} ? 1 : 0", s.a, names.infix, s.b);
    } else if (kind == B::LoadDoublewordLeft || kind == B::LoadDoublewordRight || kind == B::LoadWordLeft ||
               kind == B::LoadWordRight) {
        // These loads replace part of the destination, so its old value is passed as an argument.
        // It has to be rendered as a value here, before emit_assignment refills the same scratch
        // string.
        s.output.clear();
        if (output != nullptr) {
            append_operand(s.output, *output, f);
        }
        fmt::format_to(back, "{}(rdram, {}, {}, {})", names.function, s.output, s.a, s.b);
    } else if (!names.function.empty()) {
        // Both texts present means wrapping, as in ~(a | b) for Nor; a function text alone takes
        // the inputs as two arguments.
        if (!names.infix.empty()) {
            fmt::format_to(back, "{}({} {} {})", names.function, s.a, names.infix, s.b);
        } else {
            fmt::format_to(back, "{}({}, {})", names.function, s.a, s.b);
        }
    } else if (!names.infix.empty()) {
        fmt::format_to(back, "{} {} {}", s.a, names.infix, s.b);
    } else if (kind == B::False) {
        out.push_back('0');
    } else if (kind == B::True) {
        out.push_back('1');
    }
}

void write(std::ostream& output, const Statement& text) {
    output.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The format string is checked at compile time. Inserted texts are plain arguments, so braces
// inside a name or expression are not read as format fields. Statements over 500 characters still
// work, as the buffer then moves to the heap.
template <typename... Args>
void emit(std::ostream& output, fmt::format_string<Args...> format, Args&&... args) {
    Statement text;
    fmt::format_to(fmt::appender(text), format, std::forward<Args>(args)...);
    write(output, text);
}

// A register as the generated text names it: "ctx->rN", or "0" for register 0.
struct Reg {
    int number;
};

} // namespace

} // namespace VXATavrin

// A specialization has to be declared in a namespace that encloses fmt::formatter, so VXATavrin is
// closed above and reopened below. It must also precede the first emit call that is given a Reg.
template <> struct fmt::formatter<VXATavrin::Reg> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(VXATavrin::Reg reg, Context& ctx) const {
        // Follows the same rule as append_register; the two have to stay in step or one register
        // would get two spellings. Width or alignment in the format field has no effect.
        if (reg.number == 0) {
            return fmt::format_to(ctx.out(), "0");
        }
        return fmt::format_to(ctx.out(), "ctx->r{}", reg.number);
    }
};

namespace VXATavrin {

namespace {

// Register 0 always reads as zero; an instruction that names it as its destination
// writes nothing. What it does besides the write stays: a load still reads guest memory
// (through a volatile so that the compiler keeps the access, which faults as the guest's
// would), everything else is evaluated and dropped.
bool writes_register_zero(OperandKind output, const InstructionFields& f) {
    // Hi, Lo, the condition flag and FPU outputs are not general registers, so they are never
    // discarded, even for FPU register 0.
    switch (output) {
    case O::Rd:
        return f.rd == 0;
    case O::Rs:
        return f.rs == 0;
    case O::Rt:
        return f.rt == 0;
    default:
        return false;
    }
}

// A new load kind must be added here as well. Otherwise a load into register 0 would be written as
// a plain discarded expression that the compiler may remove.
bool reads_memory(BinaryKind kind) {
    switch (kind) {
    case B::LoadDoubleword:
    case B::LoadWord:
    case B::LoadWordUnsigned:
    case B::LoadHalf:
    case B::LoadHalfUnsigned:
    case B::LoadByte:
    case B::LoadByteUnsigned:
    case B::LoadDoublewordLeft:
    case B::LoadDoublewordRight:
    case B::LoadWordLeft:
    case B::LoadWordRight:
        return true;
    default:
        return false;
    }
}

// The FPU register an output operand writes and how, or no view for other outputs.
struct FpuOutput {
    // Test this first: when it is false, the view and register below are mere defaults.
    bool fpu = false;
    FpuView view = FpuView::Word;
    // Stays -1 for other outputs, which is not a valid slot to pass to plain_slot.
    int fpr = -1;
};

FpuOutput fpu_output(OperandKind output, const InstructionFields& f) {
    switch (output) {
    case O::FdSingle:
        return {true, FpuView::Single, f.fd};
    case O::FsSingle:
        return {true, FpuView::Single, f.fs};
    case O::FtSingle:
        return {true, FpuView::Single, f.ft};
    case O::FdDouble:
        return {true, FpuView::Double, f.fd};
    case O::FsDouble:
        return {true, FpuView::Double, f.fs};
    case O::FtDouble:
        return {true, FpuView::Double, f.ft};
    case O::FdLowWord:
        return {true, FpuView::Word, f.fd};
    case O::FsLowWord:
        return {true, FpuView::Word, f.fs};
    case O::FtLowWord:
        return {true, FpuView::Word, f.ft};
    default:
        return {};
    }
}

// "output = expression;", except that FPU singles, doubles and words of slots outside the
// plain form go through the header's setters, which write the whole slot (see
// translated.h); an odd register's word through the setter that follows the register mode.
void emit_assignment(std::ostream& output, OperandKind kind, const InstructionFields& f,
                     const std::string& expression) {
    const FpuOutput out = fpu_output(kind, f);
    // Tested before the plain form, because an odd word may live in the slot below and so has no
    // fixed left-hand side. Register 5 gives SET_FPR_ODD_WORD(ctx, 4, 5, value), or the WORD32
    // setter if slot 4 or 5 is plain.
    if (out.fpu && out.view == FpuView::Word && out.fpr % 2 != 0) {
        emit(output, "{}(ctx, {}, {}, {});\n",
             plain_odd_word(out.fpr) ? "SET_FPR_ODD_WORD32" : "SET_FPR_ODD_WORD", out.fpr - 1, out.fpr,
             expression);
    } else if (out.fpu && !plain_slot(out.fpr)) {
        const std::string_view setter = out.view == FpuView::Single   ? "SET_FPR_S"
                                        : out.view == FpuView::Double ? "SET_FPR_D"
                                                                      : "SET_FPR_W";
        emit(output, "{}(ctx->f{}, {});\n", setter, out.fpr, expression);
    } else {
        // Reached for general registers, hi, lo, the condition flag, doublewords and plain slots,
        // for which the operand text itself can be assigned to.
        Scratch& s = scratch();
        s.output.clear();
        append_operand(s.output, kind, f);
        emit(output, "{} = {};\n", s.output, expression);
    }
}

// The slots a function reads as single-precision operands (a chain of single operations
// would pay a merge into the slot at every step), with both slots of an odd register's word
// when either is one of them. A slot only written as a single (a narrowing whose word is
// then moved out) keeps the 64-bit form.
uint32_t single_precision_slots(const Function& function) {
    // Both masks use bit N for register N. The odd words are collected first and matched against
    // the singles after the scan, since the related operands may appear in either order.
    uint32_t singles = 0;
    uint32_t odd_words = 0;
    // FdSingle has no case here, which is how a slot that is only written as a single stays out of
    // the mask.
    auto note = [&](OperandKind kind, const InstructionFields& f) {
        int fpr = -1;
        bool single = false;
        switch (kind) {
        case O::FdLowWord:
            fpr = f.fd;
            break;
        case O::FsSingle:
        case O::FsLowWord:
            fpr = f.fs;
            single = kind == O::FsSingle;
            break;
        case O::FtSingle:
        case O::FtLowWord:
            fpr = f.ft;
            single = kind == O::FtSingle;
            break;
        default:
            return;
        }
        if (single) {
            singles |= 1u << fpr;
        } else if (fpr % 2 != 0) {
            odd_words |= 1u << fpr;
        }
    };
    // Words are four bytes apart, so with a function at 0x80001000 word 3 is decoded as address
    // 0x8000100C.
    for (size_t i = 0; i < function.words.size(); i++) {
        const Instruction instr =
            decode_stored(function.words[i], function.vram + 4 * static_cast<uint32_t>(i));
        const InstructionFields f = instruction_fields(instr);
        // The operation tables are tried in turn and the first match is used. Instructions found
        // in none of them do not affect the mask.
        if (const UnaryOperation* op = find_unary_operation(instr.id)) {
            note(op->output, f);
            note(op->input, f);
        } else if (const BinaryOperation* op = find_binary_operation(instr.id)) {
            note(op->output, f);
            note(op->inputs[0], f);
            note(op->inputs[1], f);
        } else if (const BranchCondition* cond = find_branch_condition(instr.id)) {
            note(cond->inputs[0], f);
            note(cond->inputs[1], f);
        } else if (const StoreOperation* op = find_store_operation(instr.id)) {
            // A store's base and offset are a general register and an immediate, so the stored
            // value is the one operand that can matter here.
            note(op->value, f);
        }
    }
    for (int fpr = 1; fpr < 32; fpr += 2) {
        // Covers the odd register and the even one below it: for register 5, 3 << 4 is 0x30. The
        // pairs do not overlap, so widening one cannot affect another and a single pass is enough.
        const uint32_t pair = 3u << (fpr - 1);
        if ((odd_words >> fpr) & 1u && (singles & pair) != 0) {
            singles |= pair;
        }
    }
    return singles;
}

} // namespace

void CGenerator::op_binary(const BinaryOperation& op, const InstructionFields& fields) {
    Scratch& s = scratch();
    // Must come before any operand text is built, because plain_slot reads the mask from the
    // shared scratch and another generator on this thread may have left its own there.
    s.plain_fpu_slots = plain_fpu_slots_;
    s.expression.clear();
    build_expression(s.expression, op.kind, op.input_transforms, op.inputs, &op.output, fields);
    if (writes_register_zero(op.output, fields)) {
        if (reads_memory(op.kind)) {
            // The braces give the variable its own scope, so several discarded loads in one
            // generated function do not declare the same name twice.
            emit(output_, "{{ volatile gpr discarded = {}; (void)discarded; }}\n", s.expression);
        } else {
            // The outer parentheses make the cast cover the whole expression, including the
            // conditional form written for less-than.
            emit(output_, "(void)({});\n", s.expression);
        }
        return;
    }
    // The expression is complete before the output text reuses the scratch strings.
    emit_assignment(output_, op.output, fields, s.expression);
}

void CGenerator::op_unary(const UnaryOperation& op, const InstructionFields& fields) {
    Scratch& s = scratch();
    s.plain_fpu_slots = plain_fpu_slots_;
    s.expression.clear();
    // A unary operation is one wrapped operand, so it can go straight into the expression string
    // without the two input strings.
    append_transformed(s.expression, op.kind, op.input, fields);
    if (writes_register_zero(op.output, fields)) {
        emit(output_, "(void)({});\n", s.expression);
        return;
    }
    emit_assignment(output_, op.output, fields, s.expression);
}

// Collects base, offset and value as texts, then places them by form. Register 0 needs no special
// case because here it is read, not written.
void CGenerator::op_store(const StoreOperation& op, const InstructionFields& fields) {
    std::string_view macro;
    // Assign treats the macro call as something that can be assigned to; the other two are calls
    // that differ in the order of their arguments.
    enum class Form { Assign, Unaligned, Doubleword } form = Form::Assign;
    switch (op.kind) {
    case StoreKind::StoreWord:
    // Integer and FPU word stores share a macro; the operand kind in op.value selects which
    // register is read and through which view.
    case StoreKind::StoreSingleFpu:
        macro = "MEM_W";
        break;
    case StoreKind::StoreHalf:
        macro = "MEM_H";
        break;
    case StoreKind::StoreByte:
        macro = "MEM_B";
        break;
    case StoreKind::StoreWordLeft:
        macro = "do_swl";
        form = Form::Unaligned;
        break;
    case StoreKind::StoreWordRight:
        macro = "do_swr";
        form = Form::Unaligned;
        break;
    case StoreKind::StoreDoublewordLeft:
        macro = "do_sdl";
        form = Form::Unaligned;
        break;
    case StoreKind::StoreDoublewordRight:
        macro = "do_sdr";
        form = Form::Unaligned;
        break;
    case StoreKind::StoreDoubleword:
    case StoreKind::StoreDoubleFpu:
        macro = "SD";
        form = Form::Doubleword;
        break;
    default:
        // Thrown before anything is written, so the stream does not end in half a statement.
        throw std::runtime_error("Unhandled store op");
    }
    Scratch& s = scratch();
    s.plain_fpu_slots = plain_fpu_slots_;
    s.a.clear(); // base
    append_operand(s.a, O::Rs, fields);
    s.b.clear(); // offset
    append_operand(s.b, O::ImmSigned16, fields);
    s.output.clear(); // value
    append_operand(s.output, op.value, fields);
    switch (form) {
    case Form::Assign:
        // The offset comes before the base: storing register 31 at offset 16 from register 29
        // gives MEM_W(0X10, ctx->r29) = ctx->r31;
        emit(output_, "{}({}, {}) = {};\n", macro, s.b, s.a, s.output);
        break;
    case Form::Unaligned:
        emit(output_, "{}(rdram, {}, {}, {});\n", macro, s.b, s.a, s.output);
        break;
    case Form::Doubleword:
        // Unlike the unaligned form, the value comes first and rdram is not passed as an argument.
        emit(output_, "{}({}, {}, {});\n", macro, s.output, s.b, s.a);
        break;
    }
}

// After every statement that may return in another rounding mode (a call, a write of the FPU
// control register): the rounding-dependent asm statements take `fpu_mode` as an input, so
// the compiler does not move or merge them across it.
#define MODE_MAY_CHANGE " TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n"

// Opens the body and declares the locals that later statements refer to by name, so it must be
// called before any of them. Renaming one here means changing the operand texts, mul_div and the
// mode macro too.
void CGenerator::begin_function(const std::string& name, size_t) {
    emit(output_,
         "TAVRIN_FUNC void {}(uint8_t* restrict rdram, tavrin_context* ctx) {{\n"
         "    uint64_t hi = 0, lo = 0, result = 0;\n"
         "    int c1cs = 0;\n"
         "    uint32_t fpu_mode = 0;\n",
         name);
}

void CGenerator::end_function() {
    // The empty statement is for a label placed at the very end, since C before C23 does not allow
    // a label directly before a closing brace.
    output_ << ";}\n";
}

void CGenerator::call_lookup_address(uint32_t vram) {
    emit(output_, "LOOKUP_FUNC(0x{:08X})(rdram, ctx);" MODE_MAY_CHANGE, vram);
}

void CGenerator::call_lookup_register(int reg) {
    emit(output_, "LOOKUP_FUNC({})(rdram, ctx);" MODE_MAY_CHANGE, Reg{reg});
}

// The section index decides which list the symbol index refers to: events, imports or ordinary
// symbols. An index outside that list throws std::out_of_range before any text is written.
void CGenerator::call_reference(const Context& context, uint16_t section_index, size_t symbol_index,
                                uint32_t) {
    const std::string* name = nullptr;
    if (section_index == event_section_index) {
        name = &context.declared_events.at(symbol_index).name;
    } else if (section_index == import_section_index) {
        name = &context.imports.at(symbol_index).name;
    } else {
        name = &context.original_symbols.at(symbol_index).name;
    }
    emit(output_, "{}(rdram, ctx);" MODE_MAY_CHANGE, *name);
}

void CGenerator::call_local(const Context& context, size_t function_index) {
    emit(output_, "{}(rdram, ctx);" MODE_MAY_CHANGE, context.functions.at(function_index).name);
}

void CGenerator::call_named(const std::string& name) {
    emit(output_, "{}(rdram, ctx);" MODE_MAY_CHANGE, name);
}

void CGenerator::jump_to_label(const std::string& label) {
    emit(output_, "    goto {};\n", label);
}

void CGenerator::place_label(const std::string& label) {
    emit(output_, "{}:\n", label);
}

// Saves the register in a local so that the later switch does not depend on the register keeping
// its value. The jump's address in the name keeps several tables in one function apart.
void CGenerator::declare_jump_table_addend(const JumpTable& table, int reg) {
    emit(output_, "gpr jr_addend_{:08X} = {};\n", table.jr_vram, Reg{reg});
}

// The condition has no destination, hence the null output. The statements written next form the
// body until close_branch is called.
void CGenerator::open_branch(const BranchCondition& condition, const InstructionFields& fields) {
    Scratch& s = scratch();
    s.plain_fpu_slots = plain_fpu_slots_;
    s.expression.clear();
    build_expression(s.expression, condition.comparison, condition.input_transforms, condition.inputs,
                     nullptr, fields);
    emit(output_, "if ({}) {{\n", s.expression);
}

void CGenerator::close_branch() {
    output_ << "}\n";
}

void CGenerator::open_switch(const Context&, const JumpTable& table, int) {
    // Uses the local from declare_jump_table_addend, which must already be in scope. Table entries
    // are four bytes, so an addend of 12 selects case 3.
    emit(output_, "switch (jr_addend_{:08X} >> 2) {{\n", table.jr_vram);
}

void CGenerator::switch_case(int case_index, const std::string& label) {
    emit(output_, "case {}: goto {}; break;\n", case_index, label);
}

void CGenerator::switch_error(uint32_t jr_vram, uint32_t table_vram) {
    // The default label handles an index with no case. __func__ is expanded in the generated code,
    // so it names the generated function and not this method.
    emit(output_, "default: switch_error(__func__, 0x{:08X}, 0x{:08X});\n", jr_vram, table_vram);
}

void CGenerator::close_switch() {
    output_ << "}\n";
}

// The trace macro has to come before the return statement, as nothing after it would run.
void CGenerator::function_return(const Context& context, size_t) {
    if (context.emit_trace_entries) {
        output_ << "TRACE_RETURN()\n    return;\n";
    } else {
        output_ << "return;\n";
    }
}

void CGenerator::check_fr_mode(int fpr) {
    // Ends with a new line and an indent, so the statement that needs the check continues from
    // there.
    emit(output_, "CHECK_FR(ctx, {});\n    ", fpr);
}

void CGenerator::check_nan(int fpr, bool is_double) {
    // No line break is written: the checked statement follows on the same line. The member read is
    // the union's own, whatever the slot mask says.
    emit(output_, "NAN_CHECK(ctx->f{}.{}); ", fpr, is_double ? "d" : "fl");
}

void CGenerator::read_cop0_status(int reg) {
    // Register 0 would put a literal 0 on the left of the assignment, so the call is kept and its
    // result dropped.
    if (reg == 0) {
        output_ << "(void)cop0_status_read(ctx);\n";
        return;
    }
    emit(output_, "{} = cop0_status_read(ctx);\n", Reg{reg});
}

void CGenerator::write_cop0_status(int reg) {
    emit(output_, "cop0_status_write(ctx, {});", Reg{reg});
}

void CGenerator::read_cop1_cs(int reg) {
    // The same rule as for the status read: the call stays, and nothing is assigned to register 0.
    if (reg == 0) {
        output_ << "(void)get_cop1_cs();\n";
        return;
    }
    emit(output_, "{} = get_cop1_cs();\n", Reg{reg});
}

void CGenerator::write_cop1_cs(int reg) {
    emit(output_, "set_cop1_cs({});" MODE_MAY_CHANGE, Reg{reg});
}

// Results go to the hi and lo locals of the generated function, not to a general register. The
// 32-bit products are written inline through result, while the other forms pass the addresses of
// lo and hi to a helper.
void CGenerator::mul_div(InstrId instruction, int rs, int rt) {
    const Reg a{rs};
    const Reg b{rt};
    switch (instruction) {
    case InstrId::mult:
        // Both inputs are sign-extended to 64 bits before multiplying, then each half is
        // sign-extended on its own: -2 times 3 gives lo = -6 and hi = -1.
        emit(output_,
             "result = S64(S32({})) * S64(S32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a, b);
        break;
    case InstrId::multu:
        // The inputs are zero-extended, yet the halves are still stored sign-extended: 0xFFFFFFFF
        // times 2 is 0x1FFFFFFFE, so lo is 0xFFFFFFFFFFFFFFFE and hi is 1.
        emit(output_,
             "result = U64(U32({})) * U64(U32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a, b);
        break;
    case InstrId::dmult:
        emit(output_, "DMULT(S64({}), S64({}), &lo, &hi);\n", a, b);
        break;
    case InstrId::dmultu:
        emit(output_, "DMULTU(U64({}), U64({}), &lo, &hi);\n", a, b);
        break;
    case InstrId::div:
        emit(output_, "DIV32(S64({}), S64({}), &lo, &hi);\n", a, b);
        break;
    case InstrId::divu:
        emit(output_, "DIVU32(U64({}), U64({}), &lo, &hi);\n", a, b);
        break;
    case InstrId::ddiv:
        emit(output_, "DDIV(S64({}), S64({}), &lo, &hi);\n", a, b);
        break;
    case InstrId::ddivu:
        emit(output_, "DDIVU(U64({}), U64({}), &lo, &hi);\n", a, b);
        break;
    default:
        break;
    }
}

void CGenerator::syscall(uint32_t vram) {
    emit(output_, "tavrin_syscall_handler(rdram, ctx, 0x{:08X});" MODE_MAY_CHANGE, vram);
}

void CGenerator::break_trap(uint32_t vram) {
    emit(output_, "do_break({});" MODE_MAY_CHANGE, vram);
}

void CGenerator::pause_self() {
    // The macro is a string literal, so it joins the text before it at compile time and one write
    // sends both.
    output_ << "pause_self(rdram);" MODE_MAY_CHANGE;
}

void CGenerator::trigger_event(uint32_t event_index) {
    // The number written is relative: the generated code adds base_event_index when it runs.
    emit(output_, "tavrin_trigger_event(rdram, ctx, base_event_index + {});" MODE_MAY_CHANGE, event_index);
}

#undef MODE_MAY_CHANGE

void CGenerator::comment(const std::string& text) {
    // The text must fit on one line, since whatever follows a line break in it would be compiled
    // as code.
    emit(output_, "// {}\n", text);
}

bool translate_function(const Context& context, size_t function_index, std::ostream& output,
                        StaticFunctionLists static_functions, bool tag_reference_relocs) {
    CGenerator generator(output);
    // The mask covers the whole function and has to be set before translation starts; a change
    // midway would access one slot in two different forms.
    generator.set_plain_fpu_slots(single_precision_slots(context.functions.at(function_index)));
    return translate_function_with(generator, context, function_index, &output, static_functions,
                                   tag_reference_relocs);
}

} // namespace VXATavrin
