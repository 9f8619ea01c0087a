// Runs translated functions. A generator that keeps the operations of every function and
// executes them on a small machine (registers, hi/lo, big-endian guest memory) shows that
// the operation sequences mean what the MIPS code means: delay slots run once, branch-likely
// slots only when taken, calls return behind their delay slots, jump tables reach their
// cases. Reference: the same C kernels compiled for the host and linked into this test.
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include <gtest/gtest.h>

#include "test_support.hpp"

#ifdef VXA_KERNEL_FIXTURES
#include "vxa_mkmod/mod_builder.hpp"

extern "C" {
// Executes translated functions and compares their results with known values or with the same
// kernels built for the host. Machine receives the translator's generator calls and records them
// as one list of operations per function; call() then sets up registers and interprets that list
// on guest memory copied from the context. Functions have to be translated before they are called,
// callees included. Traps and unsupported operations surface as exceptions at execution time, not
// during translation. The kernel comparison needs the cross-compiled fixtures, while the two tests
// at the end assemble their own code.
uint32_t k_crc32(uint32_t seed);
uint32_t k_sort(uint32_t seed, int down);
int k_switch_sum(int n);
int k_fib(int n);
int k_divide(int a, int b);
uint32_t k_udivide(uint32_t a, uint32_t b);
int k_halves(uint32_t seed);
int k_mul(int a, int b);
uint32_t k_mulu(uint32_t a, uint32_t b);
uint32_t k_bits(uint32_t x, int n);
}
#endif

namespace {

using namespace VXATavrin;

// A type of its own lets a test expect a trap and not confuse it with the machine's other runtime
// errors. It still derives from std::exception, so the kernel test reports an unexpected trap as a
// failure.
struct Trap : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Drops the upper half, then copies bit 31 into it, the way MIPS keeps 32-bit results in 64-bit
// registers: 0x80000000 becomes 0xFFFFFFFF80000000.
uint64_t sext32(uint64_t v) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

// Works in two phases: the overrides append operations while the translator runs, and run()
// interprets them later. Registers and memory are shared by all functions, whereas each call has
// its own position in its program. The context is held by reference and must outlive the machine.
class Machine final : public Generator {
public:
    // Memory starts zeroed. A section is copied in only if it lies completely inside the window;
    // any other is left out without an error, and accesses outside the window throw later. The
    // sums are done in 64 bits so that a section near the top of the address space can't wrap
    // around and appear to fit.
    Machine(const Context& context, uint32_t memory_base, uint32_t memory_size)
        : context_(context), base_(memory_base), memory_(memory_size, 0),
          programs_(context.functions.size()) {
        for (const Section& s : context.sections) {
            if (s.size != 0 && s.vram >= base_ &&
                uint64_t{s.vram} + s.size <= uint64_t{base_} + memory_size) {
                std::memcpy(memory_.data() + (s.vram - base_), context.code_bytes.data() + s.rom_offset,
                            s.size);
            }
        }
        for (size_t i = 0; i < context.functions.size(); i++) {
            // emplace keeps the first entry, so of several functions at one address the lowest
            // index answers calls through a register.
            by_vram_.emplace(context.functions[i].vram, i);
        }
    }

    uint64_t r[32] = {};
    uint64_t hi = 0, lo = 0;

    // Follows the MIPS calling convention: arguments from register 4 upwards, the stack pointer in
    // 29, the result in 2. Registers are cleared first, but memory, hi and lo keep what earlier
    // calls left there.
    uint64_t call(size_t function, std::initializer_list<uint32_t> args, uint32_t stack_top) {
        std::memset(r, 0, sizeof r);
        size_t n = 4;
        for (uint32_t a : args) {
            r[n++] = sext32(a);
        }
        r[29] = sext32(stack_top);
        run(function, 0);
        return r[2];
    }

