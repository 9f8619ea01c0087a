// Reference-symbol patching of finished live code, handler stubs and the translator's
// entry points.
#include <atomic>
#include <cassert>

#include "live_internal.hpp"

namespace VXATavrin {

namespace x = asmjit::x86;
using asmjit::imm;

uint64_t LiveGeneratedCode::get_reference_symbol(size_t i) const noexcept {
    return i < reference_symbol_patches.size() ? reference_symbol_patches[i].key : 0;
}

void LiveGeneratedCode::set_reference_symbol_pointer(size_t i, tavrin_func_t* target) noexcept {
    assert(i < reference_symbol_patches.size() && "reference symbol index out of range");
    assert(target != nullptr && "a reference symbol is never bound to null");
    if (i >= reference_symbol_patches.size()) {
        return;
    }
    live::write_patch(reference_symbol_patches[i].patch_address, executable_offset,
                      reinterpret_cast<uint64_t>(target));
}

// mov rdx, value; mov rax, handler; jmp rax. The caller's rdi and rsi (base and context)
// pass through, and the handler returns straight to the stub's caller.
HandlerStub::HandlerStub(Handler handler, uint64_t value) {
    asmjit::CodeHolder holder;
    holder.init(asmjit::Environment::host());
    LiveErrorFlag errors;
    holder.setErrorHandler(&errors);
    x::Assembler a(&holder);
    a.mov(x::rdx, imm(value));
    a.mov(x::rax, imm(reinterpret_cast<uint64_t>(reinterpret_cast<void*>(handler))));
    a.jmp(x::rax);
    if (errors.failed || holder.flatten() != asmjit::kErrorOk) {
        return;
    }
    const size_t size = holder.codeSize();
    void* rx = nullptr;
    void* rw = nullptr;
    if (!live::alloc_code(size, rx, rw)) {
        return;
    }
    if (holder.relocateToBase(reinterpret_cast<uint64_t>(rx)) != asmjit::kErrorOk ||
        holder.copyFlattenedData(rw, size, asmjit::CopySectionFlags::kPadSectionBuffer) != asmjit::kErrorOk) {
        live::release_code(rx);
        return;
    }
    code = rx;
    function = reinterpret_cast<tavrin_func_t*>(rx);
}

HandlerStub::~HandlerStub() {
    live::release_code(code);
    code = nullptr;
    function = nullptr;
}

namespace {

std::atomic<bool> initialized{false};

} // namespace

void translator_init() {
    initialized.store(true);
}

bool translator_initialized() noexcept {
    return initialized.load();
}

bool translate_function_live(LiveGenerator& generator, const Context& context, size_t function_index,
                             std::ostream* output, StaticFunctionLists static_functions,
                             bool tag_reference_relocs) {
    assert(translator_initialized() && "translator_init runs before the first translation");
    return translate_function_with(generator, context, function_index, output, static_functions,
                                   tag_reference_relocs);
}

} // namespace VXATavrin
