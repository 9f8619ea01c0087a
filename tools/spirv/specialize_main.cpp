// lumo_spirv_specialize <in.spv> [--spec ID=VALUE]... [--no-optimize] --out <out.spv>
//
// Parses a SPIR-V module with the renderer's reader, specialises it with the given constant
// values (pruning what they decide unless --no-optimize), writes the result and prints the
// instruction counts before and after. A VALUE may be decimal, hexadecimal (0x...) or negative;
// a 64-bit constant takes it as one 64-bit number.
#include "Lumo/spirv_module.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: lumo_spirv_specialize <in.spv> [--spec ID=VALUE]... [--no-optimize] --out <out.spv>\n");
    return 2;
}

// Accepts the text only when the whole of it is one number: errno catches a value beyond 64 bits
// and the end pointer catches trailing characters, so "12x" fails. Base 0 lets the prefix choose
// the base, so 0x10 is 16 and 010 is octal 8. A negative number is stored as its two's complement
// pattern: -1 becomes 0xFFFFFFFFFFFFFFFF.
bool parseNumber(const char* text, bool allowNegative, uint64_t& value) {
    if (*text == 0) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    if (text[0] == '-') {
        if (!allowNegative) {
            return false;
        }
        const long long signedValue = std::strtoll(text, &end, 0);
        value = uint64_t(signedValue);
    } else {
        value = std::strtoull(text, &end, 0);
    }
    return errno == 0 && end != nullptr && *end == 0;
}

// Walks the instruction stream after the five-word SPIR-V header. The high half of an
// instruction's first word is its length in words, so 0x00020011 advances the index by 2. A length
// of zero ends the walk, since the index would never move on.
size_t countInstructions(const uint32_t* words, size_t wordCount) {
    size_t count = 0;
    for (size_t index = 5; index < wordCount; ++count) {
        const uint32_t instructionWords = words[index] >> 16;
        if (instructionWords == 0) {
            break;
        }
        index += instructionWords;
    }
    return count;
}

struct Spec {
    uint32_t id;
    // Negative input arrives sign-extended to 64 bits; the 32-bit range check in main relies on
    // that.
    uint64_t value;
};

} // namespace

int main(int argc, char** argv) {
    const char* inputPath = nullptr;
    const char* outputPath = nullptr;
    bool optimize = true;
    std::vector<Spec> specs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--spec" && i + 1 < argc) {
            const std::string spec = argv[++i];
            const size_t equals = spec.find('=');
            uint64_t id = 0;
            uint64_t value = 0;
            // The test for '=' comes first because the later operands use its position. An ID may
            // not be negative and must fit in 32 bits, while a VALUE may have either sign.
            if (equals == std::string::npos || !parseNumber(spec.substr(0, equals).c_str(), false, id) ||
                id > 0xFFFFFFFFu || !parseNumber(spec.c_str() + equals + 1, true, value)) {
                std::fprintf(stderr, "lumo_spirv_specialize: bad --spec '%s' (expected ID=VALUE)\n",
                             spec.c_str());
                return 2;
            }
            specs.push_back({uint32_t(id), value});
        } else if (argument == "--no-optimize") {
            optimize = false;
        } else if (argument == "--out" && i + 1 < argc) {
            outputPath = argv[++i];
        } else if (!argument.empty() && argument[0] != '-' && inputPath == nullptr) {
            inputPath = argv[i];
        } else {
            return usage();
        }
    }
    if (inputPath == nullptr || outputPath == nullptr) {
        return usage();
    }

    std::ifstream input(inputPath, std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "lumo_spirv_specialize: cannot read %s\n", inputPath);
        return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    // Rounded up to whole words with zero padding, so 10 bytes give 3 words; the parser still gets
    // the true byte count.
    std::vector<uint32_t> words((bytes.size() + 3) / 4);
    if (!bytes.empty()) {
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }

    Lumo::SpirvModule module;
    if (!module.parse(words.data(), bytes.size())) {
        std::fprintf(stderr, "lumo_spirv_specialize: %s is not a module the reader accepts\n", inputPath);
        return 1;
    }

    // A 64-bit constant (word count 5) takes the value as its low word, then its high word.
    std::vector<Lumo::SpecConstant> constants;
    for (const Spec& spec : specs) {
        Lumo::SpecConstant constant{spec.id, {uint32_t(spec.value)}};
        // A SpecId with no constant instruction in the module skips this block and is passed on
        // with its low word alone.
        if (spec.id < module.specializations.size() &&
            module.specializations[spec.id].constantInstruction != Lumo::SpirvModule::None) {
            const uint32_t first =
                module.instructions[module.specializations[spec.id].constantInstruction].wordIndex;
            // Five words are the opcode word, the type, the result id and two literal words.
            if ((module.words[first] >> 16) == 5) {
                constant.values.push_back(uint32_t(spec.value >> 32));
            } else if (spec.value > 0xFFFFFFFFu && spec.value < 0xFFFFFFFF80000000u) {
                // For values up to 0xFFFFFFFF, or from -2147483648 to -1, the upper half holds
                // only zeros or the sign, so dropping it loses nothing. 0x100000000 and
                // -2147483649 end up here.
                std::fprintf(stderr, "lumo_spirv_specialize: value of SpecId %u does not fit in 32 bits\n",
                             spec.id);
                return 2;
            }
        }
        constants.push_back(std::move(constant));
    }

    std::vector<uint8_t> output;
    if (!module.specialize(constants.data(), constants.size(), output, optimize)) {
        std::fprintf(stderr, "lumo_spirv_specialize: specialisation of %s failed\n", inputPath);
        return 1;
    }
    std::ofstream file(outputPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(output.data()), std::streamsize(output.size()));
    // Closing first flushes the buffer, so the test below also catches a write that fails late.
    file.close();
    if (!file) {
        std::fprintf(stderr, "lumo_spirv_specialize: cannot write %s\n", outputPath);
        return 1;
    }

    // The second count is taken from the specialised bytes themselves, copied into words, and not
    // from the parsed module.
    std::vector<uint32_t> outputWords(output.size() / 4);
    std::memcpy(outputWords.data(), output.data(), outputWords.size() * 4);
    std::printf("instructions before: %zu\n", module.instructions.size());
    std::printf("instructions after: %zu\n", countInstructions(outputWords.data(), outputWords.size()));
    return 0;
}