    // Recording.
    void begin_function(const std::string&, size_t index) override { current_ = &programs_.at(index); }
    void end_function() override {}
    void op_binary(const BinaryOperation& op, const InstructionFields& f) override {
        add(Op::Binary, f).bin = op;
    }
    void op_unary(const UnaryOperation& op, const InstructionFields& f) override {
        add(Op::Unary, f).un = op;
    }
    void op_store(const StoreOperation& op, const InstructionFields& f) override {
        add(Op::Store, f).st = op;
    }
    // Recorded rather than thrown, so a function containing such an operation still translates and
    // fails only if execution reaches it.
    void call_lookup_address(uint32_t) override { add(Op::Unsupported); }
    void call_lookup_register(int reg) override { add(Op::CallRegister).a = reg; }
    void call_reference(const Context&, uint16_t, size_t, uint32_t) override { add(Op::Unsupported); }
    void call_local(const Context&, size_t index) override { add(Op::CallLocal).target = index; }
    void call_named(const std::string&) override { add(Op::Unsupported); }
    void jump_to_label(const std::string& label) override { add(Op::Jump).label = label; }
    void place_label(const std::string& label) override {
        // A label stands for the index of the next operation to be added. That may equal the final
        // size, in which case a jump to it ends the function.
        current_->labels.emplace(label, current_->ops.size());
    }
    // Nothing to record: the table load was turned into an address calculation, and the switch
    // recovers the case from that address.
    void declare_jump_table_addend(const JumpTable&, int) override {}
    void open_branch(const BranchCondition& c, const InstructionFields& f) override {
        // Keeps an index and not a pointer, since operations added inside the branch can move the
        // vector. There is a single slot, so branches must not be nested.
        open_ = current_->ops.size();
        add(Op::Branch, f).cond = c;
    }
    // Now that the body is recorded, its end is known and becomes the place to go when the
    // condition is false.
    void close_branch() override { current_->ops.at(open_).target = current_->ops.size(); }
    void open_switch(const Context&, const JumpTable& table, int reg) override {
        Op& op = add(Op::Switch);
        op.a = reg;
        // The register will hold the address of the chosen table entry, so the table's start is
        // kept to turn it back into a case number.
        op.u = table.vram;
    }
    // Relies on the switch being the last operation, so the cases must follow open_switch with
    // nothing recorded between. The case number is ignored; the position in the list takes its
    // place.
    void switch_case(int, const std::string& label) override { current_->ops.back().cases.push_back(label); }
    void switch_error(uint32_t, uint32_t) override {}
    void close_switch() override {}
    void function_return(const Context&, size_t) override { add(Op::Return); }
    void check_fr_mode(int) override {}
    void check_nan(int, bool) override {}
    void read_cop0_status(int) override { add(Op::Unsupported); }
    void write_cop0_status(int) override { add(Op::Unsupported); }
    void read_cop1_cs(int) override { add(Op::Unsupported); }
    void write_cop1_cs(int) override { add(Op::Unsupported); }
    void mul_div(InstrId id, int rs, int rt) override {
        Op& op = add(Op::MulDiv);
        op.id = id;
        op.a = rs;
        op.b = rt;
    }
    void syscall(uint32_t) override { add(Op::Unsupported); }
    void break_trap(uint32_t vram) override { add(Op::Trap).u = vram; }
    void pause_self() override { add(Op::Unsupported); }
    void trigger_event(uint32_t) override { add(Op::Unsupported); }
    void comment(const std::string&) override {}

private:
    // One struct carries the data of all kinds, and kind decides which fields mean anything. The
    // default, Unsupported, makes an operation without a kind throw when executed.
    struct Op {
        enum Kind {
            Binary,
            Unary,
            Store,
            Branch,
            Jump,
            CallLocal,
            CallRegister,
            Return,
            Switch,
            MulDiv,
            Trap,
            Unsupported
        };
        Kind kind = Unsupported;
        InstructionFields f{};
        BinaryOperation bin{};
        UnaryOperation un{};
        StoreOperation st{};
        BranchCondition cond{};
        int a = 0, b = 0;
        uint32_t u = 0;
        // For CallLocal the index of the called function, for Branch the index of the operation
        // behind its body.
        size_t target = 0;
        InstrId id = InstrId::invalid;
        std::string label;
        std::vector<std::string> cases;
    };
    struct Program {
        std::vector<Op> ops;
        std::unordered_map<std::string, size_t> labels;
    };

    // The returned reference is good only until the next add, which may move the vector, so
    // callers fill in their fields at once.
    Op& add(typename Op::Kind kind, const InstructionFields& f = {}) {
        Op& op = current_->ops.emplace_back();
        op.kind = kind;
        op.f = f;
        return op;
    }

