// The live generator's emission: the generator operations as x86-64 code.
//
// Roles of the host registers (one place; every function has the same frame):
//   rbx  guest memory base + 0x80000000      rbp  the context record
//   r12  FPU condition    r13  hi    r14  lo  (function-private, kept across calls)
//   rax, rcx, rdx, r11, xmm0 and xmm1: temporaries.
//   rsi, rdi, r8, r9, r10, r15: guest registers within straight-line code (LiveRegisterCache),
//   written back before calls (which use rsi and rdi for arguments) and before the few
//   operations that use r8 to r10 as temporaries.
// Six pushes and 8 bytes of padding at entry keep rsp 16-byte aligned at every call.
#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/core.h>

#include "live_internal.hpp"

namespace VXATavrin {

namespace x = asmjit::x86;
using asmjit::imm;

namespace {

using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;

const x::Gp mem_base = x::rbx;
const x::Gp ctx_reg = x::rbp;
const x::Gp fpu_condition = x::r12;
const x::Gp hi_reg = x::r13;
const x::Gp lo_reg = x::r14;
// The host registers of the register cache's slots.
const x::Gp cache_regs[LiveRegisterCache::slots] = {x::rsi, x::rdi, x::r8, x::r9, x::r10, x::r15};

constexpr int32_t gpr_offset(int n) {
    return 8 * n;
}
constexpr int32_t fpr_offset(int n) {
    return 256 + 8 * n;
}
constexpr int32_t f_odd_offset = 528;

// One converted operand: an immediate, a memory location (4 or 8 bytes wide) or a host
// register.
struct Value {
    enum class Kind { Imm, Mem, Reg } kind = Kind::Imm;
    int64_t imm = 0;
    x::Mem mem;
    x::Gp reg;
    int width = 8;

    static Value immediate(int64_t v) {
        Value r;
        r.kind = Kind::Imm;
        r.imm = v;
        return r;
    }
    static Value memory(const x::Mem& m, int width) {
        Value r;
        r.kind = Kind::Mem;
        r.mem = m;
        r.mem.setSize(static_cast<uint32_t>(width));
        r.width = width;
        return r;
    }
    static Value host(const x::Gp& g) {
        Value r;
        r.kind = Kind::Reg;
        r.reg = g;
        return r;
    }
    bool is_imm() const { return kind == Kind::Imm; }
};

bool is_low_word(OperandKind k) {
    return k == O::FdLowWord || k == O::FsLowWord || k == O::FtLowWord;
}
bool is_high_word(OperandKind k) {
    return k == O::FdHighWord || k == O::FsHighWord || k == O::FtHighWord;
}
bool is_gpr(OperandKind k) {
    return k == O::Rd || k == O::Rs || k == O::Rt;
}
bool is_immediate(OperandKind k) {
    return k == O::ImmUnsigned16 || k == O::ImmSigned16 || k == O::ShiftAmount || k == O::ShiftAmount32 ||
           k == O::Zero;
}
int gpr_number(OperandKind k, const InstructionFields& f) {
    switch (k) {
    case O::Rd:
        return f.rd;
    case O::Rs:
        return f.rs;
    case O::Rt:
        return f.rt;
    default:
        return -1;
    }
}
bool fits_i32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}
bool is_load(BinaryKind k) {
    return k >= B::LoadDoubleword && k <= B::LoadWordRight;
}

template <typename F> uint64_t address_of(F* function) {
    return reinterpret_cast<uint64_t>(reinterpret_cast<const void*>(function));
}

} // namespace

LiveAssembler::LiveAssembler() {
    code.init(asmjit::Environment::host());
    code.setErrorHandler(&errors);
    code.attach(&a);
}

// The emission helpers, with access to the generator's state.
struct LiveEmit {
    LiveGenerator& g;
    x::Assembler& a;
    LiveGeneratorState& s;

    explicit LiveEmit(LiveGenerator& generator)
        : g(generator), a(generator.assembler_->a), s(*generator.state_) {}

    bool usable() const { return g.assembler_ != nullptr; }

    // At a call: every held value must already be in the context (a value left newer would
    // be lost, so the translation is refused instead); then none is held.
    void settle_for_call() {
        if (s.cache.any_dirty()) {
            g.fail();
        }
        s.cache.forget_all();
    }

    // --- guest registers held in host registers ---------------------------------------

    // Writes the slot's value back to the context when it is newer.
    void write_back(int slot) { write_back_in(s.cache, slot); }

    void write_back_in(LiveRegisterCache& c, int slot) {
        if (c.guest[slot] >= 0 && c.dirty[slot]) {
            rely_on(c, slot);
            a.mov(x::qword_ptr(ctx_reg, gpr_offset(c.guest[slot])), cache_regs[slot]);
            c.dirty[slot] = false;
        }
    }

    // --- held registers across labels ---------------------------------------------------

    static uint8_t slot_bit(int slot) { return static_cast<uint8_t>(1u << slot); }

    // The entry still holds its guest register: no label it was carried across has had a jump
    // from behind that does not deliver it.
    bool entry_valid(const LiveRegisterCache& c, int slot) const {
        for (int k = 0; k < c.origin_count[slot]; k++) {
            const LiveLabel& l = s.label_list[static_cast<size_t>(c.origins[slot][k])];
            if (l.frozen && (l.required & slot_bit(slot)) == 0) {
                return false;
            }
        }
        return true;
    }

    // The entry's value is used: every label it was carried across must deliver it.
    void rely_on(LiveRegisterCache& c, int slot) {
        for (int k = 0; k < c.origin_count[slot]; k++) {
            s.label_list[static_cast<size_t>(c.origins[slot][k])].required |= slot_bit(slot);
        }
        c.origin_count[slot] = 0;
    }

    void add_origin(LiveRegisterCache& c, int slot, int32_t label) {
        for (int k = 0; k < c.origin_count[slot]; k++) {
            if (c.origins[slot][k] == label) {
                return;
            }
        }
        if (c.origin_count[slot] == LiveRegisterCache::max_origins) {
            // No room: the oldest origin delivers the value from now on.
            s.label_list[static_cast<size_t>(c.origins[slot][0])].required |= slot_bit(slot);
            for (int k = 1; k < LiveRegisterCache::max_origins; k++) {
                c.origins[slot][k - 1] = c.origins[slot][k];
            }
            c.origin_count[slot]--;
        }
        c.origins[slot][c.origin_count[slot]++] = label;
    }

