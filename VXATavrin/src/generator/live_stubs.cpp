// Reference-symbol patching of finished live code, handler stubs and the translator's
// entry points.
#include <atomic>
#include <cassert>
#include <cstring>

#include "live_internal.hpp"

namespace VXATavrin {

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
// pass through, and the handler returns straight to the stub's caller. Three fixed
// instructions: written as their encodings into one allocation of the JIT allocator (an
// assembler per stub would cost far more than the allocation).
HandlerStub::HandlerStub(Handler handler, uint64_t value) {
    uint8_t bytes[22] = {0x48, 0xBA}; // mov rdx, imm64
    std::memcpy(bytes + 2, &value, 8);
    bytes[10] = 0x48; // mov rax, imm64
    bytes[11] = 0xB8;
    const uint64_t target = reinterpret_cast<uint64_t>(reinterpret_cast<void*>(handler));
    std::memcpy(bytes + 12, &target, 8);
    bytes[20] = 0xFF; // jmp rax
    bytes[21] = 0xE0;
    void* rx = nullptr;
    void* rw = nullptr;
    if (!live::alloc_code(sizeof bytes, rx, rw)) {
        return;
    }
    std::memcpy(rw, bytes, sizeof bytes);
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
