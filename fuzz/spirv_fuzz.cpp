// The renderer's SPIR-V reader and specializer: the input is a module; when the reader accepts
// it, it is specialized with constants taken from its own bytes, with and without folding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Lumo/spirv_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Lumo::SpirvModule module;
    if (!module.parse(data, size)) return 0;
    (void)module.containsSwitch();
    // Specialization constant ids 0 to 7 (the ids the renderer's shaders use are small), valued from the
    // input's last bytes so that a mutation reaches them.
    std::vector<Lumo::SpecConstant> constants(8);
    for (uint32_t i = 0; i < constants.size(); i++) {
        constants[i].specId = i;
        constants[i].values = {size > i ? uint32_t(data[size - 1 - i]) : i};
    }
    std::vector<uint8_t> output;
    for (const bool optimize : {false, true}) {
        if (!module.specialize(constants.data(), constants.size(), output, optimize)) continue;
        // What the specializer writes is a module its own reader accepts.
        Lumo::SpirvModule again;
        if (!again.parse(output.data(), output.size())) __builtin_trap();
    }
    return 0;
}