    // Drops the entries that are no longer held.
    void drop_invalid(LiveRegisterCache& c) {
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            if (c.guest[i] >= 0 && c.origin_count[i] != 0 && !entry_valid(c, i)) {
                c.drop(i);
            }
        }
    }

    // `into` keeps the entries both states hold in the same host register (newer than the
    // context when either is); both must be valid.
    void merge(LiveRegisterCache& into, const LiveRegisterCache& other) {
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            if (into.guest[i] < 0) {
                continue;
            }
            if (other.guest[i] != into.guest[i] || !entry_valid(into, i) || !entry_valid(other, i)) {
                into.drop(i);
                continue;
            }
            into.dirty[i] = into.dirty[i] || other.dirty[i];
            into.sext[i] = into.sext[i] && other.sext[i];
            into.used[i] = std::max(into.used[i], other.used[i]);
            for (int k = 0; k < other.origin_count[i]; k++) {
                add_origin(into, i, other.origins[i][k]);
            }
            if (into.dirty[i]) {
                // Newer on one path: its value will be written back, so it is used.
                rely_on(into, i);
            }
        }
        into.clock = std::max(into.clock, other.clock);
    }

    // The index of a label of the current function (a new one when first named).
    int label_index(const std::string& name) {
        const auto [it, inserted] = s.label_ids.try_emplace(name, static_cast<int>(s.label_list.size()));
        if (inserted) {
            s.label_list.emplace_back();
            s.label_list.back().label = a.newLabel();
            s.unplaced_labels++;
        }
        return it->second;
    }

    // A jump to the label from the state `at` (every entry written back): remembered as one
    // of its paths when the label is still ahead; otherwise its required host registers are
    // loaded (from `at`'s state), and its requirements become final.
    void jump_paths(int label, LiveRegisterCache& at) {
        LiveLabel& l = s.label_list[static_cast<size_t>(label)];
        if (!l.placed) {
            if (l.has_pending) {
                merge(l.pending, at);
            } else {
                l.pending = at;
                drop_invalid(l.pending);
                l.has_pending = true;
            }
            return;
        }
        l.frozen = true;
        int8_t want[LiveRegisterCache::slots];
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            want[i] = (l.required & slot_bit(i)) != 0 ? l.entry_guest[i] : int8_t{-1};
        }
        deliver(want, at, true);
    }

    // Puts guest register want[i] into each slot i (-1: any), at a jump (every held value is
    // already in the context). A slot whose value is held in another slot takes it by a
    // register move, else (load_missing) from the context, else it is left as it was. A move
    // waits until every other move has read the slot it writes; moves that only wait on each
    // other (a cycle) load from the context instead, or are left out. Returns the slots
    // filled by a move or a load.
    uint8_t deliver(const int8_t (&want)[LiveRegisterCache::slots], LiveRegisterCache& at,
                    bool load_missing) {
        constexpr int none = -1;
        constexpr int from_context = -2;
        int source[LiveRegisterCache::slots];
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            source[i] = none;
            const int n = want[i];
            if (n < 0) {
                continue;
            }
            if (at.guest[i] == n && entry_valid(at, i)) {
                if (load_missing) {
                    rely_on(at, i); // the label reads it
                }
                continue;
            }
            if (load_missing) {
                source[i] = from_context;
            }
            const int j = at.find(n);
            if (j >= 0 && j != i && entry_valid(at, j)) {
                source[i] = j;
            }
        }
        const auto read_later = [&](int slot) {
            for (int k = 0; k < LiveRegisterCache::slots; k++) {
                if (k != slot && source[k] == slot) {
                    return true;
                }
            }
            return false;
        };
        uint8_t filled = 0;
        for (;;) {
            bool progress = false;
            bool pending = false;
            for (int i = 0; i < LiveRegisterCache::slots; i++) {
                if (source[i] < 0) {
                    continue;
                }
                pending = true;
                if (!read_later(i)) {
                    rely_on(at, source[i]);
                    a.mov(cache_regs[i], cache_regs[source[i]]);
                    source[i] = none;
                    filled |= slot_bit(i);
                    progress = true;
                }
            }
            if (!pending) {
                break;
            }
            if (!progress) {
                for (int i = 0; i < LiveRegisterCache::slots; i++) {
                    if (source[i] >= 0) {
                        source[i] = load_missing ? from_context : none;
                        break;
                    }
                }
            }
        }
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            if (source[i] == from_context) {
                a.mov(cache_regs[i], x::qword_ptr(ctx_reg, gpr_offset(want[i])));
                filled |= slot_bit(i);
            }
        }
        return filled;
    }

    // A jump to a label still ahead: the values that the jumps seen so far hold in one host
    // register and this one holds in another are moved there first, so that they stay held
    // at the label. Every held value is already in the context.
    void match_pending(int label) {
        LiveLabel& l = s.label_list[static_cast<size_t>(label)];
        if (l.placed || !l.has_pending) {
            return;
        }
        LiveRegisterCache& at = s.cache;
        int8_t want[LiveRegisterCache::slots];
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            want[i] = l.pending.guest[i] >= 0 && entry_valid(l.pending, i) ? l.pending.guest[i] : int8_t{-1};
        }
        const LiveRegisterCache before = at;
        const uint8_t filled = deliver(want, at, false);
        if (filled == 0) {
            return;
        }
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            if ((filled & slot_bit(i)) != 0) {
                const int j = before.find(want[i]);
                at.guest[i] = want[i];
                at.dirty[i] = false;
                at.sext[i] = before.sext[j];
                at.origin_count[i] = 0;
                at.used[i] = before.used[j];
            }
        }
        // A slot whose value moved away and that received nothing holds it still, but one
        // guest register has one slot: the moved copy is the one kept.
        for (int j = 0; j < LiveRegisterCache::slots; j++) {
            if ((filled & slot_bit(j)) == 0 && before.guest[j] >= 0 && at.guest[j] == before.guest[j]) {
                for (int i = 0; i < LiveRegisterCache::slots; i++) {
                    if (i != j && (filled & slot_bit(i)) != 0 && at.guest[i] == at.guest[j]) {
                        at.drop(j);
                        break;
                    }
                }
            }
        }
    }

    // Whether a jump from `at` to the (placed) label must load host registers first.
    bool needs_loads(int label, const LiveRegisterCache& at) const {
        const LiveLabel& l = s.label_list[static_cast<size_t>(label)];
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            if ((l.required & slot_bit(i)) != 0 && (at.guest[i] != l.entry_guest[i] || !entry_valid(at, i))) {
                return true;
            }
        }
        return false;
    }

    // Every held value written back; the entries stay.
    void write_back_all() {
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            write_back(i);
        }
    }

    // Emitted code is about to overwrite the host register: its guest register is written
    // back and no longer held. Called before the overwrite; a value already read from the
    // register stays usable until then.
    void clobber(const x::Gp& reg) {
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            if (cache_regs[i].id() == reg.id()) {
                write_back(i);
                s.cache.drop(i);
            }
        }
    }

    // Guest register n's own value written back, when it is held and newer.
    void write_back_gpr(int n) {
        if (const int slot = s.cache.find(n); slot >= 0) {
            write_back(slot);
        }
    }

    // A slot for a new entry, its old entry written back.
    int free_slot() {
        const int slot = s.cache.victim();
        write_back(slot);
        return slot;
    }

    // Guest register n (not 0) in a host register, loaded from the context when not held.
    x::Gp cached_gpr(int n) {
        int slot = s.cache.find(n);
        if (slot >= 0) {
            if (entry_valid(s.cache, slot)) {
                rely_on(s.cache, slot);
                s.cache.touch(slot);
                return cache_regs[slot];
            }
            s.cache.drop(slot);
        }
        slot = free_slot();
        s.cache.assign(slot, n, false);
        a.mov(cache_regs[slot], x::qword_ptr(ctx_reg, gpr_offset(n)));
        return cache_regs[slot];
    }

    // The host register that receives guest register n's (not 0) new value, written next
    // by the caller; its context copy is written later. Called once the operation's inputs
    // are read.
    x::Gp claim_gpr(int n) {
        s.cache.forget(n);
        const int slot = free_slot();
        s.cache.assign(slot, n, true);
        return cache_regs[slot];
    }

    // The same, for a value the caller writes as a 32-bit value sign-extended.
    x::Gp claim_sext(int n) {
        const x::Gp r = claim_gpr(n);
        s.cache.sext[s.cache.find(n)] = true;
        return r;
    }

    // The host register holds a guest register whose value is a 32-bit value sign-extended.
    bool known_sext(const x::Gp& reg) const {
        for (int i = 0; i < LiveRegisterCache::slots; i++) {
            if (cache_regs[i].id() == reg.id()) {
                return s.cache.guest[i] >= 0 && s.cache.sext[i];
            }
        }
        return false;
    }

    // The guest word at base + offset: straight from a base register known to hold a
    // sign-extended value when there is no offset, else through rax (address()).
    x::Mem guest_word(const Value& base, const Value& offset) {
        if (base.kind == Value::Kind::Reg && offset.is_imm() && offset.imm == 0 && known_sext(base.reg)) {
            return x::dword_ptr(mem_base, base.reg);
        }
        address(base, offset, 0);
        return guest(4);
    }

    // rd <- rd op src where rd is held in `reg`: computed in the host register itself. False
    // (nothing emitted) for an operation done otherwise.
    bool update_in_place(BinaryKind kind, int n, const x::Gp& reg, const Value& src) {
        const int slot = s.cache.find(n);
        if (slot < 0 || cache_regs[slot].id() != reg.id()) {
            return false;
        }
        switch (kind) {
        case B::Add32:
        case B::Sub32:
            a.emit(kind == B::Add32 ? x::Inst::kIdAdd : x::Inst::kIdSub, reg.r32(), alu_source32(src));
            a.movsxd(reg, reg.r32());
            break;
        case B::Add64:
        case B::Sub64:
        case B::And:
        case B::Or:
        case B::Xor: {
            const x::Inst::Id id = kind == B::Add64   ? x::Inst::kIdAdd
                                   : kind == B::Sub64 ? x::Inst::kIdSub
                                   : kind == B::And   ? x::Inst::kIdAnd
                                   : kind == B::Xor   ? x::Inst::kIdXor
                                                      : x::Inst::kIdOr;
            a.emit(id, reg, alu_source(src, x::rcx));
            break;
        }
        case B::ShiftLeft32:
        case B::ShiftRightLogical32:
            if (!src.is_imm()) {
                return false;
            }
            a.emit(kind == B::ShiftLeft32 ? x::Inst::kIdShl : x::Inst::kIdShr, reg.r32(),
                   imm(static_cast<int>(src.imm & 31)));
            a.movsxd(reg, reg.r32());
            break;
        default:
            return false;
        }
        s.cache.dirty[slot] = true;
        s.cache.sext[slot] =
            kind == B::Add32 || kind == B::Sub32 || kind == B::ShiftLeft32 || kind == B::ShiftRightLogical32;
        s.cache.touch(slot);
        return true;
    }

    // Guest register n (not 0) becomes `src`.
    void set_gpr(int n, const x::Gp& src) { a.mov(claim_gpr(n), src); }

    // --- operands --------------------------------------------------------------------

    // The operand of a kind; `t` receives the odd-register pointer where one is needed.
    bool operand(OperandKind kind, const InstructionFields& f, const x::Gp& t, Value& out) {
        switch (kind) {
        case O::Rd:
        case O::Rs:
        case O::Rt: {
            const int n = gpr_number(kind, f);
            out = n == 0 ? Value::immediate(0) : Value::host(cached_gpr(n));
            return true;
        }
        case O::FdSingle:
        case O::FsSingle:
        case O::FtSingle:
            out = Value::memory(x::ptr(ctx_reg, fpr_offset(fpu_register_of(kind, f))), 4);
            return true;
        case O::FdDouble:
        case O::FsDouble:
        case O::FtDouble:
        case O::FdDoubleword:
        case O::FsDoubleword:
        case O::FtDoubleword:
            out = Value::memory(x::ptr(ctx_reg, fpr_offset(fpu_register_of(kind, f))), 8);
            return true;
        case O::FdLowWord:
        case O::FsLowWord:
        case O::FtLowWord: {
            const int n = kind == O::FdLowWord ? f.fd : kind == O::FsLowWord ? f.fs : f.ft;
            if (n % 2 == 0) {
                out = Value::memory(x::ptr(ctx_reg, fpr_offset(n)), 4);
            } else {
                clobber(t);
                a.mov(t, x::qword_ptr(ctx_reg, f_odd_offset));
                out = Value::memory(x::ptr(t, 8 * (n - 1)), 4);
            }
            return true;
        }
        case O::FdHighWord:
        case O::FsHighWord:
        case O::FtHighWord:
            return false;
        case O::ImmUnsigned16:
            out = Value::immediate(f.imm16);
            return true;
        case O::ImmSigned16:
            out = Value::immediate(static_cast<int16_t>(f.imm16));
            return true;
        case O::ShiftAmount:
            out = Value::immediate(f.sa);
            return true;
        case O::ShiftAmount32:
            out = Value::immediate(f.sa + 32);
            return true;
        case O::FpuCondition:
            out = Value::host(fpu_condition);
            return true;
        case O::Hi:
            out = Value::host(hi_reg);
            return true;
        case O::Lo:
            out = Value::host(lo_reg);
            return true;
        case O::Zero:
            out = Value::immediate(0);
            return true;
        }
        return false;
    }

    // An output operand; immediates are not outputs. A guest register output is its place in
    // the context (no longer held in a host register).
    bool destination(OperandKind kind, const InstructionFields& f, const x::Gp& t, Value& out) {
        if (is_gpr(kind)) {
            const int n = gpr_number(kind, f);
            if (n == 0) {
                return false;
            }
            // Written in the context: its held copy, newer or not, is written back and let go.
            write_back_gpr(n);
            s.cache.forget(n);
            out = Value::memory(x::ptr(ctx_reg, gpr_offset(n)), 8);
            return true;
        }
        if (is_immediate(kind) || !operand(kind, f, t, out)) {
            return false;
        }
        return !out.is_imm();
    }

    // dst <- the whole value (a 4-byte location zero-extended).
    void load64(const x::Gp& dst, const Value& v) {
        switch (v.kind) {
        case Value::Kind::Imm:
            if (v.imm == 0) {
                a.xor_(dst.r32(), dst.r32());
            } else {
                a.mov(dst, imm(v.imm));
            }
            break;
        case Value::Kind::Mem:
            if (v.width == 8) {
                a.mov(dst, v.mem);
            } else {
                a.mov(dst.r32(), v.mem);
            }
            break;
        case Value::Kind::Reg:
            if (dst != v.reg) {
                a.mov(dst, v.reg);
            }
            break;
        }
    }

    // dst <- the value's low word, sign-extended.
    void load_sext32(const x::Gp& dst, const Value& v) {
        switch (v.kind) {
        case Value::Kind::Imm:
            a.mov(dst, imm(static_cast<int64_t>(static_cast<int32_t>(v.imm))));
            break;
        case Value::Kind::Mem: {
            x::Mem m = v.mem;
            m.setSize(4);
            a.movsxd(dst, m);
            break;
        }
        case Value::Kind::Reg:
            a.movsxd(dst, v.reg.r32());
            break;
        }
    }

    // dst (32 bits) <- the value's low word.
    void load32(const x::Gp& dst32, const Value& v) {
        switch (v.kind) {
        case Value::Kind::Imm:
            a.mov(dst32, imm(static_cast<uint32_t>(v.imm)));
            break;
        case Value::Kind::Mem: {
            x::Mem m = v.mem;
            m.setSize(4);
            a.mov(dst32, m);
            break;
        }
        case Value::Kind::Reg:
            a.mov(dst32, v.reg.r32());
            break;
        }
    }

    // out <- src: 64 bits, or 32 into a 4-byte location.
    void store(const Value& out, const x::Gp& src) {
        if (out.kind == Value::Kind::Mem) {
            if (out.width == 8) {
                a.mov(out.mem, src);
            } else {
                a.mov(out.mem, src.r32());
            }
        } else if (out.kind == Value::Kind::Reg && out.reg != src) {
            a.mov(out.reg, src);
        }
    }

    // Writes `src` to the output operand (its odd-register pointer through r10).
    bool store_output(OperandKind kind, const InstructionFields& f, const x::Gp& src) {
        if (is_gpr(kind)) {
            const int n = gpr_number(kind, f);
            if (n == 0) {
                return false;
            }
            set_gpr(n, src);
            return true;
        }
        Value out;
        if (!destination(kind, f, x::r10, out)) {
            return false;
        }
        store(out, src);
        return true;
    }

    // A 64-bit source for an ALU instruction: an immediate that fits, a location or a
    // register; anything else goes through `scratch`.
    asmjit::Operand alu_source(const Value& v, const x::Gp& scratch) {
        switch (v.kind) {
        case Value::Kind::Imm:
            if (fits_i32(v.imm)) {
                return imm(v.imm);
            }
            a.mov(scratch, imm(v.imm));
            return scratch;
        case Value::Kind::Mem:
            if (v.width == 8) {
                return v.mem;
            }
            a.mov(scratch.r32(), v.mem);
            return scratch;
        case Value::Kind::Reg:
            return v.reg;
        }
        return scratch;
    }

    // The same for a 32-bit ALU instruction.
    asmjit::Operand alu_source32(const Value& v) {
        switch (v.kind) {
        case Value::Kind::Imm:
            return imm(static_cast<int32_t>(static_cast<uint32_t>(v.imm)));
        case Value::Kind::Mem: {
            x::Mem m = v.mem;
            m.setSize(4);
            return m;
        }
        case Value::Kind::Reg:
            return v.reg.r32();
        }
        return imm(0);
    }

    // dst32 <- the low words of reg and `v` (a register or an immediate) added, in one
    // instruction; false (nothing emitted) for other operands.
    bool sum32(const x::Gp& dst32, const x::Gp& reg, const Value& v) {
        if (v.kind == Value::Kind::Reg) {
            a.lea(dst32, x::ptr(reg, v.reg));
            return true;
        }
        if (v.kind == Value::Kind::Imm) {
            a.lea(dst32, x::ptr(reg, static_cast<int32_t>(static_cast<uint32_t>(v.imm))));
            return true;
        }
        return false;
    }

    // Guest register n <- kind(in0, in1) where both are immediates (a constant), or where
    // in1 is zero and the operation gives in0 itself (a copy). False (nothing emitted)
    // otherwise.
    bool constant_or_copy(BinaryKind kind, int n, const Value& in0, const Value& in1) {
        if (!in1.is_imm() || !(in0.is_imm() || in0.kind == Value::Kind::Reg)) {
            return false;
        }
        const auto a0 = static_cast<uint64_t>(in0.imm);
        const auto a1 = static_cast<uint64_t>(in1.imm);
        if (in0.is_imm()) {
            uint64_t v = 0;
            switch (kind) {
            case B::Add32:
                v = static_cast<uint64_t>(
                    static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(a0 + a1))));
                break;
            case B::Sub32:
                v = static_cast<uint64_t>(
                    static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(a0 - a1))));
                break;
            case B::Add64:
                v = a0 + a1;
                break;
            case B::Sub64:
                v = a0 - a1;
                break;
            case B::And:
                v = a0 & a1;
                break;
            case B::Or:
                v = a0 | a1;
                break;
            case B::Xor:
                v = a0 ^ a1;
                break;
            case B::Nor:
                v = ~(a0 | a1);
                break;
            default:
                return false;
            }
            const x::Gp out = claim_gpr(n);
            if (v == 0) {
                a.xor_(out.r32(), out.r32());
            } else {
                a.mov(out, imm(static_cast<int64_t>(v)));
            }
            return true;
        }
        const bool copies = kind == B::Or || kind == B::Xor || kind == B::Add64 || kind == B::Sub64;
        if (!copies || in1.imm != 0) {
            return false;
        }
        const x::Gp out = claim_gpr(n);
        if (out.id() != in0.reg.id()) {
            a.mov(out, in0.reg);
        }
        return true;
    }

    // rax <- sign-extended 32-bit sum of the two address operands, after XOR with `swizzle`.
    void address(const Value& base, const Value& offset, uint32_t swizzle) {
        const bool no_offset = offset.is_imm() && offset.imm == 0;
        if (base.kind == Value::Kind::Reg && swizzle == 0 && no_offset) {
            a.movsxd(x::rax, base.reg.r32());
            return;
        }
        if (no_offset || base.kind != Value::Kind::Reg || !sum32(x::eax, base.reg, offset)) {
            load32(x::eax, base);
            if (!no_offset) {
                a.emit(x::Inst::kIdAdd, x::eax, alu_source32(offset));
            }
        }
        if (swizzle != 0) {
            a.xor_(x::eax, imm(swizzle));
        }
        a.movsxd(x::rax, x::eax);
    }

    x::Mem guest(int size) {
        x::Mem m = x::ptr(mem_base, x::rax);
        m.setSize(static_cast<uint32_t>(size));
        return m;
    }

    // --- relocations -----------------------------------------------------------------

    // dst <- A, the relocated address: the section's run-time address (sign-extended)
    // plus the target offset, as a 32-bit value sign-extended.
    bool relocated_address(const InstructionFields& f, const x::Gp& dst) {
        const uint32_t* table =
            f.reloc_as_reference ? g.params_.reference_section_addresses : g.params_.local_section_addresses;
        if (table == nullptr) {
            return false;
        }
        a.mov(dst, imm(address_of(table + f.reloc_section)));
        a.mov(dst.r32(), x::dword_ptr(dst));
        if (f.reloc_target_offset != 0) {
            a.add(dst.r32(), imm(static_cast<int32_t>(f.reloc_target_offset)));
        }
        a.movsxd(dst, dst.r32());
        return true;
    }

    // dst <- A's low 16 bits, sign-extended (the LO16 immediate).
    bool relocated_low(const InstructionFields& f, const x::Gp& dst) {
        if (!relocated_address(f, dst)) {
            return false;
        }
        a.movsx(dst, dst.r16());
        return true;
    }

    // --- calls -----------------------------------------------------------------------

    // A call: it may read and change any guest register and the caller-saved host registers.
    // Held values were written back before the arguments were set up (write_back_all).
    bool call_host(uint64_t function) {
        settle_for_call();
        if (function == 0) {
            return false;
        }
        a.mov(x::rax, imm(function));
        a.call(x::rax);
        return true;
    }

    // rdi <- the guest memory base, rsi <- the context.
    void translated_arguments() {
        a.lea(x::rdi, x::ptr(mem_base, std::numeric_limits<int32_t>::min()));
        a.mov(x::rsi, ctx_reg);
    }

    void hook_call(size_t slot) {
        translated_arguments();
        a.mov(x::rdx, imm(static_cast<uint64_t>(slot)));
        if (!call_host(address_of(g.params_.run_hook))) {
            g.fail();
        }
    }

    // A call whose 8-byte target can be rewritten later: mov rax, imm64; call rax.
    // Returns the offset of the target in the code.
    size_t rewritable_call(uint64_t provisional) {
        settle_for_call();
        uint8_t bytes[10] = {0x48, 0xB8};
        std::memcpy(bytes + 2, &provisional, 8);
        const size_t patch_offset = a.offset() + 2;
        a.embed(bytes, sizeof bytes);
        a.call(x::rax);
        return patch_offset;
    }

    void epilogue() {
        a.add(x::rsp, 8);
        a.pop(x::r15);
        a.pop(x::r14);
        a.pop(x::r13);
        a.pop(x::r12);
        a.pop(x::rbp);
        a.pop(x::rbx);
        a.ret();
    }

    // --- operations ------------------------------------------------------------------

    void binary(const BinaryOperation& op, const InstructionFields& f);
    void unaligned_load(const BinaryOperation& op, const InstructionFields& f, const Value& base,
                        const Value& offset);
    void unary(const UnaryOperation& op, const InstructionFields& f);
    void store_op(const StoreOperation& op, const InstructionFields& f);
    void unaligned_store(StoreKind kind, const x::Gp& value);
    void division(InstrId id, const Value& rs, const Value& rt);
    void open_switch(const Context& context, const JumpTable& table, int reg);
};