    // Every guest access passes here and throws if it leaves the window or is not aligned to its
    // size. The 64-bit sum keeps an address near 0xFFFFFFFF from wrapping past the upper limit.
    uint8_t* at(uint32_t address, uint32_t size) {
        if (address < base_ || uint64_t{address} + size > uint64_t{base_} + memory_.size() ||
            address % size != 0) {
            throw std::runtime_error("bad guest access");
        }
        return memory_.data() + (address - base_);
    }
    uint64_t load(uint32_t address, uint32_t size) {
        const uint8_t* p = at(address, size);
        uint64_t v = 0;
        for (uint32_t i = 0; i < size; i++) {
            // Guest memory is big-endian: the bytes 0x12 0x34 give 0x1234 whatever the byte order
            // of the host.
            v = (v << 8) | p[i];
        }
        return v;
    }
    void store(uint32_t address, uint32_t size, uint64_t v) {
        uint8_t* p = at(address, size);
        for (uint32_t i = 0; i < size; i++) {
            // The lowest byte of the value goes to the highest address, the reverse of load.
            p[size - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }

    uint64_t read(OperandKind kind, const InstructionFields& f) {
        switch (kind) {
        case OperandKind::Rd:
            return r[f.rd];
        case OperandKind::Rs:
            return r[f.rs];
        case OperandKind::Rt:
            return r[f.rt];
        case OperandKind::ImmUnsigned16:
            return f.imm16;
        case OperandKind::ImmSigned16:
            // Widens through int16_t so that the sign survives: 0xFFF8 reads as -8.
            return static_cast<uint64_t>(int64_t{static_cast<int16_t>(f.imm16)});
        case OperandKind::ShiftAmount:
            return static_cast<uint64_t>(f.sa);
        case OperandKind::ShiftAmount32:
            // The instruction field has only five bits, so shifts by 32 to 63 use operand kinds
            // that add the 32 here.
            return static_cast<uint64_t>(f.sa + 32);
        case OperandKind::Hi:
            return hi;
        case OperandKind::Lo:
            return lo;
        case OperandKind::Zero:
            return 0;
        default:
            throw std::runtime_error("unsupported operand");
        }
    }
    void write(OperandKind kind, const InstructionFields& f, uint64_t v) {
        switch (kind) {
        case OperandKind::Rd:
            r[f.rd] = v;
            break;
        case OperandKind::Rs:
            r[f.rs] = v;
            break;
        case OperandKind::Rt:
            r[f.rt] = v;
            break;
        case OperandKind::Hi:
            hi = v;
            break;
        case OperandKind::Lo:
            lo = v;
            break;
        default:
            throw std::runtime_error("unsupported output");
        }
        // Register 0 must read as zero, so it is reset after the write, whichever register was the
        // output.
        r[0] = 0;
    }
    static uint64_t transform(UnaryKind kind, uint64_t v) {
        switch (kind) {
        // These three leave the bits alone. Signedness matters only to the comparisons, and
        // binary() takes it from the transform itself.
        case UnaryKind::Identity:
        case UnaryKind::AsSigned64:
        case UnaryKind::AsUnsigned64:
            return v;
        case UnaryKind::SignExtend32:
        case UnaryKind::TruncateToInt32:
            return sext32(v);
        case UnaryKind::ZeroExtend32:
            return static_cast<uint32_t>(v);
        case UnaryKind::LuiShift:
            // The immediate 0x8100 becomes 0xFFFFFFFF81000000, a sign-extended address whose upper
            // half load and store addresses drop again.
            return sext32(v << 16);
        case UnaryKind::Mask5:
            return v & 31;
        case UnaryKind::Mask6:
            return v & 63;
        default:
            throw std::runtime_error("unsupported transform");
        }
    }
    // The inputs arrive already transformed. The transforms are passed as well only because the
    // first one tells whether an ordering comparison is signed.
    uint64_t binary(BinaryKind kind, const std::array<UnaryKind, 2>& t, uint64_t a, uint64_t b) {
        const bool sgn = t[0] == UnaryKind::AsSigned64;
        const auto sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
        // Base plus offset cut to 32 bits, as registers hold addresses sign-extended:
        // 0xFFFFFFFF81000300 becomes 0x81000300. It is computed for each kind but used only by the
        // loads.
        const auto address = static_cast<uint32_t>(a + b);
        switch (kind) {
        case BinaryKind::Add32:
            // Adding as unsigned 64-bit values wraps without undefined behaviour, and sext32 then
            // keeps the low word.
            return sext32(a + b);
        case BinaryKind::Sub32:
            return sext32(a - b);
        case BinaryKind::Add64:
            return a + b;
        case BinaryKind::Sub64:
            return a - b;
        case BinaryKind::And:
            return a & b;
        case BinaryKind::Or:
            return a | b;
        case BinaryKind::Xor:
            return a ^ b;
        case BinaryKind::Nor:
            return ~(a | b);
        case BinaryKind::ShiftLeft32:
            return sext32(static_cast<uint32_t>(a) << (b & 31));
        case BinaryKind::ShiftRightLogical32:
            return sext32(static_cast<uint32_t>(a) >> (b & 31));
        case BinaryKind::ShiftRightArith32:
            // Shifts as a signed 32-bit value so that copies of the sign bit move in: 0x80000000
            // shifted by 4 gives 0xF8000000, which is then sign-extended.
            return sext32(static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31)));
        case BinaryKind::ShiftLeft64:
            return a << (b & 63);
        case BinaryKind::ShiftRightLogical64:
            return a >> (b & 63);
        case BinaryKind::ShiftRightArith64:
            return static_cast<uint64_t>(sa >> (b & 63));
        case BinaryKind::Equal:
            return a == b;
        case BinaryKind::NotEqual:
            return a != b;
        case BinaryKind::Less:
            return sgn ? sa < sb : a < b;
        case BinaryKind::LessEqual:
            return sgn ? sa <= sb : a <= b;
        case BinaryKind::Greater:
            return sgn ? sa > sb : a > b;
        case BinaryKind::GreaterEqual:
            return sgn ? sa >= sb : a >= b;
        case BinaryKind::LoadWord:
            return sext32(load(address, 4));
        case BinaryKind::LoadWordUnsigned:
            return load(address, 4);
        case BinaryKind::LoadHalf:
            return static_cast<uint64_t>(int64_t{static_cast<int16_t>(load(address, 2))});
        case BinaryKind::LoadHalfUnsigned:
            return load(address, 2);
        case BinaryKind::LoadByte:
            return static_cast<uint64_t>(int64_t{static_cast<int8_t>(load(address, 1))});
        case BinaryKind::LoadByteUnsigned:
            return load(address, 1);
        case BinaryKind::LoadDoubleword:
            return load(address, 8);
        case BinaryKind::True:
            return 1;
        case BinaryKind::False:
            return 0;
        default:
            throw std::runtime_error(std::string("unsupported kind ") + std::string(to_string(kind)));
        }
    }
    void mul_div(InstrId id, uint64_t a, uint64_t b) {
        const auto s1 = static_cast<int32_t>(a), s2 = static_cast<int32_t>(b);
        const auto u1 = static_cast<uint32_t>(a), u2 = static_cast<uint32_t>(b);
        switch (id) {
        case InstrId::mult: {
            // Widened before multiplying so that the upper half is not lost. For -2 times 3 the
            // product is -6: lo holds -6 and hi holds -1.
            const int64_t p = int64_t{s1} * s2;
            lo = sext32(static_cast<uint64_t>(p));
            hi = sext32(static_cast<uint64_t>(p >> 32));
            break;
        }
        case InstrId::multu: {
            const uint64_t p = uint64_t{u1} * u2;
            lo = sext32(p);
            hi = sext32(p >> 32);
            break;
        }
        case InstrId::div:
            // Division by zero is undefined in C++, so it must not reach the host operator. hi
            // gets the dividend and lo gets -1, or 1 for a negative dividend. Execution goes on,
            // so that a check placed after the division can raise its trap.
            if (s2 == 0) {
                hi = sext32(a);
                lo = s1 >= 0 ? ~uint64_t{0} : 1;
            } else {
                // Divides in 64 bits because -2147483648 / -1 does not fit in an int32_t; here the
                // quotient 2147483648 is cut back to -2147483648.
                lo = sext32(static_cast<uint64_t>(int64_t{s1} / s2));
                hi = sext32(static_cast<uint64_t>(int64_t{s1} % s2));
            }
            break;
        case InstrId::divu:
            if (u2 == 0) {
                hi = sext32(a);
                lo = ~uint64_t{0};
            } else {
                lo = sext32(u1 / u2);
                hi = sext32(u1 % u2);
            }
            break;
        default:
            throw std::runtime_error("unsupported multiply");
        }
    }

