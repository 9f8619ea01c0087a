/*
 * Supplies the constant tables that turn a 32-bit MIPS word into an instruction id, and prints
 * decoded instructions as assembly text. Small tables indexed by one field of the word are folded
 * at compile time into a single node array, in which every word reaches its id by the same fixed
 * number of lookups. A second table, indexed by id, holds the bits that must be zero and the
 * conditions for replacing an id with a pseudo-instruction. The descriptors give each id its name
 * and format, and the format selects the operand list and the layout used by disassemble.
 */
#include "VXATavrin/decoder.hpp"

#include <fmt/format.h>

namespace VXATavrin {

namespace {

using R = OperandRole;
using Fmt = InstrFormat;

// Operand lists in the order disassemble prints them. They are arrays at namespace scope, so the
// spans that operands_of returns, and the descriptors store, stay valid for the whole run.
constexpr OperandRole ops_target[] = {R::Target};
constexpr OperandRole ops_rs[] = {R::Rs};
constexpr OperandRole ops_rd[] = {R::Rd};
constexpr OperandRole ops_rd_rs[] = {R::Rd, R::Rs};
constexpr OperandRole ops_rd_rt[] = {R::Rd, R::Rt};
constexpr OperandRole ops_rs_rt[] = {R::Rs, R::Rt};
constexpr OperandRole ops_rd_rs_rt[] = {R::Rd, R::Rs, R::Rt};
constexpr OperandRole ops_rd_rt_rs[] = {R::Rd, R::Rt, R::Rs};
constexpr OperandRole ops_rd_rt_sa[] = {R::Rd, R::Rt, R::Sa};
constexpr OperandRole ops_rs_rt_target[] = {R::Rs, R::Rt, R::Target};
constexpr OperandRole ops_rs_target[] = {R::Rs, R::Target};
constexpr OperandRole ops_rt_rs_imm[] = {R::Rt, R::Rs, R::Immediate};
constexpr OperandRole ops_rt_rs_immu[] = {R::Rt, R::Rs, R::ImmediateU};
constexpr OperandRole ops_rt_immu[] = {R::Rt, R::ImmediateU};
constexpr OperandRole ops_rs_imm[] = {R::Rs, R::Immediate};
constexpr OperandRole ops_rt_mem[] = {R::Rt, R::MemOffset, R::Rs};
constexpr OperandRole ops_ft_mem[] = {R::Ft, R::MemOffset, R::Rs};
constexpr OperandRole ops_cop2_mem[] = {R::Cop2Data, R::MemOffset, R::Rs};
constexpr OperandRole ops_cache_mem[] = {R::CacheOp, R::MemOffset, R::Rs};
constexpr OperandRole ops_code[] = {R::Code};
constexpr OperandRole ops_rs_rt_code[] = {R::Rs, R::Rt, R::Code};
constexpr OperandRole ops_rt_cop0[] = {R::Rt, R::Cop0Reg};
constexpr OperandRole ops_rt_cop2[] = {R::Rt, R::Cop2Reg};
constexpr OperandRole ops_rt_fs[] = {R::Rt, R::Fs};
constexpr OperandRole ops_rt_fcr[] = {R::Rt, R::FpuControl};
constexpr OperandRole ops_fd_fs_ft[] = {R::Fd, R::Fs, R::Ft};
constexpr OperandRole ops_fd_fs[] = {R::Fd, R::Fs};
constexpr OperandRole ops_fs_ft[] = {R::Fs, R::Ft};

// Several formats share a list because they differ in text or address calculation but not in
// operands: Target and JumpTarget both have one target, and ZeroRsRt just prints an extra leading
// zero register. A new format needs a case here, or its instructions will report no operands.
constexpr std::span<const OperandRole> operands_of(InstrFormat format) {
    switch (format) {
    case Fmt::Invalid:
    case Fmt::None:
        return {};
    case Fmt::Target:
    case Fmt::JumpTarget:
        return ops_target;
    case Fmt::Rs:
        return ops_rs;
    case Fmt::Rd:
        return ops_rd;
    case Fmt::Jalr:
        return ops_rd_rs;
    case Fmt::RdRt:
        return ops_rd_rt;
    case Fmt::RsRt:
    case Fmt::ZeroRsRt:
        return ops_rs_rt;
    case Fmt::RdRsRt:
        return ops_rd_rs_rt;
    case Fmt::RdRtRs:
        return ops_rd_rt_rs;
    case Fmt::RdRtSa:
        return ops_rd_rt_sa;
    case Fmt::RsRtTarget:
        return ops_rs_rt_target;
    case Fmt::RsTarget:
        return ops_rs_target;
    case Fmt::RtRsImm:
        return ops_rt_rs_imm;
    case Fmt::RtRsImmU:
        return ops_rt_rs_immu;
    case Fmt::RtImmU:
        return ops_rt_immu;
    case Fmt::RsImm:
        return ops_rs_imm;
    case Fmt::RtMem:
        return ops_rt_mem;
    case Fmt::FtMem:
        return ops_ft_mem;
    case Fmt::Cop2Mem:
        return ops_cop2_mem;
    case Fmt::CacheMem:
        return ops_cache_mem;
    case Fmt::SyscallCode:
    case Fmt::BreakCode:
        return ops_code;
    case Fmt::RsRtCode:
        return ops_rs_rt_code;
    case Fmt::RtCop0:
        return ops_rt_cop0;
    case Fmt::RtCop2:
        return ops_rt_cop2;
    case Fmt::RtFs:
        return ops_rt_fs;
    case Fmt::RtFcr:
        return ops_rt_fcr;
    case Fmt::FdFsFt:
        return ops_fd_fs_ft;
    case Fmt::FdFs:
        return ops_fd_fs;
    case Fmt::FsFt:
        return ops_fs_ft;
    }
    return {};
}

// Indexed by the numeric value of an id, so the instruction list must stay in the order of the
// InstrId values. It has to be defined before zero_mask_of, which reads the formats from it during
// compilation.
constexpr std::array<InstrDescriptor, instr_id_count> descriptors = {{
#define VXATAVRIN_X_DESC(id, name, format, flags) {name, Fmt::format, (flags), operands_of(Fmt::format)},
    VXATAVRIN_INSTRUCTIONS(VXATAVRIN_X_DESC)
#undef VXATAVRIN_X_DESC
}};

using I = InstrId;

// Fields that must be zero for an encoding to be valid, by id.
constexpr uint32_t zero_mask_of(InstrId id) {
    // The five-bit register and shift fields, at bits 25-21, 20-16, 15-11 and 10-6. The FPU
    // formats reuse the same positions under other names, which is why rt and sa also serve for ft
    // and fd below.
    constexpr uint32_t rs = 0x03E00000, rt = 0x001F0000, rd = 0x0000F800, sa = 0x000007C0;
    switch (id) {
    case I::sll:
    case I::srl:
    case I::sra:
    case I::dsll:
    case I::dsrl:
    case I::dsra:
    case I::dsll32:
    case I::dsrl32:
    case I::dsra32:
    case I::lui:
        return rs;
    case I::sllv:
    case I::srlv:
    case I::srav:
    case I::dsllv:
    case I::dsrlv:
    case I::dsrav:
    case I::add:
    case I::addu:
    case I::sub:
    case I::subu:
    case I::and_:
    case I::or_:
    case I::xor_:
    case I::nor:
    case I::slt:
    case I::sltu:
    case I::dadd:
    case I::daddu:
    case I::dsub:
    case I::dsubu:
        return sa;
    case I::jr:
    case I::mthi:
    case I::mtlo:
        return rt | rd | sa;
    case I::jalr:
        return rt | sa;
    case I::mfhi:
    case I::mflo:
        return rs | rt | sa;
    case I::mult:
    case I::multu:
    case I::div:
    case I::divu:
    case I::dmult:
    case I::dmultu:
    case I::ddiv:
    case I::ddivu:
        return rd | sa;
    case I::sync:
        return rs | rt | rd | sa;
    case I::blez:
    case I::bgtz:
    case I::blezl:
    case I::bgtzl:
        return rt;
    case I::mfc0:
    case I::dmfc0:
    case I::cfc0:
    case I::mtc0:
    case I::dmtc0:
    case I::ctc0:
    case I::mfc1:
    case I::dmfc1:
    case I::cfc1:
    case I::mtc1:
    case I::dmtc1:
    case I::ctc1:
    case I::mfc2:
    case I::dmfc2:
    case I::cfc2:
    case I::mtc2:
    case I::dmtc2:
    case I::ctc2:
        // Everything below the rd field, bits 10 to 0, is unused in these register moves.
        return 0x7FF;
    case I::tlbr:
    case I::tlbwi:
    case I::tlbwr:
    case I::tlbp:
    case I::eret:
    case I::wait:
        // Bits 24 to 6. The node table accepts any rs value from 16 to 31 for these operations, so
        // this mask is what rejects the ones with further rs bits set.
        return 0x01FFFFC0;
    default:
        break;
    }
    // Ids without a case of their own are judged by format, so a new FPU operation gets the right
    // mask from its entry in the instruction list alone.
    if (descriptors[static_cast<std::size_t>(id)].format == Fmt::FdFs) {
        return rt; // one-operand FPU operations: ft must be zero
    }
    if (descriptors[static_cast<std::size_t>(id)].format == Fmt::FsFt) {
        return sa; // compares: the fd field must be zero
    }
    // No field is required to be zero, either because the encoding uses all its bits or because
    // spare bits are tolerated.
    return 0;
}

// Computed once per id during compilation; id_info_table copies these values.
constexpr auto zero_masks = [] {
    std::array<uint32_t, instr_id_count> masks{};
    for (std::size_t i = 0; i < instr_id_count; ++i) {
        masks[i] = zero_mask_of(static_cast<InstrId>(i));
    }
    return masks;
}();

template <std::size_t N> using IdTable = std::array<InstrId, N>;

// Slots that are not listed decode to invalid, so a table names just the encodings that exist.
// When an index is listed twice, the later entry wins. An index outside the table stops
// compilation, since the tables are constant expressions.
template <std::size_t N>
constexpr IdTable<N> make_table(std::initializer_list<std::pair<unsigned, InstrId>> entries) {
    IdTable<N> table{};
    table.fill(I::invalid);
    for (const auto& [index, id] : entries) {
        table[index] = id;
    }
    return table;
}

// Indexed by the opcode, bits 31 to 26. Opcodes 0, 1, 16, 17 and 18 are absent because they need a
// second field; build_nodes puts range nodes in their places. Other gaps, such as 19, are invalid.
constexpr auto primary_table = make_table<64>({
    {2, I::j},      {3, I::jal},     {4, I::beq},   {5, I::bne},    {6, I::blez},   {7, I::bgtz},
    {8, I::addi},   {9, I::addiu},   {10, I::slti}, {11, I::sltiu}, {12, I::andi},  {13, I::ori},
    {14, I::xori},  {15, I::lui},    {20, I::beql}, {21, I::bnel},  {22, I::blezl}, {23, I::bgtzl},
    {24, I::daddi}, {25, I::daddiu}, {26, I::ldl},  {27, I::ldr},   {32, I::lb},    {33, I::lh},
    {34, I::lwl},   {35, I::lw},     {36, I::lbu},  {37, I::lhu},   {38, I::lwr},   {39, I::lwu},
    {40, I::sb},    {41, I::sh},     {42, I::swl},  {43, I::sw},    {44, I::sdl},   {45, I::sdr},
    {46, I::swr},   {47, I::cache},  {48, I::ll},   {49, I::lwc1},  {50, I::lwc2},  {52, I::lld},
    {53, I::ldc1},  {54, I::ldc2},   {55, I::ld},   {56, I::sc},    {57, I::swc1},  {58, I::swc2},
    {60, I::scd},   {61, I::sdc1},   {62, I::sdc2}, {63, I::sd},
});

// Opcode 0, indexed by the function field in bits 5 to 0.
constexpr auto special_table = make_table<64>({
    {0, I::sll},   {2, I::srl},     {3, I::sra},      {4, I::sllv},    {6, I::srlv},   {7, I::srav},
    {8, I::jr},    {9, I::jalr},    {12, I::syscall}, {13, I::break_}, {15, I::sync},  {16, I::mfhi},
    {17, I::mthi}, {18, I::mflo},   {19, I::mtlo},    {20, I::dsllv},  {22, I::dsrlv}, {23, I::dsrav},
    {24, I::mult}, {25, I::multu},  {26, I::div},     {27, I::divu},   {28, I::dmult}, {29, I::dmultu},
    {30, I::ddiv}, {31, I::ddivu},  {32, I::add},     {33, I::addu},   {34, I::sub},   {35, I::subu},
    {36, I::and_}, {37, I::or_},    {38, I::xor_},    {39, I::nor},    {42, I::slt},   {43, I::sltu},
    {44, I::dadd}, {45, I::daddu},  {46, I::dsub},    {47, I::dsubu},  {48, I::tge},   {49, I::tgeu},
    {50, I::tlt},  {51, I::tltu},   {52, I::teq},     {54, I::tne},    {56, I::dsll},  {58, I::dsrl},
    {59, I::dsra}, {60, I::dsll32}, {62, I::dsrl32},  {63, I::dsra32},
});

// Opcode 1, indexed by the rt field, which selects the operation here instead of naming a
// register.
constexpr auto regimm_table = make_table<32>({
    {0, I::bltz},
    {1, I::bgez},
    {2, I::bltzl},
    {3, I::bgezl},
    {8, I::tgei},
    {9, I::tgeiu},
    {10, I::tlti},
    {11, I::tltiu},
    {12, I::teqi},
    {14, I::tnei},
    {16, I::bltzal},
    {17, I::bgezal},
    {18, I::bltzall},
    {19, I::bgezall},
});

// Coprocessor instructions: moves by the rs field (values below 16).
constexpr auto cop0_table = make_table<16>({
    {0, I::mfc0},
    {1, I::dmfc0},
    {2, I::cfc0},
    {4, I::mtc0},
    {5, I::dmtc0},
    {6, I::ctc0},
});
// Index 8 is left out here and in the tables for the other two coprocessors: that rs value
// introduces the branches, and build_nodes replaces its node with a range of its own.
constexpr auto cop1_table = make_table<16>({
    {0, I::mfc1},
    {1, I::dmfc1},
    {2, I::cfc1},
    {4, I::mtc1},
    {5, I::dmtc1},
    {6, I::ctc1},
});
constexpr auto cop2_table = make_table<16>({
    {0, I::mfc2},
    {1, I::dmfc2},
    {2, I::cfc2},
    {4, I::mtc2},
    {5, I::dmtc2},
    {6, I::ctc2},
});
// Coprocessor branches by the rt field (tf and nd bits; the condition-code bits are zero).
constexpr auto bc0_table = make_table<32>({{0, I::bc0f}, {1, I::bc0t}, {2, I::bc0fl}, {3, I::bc0tl}});
constexpr auto bc1_table = make_table<32>({{0, I::bc1f}, {1, I::bc1t}, {2, I::bc1fl}, {3, I::bc1tl}});
constexpr auto bc2_table = make_table<32>({{0, I::bc2f}, {1, I::bc2t}, {2, I::bc2fl}, {3, I::bc2tl}});

// Indexed by the function field once the rs field is 16 or more.
constexpr auto cop0_function_table = make_table<64>({
    {1, I::tlbr},
    {2, I::tlbwi},
    {6, I::tlbwr},
    {8, I::tlbp},
    {24, I::eret},
    {32, I::wait},
});

// Builds the function table of the single or the double format. Both place the same operations at
// the same function values, so a pair of parallel lists covers 0 to 15 and one loop fills either
// table.
constexpr IdTable<64> make_fpu_table(bool is_double) {
    IdTable<64> table{};
    table.fill(I::invalid);
    // The position in the list is the function value, so the order matters: sqrt is fifth and
    // therefore function 4. The double list must keep the same order.
    constexpr InstrId single_ops[] = {
        I::add_s,     I::sub_s,     I::mul_s,     I::div_s,     I::sqrt_s,   I::abs_s,
        I::mov_s,     I::neg_s,     I::round_l_s, I::trunc_l_s, I::ceil_l_s, I::floor_l_s,
        I::round_w_s, I::trunc_w_s, I::ceil_w_s,  I::floor_w_s,
    };
    constexpr InstrId double_ops[] = {
        I::add_d,     I::sub_d,     I::mul_d,     I::div_d,     I::sqrt_d,   I::abs_d,
        I::mov_d,     I::neg_d,     I::round_l_d, I::trunc_l_d, I::ceil_l_d, I::floor_l_d,
        I::round_w_d, I::trunc_w_d, I::ceil_w_d,  I::floor_w_d,
    };
    for (unsigned i = 0; i < 16; ++i) {
        table[i] = is_double ? double_ops[i] : single_ops[i];
        // c.cond.fmt: the sixteen conditions follow one another in the id list.
        table[48 + i] = static_cast<InstrId>(static_cast<unsigned>(is_double ? I::c_f_d : I::c_f_s) + i);
    }
    // Conversions depend on the source format, and a format has no conversion to itself: function
    // 32 converts to single and stays invalid in the single table, as 33 does in the double table.
    if (is_double) {
        table[32] = I::cvt_s_d;
        table[36] = I::cvt_w_d;
        table[37] = I::cvt_l_d;
    } else {
        table[33] = I::cvt_d_s;
        table[36] = I::cvt_w_s;
        table[37] = I::cvt_l_s;
    }
    return table;
}
constexpr auto fpu_s_table = make_fpu_table(false);
constexpr auto fpu_d_table = make_fpu_table(true);
// Integer sources in FPU registers support nothing but conversion to single or double; arithmetic
// on them decodes to invalid.
constexpr auto fpu_w_table = make_table<64>({{32, I::cvt_s_w}, {33, I::cvt_d_w}});
constexpr auto fpu_l_table = make_table<64>({{32, I::cvt_s_l}, {33, I::cvt_d_l}});

// The loop computes the compare ids by adding to the first one, so these checks catch a change in
// the order of the id list that would shift the conditions.
static_assert(fpu_s_table[48 + 15] == I::c_ngt_s && fpu_d_table[48 + 15] == I::c_ngt_d);
static_assert(fpu_s_table[48 + 2] == I::c_eq_s && fpu_d_table[48 + 8] == I::c_sf_d);

// The tables above folded into one array of nodes, walked without branches: a node selects
// a field of the word (shift and mask) and the base of the node range that field indexes.
// The first instr_id_count nodes are the leaves, one per id, each pointing at itself, so a
// walk that reaches a leaf stays there. Every word reaches its leaf in at most three steps
// (opcode; function, rt or rs; for coprocessors, function or rt under rs).
using Node = detail::DecodeNode;

// The nodes for the 64 opcodes follow directly after the leaves; a walk starts at root_base plus
// the opcode.
constexpr std::size_t root_base = instr_id_count;
constexpr std::size_t node_count = detail::decode_node_count;

struct NodeTable {
    std::array<Node, node_count> nodes{};
};

// Lays out the leaves, then the 64 opcode nodes, then the ranges in the order they are added.
// `next` is the first free node and advances with every range, so the positions need no manual
// bookkeeping.
constexpr NodeTable build_nodes() {
    NodeTable t;
    auto& nodes = t.nodes;
    for (std::size_t i = 0; i < instr_id_count; ++i) {
        // With mask 0 the next lookup is at base + 0, which is this same node, so extra steps of
        // the walk do not change the result.
        nodes[i] = {static_cast<uint16_t>(i), 0, 0};
    }
    std::size_t next = root_base + 64;
    const auto leaf = [](InstrId id) { return Node{static_cast<uint16_t>(id), 0, 0}; };
    // Appends a range of leaves; returns a node that indexes it by the given field.
    const auto add_range = [&](const auto& table, uint8_t shift) {
        // The mask is the table size minus one, which selects the whole field only for sizes that
        // are powers of two: 64 entries give mask 63, 32 give 31. The shift brings the field down
        // to bit 0.
        const std::size_t base = next;
        for (std::size_t i = 0; i < table.size(); ++i) {
            nodes[next++] = leaf(table[i]);
        }
        return Node{static_cast<uint16_t>(base), shift, static_cast<uint8_t>(table.size() - 1)};
    };
    // Every opcode gets a leaf first. The ones that need a second field are overwritten
    // afterwards, so this loop has to come before them.
    for (std::size_t op = 0; op < 64; ++op) {
        nodes[root_base + op] = leaf(primary_table[op]);
    }
    nodes[root_base + 0] = add_range(special_table, 0);
    nodes[root_base + 1] = add_range(regimm_table, 16);
    // Coprocessors: the rs field first.
    const auto add_cop = [&](unsigned opcode, const IdTable<16>& moves, const IdTable<32>& branches) {
        const std::size_t base = next;
        // Reserves the 32 rs nodes before the branch range is added; otherwise add_range would
        // place its leaves on top of them.
        next += 32;
        for (unsigned rs = 0; rs < 32; ++rs) {
            // Values from 16 up have no move. They stay invalid unless the caller replaces them
            // using the returned base.
            nodes[base + rs] = leaf(rs < 16 ? moves[rs] : I::invalid);
        }
        nodes[base + 8] = add_range(branches, 16);
        nodes[root_base + opcode] = Node{static_cast<uint16_t>(base), 21, 31};
        return base;
    };
    const std::size_t cop0 = add_cop(16, cop0_table, bc0_table);
    const Node cop0_ops = add_range(cop0_function_table, 0);
    // All sixteen nodes share one range. The rs bits below the top one do not select an operation
    // and are checked later through the must-be-zero mask.
    for (unsigned rs = 16; rs < 32; ++rs) {
        nodes[cop0 + rs] = cop0_ops;
    }
    const std::size_t cop1 = add_cop(17, cop1_table, bc1_table);
    // The rs field is the operand format here: 16 single, 17 double, 20 word, 21 doubleword. The
    // remaining values from 16 up keep their invalid leaves.
    nodes[cop1 + 16] = add_range(fpu_s_table, 0);
    nodes[cop1 + 17] = add_range(fpu_d_table, 0);
    nodes[cop1 + 20] = add_range(fpu_w_table, 0);
    nodes[cop1 + 21] = add_range(fpu_l_table, 0);
    // Coprocessor 2 has moves and branches but no function table, so the returned base is not
    // needed.
    add_cop(18, cop2_table, bc2_table);
    // Beyond the leaves the ranges take 672 nodes: 64 for opcodes, 64 and 32 for opcodes 0 and 1,
    // then 128, 320 and 64 for the three coprocessors. Since the table is a constant, reaching the
    // throw is a compile error, so adding a range means adjusting decode_node_count as well.
    if (next != node_count) {
        throw "node count mismatch";
    }
    return t;
}

constexpr NodeTable node_table = build_nodes();

// The same walk as decode(), for the checks below.
constexpr InstrId decode_id(uint32_t w) noexcept {
    const auto& nodes = node_table.nodes;
    // For 0x46020032 the opcode is 17, which leads to the coprocessor 1 nodes; rs is 16, which
    // leads to the single-format range; function 50 then gives c_eq_s. For 0x27BDFFE0 the opcode 9
    // is already the leaf of addiu, and the two further steps stay on it.
    Node n = nodes[root_base + (w >> 26)];
    n = nodes[n.base + ((w >> n.shift) & n.mask)];
    n = nodes[n.base + ((w >> n.shift) & n.mask)];
    return static_cast<InstrId>(n.base);
}

// One sample per kind of path: a plain opcode, FPU functions, a coprocessor branch, a coprocessor
// 0 operation, opcodes 0 and 1, and an unused opcode.
static_assert(decode_id(0x27BDFFE0) == I::addiu);
static_assert(decode_id(0x46020032) == I::c_eq_s);
static_assert(decode_id(0x45030004) == I::bc1tl);
static_assert(decode_id(0x42000018) == I::eret);
static_assert(decode_id(0x46A00021) == I::cvt_d_l);
static_assert(decode_id(0x0085001E) == I::ddiv);
static_assert(decode_id(0x04130001) == I::bgezall);
static_assert(decode_id(0x4C000000) == I::invalid);

// Per id: the fields that must be zero, and for the three pseudo-instructions the fields
// that must be zero for the id to become the pseudo id. An encoding's must-be-zero fields are
// checked on the underlying id, before the pseudo id replaces it (sll with rs set is invalid,
// never nop).
constexpr auto id_info_table = [] {
    std::array<detail::DecodeIdInfo, instr_id_count> table{};
    for (std::size_t i = 0; i < instr_id_count; ++i) {
        // A pseudo mask of 0 is met by every word, and the pseudo id is the id itself. Ids without
        // a pseudo form can thus go through the same replacement as the others and come out
        // unchanged.
        table[i] = {zero_masks[i], 0, static_cast<InstrId>(i)};
    }
    table[static_cast<std::size_t>(I::sll)].pseudo_mask = 0xFFFFFFFF; // the word 0
    table[static_cast<std::size_t>(I::sll)].pseudo_id = I::nop;
    // Both registers must be zero: 0x10000004 becomes b, while a beq that compares some other
    // register with itself keeps its id although it is taken as well.
    table[static_cast<std::size_t>(I::beq)].pseudo_mask = 0x03FF0000; // rs = rt = 0
    table[static_cast<std::size_t>(I::beq)].pseudo_id = I::b;
    // Subtracting from the zero register negates rt, so just rs has to be zero.
    table[static_cast<std::size_t>(I::subu)].pseudo_mask = 0x03E00000; // rs = 0
    table[static_cast<std::size_t>(I::subu)].pseudo_id = I::negu;
    return table;
}();

constexpr std::string_view gpr_names[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};

} // namespace

std::string_view instr_name(InstrId id) noexcept {
    return descriptor(id).name;
}

// Uses the low five bits, so a larger number wraps instead of reading past the table: 33 yields
// "at".
std::string_view gpr_name(uint32_t reg) noexcept {
    return gpr_names[reg & 31];
}

namespace detail {
// A constexpr variable at namespace scope is normally private to its translation unit; extern
// gives these tables external linkage so that code elsewhere can refer to them.
extern constexpr std::array<DecodeNode, decode_node_count> decode_nodes = node_table.nodes;
extern constexpr std::array<DecodeIdInfo, instr_id_count> decode_id_info = id_info_table;
extern constexpr std::array<InstrDescriptor, instr_id_count> instr_descriptors = descriptors;
} // namespace detail

// Unconditional transfers are recognised by id, the rest through is_branch(). The pseudo id b is
// what makes an always-taken beq count as Always; one that kept its beq id goes through
// is_branch() like the other branches.
BranchClass Instruction::branch_class() const noexcept {
    switch (id) {
    case I::b:
        return BranchClass::Always;
    case I::j:
        return BranchClass::Jump;
    case I::jal:
        return BranchClass::Call;
    case I::jr:
        return BranchClass::JumpRegister;
    case I::jalr:
        return BranchClass::CallRegister;
    default:
        return is_branch() ? BranchClass::Conditional : BranchClass::None;
    }
}

// A non-empty replacement stands in for the target or immediate, for example a symbol name: with
// "%lo(x)" a load prints as "lw a0,%lo(x)(v0)". Formats without such an operand ignore it, and so
// does an invalid word, which is printed as data.
std::string Instruction::disassemble(std::string_view replacement) const {
    const InstrDescriptor& d = desc();
    if (d.format == Fmt::Invalid) {
        return fmt::format(".word 0x{:x}", word);
    }
    const bool replace = !replacement.empty();
    std::string out;
    out.reserve(32 + replacement.size());
    out.append(d.name);
    if (d.format == Fmt::None) {
        return out;
    }
    auto it = std::back_inserter(out);
    const auto r = [](uint32_t reg) { return gpr_names[reg & 31]; };
    // The replaceable operand: formatted into a small buffer unless replaced.
    char buffer[16];
    // The view points into the shared buffer, so it must be used before another of these helpers
    // runs; each format calls one of them once. format_to_n reports the untruncated length, which
    // is fine here because the longest text, "0x" and eight digits, fits in 16 characters.
    const auto target_text = [&](uint32_t target) -> std::string_view {
        return replace ? replacement
                       : std::string_view(buffer,
                                          fmt::format_to_n(buffer, sizeof(buffer), "0x{:x}", target).size);
    };
    const auto imm_text = [&]() -> std::string_view {
        return replace
                   ? replacement
                   : std::string_view(buffer, fmt::format_to_n(buffer, sizeof(buffer), "{}", simm16()).size);
    };
    const auto immu_text = [&]() -> std::string_view {
        return replace ? replacement
                       : std::string_view(buffer,
                                          fmt::format_to_n(buffer, sizeof(buffer), "0x{:x}", imm16()).size);
    };
    switch (d.format) {
    // Both formats have returned above; the cases just keep the switch complete.
    case Fmt::Invalid:
    case Fmt::None:
        break;
    case Fmt::Target:
        fmt::format_to(it, " {}", target_text(branch_target()));
        break;
    case Fmt::JumpTarget:
        fmt::format_to(it, " {}", target_text(jump_target()));
        break;
    case Fmt::Rs:
        fmt::format_to(it, " {}", r(rs()));
        break;
    case Fmt::Rd:
        fmt::format_to(it, " {}", r(rd()));
        break;
    case Fmt::Jalr:
        // Register 31 is the customary link register of jalr and is left out of the text; another
        // rd has to be shown.
        if (rd() == 31) {
            fmt::format_to(it, " {}", r(rs()));
        } else {
            fmt::format_to(it, " {},{}", r(rd()), r(rs()));
        }
        break;
    case Fmt::RdRt:
        fmt::format_to(it, " {},{}", r(rd()), r(rt()));
        break;
    case Fmt::RsRt:
        fmt::format_to(it, " {},{}", r(rs()), r(rt()));
        break;
    case Fmt::ZeroRsRt:
        fmt::format_to(it, " zero,{},{}", r(rs()), r(rt()));
        break;
    case Fmt::RdRsRt:
        fmt::format_to(it, " {},{},{}", r(rd()), r(rs()), r(rt()));
        break;
    case Fmt::RdRtRs:
        fmt::format_to(it, " {},{},{}", r(rd()), r(rt()), r(rs()));
        break;
    case Fmt::RdRtSa:
        fmt::format_to(it, " {},{},0x{:x}", r(rd()), r(rt()), sa());
        break;
    case Fmt::RsRtTarget:
        fmt::format_to(it, " {},{},{}", r(rs()), r(rt()), target_text(branch_target()));
        break;
    case Fmt::RsTarget:
        fmt::format_to(it, " {},{}", r(rs()), target_text(branch_target()));
        break;
    case Fmt::RtRsImm:
        fmt::format_to(it, " {},{},{}", r(rt()), r(rs()), imm_text());
        break;
    case Fmt::RtRsImmU:
        fmt::format_to(it, " {},{},{}", r(rt()), r(rs()), immu_text());
        break;
    case Fmt::RtImmU:
        fmt::format_to(it, " {},{}", r(rt()), immu_text());
        break;
    case Fmt::RsImm:
        fmt::format_to(it, " {},{}", r(rs()), imm_text());
        break;
    case Fmt::RtMem:
        fmt::format_to(it, " {},{}({})", r(rt()), imm_text(), r(rs()));
        break;
    case Fmt::FtMem:
        fmt::format_to(it, " $f{},{}({})", ft(), imm_text(), r(rs()));
        break;
    case Fmt::Cop2Mem:
        // The rt field names a coprocessor 2 register here, so it is printed as a number and not
        // with a general register name.
        fmt::format_to(it, " ${},{}({})", rt(), imm_text(), r(rs()));
        break;
    case Fmt::CacheMem:
        // The rt field carries the cache operation code instead of a register.
        fmt::format_to(it, " 0x{:x},{}({})", rt(), imm_text(), r(rs()));
        break;
    case Fmt::SyscallCode:
        // The code takes the 20 bits between opcode and function. Zero is treated as no code and
        // prints nothing.
        if (const uint32_t code = (word >> 6) & 0xFFFFF; code != 0) {
            fmt::format_to(it, " 0x{:x}", code);
        }
        break;
    case Fmt::BreakCode: {
        // The 20-bit code is split into two ten-bit halves. The first is printed alone when the
        // second is zero, so 0x0007000D gives "break 0x7"; a non-zero second half forces both out,
        // even if the first is zero, to keep its position clear.
        const uint32_t code1 = (word >> 16) & 0x3FF;
        const uint32_t code2 = (word >> 6) & 0x3FF;
        if (code2 != 0) {
            fmt::format_to(it, " 0x{:x},0x{:x}", code1, code2);
        } else if (code1 != 0) {
            fmt::format_to(it, " 0x{:x}", code1);
        }
        break;
    }
    case Fmt::RsRtCode:
        fmt::format_to(it, " {},{}", r(rs()), r(rt()));
        // Just ten bits of code remain here, because rs and rt take up the upper part of the
        // field.
        if (const uint32_t code = (word >> 6) & 0x3FF; code != 0) {
            fmt::format_to(it, ",0x{:x}", code);
        }
        break;
    case Fmt::RtCop0:
    case Fmt::RtCop2:
        fmt::format_to(it, " {},${}", r(rt()), rd());
        break;
    case Fmt::RtFs:
        fmt::format_to(it, " {},$f{}", r(rt()), fs());
        break;
    case Fmt::RtFcr:
        // The two control registers with a well-known role, implementation (0) and control/status
        // (31), get names; others are printed by number.
        switch (fpu_control()) {
        case 0:
            fmt::format_to(it, " {},c1_fir", r(rt()));
            break;
        case 31:
            fmt::format_to(it, " {},c1_fcsr", r(rt()));
            break;
        default:
            fmt::format_to(it, " {},${}", r(rt()), fpu_control());
            break;
        }
        break;
    case Fmt::FdFsFt:
        fmt::format_to(it, " $f{},$f{},$f{}", fd(), fs(), ft());
        break;
    case Fmt::FdFs:
        fmt::format_to(it, " $f{},$f{}", fd(), fs());
        break;
    case Fmt::FsFt:
        fmt::format_to(it, " $f{},$f{}", fs(), ft());
        break;
    }
    return out;
}

} // namespace VXATavrin