// -----------------------------------------------------------------------------------------
// op_binary
// -----------------------------------------------------------------------------------------

void LiveEmit::binary(const BinaryOperation& op, const InstructionFields& f) {
    if (is_gpr(op.output) && gpr_number(op.output, f) == 0) {
        return;
    }
    if (is_high_word(op.output) || is_high_word(op.inputs[0]) || is_high_word(op.inputs[1]) ||
        is_low_word(op.inputs[0]) || is_low_word(op.inputs[1]) ||
        (is_low_word(op.output) && op.kind != B::LoadWord)) {
        g.fail();
        return;
    }
    const UnaryKind t0 = op.input_transforms[0];
    const UnaryKind t1 = op.input_transforms[1];
    const bool first_ok =
        t0 == U::Identity || t0 == U::ZeroExtend32 || t0 == U::AsSigned64 || t0 == U::AsUnsigned64;
    const bool second_ok =
        t1 == U::Identity || t1 == U::AsSigned64 || t1 == U::AsUnsigned64 || t1 == U::Mask5 || t1 == U::Mask6;
    if (!first_ok || !second_ok || op.kind == B::True) {
        g.fail();
        return;
    }
    Value in0;
    Value in1;
    if (!operand(op.inputs[0], f, x::r11, in0) || !operand(op.inputs[1], f, x::r11, in1)) {
        g.fail();
        return;
    }
    if (f.reloc_type != 0) {
        const bool kind_ok = op.kind == B::Add32 || op.kind == B::Add64 || is_load(op.kind);
        if (f.reloc_type != reloc_mips_lo16 || !kind_ok || !is_immediate(op.inputs[1]) ||
            !relocated_low(f, x::r11)) {
            g.fail();
            return;
        }
        in1 = Value::host(x::r11);
    }
    const bool is_signed = t0 == U::AsSigned64;
    // A guest register output takes the last step's result straight into its host register.
    const int out_gpr = is_gpr(op.output) ? gpr_number(op.output, f) : 0;
    if (out_gpr != 0 && in0.kind == Value::Kind::Reg && is_gpr(op.inputs[0]) &&
        gpr_number(op.inputs[0], f) == out_gpr && update_in_place(op.kind, out_gpr, in0.reg, in1)) {
        return;
    }

    if (out_gpr != 0 && f.reloc_type == 0 && constant_or_copy(op.kind, out_gpr, in0, in1)) {
        return;
    }

    switch (op.kind) {
    case B::Add32:
    case B::Sub32:
        if (op.kind != B::Add32 || in0.kind != Value::Kind::Reg || !sum32(x::eax, in0.reg, in1)) {
            load32(x::eax, in0);
            a.emit(op.kind == B::Add32 ? x::Inst::kIdAdd : x::Inst::kIdSub, x::eax, alu_source32(in1));
        }
        if (out_gpr != 0) {
            a.movsxd(claim_sext(out_gpr), x::eax);
            return;
        }
        a.movsxd(x::rax, x::eax);
        break;
    case B::Add64:
    case B::Sub64:
    case B::And:
    case B::Or:
    case B::Xor:
    case B::Nor: {
        const x::Inst::Id id = op.kind == B::Add64   ? x::Inst::kIdAdd
                               : op.kind == B::Sub64 ? x::Inst::kIdSub
                               : op.kind == B::And   ? x::Inst::kIdAnd
                               : op.kind == B::Xor   ? x::Inst::kIdXor
                                                     : x::Inst::kIdOr;
        // Into the output's host register directly, unless that register is the second
        // input's (overwritten before it is read).
        if (out_gpr != 0 && !(is_gpr(op.inputs[1]) && gpr_number(op.inputs[1], f) == out_gpr)) {
            const asmjit::Operand src = alu_source(in1, x::rcx);
            const x::Gp out = claim_gpr(out_gpr);
            load64(out, in0);
            a.emit(id, out, src);
            if (op.kind == B::Nor) {
                a.not_(out);
            }
            return;
        }
        load64(x::rax, in0);
        const asmjit::Operand src = alu_source(in1, x::rcx);
        a.emit(id, x::rax, src);
        if (op.kind == B::Nor) {
            a.not_(x::rax);
        }
        break;
    }
    case B::AddSingle:
    case B::SubSingle:
    case B::MulSingle:
    case B::DivSingle:
    case B::AddDouble:
    case B::SubDouble:
    case B::MulDouble:
    case B::DivDouble: {
        if (in0.kind != Value::Kind::Mem || in1.kind != Value::Kind::Mem) {
            g.fail();
            return;
        }
        const bool dbl = op.kind == B::AddDouble || op.kind == B::SubDouble || op.kind == B::MulDouble ||
                         op.kind == B::DivDouble;
        x::Inst::Id id;
        switch (op.kind) {
        case B::AddSingle:
            id = x::Inst::kIdAddss;
            break;
        case B::SubSingle:
            id = x::Inst::kIdSubss;
            break;
        case B::MulSingle:
            id = x::Inst::kIdMulss;
            break;
        case B::DivSingle:
            id = x::Inst::kIdDivss;
            break;
        case B::AddDouble:
            id = x::Inst::kIdAddsd;
            break;
        case B::SubDouble:
            id = x::Inst::kIdSubsd;
            break;
        case B::MulDouble:
            id = x::Inst::kIdMulsd;
            break;
        default:
            id = x::Inst::kIdDivsd;
            break;
        }
        if (dbl) {
            a.movsd(x::xmm0, in0.mem);
        } else {
            a.movss(x::xmm0, in0.mem);
        }
        a.emit(id, x::xmm0, in1.mem);
        Value out;
        if (!destination(op.output, f, x::r10, out) || out.kind != Value::Kind::Mem) {
            g.fail();
            return;
        }
        if (dbl) {
            a.movsd(out.mem, x::xmm0);
        } else {
            a.movss(out.mem, x::xmm0);
        }
        return;
    }
    case B::ShiftLeft32:
    case B::ShiftRightLogical32:
    case B::ShiftRightArith32:
    case B::ShiftLeft64:
    case B::ShiftRightLogical64:
    case B::ShiftRightArith64: {
        if (op.kind == B::ShiftRightLogical32 && out_gpr != 0 && in1.is_imm() && (in1.imm & 31) != 0) {
            // A 32-bit result below 2^31: its zero extension is its sign extension.
            const x::Gp out = claim_gpr(out_gpr);
            load32(out.r32(), in0);
            a.shr(out.r32(), imm(static_cast<int>(in1.imm & 31)));
            return;
        }
        load64(x::rax, in0);
        const bool wide = op.kind == B::ShiftLeft64 || op.kind == B::ShiftRightLogical64 ||
                          op.kind == B::ShiftRightArith64 || op.kind == B::ShiftRightArith32;
        const x::Gp target = wide ? x::Gp(x::rax) : x::Gp(x::eax);
        const x::Inst::Id id = (op.kind == B::ShiftLeft32 || op.kind == B::ShiftLeft64) ? x::Inst::kIdShl
                               : (op.kind == B::ShiftRightLogical32 || op.kind == B::ShiftRightLogical64)
                                   ? x::Inst::kIdShr
                                   : x::Inst::kIdSar;
        const int mask = (op.kind == B::ShiftLeft64 || op.kind == B::ShiftRightLogical64 ||
                          op.kind == B::ShiftRightArith64)
                             ? 63
                             : 31;
        if (in1.is_imm()) {
            a.emit(id, target, imm(static_cast<int>(in1.imm & mask)));
        } else {
            load64(x::rcx, in1);
            if (op.kind == B::ShiftRightArith32) {
                a.and_(x::ecx, 31);
            }
            a.emit(id, target, x::cl);
        }
        if (!wide || op.kind == B::ShiftRightArith32) {
            if (out_gpr != 0) {
                a.movsxd(claim_gpr(out_gpr), x::eax);
                return;
            }
            a.movsxd(x::rax, x::eax);
        }
        break;
    }
    case B::Equal:
    case B::NotEqual:
    case B::Less:
    case B::LessEqual:
    case B::Greater:
    case B::GreaterEqual: {
        if (in0.kind == Value::Kind::Reg) {
            a.emit(x::Inst::kIdCmp, in0.reg, alu_source(in1, x::rcx));
        } else {
            load64(x::rax, in0);
            a.emit(x::Inst::kIdCmp, x::rax, alu_source(in1, x::rcx));
        }
        x::CondCode cc;
        switch (op.kind) {
        case B::Equal:
            cc = x::CondCode::kE;
            break;
        case B::NotEqual:
            cc = x::CondCode::kNE;
            break;
        case B::Less:
            cc = is_signed ? x::CondCode::kL : x::CondCode::kB;
            break;
        case B::LessEqual:
            cc = is_signed ? x::CondCode::kLE : x::CondCode::kBE;
            break;
        case B::Greater:
            cc = is_signed ? x::CondCode::kG : x::CondCode::kA;
            break;
        default:
            cc = is_signed ? x::CondCode::kGE : x::CondCode::kAE;
            break;
        }
        a.set(cc, x::al);
        if (out_gpr != 0) {
            a.movzx(claim_gpr(out_gpr).r32(), x::al);
            return;
        }
        a.movzx(x::eax, x::al);
        break;
    }
    case B::EqualSingle:
    case B::LessSingle:
    case B::LessEqualSingle:
    case B::EqualDouble:
    case B::LessDouble:
    case B::LessEqualDouble: {
        if (in0.kind != Value::Kind::Mem || in1.kind != Value::Kind::Mem) {
            g.fail();
            return;
        }
        const bool dbl =
            op.kind == B::EqualDouble || op.kind == B::LessDouble || op.kind == B::LessEqualDouble;
        const bool equal = op.kind == B::EqualSingle || op.kind == B::EqualDouble;
        // A NaN operand makes every comparison false: ucomis* reports unordered as
        // ZF = PF = CF = 1, so a < b is tested as b > a ("above") and a <= b as b >= a.
        const Value& first = equal ? in0 : in1;
        const Value& second = equal ? in1 : in0;
        if (dbl) {
            a.movsd(x::xmm0, first.mem);
            a.ucomisd(x::xmm0, second.mem);
        } else {
            a.movss(x::xmm0, first.mem);
            a.ucomiss(x::xmm0, second.mem);
        }
        if (equal) {
            a.sete(x::al);
            a.setnp(x::cl);
            a.and_(x::al, x::cl);
        } else if (op.kind == B::LessSingle || op.kind == B::LessDouble) {
            a.seta(x::al);
        } else {
            a.setae(x::al);
        }
        a.movzx(x::eax, x::al);
        break;
    }
    case B::LoadDoubleword:
        address(in0, in1, 0);
        a.mov(x::rax, guest(8));
        a.rol(x::rax, 32);
        break;
    case B::LoadWord: {
        const x::Mem word = guest_word(in0, in1);
        if (is_low_word(op.output)) {
            a.mov(x::eax, word);
        } else if (out_gpr != 0) {
            a.movsxd(claim_sext(out_gpr), word);
            return;
        } else {
            a.movsxd(x::rax, word);
        }
        break;
    }
    case B::LoadWordUnsigned:
        address(in0, in1, 0);
        a.mov(out_gpr != 0 ? claim_gpr(out_gpr).r32() : x::Gp(x::eax), guest(4));
        if (out_gpr != 0) {
            return;
        }
        break;
    case B::LoadHalf:
        address(in0, in1, 2);
        a.movsx(out_gpr != 0 ? claim_gpr(out_gpr) : x::Gp(x::rax), guest(2));
        if (out_gpr != 0) {
            return;
        }
        break;
    case B::LoadHalfUnsigned:
        address(in0, in1, 2);
        a.movzx(out_gpr != 0 ? claim_gpr(out_gpr).r32() : x::Gp(x::eax), guest(2));
        if (out_gpr != 0) {
            return;
        }
        break;
    case B::LoadByte:
        address(in0, in1, 3);
        a.movsx(out_gpr != 0 ? claim_gpr(out_gpr) : x::Gp(x::rax), guest(1));
        if (out_gpr != 0) {
            return;
        }
        break;
    case B::LoadByteUnsigned:
        address(in0, in1, 3);
        a.movzx(out_gpr != 0 ? claim_gpr(out_gpr).r32() : x::Gp(x::eax), guest(1));
        if (out_gpr != 0) {
            return;
        }
        break;
    case B::LoadDoublewordLeft:
    case B::LoadDoublewordRight:
    case B::LoadWordLeft:
    case B::LoadWordRight:
        unaligned_load(op, f, in0, in1);
        return;
    case B::False:
        a.xor_(x::eax, x::eax);
        break;
    case B::True:
        g.fail();
        return;
    }
    if (!store_output(op.output, f, x::rax)) {
        g.fail();
    }
}