    // Each guest call is a nested call of run, so the depth limit protects the host stack from
    // endless recursion. A function that was not translated has an empty program and returns at
    // once without an error.
    void run(size_t index, int depth) {
        if (depth > 2000) {
            throw std::runtime_error("call depth");
        }
        const Program& p = programs_.at(index);
        size_t pc = 0;
        auto jump = [&](const std::string& label) {
            const auto it = p.labels.find(label);
            if (it == p.labels.end()) {
                throw std::runtime_error("no label " + label);
            }
            pc = it->second;
        };
        for (uint64_t steps = 0; pc < p.ops.size(); steps++) {
            // Counts the operations of this one invocation, so that a wrong jump that loops for
            // good ends in an exception and not in a hang.
            if (steps > 50'000'000) {
                throw std::runtime_error("runaway");
            }
            // pc already points to the next operation while this one executes, so branches, jumps
            // and switches simply overwrite it.
            const Op& op = p.ops[pc++];
            switch (op.kind) {
            case Op::Binary:
                // A relocation adjusts an immediate, so one attached to an operation whose second
                // input is a register is taken as a translation error. Beyond this check the
                // machine applies no relocations; code runs at the addresses it was linked for.
                if (op.f.reloc_type != 0 && op.bin.inputs[1] != OperandKind::ImmSigned16 &&
                    op.bin.inputs[1] != OperandKind::ImmUnsigned16) {
                    throw std::runtime_error("relocated register operand");
                }
                // Both inputs are read before the output is written, so an instruction may
                // overwrite its own source.
                write(op.bin.output, op.f,
                      binary(op.bin.kind, op.bin.input_transforms,
                             transform(op.bin.input_transforms[0], read(op.bin.inputs[0], op.f)),
                             transform(op.bin.input_transforms[1], read(op.bin.inputs[1], op.f))));
                break;
            case Op::Unary:
                write(op.un.output, op.f, transform(op.un.kind, read(op.un.input, op.f)));
                break;
            case Op::Store: {
                // The sum is cut to 32 bits after adding the sign-extended offset, which drops the
                // sign extension of the base register.
                const auto address = static_cast<uint32_t>(r[op.f.rs] + read(OperandKind::ImmSigned16, op.f));
                const uint64_t v = read(op.st.value, op.f);
                switch (op.st.kind) {
                case StoreKind::StoreWord:
                    store(address, 4, v);
                    break;
                case StoreKind::StoreHalf:
                    store(address, 2, v);
                    break;
                case StoreKind::StoreByte:
                    store(address, 1, v);
                    break;
                case StoreKind::StoreDoubleword:
                    store(address, 8, v);
                    break;
                default:
                    throw std::runtime_error("unsupported store");
                }
                break;
            }
            case Op::Branch: {
                const uint64_t a = transform(op.cond.input_transforms[0], read(op.cond.inputs[0], op.f));
                const uint64_t b = transform(op.cond.input_transforms[1], read(op.cond.inputs[1], op.f));
                // The body directly follows the branch, so a true condition just carries on into
                // it and a false one skips to the operation after it.
                if (binary(op.cond.comparison, op.cond.input_transforms, a, b) == 0) {
                    pc = op.target;
                }
                break;
            }
            case Op::Jump:
                jump(op.label);
                break;
            case Op::CallLocal:
                // Comes back when the callee reaches its return, with pc already at the operation
                // behind the call. The return address register plays no part.
                run(op.target, depth + 1);
                break;
            case Op::CallRegister: {
                // Only the exact start of a function is found; an address inside one throws below.
                const auto it = by_vram_.find(static_cast<uint32_t>(r[op.a]));
                if (it == by_vram_.end()) {
                    throw std::runtime_error("call through a register to no function");
                }
                run(it->second, depth + 1);
                break;
            }
            case Op::Return:
                return;
            case Op::Switch: {
                // For a table at 0x81000300 and a register holding 0x81000308 this gives case 2.
                // An address below the table wraps to a large number, which the range check then
                // catches.
                const uint64_t k = (static_cast<uint32_t>(r[op.a]) - op.u) / 4;
                if (k >= op.cases.size()) {
                    throw std::runtime_error("switch index out of range");
                }
                jump(op.cases[k]);
                break;
            }
            case Op::MulDiv:
                mul_div(op.id, r[op.a], r[op.b]);
                break;
            case Op::Trap:
                throw Trap("trap");
            case Op::Unsupported:
                throw std::runtime_error("unsupported operation");
            }
        }
    }

