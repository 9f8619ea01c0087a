// lumo_spirv_check <module.spv>
//
// The shader build step's check of a raster template: the module must be one the renderer's
// SPIR-V reader accepts, since templates are specialised by it at run time. On failure the
// reader's own message is on standard error and the exit status is 1.
#include "Lumo/spirv_module.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumo_spirv_check <module.spv>\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "lumo_spirv_check: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    std::vector<uint32_t> words((bytes.size() + 3) / 4);
    if (!bytes.empty()) {
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    Lumo::SpirvModule module;
    if (!module.parse(words.data(), bytes.size())) {
        std::fprintf(stderr, "lumo_spirv_check: %s is not a module the renderer's SPIR-V reader accepts\n",
                     argv[1]);
        return 1;
    }
    return 0;
}