// lwl, lwr, ldl, ldr: the aligned unit holding the address, shifted, merged under a mask
// into the output's old value.
void LiveEmit::unaligned_load(const BinaryOperation& op, const InstructionFields& f, const Value& base,
                              const Value& offset) {
    const bool word = op.kind == B::LoadWordLeft || op.kind == B::LoadWordRight;
    const bool left = op.kind == B::LoadWordLeft || op.kind == B::LoadDoublewordLeft;
    const int m = word ? 3 : 7;
    Value out;
    if (!destination(op.output, f, x::r10, out)) {
        g.fail();
        return;
    }
    load32(x::eax, base);
    if (!(offset.is_imm() && offset.imm == 0)) {
        a.emit(x::Inst::kIdAdd, x::eax, alu_source32(offset));
    }
    // r8 and r9 are temporaries below (the operands were read above).
    clobber(x::r8);
    clobber(x::r9);
    a.mov(x::ecx, x::eax);
    a.and_(x::ecx, m);  // k
    a.and_(x::eax, ~m); // aligned address
    a.movsxd(x::rax, x::eax);
    if (word) {
        a.movsxd(x::rdx, guest(4));
    } else {
        a.mov(x::rdx, guest(8));
        a.rol(x::rdx, 32);
    }
    if (!left) {
        a.neg(x::ecx);
        a.add(x::ecx, m); // m - k
    }
    a.shl(x::ecx, 3); // bit count
    // r8 <- the mask of the bytes that come from memory.
    if (word) {
        a.mov(x::r8d, 0xFFFFFFFFu);
        if (left) {
            a.shl(x::r8d, x::cl);
        } else {
            a.shr(x::r8d, x::cl);
        }
        a.movsxd(x::r8, x::r8d);
    } else {
        a.mov(x::r8, -1);
        if (left) {
            a.shl(x::r8, x::cl);
        } else {
            a.shr(x::r8, x::cl);
        }
    }
    if (left) {
        a.shl(x::rdx, x::cl);
        if (word) {
            a.movsxd(x::rdx, x::edx);
        }
    } else {
        a.shr(x::rdx, x::cl);
    }
    a.and_(x::rdx, x::r8);
    a.not_(x::r8);
    load64(x::r9, out);
    a.and_(x::r9, x::r8);
    a.or_(x::r9, x::rdx);
    store(out, x::r9);
}

