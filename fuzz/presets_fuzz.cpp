// The preset library files (draw calls, materials, lights, scenes): the input's first byte
// picks the kind, the rest is the file. It is loaded, saved, and the saved file loaded again.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "Lumo/preset_draw_call.h"
#include "Lumo/preset_library.h"
#include "Lumo/preset_lights.h"
#include "Lumo/preset_material.h"
#include "Lumo/preset_scene.h"
#include "fuzz_files.hpp"

namespace {

template <typename Library>
void roundTrip(const std::filesystem::path& in, const std::filesystem::path& out) {
    Library library;
    if (!library.load(in)) return;
    if (!library.save(out)) return;
    // What the program wrote, it reads back.
    Library again;
    if (!again.load(out)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::filesystem::path folder = tavrin_fuzz::scratch_folder("presets");
    const std::filesystem::path in = folder / "in.json", out = folder / "out.json";
    tavrin_fuzz::write_file(in, data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        roundTrip<Lumo::DrawCallLibrary>(in, out);
        break;
    case 1:
        roundTrip<Lumo::PresetLibrary<Lumo::PresetMaterial>>(in, out);
        break;
    case 2:
        roundTrip<Lumo::PresetLibrary<Lumo::PresetLights>>(in, out);
        break;
    default:
        roundTrip<Lumo::PresetLibrary<Lumo::PresetScene>>(in, out);
        break;
    }
    return 0;
}
