// Writes the link file of the cartridge's mod: the section ROM address and console address
// of plus_seven and square, found in the cartridge's translated section table by their
// host functions.
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tavrin/translated.h"

extern "C" {
extern SectionTableData fx_section_table;
void fx_plus_seven(uint8_t* rdram, tavrin_context* ctx);
void fx_square(uint8_t* rdram, tavrin_context* ctx);
// The cartridge's last call, defined by the programs that run it.
void cart_signal_done_tavrin(uint8_t*, tavrin_context*) {}
}

namespace {

bool find(tavrin_func_t* function, nlohmann::json& place) {
    for (size_t s = 0; s < fx_section_table.section_count; ++s) {
        const SectionTableEntry& section = fx_section_table.sections[s];
        for (uint64_t f = 0; f < section.function_count; ++f) {
            if (section.functions[f].function != function) continue;
            char rom[16], vram[16];
            std::snprintf(rom, sizeof(rom), "0x%X", section.rom_address);
            std::snprintf(vram, sizeof(vram), "0x%08X", section.vram + section.functions[f].offset);
            place["vrom"] = rom;
            place["vram"] = vram;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <links.json>\n", argv[0]);
        return 2;
    }
    nlohmann::json plus = {{"function", "plus_hundred"}};
    nlohmann::json entry = {{"function", "count_square"}};
    nlohmann::json exit = {{"function", "read_square"}, {"at_return", true}};
    if (!find(fx_plus_seven, plus) || !find(fx_square, entry) || !find(fx_square, exit)) {
        std::fprintf(stderr, "plus_seven or square is not in the cartridge's section table\n");
        return 1;
    }
    const nlohmann::json links = {{"replacements", {plus}}, {"hooks", {entry, exit}}};
    std::ofstream(argv[1]) << links.dump(4) << "\n";
    return 0;
}