// -----------------------------------------------------------------------------------------
// op_unary
// -----------------------------------------------------------------------------------------

namespace {

struct Helper {
    uint64_t function;
    bool from_double;
    bool to_long;
};

bool conversion_helper(UnaryKind kind, Helper& h) {
    switch (kind) {
    case U::CvtWFromS:
        h = {address_of(&rint_s_to_w), false, false};
        return true;
    case U::CvtWFromD:
        h = {address_of(&rint_d_to_w), true, false};
        return true;
    case U::CvtLFromS:
        h = {address_of(&rint_s_to_l), false, true};
        return true;
    case U::CvtLFromD:
        h = {address_of(&rint_d_to_l), true, true};
        return true;
    case U::RoundWFromS:
        h = {address_of(&round_s_to_w), false, false};
        return true;
    case U::RoundWFromD:
        h = {address_of(&round_d_to_w), true, false};
        return true;
    case U::RoundLFromS:
        h = {address_of(&round_s_to_l), false, true};
        return true;
    case U::RoundLFromD:
        h = {address_of(&round_d_to_l), true, true};
        return true;
    case U::CeilWFromS:
        h = {address_of(&ceil_s_to_w), false, false};
        return true;
    case U::CeilWFromD:
        h = {address_of(&ceil_d_to_w), true, false};
        return true;
    case U::CeilLFromS:
        h = {address_of(&ceil_s_to_l), false, true};
        return true;
    case U::CeilLFromD:
        h = {address_of(&ceil_d_to_l), true, true};
        return true;
    case U::FloorWFromS:
        h = {address_of(&floor_s_to_w), false, false};
        return true;
    case U::FloorWFromD:
        h = {address_of(&floor_d_to_w), true, false};
        return true;
    case U::FloorLFromS:
        h = {address_of(&floor_s_to_l), false, true};
        return true;
    case U::FloorLFromD:
        h = {address_of(&floor_d_to_l), true, true};
        return true;
    default:
        return false;
    }
}

} // namespace

