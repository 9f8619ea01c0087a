#include <fmt/format.h>

#include "VXATavrin/generator.hpp"

namespace VXATavrin {

std::string instruction_label(uint32_t vram) {
    // Made by hand: the translation names a label for every branch and every label placed.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string name(10, '0');
    name[0] = 'L';
    name[1] = '_';
    for (int i = 9; i >= 2; i--) {
        name[static_cast<size_t>(i)] = digits[vram & 0xFu];
        vram >>= 4;
    }
    return name;
}

std::string skip_label(size_t index) {
    return "skip_" + std::to_string(index);
}

std::string after_label(size_t index) {
    return "after_" + std::to_string(index);
}

std::string static_function_name(size_t section_index, uint32_t vram) {
    return fmt::format("static_{}_{:08X}", section_index, vram);
}

} // namespace VXATavrin
