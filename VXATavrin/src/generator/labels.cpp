#include <fmt/format.h>

#include "VXATavrin/generator.hpp"

namespace VXATavrin {

std::string instruction_label(uint32_t vram) {
    return fmt::format("L_{:08X}", vram);
}

std::string skip_label(size_t index) {
    return fmt::format("skip_{}", index);
}

std::string after_label(size_t index) {
    return fmt::format("after_{}", index);
}

std::string static_function_name(size_t section_index, uint32_t vram) {
    return fmt::format("static_{}_{:08X}", section_index, vram);
}

} // namespace VXATavrin