void LiveEmit::unary(const UnaryOperation& op, const InstructionFields& f) {
    if (is_gpr(op.output) && gpr_number(op.output, f) == 0) {
        return;
    }
    if ((is_low_word(op.output) && is_low_word(op.input)) || is_high_word(op.output) ||
        is_high_word(op.input)) {
        g.fail();
        return;
    }
    switch (op.kind) {
    case U::ZeroExtend32:
    case U::AsSigned64:
    case U::AsUnsigned64:
    case U::Mask5:
    case U::Mask6:
        g.fail();
        return;
    default:
        break;
    }
    if (f.reloc_type != 0) {
        if (f.reloc_type != reloc_mips_hi16 || op.kind != U::LuiShift || op.input != O::ImmUnsigned16 ||
            !relocated_address(f, x::rax)) {
            g.fail();
            return;
        }
        // The high half that lui/addiu rebuild the address from: A minus its low half
        // sign-extended, as a 32-bit value.
        a.movsx(x::ecx, x::ax);
        a.sub(x::eax, x::ecx);
        a.movsxd(x::rax, x::eax);
        if (!store_output(op.output, f, x::rax)) {
            g.fail();
        }
        return;
    }
    Value in;
    if (!operand(op.input, f, x::rdx, in)) {
        g.fail();
        return;
    }
    Value out;
    const auto store_result = [&](const x::Gp& src) {
        if (is_gpr(op.output)) {
            set_gpr(gpr_number(op.output, f), src);
            return;
        }
        if (!destination(op.output, f, x::rdx, out)) {
            g.fail();
            return;
        }
        store(out, src);
    };
    // Floating-point results from xmm0, as wide as the output's view.
    const auto store_float = [&](bool dbl) {
        if (!destination(op.output, f, x::rdx, out) || out.kind != Value::Kind::Mem) {
            g.fail();
            return;
        }
        if (dbl) {
            a.movsd(out.mem, x::xmm0);
        } else {
            a.movss(out.mem, x::xmm0);
        }
    };
    const auto need_memory = [&]() {
        if (in.kind != Value::Kind::Mem) {
            g.fail();
            return false;
        }
        return true;
    };

    switch (op.kind) {
    case U::Identity: {
        // As wide as the output's view: a single-precision or low-word output takes 32 bits
        // (the other half of the slot may hold the odd register).
        load64(x::rax, in);
        store_result(x::rax);
        return;
    }
    case U::SignExtend32:
    case U::TruncateToInt32:
        load_sext32(x::rax, in);
        store_result(x::rax);
        return;
    case U::LuiShift:
        if (!in.is_imm()) {
            g.fail();
            return;
        }
        if (is_gpr(op.output)) {
            a.mov(claim_gpr(gpr_number(op.output, f)),
                  imm(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(in.imm) << 16))));
            return;
        }
        a.mov(x::rax, imm(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(in.imm) << 16))));
        store_result(x::rax);
        return;
    case U::NegateSingle:
    case U::AbsSingle:
        load32(x::eax, in);
        if (op.kind == U::NegateSingle) {
            a.xor_(x::eax, imm(0x80000000u));
        } else {
            a.and_(x::eax, imm(0x7FFFFFFF));
        }
        store_result(x::rax);
        return;
    case U::NegateDouble:
    case U::AbsDouble:
        load64(x::rax, in);
        if (op.kind == U::NegateDouble) {
            a.btc(x::rax, 63);
        } else {
            a.btr(x::rax, 63);
        }
        store_result(x::rax);
        return;
    case U::SqrtSingle:
        if (!need_memory()) {
            return;
        }
        a.sqrtss(x::xmm0, in.mem);
        store_float(false);
        return;
    case U::SqrtDouble:
        if (!need_memory()) {
            return;
        }
        a.sqrtsd(x::xmm0, in.mem);
        store_float(true);
        return;
    case U::CvtSFromW:
    case U::CvtDFromW:
    case U::CvtSFromL:
    case U::CvtDFromL: {
        const bool from_long = op.kind == U::CvtSFromL || op.kind == U::CvtDFromL;
        if (from_long) {
            load64(x::rax, in);
        } else {
            load32(x::eax, in);
        }
        const x::Gp src = from_long ? x::Gp(x::rax) : x::Gp(x::eax);
        a.xorps(x::xmm0, x::xmm0);
        if (op.kind == U::CvtSFromW || op.kind == U::CvtSFromL) {
            a.cvtsi2ss(x::xmm0, src);
            store_float(false);
        } else {
            a.cvtsi2sd(x::xmm0, src);
            store_float(true);
        }
        return;
    }
    case U::CvtDFromS:
        if (!need_memory()) {
            return;
        }
        a.cvtss2sd(x::xmm0, in.mem);
        store_float(true);
        return;
    case U::CvtSFromD:
        if (!need_memory()) {
            return;
        }
        a.cvtsd2ss(x::xmm0, in.mem);
        store_float(false);
        return;
    case U::TruncWFromS:
    case U::TruncWFromD:
    case U::TruncLFromS:
    case U::TruncLFromD: {
        if (!need_memory()) {
            return;
        }
        // Toward zero; out of range and NaN give the most negative integer.
        const bool to_long = op.kind == U::TruncLFromS || op.kind == U::TruncLFromD;
        const bool dbl = op.kind == U::TruncWFromD || op.kind == U::TruncLFromD;
        const x::Gp dst = to_long ? x::Gp(x::rax) : x::Gp(x::eax);
        if (dbl) {
            a.cvttsd2si(dst, in.mem);
        } else {
            a.cvttss2si(dst, in.mem);
        }
        if (!to_long) {
            a.movsxd(x::rax, x::eax);
        }
        store_result(x::rax);
        return;
    }
    default:
        break;
    }

    Helper h{};
    if (!conversion_helper(op.kind, h) || !need_memory()) {
        g.fail();
        return;
    }
    write_back_all();
    if (h.from_double) {
        a.movsd(x::xmm0, in.mem);
    } else {
        a.movss(x::xmm0, in.mem);
    }
    call_host(h.function);
    if (!h.to_long) {
        a.movsxd(x::rax, x::eax);
    }
    store_result(x::rax);
}

// -----------------------------------------------------------------------------------------
// op_store
// -----------------------------------------------------------------------------------------

void LiveEmit::store_op(const StoreOperation& op, const InstructionFields& f) {
    Value value;
    if (!operand(op.value, f, x::rcx, value) || is_high_word(op.value)) {
        g.fail();
        return;
    }
    // The value into rdx first: the address computation below needs rax and rcx.
    const bool wide = op.kind == StoreKind::StoreDoubleword || op.kind == StoreKind::StoreDoubleFpu ||
                      op.kind == StoreKind::StoreDoublewordLeft || op.kind == StoreKind::StoreDoublewordRight;
    // A word, halfword or byte from a held register or an immediate is stored straight from
    // it (the address computation does not touch the register of the value, the most recently
    // used entry).
    const bool plain =
        op.kind == StoreKind::StoreWord || op.kind == StoreKind::StoreHalf || op.kind == StoreKind::StoreByte;
    if (plain && (value.kind == Value::Kind::Reg || value.is_imm())) {
        Value base;
        operand(O::Rs, f, x::rcx, base);
        Value offset = Value::immediate(static_cast<int16_t>(f.imm16));
        if (f.reloc_type != 0) {
            if (f.reloc_type != reloc_mips_lo16 || !relocated_low(f, x::r11)) {
                g.fail();
                return;
            }
            offset = Value::host(x::r11);
        }
        const auto v = static_cast<uint32_t>(value.imm);
        if (op.kind == StoreKind::StoreWord) {
            const x::Mem word = guest_word(base, offset);
            if (value.is_imm()) {
                a.mov(word, imm(static_cast<int32_t>(v)));
            } else {
                a.mov(word, value.reg.r32());
            }
            return;
        }
        address(base, offset, 0);
        switch (op.kind) {
        case StoreKind::StoreHalf:
            a.xor_(x::rax, 2);
            if (value.is_imm()) {
                a.mov(guest(2), imm(static_cast<int16_t>(v)));
            } else {
                a.mov(guest(2), value.reg.r16());
            }
            break;
        default:
            a.xor_(x::rax, 3);
            if (value.is_imm()) {
                a.mov(guest(1), imm(static_cast<int8_t>(v)));
            } else {
                a.mov(guest(1), value.reg.r8());
            }
            break;
        }
        return;
    }
    if (wide || op.kind == StoreKind::StoreWordLeft || op.kind == StoreKind::StoreWordRight) {
        load64(x::rdx, value);
    } else {
        load32(x::edx, value);
    }
    Value base;
    operand(O::Rs, f, x::rcx, base);
    if (f.reloc_type != 0) {
        if (f.reloc_type != reloc_mips_lo16 || !relocated_low(f, x::r11)) {
            g.fail();
            return;
        }
        address(base, Value::host(x::r11), 0);
    } else {
        address(base, Value::immediate(static_cast<int16_t>(f.imm16)), 0);
    }
    switch (op.kind) {
    case StoreKind::StoreDoubleword:
    case StoreKind::StoreDoubleFpu:
        a.rol(x::rdx, 32);
        a.mov(guest(8), x::rdx);
        break;
    case StoreKind::StoreWord:
    case StoreKind::StoreSingleFpu:
        a.mov(guest(4), x::edx);
        break;
    case StoreKind::StoreHalf:
        a.xor_(x::rax, 2);
        a.mov(guest(2), x::dx);
        break;
    case StoreKind::StoreByte:
        a.xor_(x::rax, 3);
        a.mov(guest(1), x::dl);
        break;
    case StoreKind::StoreWordLeft:
    case StoreKind::StoreWordRight:
    case StoreKind::StoreDoublewordLeft:
    case StoreKind::StoreDoublewordRight:
        unaligned_store(op.kind, x::rdx);
        break;
    }
}

// swl, swr, sdl, sdr: rax holds the address, `value` the register's value.
void LiveEmit::unaligned_store(StoreKind kind, const x::Gp& value) {
    const bool word = kind == StoreKind::StoreWordLeft || kind == StoreKind::StoreWordRight;
    const bool left = kind == StoreKind::StoreWordLeft || kind == StoreKind::StoreDoublewordLeft;
    const int m = word ? 3 : 7;
    // r8 to r10 are temporaries below (the value and the address are in rdx and rax).
    clobber(x::r8);
    clobber(x::r9);
    clobber(x::r10);
    a.mov(x::ecx, x::eax);
    a.and_(x::ecx, m);
    a.and_(x::rax, ~m);
    if (word) {
        a.mov(x::r8d, guest(4));
    } else {
        a.mov(x::r8, guest(8));
        a.rol(x::r8, 32);
    }
    if (!left) {
        a.neg(x::ecx);
        a.add(x::ecx, m);
    }
    a.shl(x::ecx, 3);
    a.mov(x::r9, value);
    if (left) {
        a.shr(x::r9, x::cl);
    } else {
        a.shl(x::r9, x::cl);
    }
    // r10 <- the mask of the bytes written from the register.
    if (word) {
        a.mov(x::r10d, 0xFFFFFFFFu);
        if (left) {
            a.shr(x::r10d, x::cl);
        } else {
            a.shl(x::r10d, x::cl);
        }
    } else {
        a.mov(x::r10, -1);
        if (left) {
            a.shr(x::r10, x::cl);
        } else {
            a.shl(x::r10, x::cl);
        }
    }
    a.and_(x::r9, x::r10);
    a.not_(x::r10);
    a.and_(x::r8, x::r10);
    a.or_(x::r9, x::r8);
    if (word) {
        a.mov(guest(4), x::r9d);
    } else {
        a.rol(x::r9, 32);
        a.mov(guest(8), x::r9);
    }
}

// -----------------------------------------------------------------------------------------
// Multiply and divide
// -----------------------------------------------------------------------------------------

