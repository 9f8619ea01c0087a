// The live generator (MIPS to x86-64) over random MIPS words, generation only: the input is
// cut into up to four functions of one section, each translated, and the code finished (and
// released without running it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "VXATavrin/context.hpp"
#include "VXATavrin/live_generator.hpp"
#include "VXATavrin/translate.hpp"

namespace {

// Fuzzer bytes become a Context with a single code section, whose functions lie end to end and
// together cover the whole words of the input. The generator then translates them in index order
// and finish() runs only if each one succeeds. Function addresses, ROM offsets and index tables
// are derived from the same word positions, so they must change together.
constexpr uint32_t SectionAddress = 0x80800000u;
constexpr size_t WordLimit = 4096;

// These callbacks fill the generator's parameters; the generated code is not run, so their bodies
// can stay empty.
void noStatusWrite(tavrin_context*, uint32_t) {}
gpr noStatusRead(tavrin_context*) {
    return 0;
}
void noSwitchError(const char*, uint32_t, uint32_t) {}
void noBreak(uint32_t) {}
tavrin_func_t* noFunction(uint32_t) {
    return nullptr;
}
void noPause(uint8_t*) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VXATavrin::translator_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    // The selector byte is left out and a trailing partial word is dropped: 12 bytes of input give
    // 11 / 4 = 2 words.
    const size_t words = std::min((size - 1) / 4, WordLimit);
    VXATavrin::Context context;
    context.code_bytes.assign(data + 1, data + 1 + words * 4);
    VXATavrin::Section section;
    section.rom_offset = 0;
    section.vram = SectionAddress;
    section.size = uint32_t(words * 4);
    section.name = ".text";
    context.sections.push_back(section);
    context.section_function_indices.resize(1);

    // The first byte says where the functions end (in quarters of the words).
    const size_t count = 1 + data[0] % 4;
    size_t first = 0;
    for (size_t i = 0; i < count && first < words; i++) {
        // Each function gets at least one word and the last takes the remainder. Ten words in four
        // parts end at 2, 5, 7 and 10; two words end at 1 and 2, and the loop stops with two
        // functions.
        const size_t last = i + 1 == count ? words : std::max(first + 1, words * (i + 1) / count);
        VXATavrin::Function function;
        function.vram = SectionAddress + uint32_t(first * 4);
        function.rom = uint32_t(first * 4);
        function.words.resize(last - first);
        std::memcpy(function.words.data(), data + 1 + first * 4, (last - first) * 4);
        function.section_index = 0;
        function.name = "f" + std::to_string(i);
        // Both tables take the index the function is about to get, so they are filled before it is
        // appended.
        context.section_function_indices[0].push_back(context.functions.size());
        context.vram_function_indices[function.vram].push_back(context.functions.size());
        context.functions.push_back(std::move(function));
        first = last;
    }

    VXATavrin::LiveGeneratorParams params;
    params.cop0_status_write = noStatusWrite;
    params.cop0_status_read = noStatusRead;
    params.switch_error = noSwitchError;
    params.do_break = noBreak;
    params.get_function = noFunction;
    params.pause_self = noPause;
    // Indexed by section, so one entry is enough here; the array must outlive the generator's use
    // of the pointers.
    const uint32_t addresses[] = {SectionAddress};
    params.local_section_addresses = addresses;
    params.reference_section_addresses = addresses;
    VXATavrin::LiveGenerator generator(context.functions.size(), params);
    std::vector<std::vector<uint32_t>> statics(context.sections.size());
    for (size_t i = 0; i < context.functions.size(); i++) {
        if (!VXATavrin::translate_function_live(generator, context, i, nullptr, statics, true)) return 0;
    }
    VXATavrin::LiveGeneratedCode code = generator.finish();
    (void)code.good;
    return 0;
}