    const Context& context_;
    uint32_t base_;
    std::vector<uint8_t> memory_;
    std::vector<Program> programs_;
    Program* current_ = nullptr;
    size_t open_ = 0;
    std::unordered_map<uint32_t, size_t> by_vram_;
};

#ifdef VXA_KERNEL_FIXTURES

std::vector<std::string> kernel_fixtures() {
    std::vector<std::string> names;
    std::stringstream list(VXA_KERNEL_FIXTURES);
    for (std::string name; std::getline(list, name, ',');) {
        names.push_back(name);
    }
    return names;
}

TEST(Execution, TranslatedKernelsMatchTheHostBuild) {
    for (const std::string& fixture : kernel_fixtures()) {
        SCOPED_TRACE(fixture);
        const auto bytes = vxa_mkmod::read_file(std::string(VXA_FIXTURE_DIR) + "/" + fixture + ".o");
        ASSERT_TRUE(bytes.has_value());
        std::string error;
        auto mod = vxa_mkmod::build_mod(*bytes, {}, error);
        ASSERT_TRUE(mod.has_value()) << error;
        const Context& context = mod->context;

        // The window covers 0x80F00000 to 0x81100000, which leaves 1 MiB below 0x81000000 for the
        // stack.
        Machine machine(context, 0x80F00000, 0x00200000);
        std::vector<std::vector<uint32_t>> statics(context.sections.size());
        std::unordered_map<std::string, size_t> by_name;
        // Captures the notes the translator prints, so that they don't fill the test output.
        testing::internal::CaptureStdout();
        // All functions are translated before the first call, since a kernel may call any of the
        // others.
        for (size_t i = 0; i < context.functions.size(); i++) {
            ASSERT_TRUE(translate_function_with(machine, context, i, nullptr, statics, false))
                << context.functions[i].name;
            by_name[context.functions[i].name] = i;
        }
        testing::internal::GetCapturedStdout();
        const uint32_t stack = 0x81000000 - 64;
        // Looks the kernel up by name and turns a missing function or an exception into a test
        // failure with the value 0, so the remaining kernels are still compared.
        auto call = [&](const char* name, std::initializer_list<uint32_t> args) -> uint32_t {
            const auto it = by_name.find(name);
            if (it == by_name.end()) {
                ADD_FAILURE() << "no function " << name;
                return 0;
            }
            try {
                return static_cast<uint32_t>(machine.call(it->second, args, stack));
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << ": " << e.what();
                return 0;
            }
        };
        for (uint32_t seed : {1u, 0x12345u, 0xDEADBEEFu}) {
            EXPECT_EQ(call("k_crc32", {seed}), k_crc32(seed)) << seed;
            EXPECT_EQ(call("k_sort", {seed, 0}), k_sort(seed, 0)) << seed;
            EXPECT_EQ(call("k_sort", {seed, 1}), k_sort(seed, 1)) << seed;
            EXPECT_EQ(static_cast<int>(call("k_halves", {seed})), k_halves(static_cast<int>(seed))) << seed;
            EXPECT_EQ(call("k_bits", {seed, 40}), k_bits(seed, 40)) << seed;
        }
        EXPECT_EQ(static_cast<int>(call("k_switch_sum", {50})), k_switch_sum(50));
        EXPECT_EQ(static_cast<int>(call("k_fib", {15})), k_fib(15));
        // Covers the sign combinations that matter for rounding and remainder, a zero divisor and
        // a value near the lower limit. The same pairs go to the unsigned kernels, where -100
        // arrives as 4294967196.
        const std::pair<int, int> divisions[] = {{100, 7}, {-100, 7}, {100, -7}, {7, 0}, {-2147483647, 3}};
        for (auto [a, b] : divisions) {
            EXPECT_EQ(
                static_cast<int>(call("k_divide", {static_cast<uint32_t>(a), static_cast<uint32_t>(b)})),
                k_divide(a, b))
                << a << "/" << b;
            EXPECT_EQ(call("k_udivide", {static_cast<uint32_t>(a), static_cast<uint32_t>(b)}),
                      k_udivide(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
            EXPECT_EQ(static_cast<int>(call("k_mul", {static_cast<uint32_t>(a), static_cast<uint32_t>(b)})),
                      k_mul(a, b));
            EXPECT_EQ(call("k_mulu", {static_cast<uint32_t>(a), static_cast<uint32_t>(b)}),
                      k_mulu(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
        }
    }
}

#endif

// A division by zero reaches the trap that the compiler's check (teq) stands for.
TEST(Execution, ConditionalTrapTripsOnlyWhenItsConditionHolds) {
    using namespace vxa_test;
    using namespace vxa_test::mips;
    ModBuilder m;
    m.add_section(0x81000000, 0x100);
    // The first trap fires when the divisor is zero, the second when the quotient is less than -5.
    // -20 / 4 gives exactly -5 and passes, while -24 / 4 gives -6 and traps.
    m.add_function(0, "f", 0x81000000,
                   {div(a0, a1), teq(a1, zero, 7), mflo(v0), tlti(v0, -5), jr(ra), nop()});
    Machine machine(m.context, 0x80F00000, 0x00200000);
    ASSERT_TRUE(translate_function_with(machine, m.context, 0, nullptr, {}, false));
    EXPECT_EQ(static_cast<int32_t>(machine.call(0, {12, 4}, 0x80FFFF00)), 3);
    EXPECT_EQ(static_cast<int32_t>(machine.call(0, {static_cast<uint32_t>(-20), 4}, 0x80FFFF00)), -5);
    // The division itself completes with a made-up quotient, and the trap comes from the teq
    // behind it.
    EXPECT_THROW(machine.call(0, {12, 0}, 0x80FFFF00), Trap);
    EXPECT_THROW(machine.call(0, {static_cast<uint32_t>(-24), 4}, 0x80FFFF00), Trap);
}

// Branch-likely delay slots run only when the branch is taken; a call's delay slot runs
// once, before the call.
TEST(Execution, DelaySlotsRunOnce) {
    using namespace vxa_test;
    using namespace vxa_test::mips;
    constexpr uint32_t F = 0x81000000;
    ModBuilder m;
    m.add_section(F, 0x200);
    // v0 = 0; loop: a0 -= 1; bnel a0, zero, loop (slot: v0 += 10); v0 += 1; jal g (slot: v0 += 100); return
    m.add_function(0, "f", F,
                   {addiu(v0, zero, 0), addiu(sp, sp, -8), sw(ra, 0, sp), addiu(a0, a0, -1),
                    i_type(0x15, a0, zero, offset(F + 16, F + 12)), addiu(v0, v0, 10), addiu(v0, v0, 1),
                    jal(F + 0x100), addiu(v0, v0, 100), lw(ra, 0, sp), jr(ra), addiu(sp, sp, 8)});
    // The addition sits in the delay slot of the return, so it counts only if that slot runs
    // before g returns.
    m.add_function(0, "g", F + 0x100, {jr(ra), addiu(v0, v0, 1000)});
    Machine machine(m.context, 0x80F00000, 0x00200000);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(translate_function_with(machine, m.context, 0, nullptr, {}, false));
    // g needs its own translation: with an empty program the call would do nothing and the result
    // would be 121.
    ASSERT_TRUE(translate_function_with(machine, m.context, 1, nullptr, {}, false));
    testing::internal::GetCapturedStdout();
    // a0 = 3: the loop branches back twice (slot runs twice), falls through once (slot skipped).
    EXPECT_EQ(machine.call(0, {3}, 0x80FFFF00), 20u + 1 + 100 + 1000);
}

} // namespace