void LiveEmit::division(InstrId id, const Value& rs, const Value& rt) {
    const asmjit::Label zero = a.newLabel();
    const asmjit::Label done = a.newLabel();
    switch (id) {
    case InstrId::div:
        load_sext32(x::rax, rs);
        load_sext32(x::rcx, rt);
        a.test(x::rcx, x::rcx);
        a.jz(zero);
        // In 64 bits the smallest 32-bit value over -1 cannot trap.
        a.cqo();
        a.idiv(x::rcx);
        a.movsxd(lo_reg, x::eax);
        a.movsxd(hi_reg, x::edx);
        a.jmp(done);
        a.bind(zero);
        a.mov(hi_reg, x::rax);
        a.mov(lo_reg, x::rax);
        a.not_(lo_reg);
        a.sar(lo_reg, 63);
        a.or_(lo_reg, 1);
        break;
    case InstrId::divu:
        load32(x::eax, rs);
        load32(x::ecx, rt);
        a.test(x::ecx, x::ecx);
        a.jz(zero);
        a.xor_(x::edx, x::edx);
        a.div(x::ecx);
        a.movsxd(lo_reg, x::eax);
        a.movsxd(hi_reg, x::edx);
        a.jmp(done);
        a.bind(zero);
        a.movsxd(hi_reg, x::eax);
        a.mov(lo_reg, -1);
        break;
    case InstrId::ddiv: {
        load64(x::rax, rs);
        load64(x::rcx, rt);
        // r8 and r9 are temporaries below.
        clobber(x::r8);
        clobber(x::r9);
        // The smallest integer over -1 would trap: divide by 1 instead (quotient the
        // smallest integer, remainder 0).
        a.mov(x::rdx, x::rax);
        a.btc(x::rdx, 63);
        a.mov(x::r8, x::rcx);
        a.not_(x::r8);
        a.or_(x::rdx, x::r8);
        a.mov(x::r9d, 1);
        a.cmovz(x::rcx, x::r9);
        a.test(x::rcx, x::rcx);
        a.jz(zero);
        a.cqo();
        a.idiv(x::rcx);
        a.mov(lo_reg, x::rax);
        a.mov(hi_reg, x::rdx);
        a.jmp(done);
        a.bind(zero);
        a.mov(hi_reg, x::rax);
        a.mov(lo_reg, x::rax);
        a.not_(lo_reg);
        a.sar(lo_reg, 63);
        a.or_(lo_reg, 1);
        break;
    }
    default: // ddivu
        load64(x::rax, rs);
        load64(x::rcx, rt);
        a.test(x::rcx, x::rcx);
        a.jz(zero);
        a.xor_(x::edx, x::edx);
        a.div(x::rcx);
        a.mov(lo_reg, x::rax);
        a.mov(hi_reg, x::rdx);
        a.jmp(done);
        a.bind(zero);
        a.mov(hi_reg, x::rax);
        a.mov(lo_reg, -1);
        break;
    }
    a.bind(done);
}

// -----------------------------------------------------------------------------------------
// Jump tables
// -----------------------------------------------------------------------------------------

void LiveEmit::open_switch(const Context& context, const JumpTable& table, int reg) {
    std::vector<LiveSwitchTarget> targets;
    targets.reserve(table.entries.size());
    for (uint32_t target : table.entries) {
        targets.push_back({label_index(instruction_label(target)), {}});
    }
    const size_t count = table.entries.size();
    std::unique_ptr<uint64_t[]> storage(new uint64_t[count == 0 ? 1 : count]());

    write_back_all();
    Value slot;
    operand(O::Rs, InstructionFields{.rs = reg}, x::rcx, slot);
    load64(x::rax, slot);
    const Section* section =
        table.section_index < context.sections.size() ? &context.sections[table.section_index] : nullptr;
    if (section != nullptr && section->relocatable) {
        size_t index = table.section_index;
        if (!g.params_.original_section_indices.empty()) {
            if (index >= g.params_.original_section_indices.size()) {
                g.fail();
                return;
            }
            index = g.params_.original_section_indices[index] & 0xFFFFu;
        }
        if (g.params_.local_section_addresses == nullptr) {
            g.fail();
            return;
        }
        a.mov(x::rdx, imm(address_of(g.params_.local_section_addresses + index)));
        a.movsxd(x::rcx, x::dword_ptr(x::rdx));
        if (table.vram != section->vram) {
            a.add(x::rcx, imm(static_cast<int64_t>(table.vram - section->vram)));
        }
        a.sub(x::rax, x::rcx);
    } else {
        a.mov(x::rcx, imm(static_cast<int64_t>(static_cast<int32_t>(table.vram))));
        a.sub(x::rax, x::rcx);
    }
    const asmjit::Label error = a.newLabel();
    a.cmp(x::rax, imm(static_cast<int64_t>(4 * count)));
    a.jae(error);
    s.switch_error_stubs.push_back({s.current_function_name, table.jr_vram, table.vram, error});
    // An offset inside an entry selects that entry (the case index rounds down).
    a.and_(x::rax, -4);
    a.mov(x::rdx, imm(address_of(storage.get())));
    a.jmp(x::qword_ptr(x::rdx, x::rax, 1));
    // Every target is a path from here. A target placed before the table whose held
    // registers are not all in place gets a stub that loads them first.
    for (LiveSwitchTarget& target : targets) {
        const LiveLabel& l = s.label_list[static_cast<size_t>(target.label)];
        if (l.placed && needs_loads(target.label, s.cache)) {
            target.stub = a.newLabel();
            a.bind(target.stub);
            jump_paths(target.label, s.cache);
            a.jmp(s.label_list[static_cast<size_t>(target.label)].label);
        } else {
            jump_paths(target.label, s.cache);
        }
    }
    s.switch_targets.push_back(std::move(targets));
    s.current_jump_tables.push_back(std::move(storage));
    s.unreachable = true;
}

// -----------------------------------------------------------------------------------------
// LiveGenerator
// -----------------------------------------------------------------------------------------

LiveGenerator::LiveGenerator(size_t function_count, LiveGeneratorParams params)
    : assembler_(std::make_unique<LiveAssembler>()), params_(std::move(params)),
      state_(std::make_unique<LiveGeneratorState>()) {
    state_->function_labels.reserve(function_count);
    for (size_t i = 0; i < function_count; i++) {
        state_->function_labels.push_back(assembler_->a.newLabel());
    }
    state_->function_begun.assign(function_count, false);
}

LiveGenerator::~LiveGenerator() = default;

void LiveGenerator::op_binary(const BinaryOperation& op, const InstructionFields& fields) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit(*this).binary(op, fields);
}

void LiveGenerator::op_unary(const UnaryOperation& op, const InstructionFields& fields) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit(*this).unary(op, fields);
}

void LiveGenerator::op_store(const StoreOperation& op, const InstructionFields& fields) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit(*this).store_op(op, fields);
}

void LiveGenerator::begin_function(const std::string& name, size_t function_index) {
    if (!assembler_ || function_index >= state_->function_labels.size()) {
        return fail();
    }
    LiveEmit e(*this);
    LiveGeneratorState& s = *state_;
    if (s.function_open || s.function_begun[function_index]) {
        // The previous function was left open (its translation failed), or a function is
        // begun twice: the blob is not usable.
        fail();
        if (s.function_begun[function_index]) {
            return;
        }
    }
    s.function_open = true;
    s.current_function_name = name;
    s.label_ids.clear();
    s.label_list.clear();
    s.unplaced_labels = 0;
    s.switch_targets.clear();
    s.current_jump_tables.clear();
    s.return_label = asmjit::Label();
    s.branch_open = false;
    s.cache.forget_all();
    s.unreachable = false;
    s.function_begun[function_index] = true;
    x::Assembler& a = e.a;
    a.align(asmjit::AlignMode::kCode, 16);
    a.bind(s.function_labels[function_index]);
    a.push(x::rbx);
    a.push(x::rbp);
    a.push(x::r12);
    a.push(x::r13);
    a.push(x::r14);
    a.push(x::r15);
    a.sub(x::rsp, 8);
    a.mov(ctx_reg, x::rsi);
    a.mov(x::eax, 0x80000000u);
    a.lea(mem_base, x::ptr(x::rdi, x::rax));
    if (auto it = params_.entry_func_hooks.find(function_index); it != params_.entry_func_hooks.end()) {
        e.hook_call(it->second);
    }
}

void LiveGenerator::end_function() {
    if (!assembler_ || !state_->function_open) {
        return fail();
    }
    LiveEmit e(*this);
    LiveGeneratorState& s = *state_;
    if (s.unplaced_labels != 0 || s.branch_open) {
        fail();
    }
    for (size_t t = 0; t < s.switch_targets.size(); t++) {
        LiveJumpTable table;
        for (const LiveSwitchTarget& target : s.switch_targets[t]) {
            const LiveLabel& l = s.label_list[static_cast<size_t>(target.label)];
            table.labels.push_back(!l.placed               ? asmjit::Label()
                                   : target.stub.isValid() ? target.stub
                                                           : l.label);
            table.found.push_back(l.placed);
            if (!l.placed) {
                fail();
            }
        }
        if (t < s.current_jump_tables.size()) {
            table.storage = std::move(s.current_jump_tables[t]);
        }
        s.finished_jump_tables.push_back(std::move(table));
    }
    // Falling off the end (a call as the last word returns behind it) returns.
    e.write_back_all();
    e.epilogue();
    s.switch_targets.clear();
    s.current_jump_tables.clear();
    s.label_ids.clear();
    s.label_list.clear();
    s.unplaced_labels = 0;
    s.branch_open = false;
    s.function_open = false;
}

void LiveGenerator::call_lookup_address(uint32_t vram) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    e.a.mov(x::edi, vram);
    if (!e.call_host(address_of(params_.get_function))) {
        return fail();
    }
    e.a.mov(x::r11, x::rax);
    e.translated_arguments();
    e.a.call(x::r11);
}

void LiveGenerator::call_lookup_register(int reg) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    Value v;
    e.operand(O::Rs, InstructionFields{.rs = reg}, x::rcx, v);
    e.load32(x::edi, v);
    if (!e.call_host(address_of(params_.get_function))) {
        return fail();
    }
    e.a.mov(x::r11, x::rax);
    e.translated_arguments();
    e.a.call(x::r11);
}

void LiveGenerator::call_reference(const Context&, uint16_t section_index, size_t symbol_index,
                                   uint32_t target_offset) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    e.translated_arguments();
    if (section_index == import_section_index) {
        const size_t at = e.rewritable_call(unpatched_import_target);
        state_->import_calls.emplace(symbol_index, at);
    } else {
        const size_t at = e.rewritable_call(unpatched_reference_target);
        state_->reference_calls.push_back({section_index, target_offset, at});
    }
}

void LiveGenerator::call_local(const Context&, size_t function_index) {
    if (!assembler_ || function_index >= state_->function_labels.size()) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    e.translated_arguments();
    e.settle_for_call();
    e.a.call(state_->function_labels[function_index]);
    state_->local_calls.push_back(function_index);
}

void LiveGenerator::call_named(const std::string&) {
    fail();
}

void LiveGenerator::jump_to_label(const std::string& label) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    const int index = e.label_index(label);
    e.match_pending(index);
    e.jump_paths(index, state_->cache);
    e.a.jmp(state_->label_list[static_cast<size_t>(index)].label);
    state_->unreachable = true;
}

void LiveGenerator::place_label(const std::string& label) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    LiveGeneratorState& s = *state_;
    const int index = e.label_index(label);
    if (s.label_list[static_cast<size_t>(index)].placed) {
        return; // the first placement stays
    }
    // The path falling through into the label leaves the context up to date, as every
    // jump to it does.
    e.write_back_all();
    // What every path known here holds stays held; the label becomes an origin of each entry.
    LiveRegisterCache entry;
    LiveLabel& l = s.label_list[static_cast<size_t>(index)];
    if (!s.unreachable) {
        entry = s.cache;
        e.drop_invalid(entry);
        if (l.has_pending) {
            e.merge(entry, l.pending);
        }
    } else if (l.has_pending) {
        entry = l.pending;
        e.drop_invalid(entry);
    }
    for (int i = 0; i < LiveRegisterCache::slots; i++) {
        l.entry_guest[i] = entry.guest[i];
        // A jump from behind may bring any value.
        entry.sext[i] = false;
        if (entry.guest[i] >= 0) {
            e.add_origin(entry, i, index);
        }
    }
    l.placed = true;
    l.has_pending = false;
    s.unplaced_labels--;
    e.a.bind(l.label);
    s.cache = entry;
    s.unreachable = false;
}

void LiveGenerator::declare_jump_table_addend(const JumpTable&, int) {}

void LiveGenerator::open_branch(const BranchCondition& condition, const InstructionFields& fields) {
    if (!assembler_) {
        return fail();
    }
    LiveGeneratorState& s = *state_;
    const UnaryKind t0 = condition.input_transforms[0];
    const UnaryKind t1 = condition.input_transforms[1];
    const bool comparison_ok = condition.comparison >= B::Equal && condition.comparison <= B::GreaterEqual;
    // The second input may be taken as signed too (tge, tlt) when the first is: the
    // comparison is signed either way.
    const bool second_ok = t1 == U::Identity || (t1 == U::AsSigned64 && t0 == U::AsSigned64);
    if (s.branch_open || !comparison_ok || (t0 != U::Identity && t0 != U::AsSigned64) || !second_ok ||
        is_low_word(condition.inputs[0]) || is_low_word(condition.inputs[1]) ||
        is_high_word(condition.inputs[0]) || is_high_word(condition.inputs[1]) || fields.reloc_type != 0) {
        return fail();
    }
    LiveEmit e(*this);
    Value in0;
    Value in1;
    if (!e.operand(condition.inputs[0], fields, x::r11, in0) ||
        !e.operand(condition.inputs[1], fields, x::r11, in1)) {
        return fail();
    }
    if (in0.kind == Value::Kind::Reg) {
        e.a.emit(x::Inst::kIdCmp, in0.reg, e.alu_source(in1, x::rcx));
    } else {
        e.load64(x::rax, in0);
        e.a.emit(x::Inst::kIdCmp, x::rax, e.alu_source(in1, x::rcx));
    }
    const bool is_signed = t0 == U::AsSigned64;
    x::CondCode skip;
    switch (condition.comparison) {
    case B::Equal:
        skip = x::CondCode::kNE;
        break;
    case B::NotEqual:
        skip = x::CondCode::kE;
        break;
    case B::Less:
        skip = is_signed ? x::CondCode::kGE : x::CondCode::kAE;
        break;
    case B::LessEqual:
        skip = is_signed ? x::CondCode::kG : x::CondCode::kA;
        break;
    case B::Greater:
        skip = is_signed ? x::CondCode::kLE : x::CondCode::kBE;
        break;
    default:
        skip = is_signed ? x::CondCode::kL : x::CondCode::kB;
        break;
    }
    s.open_branch_label = e.a.newLabel();
    e.a.j(skip, s.open_branch_label);
    s.branch_open = true;
    s.cache_at_branch = s.cache;
    s.unreachable = false;
}

void LiveGenerator::close_branch() {
    if (!assembler_ || !state_->branch_open) {
        return fail();
    }
    LiveGeneratorState& s = *state_;
    LiveEmit e(*this);
    s.branch_open = false;
    // When the body always leaves, only the skipping path arrives here, with the host
    // registers as they were before the body. Otherwise the paths join keeping what both
    // hold in the same host register; each writes back the newer values it alone holds.
    if (s.unreachable) {
        e.a.bind(s.open_branch_label);
        s.cache = s.cache_at_branch;
    } else {
        LiveRegisterCache joined = s.cache;
        e.merge(joined, s.cache_at_branch);
        const auto write_back_dropped = [&](LiveRegisterCache& c) {
            bool any = false;
            for (int i = 0; i < LiveRegisterCache::slots; i++) {
                if (joined.guest[i] < 0 && c.guest[i] >= 0 && c.dirty[i]) {
                    any = true;
                    e.write_back_in(c, i);
                }
            }
            return any;
        };
        const auto skip_needs_writes = [&] {
            for (int i = 0; i < LiveRegisterCache::slots; i++) {
                const LiveRegisterCache& c = s.cache_at_branch;
                if (joined.guest[i] < 0 && c.guest[i] >= 0 && c.dirty[i]) {
                    return true;
                }
            }
            return false;
        };
        write_back_dropped(s.cache);
        if (skip_needs_writes()) {
            const asmjit::Label join = e.a.newLabel();
            e.a.jmp(join);
            e.a.bind(s.open_branch_label);
            write_back_dropped(s.cache_at_branch);
            e.a.bind(join);
        } else {
            e.a.bind(s.open_branch_label);
        }
        s.cache = joined;
    }
    s.unreachable = false;
}

void LiveGenerator::open_switch(const Context& context, const JumpTable& table, int reg) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit(*this).open_switch(context, table, reg);
}

void LiveGenerator::switch_case(int, const std::string&) {}

void LiveGenerator::switch_error(uint32_t, uint32_t) {}

void LiveGenerator::close_switch() {}

void LiveGenerator::function_return(const Context&, size_t function_index) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    if (auto it = params_.return_func_hooks.find(function_index); it != params_.return_func_hooks.end()) {
        e.hook_call(it->second);
        e.epilogue();
    } else if (state_->return_label.isValid()) {
        // The function's other returns jump to its first one.
        e.a.jmp(state_->return_label);
    } else {
        state_->return_label = e.a.newLabel();
        e.a.bind(state_->return_label);
        e.epilogue();
    }
    state_->unreachable = true;
}

void LiveGenerator::check_fr_mode(int) {}

void LiveGenerator::check_nan(int, bool) {}

void LiveGenerator::read_cop0_status(int reg) {
    if (!assembler_) {
        return fail();
    }
    if (reg == 0) {
        return;
    }
    LiveEmit e(*this);
    e.write_back_all();
    e.a.mov(x::rdi, ctx_reg);
    if (!e.call_host(address_of(params_.cop0_status_read))) {
        return fail();
    }
    e.a.mov(x::qword_ptr(ctx_reg, gpr_offset(reg)), x::rax);
}

void LiveGenerator::write_cop0_status(int reg) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    Value v;
    e.operand(O::Rs, InstructionFields{.rs = reg}, x::rcx, v);
    e.load32(x::esi, v);
    e.a.mov(x::rdi, ctx_reg);
    if (!e.call_host(address_of(params_.cop0_status_write))) {
        fail();
    }
}

void LiveGenerator::read_cop1_cs(int reg) {
    if (!assembler_) {
        return fail();
    }
    if (reg == 0) {
        return;
    }
    LiveEmit e(*this);
    e.write_back_all();
    e.call_host(address_of(&read_rounding_mode));
    e.a.movsxd(x::rax, x::eax);
    e.a.mov(x::qword_ptr(ctx_reg, gpr_offset(reg)), x::rax);
}

void LiveGenerator::write_cop1_cs(int reg) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    Value v;
    e.operand(O::Rs, InstructionFields{.rs = reg}, x::rcx, v);
    e.load32(x::edi, v);
    e.call_host(address_of(&write_rounding_mode));
}

void LiveGenerator::mul_div(InstrId instruction, int rs, int rt) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    x::Assembler& a = e.a;
    Value vs;
    Value vt;
    e.operand(O::Rs, InstructionFields{.rs = rs}, x::rcx, vs);
    e.operand(O::Rs, InstructionFields{.rs = rt}, x::rcx, vt);
    switch (instruction) {
    case InstrId::mult:
    case InstrId::multu:
        if (instruction == InstrId::mult) {
            e.load_sext32(x::rax, vs);
            e.load_sext32(x::rcx, vt);
        } else {
            e.load32(x::eax, vs);
            e.load32(x::ecx, vt);
        }
        a.imul(x::rax, x::rcx);
        a.mov(hi_reg, x::rax);
        a.sar(hi_reg, 32);
        a.movsxd(lo_reg, x::eax);
        break;
    case InstrId::dmult:
    case InstrId::dmultu:
        e.load64(x::rax, vs);
        e.load64(x::rcx, vt);
        if (instruction == InstrId::dmult) {
            a.imul(x::rcx);
        } else {
            a.mul(x::rcx);
        }
        a.mov(lo_reg, x::rax);
        a.mov(hi_reg, x::rdx);
        break;
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        e.division(instruction, vs, vt);
        break;
    default:
        break;
    }
}

void LiveGenerator::syscall(uint32_t vram) {
    if (!assembler_ || params_.syscall_handler == nullptr) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    e.translated_arguments();
    e.a.mov(x::edx, vram);
    e.call_host(address_of(params_.syscall_handler));
}

void LiveGenerator::break_trap(uint32_t vram) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    e.a.mov(x::edi, vram);
    if (!e.call_host(address_of(params_.do_break))) {
        fail();
    }
}

void LiveGenerator::pause_self() {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    e.a.lea(x::rdi, x::ptr(mem_base, std::numeric_limits<int32_t>::min()));
    if (!e.call_host(address_of(params_.pause_self))) {
        fail();
    }
}

void LiveGenerator::trigger_event(uint32_t event_index) {
    if (!assembler_) {
        return fail();
    }
    LiveEmit e(*this);
    e.write_back_all();
    e.translated_arguments();
    e.a.mov(x::edx, event_index + params_.base_event_index);
    if (!e.call_host(address_of(params_.trigger_event))) {
        fail();
    }
}

void LiveGenerator::comment(const std::string&) {}

} // namespace VXATavrin
